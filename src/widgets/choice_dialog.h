#pragma once

// A dialog that offers a list of entries: a title, an optional short text
// above the entries, and one full-width button per entry. Choosing an entry
// closes the dialog with its index; a tap beside it or Escape closes it with
// ScrimDialog::kNoAnswer.

#include <QStringList>

#include "widgets/scrim_dialog.h"

namespace talvoren {

class ChoiceDialog : public ScrimDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 400;

  ChoiceDialog(QWidget* anchor, const QString& title, const QStringList& entries, const QString& intro = {});

  QStringList entries() const { return entries_; }
  // The entry buttons, in order.
  QList<QPushButton*> entryButtons() const { return entryButtons_; }
  QString intro() const;

 private:
  QStringList entries_;
  QList<QPushButton*> entryButtons_;
  ThemedLabel* intro_ = nullptr;
};

}  // namespace talvoren
