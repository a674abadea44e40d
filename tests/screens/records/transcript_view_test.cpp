#include "screens/records/transcript_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTextEdit>
#include <QVBoxLayout>

#include "support/event_wait.h"
#include "texts/app_strings.h"
#include "texts/app_strings_access.h"
#include "widgets/accessible.h"
#include "widgets/theme_fixture.h"

using namespace talvoren;
using talvoren::test::pumpEvents;
using talvoren::test::waitUntil;

namespace {

std::vector<TranscriptLine> linesOf(const QStringList& speakers) {
  std::vector<TranscriptLine> lines;
  qint64 t = 0;
  for (const QString& s : speakers) {
    lines.push_back(TranscriptLine{s, t, t + 900, QStringLiteral("line ") + QString::number(t / 1000)});
    t += 1000;
  }
  return lines;
}

// Lines of very different lengths, Hangul and Latin mixed, some with breaks.
std::vector<TranscriptLine> variedLines(int n) {
  std::vector<TranscriptLine> lines;
  const QString korean = QString::fromUtf8("오늘은 지난주에 이야기했던 일을 조금 더 나눠 보고 싶어요. ");
  const QString english = QStringLiteral("and then we talked about the week ahead, ");
  for (int i = 0; i < n; ++i) {
    QString text;
    for (int k = 0; k <= i % 7; ++k) text += (k % 2 ? english : korean);
    if (i % 11 == 5) text += QStringLiteral("\nsecond paragraph");
    if (i % 13 == 0) text = QString();
    lines.push_back(TranscriptLine{i % 2 ? "client" : "counselor", i * 4000LL, i * 4000LL + 3000, text});
  }
  return lines;
}

class TranscriptViewTest : public talvoren::test::ThemedTest {
 protected:
  void SetUp() override {
    ThemedTest::SetUp();
    applyTheme(Brightness::light);
    window = std::make_unique<QWidget>();
    window->resize(900, 700);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    area = new QScrollArea(window.get());
    area->setWidgetResizable(true);
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    view = new TranscriptView(content);
    column->addWidget(view);
    column->addStretch(1);
    area->setWidget(content);
    layout->addWidget(area);
  }
  void TearDown() override {
    window.reset();
    ThemedTest::TearDown();
  }
  void show(std::vector<TranscriptLine> lines) {
    view->setLines(std::move(lines));
    window->show();
    ASSERT_TRUE(waitUntil([this] { return view->isMeasured(); }));
    pumpEvents(30);
  }

  std::unique_ptr<QWidget> window;
  QScrollArea* area = nullptr;
  TranscriptView* view = nullptr;
};

}  // namespace

TEST_F(TranscriptViewTest, GenericLabelsInBothLanguages) {
  const struct {
    bool korean;
    QStringList speakers;
    QStringList labels;
  } cases[] = {
      {true,
       {"counselor", "client", "counselor", "speaker0", "client"},
       {"상담사01", "내담자#1-01", "상담사02", "내담자#2-01", "내담자#1-02"}},
      {false,
       {"counselor", "client", "counselor", "speaker0", "client"},
       {"Counselor01", "Client#1-01", "Counselor02", "Client#2-01", "Client#1-02"}},
      // Without a counselor line the first speaker seen takes the counselor's base.
      {true, {"speaker1", "speaker0", "speaker1"}, {"상담사01", "내담자#1-01", "상담사02"}},
      {false, {"speaker1", "speaker0", "speaker1"}, {"Counselor01", "Client#1-01", "Counselor02"}},
  };
  for (const auto& c : cases) {
    S::setKo(c.korean);
    view->setGenericNames(false);
    view->setLines(linesOf(c.speakers));
    view->setGenericNames(true);
    QStringList shown;
    for (int i = 0; i < view->lineCount(); ++i) shown << view->shownSpeaker(i);
    EXPECT_EQ(shown, c.labels);
    view->setGenericNames(false);
    EXPECT_EQ(view->shownSpeaker(0), speakerLabel(c.speakers.first()));
  }
}

TEST_F(TranscriptViewTest, EveryRowIsExactlyAsTallAsTheEditorMakesIt) {
  show(variedLines(60));
  // The editor lays a line out exactly as the painted row was measured: moving
  // it onto a row never changes the row's height.
  for (int row : {0, 1, 5, 6, 13, 16, 27, 59}) {
    const int before = view->rowRect(row).height();
    view->focusLine(row);
    pumpEvents(5);
    EXPECT_EQ(view->rowRect(row).height(), before) << "row " << row;
    EXPECT_EQ(view->editor()->geometry().top(), view->rowRect(row).top() + TranscriptView::kPaddingV);
    EXPECT_EQ(view->editor()->toPlainText(), view->lines()[row].text);
  }
  // Rows follow one another without gaps.
  for (int row = 1; row < view->lineCount(); ++row)
    EXPECT_EQ(view->rowRect(row).top(), view->rowRect(row - 1).bottom() + 1);
  EXPECT_EQ(view->height(), view->rowRect(view->lineCount() - 1).bottom() + 1);
}

TEST_F(TranscriptViewTest, TypingGrowsTheRowAndMovesTheRowsBelow) {
  show(variedLines(10));
  view->focusLine(3);
  const int height = view->rowRect(3).height();
  const int nextTop = view->rowRect(4).top();
  int edits = 0;
  QObject::connect(view, &TranscriptView::textEdited, view, [&](int row) {
    EXPECT_EQ(row, 3);
    ++edits;
  });
  QTextEdit* editor = view->editor();
  editor->moveCursor(QTextCursor::End);
  editor->insertPlainText(QStringLiteral("\none more line\nand another"));
  pumpEvents(30);
  EXPECT_GT(edits, 0);
  EXPECT_TRUE(view->lines()[3].text.endsWith(QStringLiteral("and another")));
  EXPECT_EQ(view->rowRect(3).height(), height + 2 * AppTheme::instance().lineHeight(TextRole::bodyMedium));
  EXPECT_EQ(view->rowRect(4).top(), nextTop + (view->rowRect(3).height() - height));
}

// The layout asks for the height at widths it tries; the answer follows the
// text as it is edited.
TEST_F(TranscriptViewTest, TheHeightAtATriedWidthFollowsAnEdit) {
  show(variedLines(10));
  const int tried = view->width() + 40;
  const int before = view->heightForWidth(tried);
  EXPECT_EQ(view->heightForWidth(tried), before);
  view->focusLine(2);
  QTextEdit* editor = view->editor();
  editor->moveCursor(QTextCursor::End);
  editor->insertPlainText(QStringLiteral("\none more line\nand another\nand a third"));
  pumpEvents(30);
  EXPECT_GT(view->heightForWidth(tried), before);
}

TEST_F(TranscriptViewTest, TheTranscriptIsOneTabStopWithTheArrowKeysBetweenRows) {
  // A button before and after the transcript: Tab passes the whole transcript
  // in one step, whatever the number of lines.
  auto* column = static_cast<QVBoxLayout*>(view->parentWidget()->layout());
  auto* before = new QPushButton(QStringLiteral("before"), view->parentWidget());
  auto* after = new QPushButton(QStringLiteral("after"), view->parentWidget());
  column->insertWidget(0, before);
  column->insertWidget(2, after);
  QWidget::setTabOrder(before, view->editor());
  QWidget::setTabOrder(view->editor(), after);
  show(variedLines(30));
  window->activateWindow();
  QApplication::setActiveWindow(window.get());
  view->focusLine(1);
  ASSERT_TRUE(waitUntil([this] { return view->editor()->hasFocus(); }));
  EXPECT_EQ(view->focusedRow(), 1);

  QTest::keyClick(view->editor(), Qt::Key_Tab);
  EXPECT_TRUE(after->hasFocus());
  EXPECT_EQ(view->editorRow(), 1);
  // Back in, on the line last edited.
  QTest::keyClick(after, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(view->editor()->hasFocus());
  EXPECT_EQ(view->editorRow(), 1);
  QTest::keyClick(view->editor(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(before->hasFocus());
  QTest::keyClick(before, Qt::Key_Tab);
  EXPECT_TRUE(view->editor()->hasFocus());

  view->editor()->moveCursor(QTextCursor::End);
  QTest::keyClick(view->editor(), Qt::Key_Down);
  EXPECT_EQ(view->editorRow(), 2);
  view->editor()->moveCursor(QTextCursor::Start);
  QTest::keyClick(view->editor(), Qt::Key_Up);
  EXPECT_EQ(view->editorRow(), 1);
  EXPECT_EQ(view->focusedRow(), 1);
  // The focused row is drawn: its left border in the primary colour.
  pumpEvents(20);
  const QImage image = talvoren::test::grabImage(view);
  EXPECT_EQ(image.pixelColor(1, view->rowRect(1).center().y()).rgb(), theme().scheme.primary.rgb());
}

// The one editor is named after the line it stands on, so a screen reader
// reads each line reached with its speaker and time.
TEST_F(TranscriptViewTest, TheEditorIsNamedAfterTheLineItStandsOn) {
  show(linesOf({"counselor", "client", "speaker0"}));
  window->activateWindow();
  QApplication::setActiveWindow(window.get());
  view->focusLine(0);
  ASSERT_TRUE(waitUntil([this] { return view->editor()->hasFocus(); }));
  EXPECT_EQ(view->editor()->accessibleName(), QStringLiteral("Counselor, 00:00"));

  view->editor()->moveCursor(QTextCursor::End);
  QTest::keyClick(view->editor(), Qt::Key_Down);
  EXPECT_EQ(view->editor()->accessibleName(), QStringLiteral("Client, 00:01"));

  view->setGenericNames(true);
  EXPECT_EQ(view->editor()->accessibleName(), QStringLiteral("Client#1-01, 00:01"));
}

namespace {

// What a screen reader is told while the editor moves from line to line:
// each focus event with the object it names and that object's name and
// text, and every other event of the editor.
struct EditorEvents {
  struct Focus {
    QAccessible::Id object;
    QString name;
    QString text;
  };
  explicit EditorEvents(QObject* editor) {
    previous_ = setAccessibleEventWatcher([this, editor](QAccessibleEvent& e) {
      if (e.object() != editor) return;
      if (e.type() != QAccessible::Focus) {
        ++others;
        return;
      }
      QAccessibleInterface* iface = e.accessibleInterface();
      QAccessibleTextInterface* text = iface->textInterface();
      focus << Focus{QAccessible::uniqueId(iface), iface->text(QAccessible::Name),
                     text ? text->text(0, text->characterCount()) : QString()};
    });
  }
  ~EditorEvents() { setAccessibleEventWatcher(previous_); }
  QList<Focus> focus;
  int others = 0;

 private:
  AccessibleEventWatcher previous_;
};

}  // namespace

// Orca reads nothing for a focus event of the object it already stands on,
// and a line loaded into the one editor as a change of text: it read
// nothing going down and the bare text going up. Each move is now focus on
// a new object, named by the line's speaker and time and holding its text,
// and the loading itself is not told.
TEST_F(TranscriptViewTest, EachMoveUpOrDownIsReadAsTheWholeLineInBothLanguages) {
  for (bool korean : {false, true}) {
    SCOPED_TRACE(korean ? "ko" : "en");
    S::setKo(korean);
    show(linesOf({"counselor", "client", "counselor"}));
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    view->focusLine(0);
    ASSERT_TRUE(waitUntil([this] { return view->editor()->hasFocus(); }));
    EditorEvents events(view->editor());
    const struct {
      Qt::Key key;
      int row;
    } moves[] = {{Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Up, 1}, {Qt::Key_Up, 0}};
    QSet<QAccessible::Id> objects{QAccessible::uniqueId(QAccessible::queryAccessibleInterface(view->editor()))};
    for (const auto& move : moves) {
      if (move.key == Qt::Key_Down) view->editor()->moveCursor(QTextCursor::End);
      if (move.key == Qt::Key_Up) view->editor()->moveCursor(QTextCursor::Start);
      const int before = static_cast<int>(events.focus.size());
      const int othersBefore = events.others;
      QTest::keyClick(view->editor(), move.key);
      ASSERT_EQ(view->editorRow(), move.row);
      ASSERT_EQ(events.focus.size(), before + 1);
      EXPECT_EQ(events.others, othersBefore);
      const EditorEvents::Focus& told = events.focus.back();
      const QString speaker = move.row == 1 ? (korean ? "내담자" : "Client") : (korean ? "상담자" : "Counselor");
      EXPECT_EQ(told.name, speaker + QStringLiteral(", 00:0") + QString::number(move.row));
      EXPECT_EQ(told.text, QStringLiteral("line ") + QString::number(move.row));
      EXPECT_FALSE(objects.contains(told.object)) << "the same object again on row " << move.row;
      objects.insert(told.object);
      EXPECT_TRUE(view->editor()->hasFocus());
    }
    // Going up the caret stands at the end of the line reached.
    EXPECT_EQ(view->editor()->textCursor().position(), view->editor()->toPlainText().size());
  }
  S::setKo(false);
}

TEST_F(TranscriptViewTest, TheDropDownOffersTheOptionsAndSetsTheSpeaker) {
  show(linesOf({"speaker1", "client", "speaker0"}));
  QString chosen;
  QObject::connect(view, &TranscriptView::speakerChosen, view, [&](int row, const QString& id) {
    EXPECT_EQ(row, 2);
    chosen = id;
  });
  QMenu* menu = view->openSpeakerMenu(2);
  ASSERT_NE(menu, nullptr);
  QStringList labels;
  QString checked;
  for (QAction* a : menu->actions()) {
    labels << a->text();
    if (a->isChecked()) checked = a->text();
  }
  EXPECT_EQ(labels, (QStringList{"Counselor", "Client", "Speaker 2", "Speaker 1"}));
  EXPECT_EQ(checked, QStringLiteral("Speaker 1"));
  menu->actions().at(0)->trigger();
  EXPECT_EQ(chosen, QStringLiteral("counselor"));
  EXPECT_EQ(view->lines()[2].speaker, QStringLiteral("counselor"));
  // speaker0 no longer occurs, so it is no longer offered.
  EXPECT_EQ(view->options(), (QStringList{"counselor", "client", "speaker1"}));

  view->setGenericNames(true);
  EXPECT_EQ(view->openSpeakerMenu(0), nullptr);
}

TEST_F(TranscriptViewTest, RowsArePaintedInTheirColours) {
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    applyTheme(b);
    show(linesOf({"counselor", "client", "client"}));
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    view->focusLine(2);
    ASSERT_TRUE(waitUntil([this] { return view->focusedRow() == 2; }));
    pumpEvents(20);
    const QImage image = talvoren::test::grabImage(view);
    const ColorScheme& scheme = theme().scheme;
    for (int row = 0; row < 3; ++row) {
      const TranscriptRowLook look = view->rowLook(row);
      const QRect r = view->rowRect(row);
      // Inside the row, right of the text: only the background.
      const QColor fill = image.pixelColor(r.right() - 3, r.bottom() - 2);
      if (look.background)
        EXPECT_EQ(fill.rgb(), look.background->rgb()) << "row " << row;
      else
        EXPECT_NE(fill.rgb(), transcriptRowLook(false, false, scheme).background->rgb()) << "row " << row;
      if (look.leftBorder) EXPECT_EQ(image.pixelColor(1, r.center().y()).rgb(), scheme.primary.rgb());
      // The speaker label is drawn in the speaker colour.
      const QRect label(TranscriptView::kPaddingLeft, r.top() + TranscriptView::kPaddingV, 70, 24);
      EXPECT_TRUE(talvoren::test::hasColour(image, label, look.speaker, 8)) << "row " << row;
    }
    EXPECT_FALSE(view->rowLook(0).background.has_value());
    EXPECT_TRUE(view->rowLook(2).leftBorder.has_value());
  }
}

TEST_F(TranscriptViewTest, ThreeThousandLinesAreMeasuredInShortSlices) {
  view->setLines(variedLines(3000));
  window->show();
  // The first frame has the rows on screen measured; the rest follow.
  pumpEvents(5);
  EXPECT_FALSE(view->isMeasured());
  ASSERT_TRUE(waitUntil([this] { return view->isMeasured(); }));
  pumpEvents(30);
  for (int row : {0, 1499, 2998, 2999}) {
    const int before = view->rowRect(row).height();
    view->focusLine(row);
    pumpEvents(5);
    EXPECT_EQ(view->rowRect(row).height(), before) << "row " << row;
  }
  // The editor's row was scrolled into view.
  const QRect shown = view->visibleRegion().boundingRect();
  EXPECT_TRUE(shown.intersects(view->rowRect(2999)));
}

// What a screen reader finds: a list named after the transcript with one item
// per line (its speaker, time and text), each holding its speaker drop-down
// (a plain label with generic names) and its time; after them the editor.
TEST_F(TranscriptViewTest, EveryLineIsInTheAccessibleTreeWithItsSpeakerAndTime) {
  for (const bool korean : {false, true}) {
    S::setKo(korean);
    view->setGenericNames(false);
    std::vector<TranscriptLine> lines = {
        {"counselor", 0, 900, QStringLiteral("How was the week?")},
        {"client", 65000, 66000, QStringLiteral("Better,\nmostly.")},
        {"speaker0", 3723000, 3724000, QString()},
    };
    show(lines);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), S::transcript());
    ASSERT_EQ(list->childCount(), 4);
    const QString counselor = speakerLabel(QStringLiteral("counselor"));
    const QString client = speakerLabel(QStringLiteral("client"));
    const QString third = speakerLabel(QStringLiteral("speaker0"));
    const struct {
      QString name;
      QString speaker;
      QString time;
    } expected[] = {
        {counselor + QStringLiteral(", 00:00: How was the week?"), counselor, QStringLiteral("00:00")},
        {client + QStringLiteral(", 01:05: Better, mostly."), client, QStringLiteral("01:05")},
        // An empty line still tells who and when.
        {third + QStringLiteral(", 62:03"), third, QStringLiteral("62:03")},
    };
    for (int row = 0; row < 3; ++row) {
      QAccessibleInterface* item = list->child(row);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->role(), QAccessible::ListItem);
      EXPECT_EQ(item->text(QAccessible::Name), expected[row].name);
      EXPECT_EQ(item->parent(), list);
      EXPECT_EQ(list->indexOfChild(item), row);
      ASSERT_EQ(item->childCount(), 2);
      QAccessibleInterface* speaker = item->child(0);
      EXPECT_EQ(speaker->role(), QAccessible::ComboBox);
      EXPECT_EQ(speaker->text(QAccessible::Name), SA::speakerChoice());
      EXPECT_EQ(speaker->text(QAccessible::Value), expected[row].speaker);
      EXPECT_TRUE(speaker->state().hasPopup);
      QAccessibleInterface* time = item->child(1);
      EXPECT_EQ(time->role(), QAccessible::StaticText);
      EXPECT_EQ(time->text(QAccessible::Name), expected[row].time);
      EXPECT_EQ(time->parent(), item);
      // Both sit inside their row on screen.
      EXPECT_TRUE(item->rect().contains(speaker->rect()));
      EXPECT_TRUE(item->rect().contains(time->rect()));
    }
    QAccessibleInterface* editor = list->child(3);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->object(), view->editor());
    EXPECT_EQ(list->indexOfChild(editor), 3);

    // Edits, a speaker choice and generic names show at once.
    view->chooseSpeaker(2, QStringLiteral("client"));
    EXPECT_EQ(list->child(2)->child(0)->text(QAccessible::Value), client);
    view->setGenericNames(true);
    QAccessibleInterface* generic = list->child(0)->child(0);
    EXPECT_EQ(generic->role(), QAccessible::StaticText);
    EXPECT_EQ(generic->text(QAccessible::Name), view->shownSpeaker(0));
    EXPECT_TRUE(list->child(0)->text(QAccessible::Name).startsWith(view->shownSpeaker(0) + QStringLiteral(", ")));

    // Fewer lines: the items beyond them are gone.
    QAccessibleInterface* last = list->child(2);
    view->setLines(linesOf({"counselor"}));
    EXPECT_EQ(list->childCount(), 2);
    EXPECT_FALSE(last->isValid());
  }
}

// The Menu key and Shift+F10 open the line's speaker drop-down (not the
// editor's menu) with its current speaker active; the arrow keys and Enter
// choose. With generic names there is no drop-down and the editor's own
// menu keys stay as they are.
TEST_F(TranscriptViewTest, TheSpeakerDropDownOpensFromTheKeyboard) {
  for (const auto& [key, mods] : {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers(Qt::NoModifier)},
                                  std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
    show(linesOf({"counselor", "client", "counselor"}));
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    view->focusLine(1);
    ASSERT_TRUE(waitUntil([this] { return view->editor()->hasFocus(); }));
    QString chosen;
    QObject::connect(view, &TranscriptView::speakerChosen, view, [&](int row, const QString& id) {
      EXPECT_EQ(row, 1);
      chosen = id;
    });
    QTest::keyClick(view->editor(), key, mods);
    QMenu* menu = view->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(waitUntil([menu] { return menu->isVisible(); }));
    EXPECT_EQ(view->menuRow(), 1);
    ASSERT_NE(menu->activeAction(), nullptr);
    EXPECT_EQ(menu->activeAction()->text(), speakerLabel(QStringLiteral("client")));
    QAccessibleInterface* speaker = QAccessible::queryAccessibleInterface(view)->child(1)->child(0);
    EXPECT_TRUE(speaker->state().expanded);
    // A keyboard context-menu event that follows the key opens nothing more.
    QContextMenuEvent again(QContextMenuEvent::Keyboard, QPoint(2, 2), view->editor()->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(view->editor(), &again);
    EXPECT_EQ(view->findChildren<QMenu*>().size(), 1);

    QTest::keyClick(menu, Qt::Key_Up);
    QTest::keyClick(menu, Qt::Key_Return);
    EXPECT_EQ(chosen, QStringLiteral("counselor"));
    EXPECT_EQ(view->lines()[1].speaker, QStringLiteral("counselor"));
    ASSERT_TRUE(waitUntil([this] { return view->findChild<QMenu*>() == nullptr; }));
    QObject::disconnect(view, &TranscriptView::speakerChosen, view, nullptr);
  }

  view->setGenericNames(true);
  view->focusLine(0);
  QTest::keyClick(view->editor(), Qt::Key_F10, Qt::ShiftModifier);
  EXPECT_EQ(view->menuRow(), -1);
}
