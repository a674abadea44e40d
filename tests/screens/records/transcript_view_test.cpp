#include "screens/records/transcript_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include "support/event_wait.h"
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

TEST_F(TranscriptViewTest, TabAndTheArrowKeysMoveBetweenRows) {
  show(variedLines(5));
  window->activateWindow();
  QApplication::setActiveWindow(window.get());
  view->focusLine(1);
  ASSERT_TRUE(waitUntil([this] { return view->editor()->hasFocus(); }));
  EXPECT_EQ(view->focusedRow(), 1);

  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  QApplication::sendEvent(view->editor(), &tab);
  EXPECT_EQ(view->editorRow(), 2);
  QKeyEvent backTab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
  QApplication::sendEvent(view->editor(), &backTab);
  EXPECT_EQ(view->editorRow(), 1);

  view->editor()->moveCursor(QTextCursor::End);
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(view->editor(), &down);
  EXPECT_EQ(view->editorRow(), 2);
  view->editor()->moveCursor(QTextCursor::Start);
  QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  QApplication::sendEvent(view->editor(), &up);
  EXPECT_EQ(view->editorRow(), 1);
  EXPECT_EQ(view->focusedRow(), 1);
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
