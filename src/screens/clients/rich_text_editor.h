#pragma once

// The rich-text sections of the client chart: an editor over a document the
// chart owns, its toolbar, and the section page holding both under the
// section's title. Formatting is kept to what the stored Delta form holds
// (core/delta_codec.h): paste and drop bring plain text only, and Shift+Enter
// starts a new line like Enter, so no line separator is ever stored.
//
// Bulleted lines draw their own mark, chosen by the line's indent level; the
// lines of other list kinds keep the editor's own marks, except that a
// numbered line counts along its whole run (a long run is held by several
// lists, and the editor's own mark counts within one).
//
// Keys: Tab types a tab as it always has; Ctrl+Tab and Ctrl+Shift+Tab leave
// the editor. In the editor Ctrl+B, Ctrl+I and Ctrl+U set the three styles,
// Ctrl+Shift+8 the bulleted list, Ctrl+] and Ctrl+[ indent and outdent, and
// Ctrl+Shift+. and Ctrl+Shift+, make the text a size larger and smaller;
// Alt+F10 goes to the toolbar and Escape there comes back. The toolbar's
// controls come before the editor in the Tab order, as on screen.

#include <QPointer>
#include <QRectF>
#include <QTextEdit>
#include <QWidget>

#include <vector>

class QComboBox;
class QTextDocument;
class QToolButton;

namespace talvoren {

class ThemedLabel;

class RichTextEditor : public QTextEdit {
  Q_OBJECT

 public:
  // `document` stays the caller's; the editor only shows and edits it.
  RichTextEditor(QTextDocument* document, const QString& placeholder, QWidget* parent = nullptr);

  // The body text's pixel size at the current text scale: what the size
  // names are measured against.
  static qreal bodyPixelSize();

  // One mark as drawn: the line (block number), its glyph, the glyph's pixel
  // size, and the box it is drawn right-aligned in, in viewport coordinates.
  struct Mark {
    int block = 0;
    QString glyph;
    qreal pixelSize = 0;
    QRectF box;
  };
  // The marks of the bulleted lines now laid out in view.
  std::vector<Mark> bulletMarks() const;
  // The numbers of the numbered lines now laid out in view that the editor's
  // own mark would count wrongly (past the first list of a run).
  std::vector<Mark> numberMarks() const;

 protected:
  bool event(QEvent* event) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void refreshLook();
};

// The toolbar of one editor, in this order: font size, bold, italic,
// underline, bulleted list, indent, outdent. It wraps onto further rows when
// narrow and shows the state of the text at the cursor.
class RichTextToolbar : public QWidget {
  Q_OBJECT

 public:
  explicit RichTextToolbar(RichTextEditor* editor, QWidget* parent = nullptr);

  QComboBox* sizeBox() const { return size_; }
  QToolButton* boldButton() const { return bold_; }
  QToolButton* italicButton() const { return italic_; }
  QToolButton* underlineButton() const { return underline_; }
  QToolButton* bulletButton() const { return bullet_; }
  QToolButton* indentButton() const { return indent_; }
  QToolButton* outdentButton() const { return outdent_; }

  // Reads the state at the cursor into the controls.
  void refresh();
  // A format key pressed in the editor: runs it and answers true, else false.
  bool formatKey(const QKeyEvent& key);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QToolButton* addTool(const char* name, const QString& tip);
  void applySize(int index);
  void refreshLook();
  // Runs a toolbar edit on a copy of the editor's cursor and hands it back.
  template <class Edit>
  void edit(Edit edit);

  QPointer<RichTextEditor> editor_;
  QComboBox* size_ = nullptr;
  QToolButton* bold_ = nullptr;
  QToolButton* italic_ = nullptr;
  QToolButton* underline_ = nullptr;
  QToolButton* bullet_ = nullptr;
  QToolButton* indent_ = nullptr;
  QToolButton* outdent_ = nullptr;
  bool refreshing_ = false;
};

// A rich-text section of the chart: its title, the toolbar and the editor
// in a bordered box taking the remaining height, in a column at most 720
// wide at the top left.
class RichTextSection : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 720;

  RichTextSection(const QString& title, QTextDocument* document, QWidget* parent = nullptr);

  RichTextEditor* editor() const { return editor_; }
  RichTextToolbar* toolbar() const { return toolbar_; }

 private:
  ThemedLabel* title_ = nullptr;
  RichTextToolbar* toolbar_ = nullptr;
  RichTextEditor* editor_ = nullptr;
};

}  // namespace talvoren
