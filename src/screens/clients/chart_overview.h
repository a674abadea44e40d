#pragma once

// The chart's overview section: the status chips, the next appointment with
// its date picker and clear button, the chief complaint and the tags. The
// chart holds the values; the page shows them and reports every change.

#include <QDateTime>
#include <QList>
#include <QWidget>

#include <optional>

class QLineEdit;
class QPushButton;

namespace talvoren {

class ThemedLabel;

class ChartOverview : public QWidget {
  Q_OBJECT

 public:
  // The four chip values, in order.
  static const QStringList& statuses();

  ChartOverview(const QString& status, const std::optional<QDateTime>& appointment, const QString& chief,
                const QString& tags, QWidget* parent = nullptr);

  void setStatus(const QString& status);
  void setAppointment(const std::optional<QDateTime>& appointment);

  QLineEdit* chiefField() const { return chief_; }
  QLineEdit* tagsField() const { return tags_; }
  // The chip of a status value, or null.
  QPushButton* chip(const QString& status) const;
  QPushButton* pickDateButton() const { return pickDate_; }
  QPushButton* clearDateButton() const { return clearDate_; }
  QString appointmentText() const;

 signals:
  void statusChosen(const QString& status);
  void pickDateClicked();
  void clearDateClicked();
  // The chief-complaint or tags text changed.
  void textEdited();

 private:
  QList<QPushButton*> chips_;
  ThemedLabel* appointment_ = nullptr;
  QPushButton* pickDate_ = nullptr;
  QPushButton* clearDate_ = nullptr;
  QLineEdit* chief_ = nullptr;
  QLineEdit* tags_ = nullptr;
};

}  // namespace talvoren
