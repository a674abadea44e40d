#pragma once

// A row of segmented buttons for one choice among a few: equal segments
// sharing one outline, the chosen one filled, no check marks. Exactly one
// segment is chosen at any time; pressing the chosen one keeps it.

#include <QList>
#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QPushButton;

namespace talvoren {

class SegmentedButtons : public QWidget {
  Q_OBJECT

 public:
  explicit SegmentedButtons(const QStringList& labels, QWidget* parent = nullptr);

  int current() const { return current_; }
  // Chooses a segment without emitting chosen(); an index out of range is
  // ignored.
  void setCurrent(int index);
  QList<QPushButton*> buttons() const { return buttons_; }
  QPushButton* button(int index) const { return buttons_.value(index); }

 signals:
  // The user chose another segment.
  void chosen(int index);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QButtonGroup* group_ = nullptr;
  QList<QPushButton*> buttons_;
  int current_ = 0;
};

}  // namespace talvoren
