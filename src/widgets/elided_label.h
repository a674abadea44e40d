#pragma once

// One line of plain text in a fixed row that gives up its width before the
// controls beside it do: it cuts its text with an ellipsis and keeps the
// whole text in its tool tip. However long the text (a family's names, a
// pasted page), the row and the window keep their minimum width.

#include <QLabel>

namespace talvoren {

class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  void setFullText(const QString& text);
  QString fullText() const { return full_; }
  bool isElided() const { return text() != full_; }

  // The whole text's width: it takes what the row can spare.
  QSize sizeHint() const override;
  // A few characters: the rest of the row comes first.
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void refit();

  QString full_;
};

}  // namespace talvoren
