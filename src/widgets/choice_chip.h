#pragma once

// A choice chip: one of a row of chips of which one is chosen. The chosen
// chip is filled and shows a check mark before its label; pressing it again
// keeps it chosen (a choice cannot be taken back, only changed).

#include <QPushButton>

namespace talvoren {

class ChoiceChip : public QPushButton {
  Q_OBJECT

 public:
  static constexpr int kCheckSize = 18;

  explicit ChoiceChip(const QString& text, QWidget* parent = nullptr);

 protected:
  void nextCheckState() override;
  void changeEvent(QEvent* event) override;

 private:
  void refreshIcon();
};

}  // namespace talvoren
