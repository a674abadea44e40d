#pragma once

// The searchable list of the phone's sessions, shown when one session is
// imported over USB. A modal dialog over the window (a tap beside it or
// Escape answers none): the title `S::importFromPhone`, a search field that
// has the focus, the list below it and one action, Cancel. Tapping a row
// answers that entry.

#include <QJsonObject>
#include <QList>

#include <functional>
#include <optional>

#include "data/link/usb_session_entry.h"
#include "widgets/scrim_dialog.h"

class QLineEdit;
class QListView;
class QStandardItemModel;
class QStackedWidget;
class QModelIndex;

namespace talvoren {

class ThemedLabel;

class PhoneSessionPicker : public ScrimDialog {
  Q_OBJECT

 public:
  static constexpr int kContentWidth = 480;
  static constexpr int kContentHeight = 440;
  // The answer of a picked row; the entry is then `picked()`.
  static constexpr int kPicked = 1;
  static constexpr int kCanceled = 0;

  PhoneSessionPicker(QWidget* anchor, QList<PhoneSessionEntry> sessions);

  // The trimmed search text in force.
  const QString& query() const { return query_; }
  // The entries shown now, in the phone's order.
  QList<PhoneSessionEntry> shownEntries() const;
  // The entry tapped, once the dialog answered kPicked.
  const std::optional<PhoneSessionEntry>& picked() const { return picked_; }

  QLineEdit* searchField() const { return search_; }
  QListView* listView() const { return list_; }
  ThemedLabel* emptyLabel() const { return empty_; }

  // Answers the entry shown at `row` (as a tap on it does).
  void pickRow(int row);

 private:
  void queryChanged(const QString& text);
  void rebuild();

  QList<PhoneSessionEntry> sessions_;
  QList<int> shown_;  // indexes into sessions_
  QString query_;
  std::optional<PhoneSessionEntry> picked_;
  QLineEdit* search_ = nullptr;
  QListView* list_ = nullptr;
  QStandardItemModel* model_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  ThemedLabel* empty_ = nullptr;
};

// Opens the picker over `context`'s window and returns at once; `done` gets
// the picked entry, or none for Cancel, a tap beside the dialog, Escape or a
// window that went away. The dialog is returned for tests; it deletes itself
// after it has answered.
PhoneSessionPicker* pickPhoneSession(QWidget* context, const QList<PhoneSessionEntry>& sessions,
                                     std::function<void(std::optional<PhoneSessionEntry>)> done);

}  // namespace talvoren
