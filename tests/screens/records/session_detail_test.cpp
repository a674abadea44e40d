/*
 * Drives the session detail pane over the detail fixture: loading the header, transcript,
 * summaries and journal in slices, saving edited lines, swapping and anonymising speakers, the
 * transcript, PDF and WAV exports, a two-step delete, and the section chips that scroll. Most
 * checks replace one RecordsServices function with a lambda that holds, fails or records its call,
 * then either restore the real function or pass the call on to it, so that late, failing or
 * out-of-order answers can be driven one step at a time. The fixture's open() builds a pane on the
 * window and keeps it in pane, and child() looks widgets up by object name. Checks on stored rows
 * read the database directly rather than the pane.
 */
#include "screens/records/session_detail.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractButton>
#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>

#include <functional>
#include <stdexcept>

#include "data/workspace/recording_exporter.h"
#include "screens/records/detail_fixture.h"
#include "screens/records/transcript_view.h"
#include "support/phone_backup_builder.h"
#include "support/test_support.h"
#include "widgets/spinner.h"
#include "widgets/themed_label.h"

using namespace talvoren;
using namespace talvoren::test;

namespace talvoren {
// Lets gtest print an ExportSegment as {speaker, time, text} when a vector comparison fails; it
// sits in the type's namespace so argument-dependent lookup finds it.
void PrintTo(const ExportSegment& s, std::ostream* os) {
  *os << "{" << s.speaker.toStdString() << ", " << s.time.toStdString() << ", " << s.text.toStdString() << "}";
}
// The same for ExportSummary, printed as {size label, content}.
void PrintTo(const ExportSummary& s, std::ostream* os) {
  *os << "{" << s.sizeLabel.toStdString() << ", " << s.content.toStdString() << "}";
}
}  // namespace talvoren

namespace {

class SessionDetail : public DetailFixture {
 protected:
  // The transcript view found by its object name; null when the pane has none.
  TranscriptView* view() const { return child<TranscriptView>("transcriptView"); }
  QPushButton* button(const char* name) const { return child<QPushButton>(name); }
  // A missing label reads as an empty string, so a check on it fails on the text rather than on a
  // null pointer.
  QString label(const char* name) const {
    auto* l = child<ThemedLabel>(name);
    return l ? l->text() : QString();
  }

  // Replaces the text of `row` as typing would.
  void retype(int row, const QString& text) {
    view()->focusLine(row);
    QTextEdit* editor = view()->editor();
    // Selecting all and then inserting replaces the whole line in one edit, made in the editor,
    // the same way a user's typing would.
    editor->selectAll();
    editor->insertPlainText(text);
  }

  // Rows read straight from the data access object, so a check sees what was stored and not what
  // is on screen.
  std::vector<Segment> stored(const QString& id) const { return dao->segments(id); }

};

// Joins the pieces in order and puts a 16000 Hz mono header sized to their total in front; this is
// the form the recording exports are compared against.
QByteArray wavOf(const std::vector<QByteArray>& pieces) {
  QByteArray audio;
  for (const QByteArray& p : pieces) audio += p;
  return RecordingExporter::wavHeader(audio.size(), 16000, 1) + audio;
}

}  // namespace

// ---- Loading ----

TEST_F(SessionDetail, LoadsTheSessionIntoHeaderColumnAndSidePanel) {
  addSession(QStringLiteral("s1"));
  // The last line starts at 75 min, later than the session's length; the first client line starts
  // at 62003 ms.
  addLines(QStringLiteral("s1"), {{"counselor", 0, "Hello."}, {"client", 62003, "Hi."}, {"speaker0", 75 * 60000, "Third."}});
  addSummary(QStringLiteral("s1"), QStringLiteral("long"), QStringLiteral("long one"));
  // A kind that is neither short nor long, added between them, to show where unknown kinds are
  // placed.
  addSummary(QStringLiteral("s1"), QStringLiteral("draft"), QStringLiteral("odd one"));
  addSummary(QStringLiteral("s1"), QStringLiteral("short"), QStringLiteral("short one"));
  // The plan value is only spaces; the expected journal holds calm and sleep only, so blank values
  // are left out.
  addJournal(QStringLiteral("s1"), {{"mood", "calm"}, {"plan", "  "}, {"goal", "sleep"}});
  open(QStringLiteral("s1"));

  EXPECT_EQ(label("detailTitle"), QStringLiteral("Intake"));
  // The fixture session lasts 62 × 60000 + 3000 = 3,723,000 ms, shown as 62 whole minutes; the
  // line at 75 min does not lengthen it.
  EXPECT_EQ(label("dateLine"), QStringLiteral("2026.04.03 · 62 min"));
  ASSERT_NE(pane->player(), nullptr);
  EXPECT_EQ(pane->player()->shownDurationMs(), 62 * 60000 + 3000);
  EXPECT_FALSE(pane->isDirty());
  EXPECT_FALSE(button("saveButton")->isEnabled());

  ASSERT_NE(view(), nullptr);
  ASSERT_EQ(view()->lineCount(), 3);
  EXPECT_EQ(view()->shownSpeaker(0), QStringLiteral("Counselor"));
  // The unnamed speaker0 is shown numbered from one, as Speaker 1.
  EXPECT_EQ(view()->shownSpeaker(2), QStringLiteral("Speaker 1"));
  EXPECT_EQ(view()->lines()[1].startMs, 62003);

  QStringList summaries;
  for (auto* l : pane->findChildren<ThemedLabel*>(QStringLiteral("summaryLabel"))) summaries << l->text();
  // Whatever the insert order (long, draft, short), short comes first as Key, long next as
  // Detailed, and any other kind last under its raw name; the contents follow the same order.
  EXPECT_EQ(summaries, (QStringList{"Key", "Detailed", "draft"}));
  QStringList contents;
  for (auto* l : pane->findChildren<QLabel*>(QStringLiteral("summaryContent"))) contents << l->text();
  EXPECT_EQ(contents, (QStringList{"short one", "long one", "odd one"}));
  EXPECT_TRUE(pane->findChildren<QLabel*>(QStringLiteral("summaryContent")).first()->textInteractionFlags() &
              Qt::TextSelectableByMouse);
  QStringList journal;
  for (auto* l : pane->findChildren<QLabel*>(QStringLiteral("journalValue"))) journal << l->text();
  EXPECT_EQ(journal, (QStringList{"calm", "sleep"}));

  // The standard services give the workbook and PDF exports.
  EXPECT_FALSE(button("excelButton")->isHidden());
  EXPECT_FALSE(button("pdfButton")->isHidden());
  EXPECT_FALSE(button("recordingButton")->isHidden());
  EXPECT_TRUE(button("swapButton")->isVisible());
  // The column is at most 820 wide and centred; the side panel 216 wide.
  auto* column = child("detailColumn");
  EXPECT_LE(column->width(), 820);
  const int left = column->mapTo(child("detailContent"), QPoint()).x();
  // Centred means the left margin equals the space to the right of the column, within 2 px.
  EXPECT_NEAR(left, child("detailContent")->width() - left - column->width(), 2);
  EXPECT_EQ(child("sidePanel")->width(), 216);
}

// The pane is built over several turns of the event loop, the frame first:
// the load counts as applied only once the last part is there, and then
// everything below the transcript shows, in its order.
TEST_F(SessionDetail, ThePaneComesInSlicesAndIsWholeOnceLoaded) {
  addSession(QStringLiteral("s1"));
  addLines(QStringLiteral("s1"), {{"counselor", 0, "Hello."}, {"client", 1000, "Hi."}});
  addSummary(QStringLiteral("s1"), QStringLiteral("short"), QStringLiteral("short one"));
  addJournal(QStringLiteral("s1"), {{"mood", "calm"}, {"goal", "sleep"}});
  int turnsWhileBuilding = 0;
  bool wholeWhenLoaded = false;
  std::vector<int> tops;
  // The pane is built by hand rather than through open(), so loaded can be connected and the polls
  // counted before the first slice is built.
  pane = new SessionDetailPane(services, QStringLiteral("s1"), [] {},
                               [] { return std::unique_ptr<MediaPlayer>(new CountedSilentPlayer()); }, window.get());
  window->layout()->addWidget(pane);
  pane->show();
  // The handler runs at the moment loading counts as done and records whether every later part is
  // already present and visible.
  QObject::connect(pane, &SessionDetailPane::loaded, [&] {
    QWidget* content = child("detailContent");
    const auto topOf = [&](QWidget* w) { return w->mapTo(content, QPoint()).y(); };
    // Pending layout requests are flushed first, so the positions measured below are those of the
    // finished layout.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    wholeWhenLoaded = true;
    // Any part that is missing or hidden turns wholeWhenLoaded false; each part found adds its
    // top, in content coordinates, to tops.
    for (const char* name : {"transcriptView", "summaryAnchor", "summaryContent", "journalAnchor"}) {
      QWidget* w = child(name);
      wholeWhenLoaded = wholeWhenLoaded && w && w->isVisible();
      if (w) tops.push_back(topOf(w));
    }
    for (auto* value : pane->findChildren<QLabel*>(QStringLiteral("journalValue")))
      wholeWhenLoaded = wholeWhenLoaded && value->isVisible();
  });
  ASSERT_TRUE(waitUntil([&] {
    // A poll that finds the title while loading is still going on shows that the frame appeared
    // before the rest.
    if (pane->isLoading() && child("detailTitle")) ++turnsWhileBuilding;
    return !pane->isLoading();
  }));
  EXPECT_GT(turnsWhileBuilding, 0) << "the frame was never there before the rest";
  EXPECT_TRUE(wholeWhenLoaded);
  EXPECT_TRUE(std::is_sorted(tops.begin(), tops.end())) << "the parts below the transcript are out of order";
  // Four tops show that every part was found, so the sort check compared them all.
  EXPECT_EQ(tops.size(), 4u);
}

TEST_F(SessionDetail, AnIdThatNoLongerExistsLoadsAsAnEmptyPane) {
  // An unknown id is not an error: loading ends with an untitled pane, no player, no date line,
  // the three empty-state texts, and its controls hidden or disabled.
  open(QStringLiteral("gone"));
  EXPECT_FALSE(pane->isLoading());
  EXPECT_EQ(label("detailTitle"), QStringLiteral("(Untitled)"));
  EXPECT_EQ(pane->player(), nullptr);
  EXPECT_EQ(child("dateLine"), nullptr);
  EXPECT_EQ(label("noTranscript"), S::noTranscript());
  EXPECT_EQ(label("noSummary"), S::noSummary());
  EXPECT_EQ(label("noJournal"), S::noJournal());
  EXPECT_TRUE(view()->isHidden());
  EXPECT_TRUE(button("recordingButton")->isHidden());
  EXPECT_TRUE(button("swapButton")->isHidden());
  EXPECT_FALSE(button("saveButton")->isEnabled());
}

TEST_F(SessionDetail, AFailedLoadKeepsTheProgressIndicator) {
  addSession(QStringLiteral("s1"));
  // loadDetail fails at once with an exception and never answers; the pane must stay on its
  // spinner and never build the title.
  services->loadDetail = [](QObject*, const QString&, RecordsServices::Done<SessionDetailData>,
                            RecordsServices::Failed failed) {
    failed(std::make_exception_ptr(std::runtime_error("locked")));
  };
  // No engine factory is passed, since a pane that never loads never reaches its player.
  pane = new SessionDetailPane(services, QStringLiteral("s1"), [] {}, {}, window.get());
  window->layout()->addWidget(pane);
  pumpEvents(30);
  EXPECT_TRUE(pane->isLoading());
  EXPECT_NE(pane->findChild<Spinner*>(), nullptr);
  EXPECT_EQ(child("detailTitle"), nullptr);
}

// ---- Save ----

TEST_F(SessionDetail, SaveStoresTrimmedLinesRenumberedAndKeepsBlankOnesOnScreen) {
  addSession(QStringLiteral("s1"));
  addLines(QStringLiteral("s1"), {{"counselor", 1000, "  one  "},
                                  {"client", 2000, "two"},
                                  {"speaker0", 3000, "three"},
                                  {"client", 4000, "four"}});
  open(QStringLiteral("s1"));
  retype(1, QStringLiteral("   "));
  retype(2, QStringLiteral(" three, edited \n"));
  EXPECT_TRUE(pane->isDirty());
  ASSERT_TRUE(button("saveButton")->isEnabled());
  button("saveButton")->click();
  ASSERT_TRUE(waitForSnack(S::saved()));
  EXPECT_FALSE(pane->isDirty());
  EXPECT_FALSE(button("saveButton")->isEnabled());

  const std::vector<Segment> rows = stored(QStringLiteral("s1"));
  // Three rows out of four: the blank line is dropped and the rows after it are renumbered, so idx
  // runs 0, 1, 2 with no gap.
  ASSERT_EQ(rows.size(), 3u);
  const struct {
    qint64 idx;
    const char* speaker;
    qint64 start;
    const char* content;
  } expected[] = {{0, "counselor", 1000, "one"}, {1, "speaker0", 3000, "three, edited"}, {2, "client", 4000, "four"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].idx, expected[i].idx);
    EXPECT_EQ(rows[i].speakerLabel, QString::fromLatin1(expected[i].speaker));
    EXPECT_EQ(rows[i].startMs, expected[i].start);
    EXPECT_EQ(rows[i].endMs, expected[i].start + 900);
    EXPECT_EQ(rows[i].content, QString::fromLatin1(expected[i].content));
  }
  // The emptied line stays on screen until the pane is built again.
  EXPECT_EQ(view()->lineCount(), 4);
  EXPECT_EQ(view()->lines()[1].text, QStringLiteral("   "));
  // Building the pane again from the stored rows leaves the blank line out.
  open(QStringLiteral("s1"));
  EXPECT_EQ(view()->lineCount(), 3);
}

TEST_F(SessionDetail, AnEditWhileASaveIsHeldBackStaysDirtyAndTheNextPressStoresIt) {
  addSession(QStringLiteral("s1"));
  addLines(QStringLiteral("s1"), {{"counselor", 0, "first"}, {"client", 1000, "second"}});
  open(QStringLiteral("s1"));
  // The real service is kept so the held calls can be replayed through it later.
  auto real = services->replaceSegments;
  struct Held {
    QObject* context;
    QString id;
    std::vector<SegmentInput> segments;
    RecordsServices::DoneVoid done;
    RecordsServices::Failed failed;
  };
  std::vector<Held> held;
  services->replaceSegments = [&](QObject* c, const QString& id, std::vector<SegmentInput> s,
                                  RecordsServices::DoneVoid d, RecordsServices::Failed f) {
    // Each call is stored and left unanswered, so every save stays pending until it is replayed.
    held.push_back({c, id, std::move(s), std::move(d), std::move(f)});
  };

  retype(0, QStringLiteral("first, A"));
  button("saveButton")->click();
  ASSERT_EQ(held.size(), 1u);
  retype(1, QStringLiteral("second, B"));
  // An edit made while a save is pending enables Save again.
  EXPECT_TRUE(button("saveButton")->isEnabled());
  // A second press is sent at once; the database thread runs the two in order.
  button("saveButton")->click();
  ASSERT_EQ(held.size(), 2u);

  services->replaceSegments = real;
  // Both held saves are replayed in the order they were pressed; each answer shows one Saved
  // snack.
  for (Held& h : held) real(h.context, h.id, std::move(h.segments), h.done, h.failed);
  ASSERT_TRUE(waitForSnack(S::saved()));
  // The first save answered, but an edit came after it began.
  ASSERT_TRUE(waitUntil([&] { return snacks.count(S::saved()) == 2; }));
  // Both saves have answered and the second one carried every edit, so the pane is clean.
  EXPECT_FALSE(pane->isDirty());
  std::vector<Segment> rows = stored(QStringLiteral("s1"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].content, QStringLiteral("first, A"));
  EXPECT_EQ(rows[1].content, QStringLiteral("second, B"));

  // Held back again: the answer of a save that an edit overtook leaves Save on.
  services->replaceSegments = [&](QObject* c, const QString& id, std::vector<SegmentInput> s,
                                  RecordsServices::DoneVoid d, RecordsServices::Failed f) {
    held.push_back({c, id, std::move(s), std::move(d), std::move(f)});
  };
  held.clear();
  retype(0, QStringLiteral("first, C"));
  button("saveButton")->click();
  ASSERT_EQ(held.size(), 1u);
  retype(0, QStringLiteral("first, D"));
  services->replaceSegments = real;
  // Only the save that held C is answered; the D edit came after that save began.
  Held third = std::move(held.front());
  real(third.context, third.id, std::move(third.segments), third.done, third.failed);
  ASSERT_TRUE(waitUntil([&] { return snacks.count(S::saved()) == 3; }));
  // Because the edit overtook the save, the pane stays dirty and Save stays on, while the database
  // holds C.
  EXPECT_TRUE(pane->isDirty());
  EXPECT_TRUE(button("saveButton")->isEnabled());
  EXPECT_EQ(stored(QStringLiteral("s1"))[0].content, QStringLiteral("first, C"));
  button("saveButton")->click();
  ASSERT_TRUE(waitUntil([&] { return snacks.count(S::saved()) == 4; }));
  EXPECT_FALSE(pane->isDirty());
  EXPECT_EQ(stored(QStringLiteral("s1"))[0].content, QStringLiteral("first, D"));
}

TEST_F(SessionDetail, SavesPressedJustBeforeThePaneClosesAreStoredInTheirOrder) {
  addSession(QStringLiteral("s1"));
  addLines(QStringLiteral("s1"), {{"counselor", 0, "first"}});
  open(QStringLiteral("s1"));
  retype(0, QStringLiteral("A"));
  button("saveButton")->click();
  retype(0, QStringLiteral("B"));
  button("saveButton")->click();
  // The pane is deleted while both saves are already on their way.
  delete pane;
  pane = nullptr;
  // Both saves were queued on the database thread before the pane went, so
  // a job queued after them (the database's close on exit) finds them done.
  bool after = false;
  // The pane is gone, so qApp is the context; this load's answer marks the point the queue reached
  // after both saves.
  services->loadDetail(qApp, QStringLiteral("s1"), [&](SessionDetailData) { after = true; },
                       [](std::exception_ptr) {});
  ASSERT_TRUE(waitUntil([&] { return after; }));
  EXPECT_EQ(stored(QStringLiteral("s1"))[0].content, QStringLiteral("B"));
}

TEST_F(SessionDetail, AFailedSaveKeepsTheEditsAndSaysWhy) {
  addSession(QStringLiteral("s1"));
  addLines(QStringLiteral("s1"), {{"counselor", 0, "first"}});
  open(QStringLiteral("s1"));
  auto real = services->replaceSegments;
  services->replaceSegments = [](QObject*, const QString&, std::vector<SegmentInput>, RecordsServices::DoneVoid,
                                 RecordsServices::Failed failed) {
    // Fails through the callback; the snack is the save-failed text, a newline, and the
    // exception's message.
    failed(std::make_exception_ptr(std::runtime_error("database or disk is full")));
  };
  retype(0, QStringLiteral("changed"));
  button("saveButton")->click();
  ASSERT_TRUE(waitForSnack(S::saveFailed() + QStringLiteral("\ndatabase or disk is full")));
  EXPECT_TRUE(pane->isDirty());
  EXPECT_TRUE(button("saveButton")->isEnabled());
  // The failed save leaves the database as it was, and the edit stays on screen.
  EXPECT_EQ(stored(QStringLiteral("s1"))[0].content, QStringLiteral("first"));

  // A service that throws instead of answering is a failure too.
  services->replaceSegments = [](QObject*, const QString&, std::vector<SegmentInput>, RecordsServices::DoneVoid,
                                 RecordsServices::Failed) { throw std::runtime_error("no room"); };
  button("saveButton")->click();
  ASSERT_TRUE(waitForSnack(S::saveFailed() + QStringLiteral("\nno room")));

  // With the real service back, the edit kept through both failures is stored by a third press.
  services->replaceSegments = real;
  button("saveButton")->click();
  ASSERT_TRUE(waitForSnack(S::saved()));
  EXPECT_EQ(stored(QStringLiteral("s1"))[0].content, QStringLiteral("changed"));
}

// ---- Speakers ----

TEST_F(SessionDetail, SwapChangesOnlyCounselorAndClientLinesUntilSave) {
  addSession(QStringLiteral("s1"));
  addLines(QStringLiteral("s1"), {{"counselor", 0, "a"},
                                  {"speaker0", 1000, "b"},
                                  {"client", 2000, "c"},
                                  {"speaker1", 3000, "d"},
                                  {"counselor", 4000, "e"}});
  open(QStringLiteral("s1"));
  ASSERT_TRUE(button("swapButton")->isVisible());
  button("swapButton")->click();
  QStringList speakers;
  for (const TranscriptLine& l : view()->lines()) speakers << l.speaker;
  // Counselor and client trade places; speaker0 and speaker1 stay as they were.
  EXPECT_EQ(speakers, (QStringList{"client", "speaker0", "counselor", "speaker1", "client"}));
  EXPECT_TRUE(pane->isDirty());
  // The swap is only on screen until it is saved; the stored row still says counselor.
  EXPECT_EQ(stored(QStringLiteral("s1"))[0].speakerLabel, QStringLiteral("counselor"));
  button("saveButton")->click();
  ASSERT_TRUE(waitForSnack(S::saved()));
  EXPECT_EQ(stored(QStringLiteral("s1"))[0].speakerLabel, QStringLiteral("client"));
  EXPECT_EQ(stored(QStringLiteral("s1"))[1].speakerLabel, QStringLiteral("speaker0"));
}

TEST_F(SessionDetail, TheSwapButtonNeedsBothRoles) {
  const struct {
    std::vector<LineSpec> lines;
    bool shown;
  } cases[] = {
      {{}, false},
      {{{"counselor", 0, "a"}, {"speaker0", 1, "b"}}, false},
      {{{"client", 0, "a"}, {"client", 1, "b"}}, false},
      {{{"speaker0", 0, "a"}, {"client", 1, "b"}, {"counselor", 2, "c"}}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The ids run s0 to s3, so s1 is the case with a counselor and speaker0.
    const QString id = QStringLiteral("s%1").arg(n++);
    addSession(id);
    addLines(id, c.lines);
    open(id);
    EXPECT_EQ(!button("swapButton")->isHidden(), c.shown) << id.toStdString();
  }
  // Choosing a speaker can make the button appear.
  open(QStringLiteral("s1"));
  // Giving speaker0's line the client role supplies the missing role, which shows the button and
  // counts as an edit.
  view()->chooseSpeaker(1, QStringLiteral("client"));
  EXPECT_FALSE(button("swapButton")->isHidden());
  EXPECT_TRUE(pane->isDirty());
}

TEST_F(SessionDetail, GenericNamesRelabelInPlaceAndPersistPerSession) {
  addSession(QStringLiteral("s1"));
  addLines(QStringLiteral("s1"), {{"client", 0, "a"}, {"counselor", 1000, "b"}, {"client", 2000, "c"}});
  open(QStringLiteral("s1"));
  auto* toggle = child<QAbstractButton>("genericToggle");
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->text(), S::speakerAnonOff());
  EXPECT_EQ(toggle->toolTip(), S::speakerAnonTip());
  // A screen reader hears the switch's state.
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(toggle)->state().checked);
  TranscriptView* before = view();
  toggle->click();
  EXPECT_TRUE(SpeakerAnonym::instance().isOn(QStringLiteral("s1")));
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(toggle)->state().checked);
  EXPECT_EQ(view(), before);
  EXPECT_EQ(toggle->text(), S::speakerAnonOn());
  EXPECT_EQ(toggle->toolTip(), S::speakerRealTip());
  // Clients are numbered per occurrence, Client#1-01 and then Client#1-02, and the counselor
  // becomes Counselor01.
  EXPECT_EQ(view()->shownSpeaker(0), QStringLiteral("Client#1-01"));
  EXPECT_EQ(view()->shownSpeaker(1), QStringLiteral("Counselor01"));
  EXPECT_EQ(view()->shownSpeaker(2), QStringLiteral("Client#1-02"));
  // No speaker menu opens while generic names are on.
  EXPECT_EQ(view()->openSpeakerMenu(0), nullptr);
  // Only labels change: nothing is edited, and a new pane starts with them on.
  EXPECT_FALSE(pane->isDirty());
  // Opening the pane again keeps the generic names, since the setting is held per session and not
  // per pane.
  open(QStringLiteral("s1"));
  EXPECT_EQ(view()->shownSpeaker(1), QStringLiteral("Counselor01"));
  // Swap still works with generic names on.
  button("swapButton")->click();
  // The swap changes the line's role, and its generic label is worked out again from the new role.
  EXPECT_EQ(view()->lines()[0].speaker, QStringLiteral("counselor"));
  EXPECT_EQ(view()->shownSpeaker(0), QStringLiteral("Counselor01"));
}

TEST_F(SessionDetail, PreferenceChangesRefreshThePaneInPlace) {
  addSession(QStringLiteral("s1"));
  addLines(QStringLiteral("s1"),
           {{"counselor", 0, "hello"}, {"client", 1000, "hi there"}, {"counselor", 2000, "ok"}, {"client", 3000, "yes"}});
  open(QStringLiteral("s1"));
  SessionDetailPane* first = pane;
  RecordingPlayer* player = pane->player();
  ASSERT_NE(player, nullptr);
  TranscriptView* transcript = view();
  view()->focusLine(1);
  view()->editor()->moveCursor(QTextCursor::End);
  view()->editor()->insertPlainText(QStringLiteral(" again"));
  ASSERT_TRUE(pane->isDirty());

  // Name reveal, dark mode, scale 1.25 and generic names are all changed while an unsaved edit is
  // open.
  NameReveal::instance().toggle();
  DisplaySettings::instance().setDark(true);
  AppTheme::instance().apply(*qApp, Brightness::dark, 1.0);
  DisplaySettings::instance().setScale(1.25);
  AppTheme::instance().apply(*qApp, Brightness::dark, 1.25);
  SpeakerAnonym::instance().toggle(QStringLiteral("s1"));
  pumpEvents(50);

  // Still one pane, the same player and the same transcript view: the changes are applied in
  // place.
  EXPECT_EQ(window->findChildren<SessionDetailPane*>().size(), 1);
  EXPECT_EQ(window->findChild<SessionDetailPane*>(), first);
  EXPECT_EQ(pane->player(), player);
  EXPECT_EQ(view(), transcript);
  EXPECT_TRUE(pane->isDirty());
  EXPECT_TRUE(button("saveButton")->isEnabled());
  EXPECT_EQ(view()->lines()[1].text, QStringLiteral("hi there again"));
  EXPECT_EQ(view()->editor()->toPlainText(), QStringLiteral("hi there again"));
  EXPECT_EQ(view()->shownSpeaker(0), QStringLiteral("Counselor01"));
  EXPECT_EQ(view()->shownSpeaker(1), QStringLiteral("Client#1-01"));
  // The side panel grows with the scale: 216 × 1.25 = 270.
  EXPECT_EQ(child("sidePanel")->width(), 270);
  EXPECT_EQ(view()->rowLook(0).speaker, QColor::fromRgba(0xFFE8A987));
  EXPECT_EQ(view()->rowLook(3).background, QColor::fromRgba(0xFF201C18));
  // The editor's font follows the theme's bodyMedium size at the new scale.
  EXPECT_EQ(view()->editor()->font().pixelSize(), AppTheme::instance().font(TextRole::bodyMedium).pixelSize());

  SpeakerAnonym::instance().toggle(QStringLiteral("s1"));
  AppTheme::instance().apply(*qApp, Brightness::light, 1.0);
  DisplaySettings::instance().setDark(false);
  DisplaySettings::instance().setScale(1.0);
  pumpEvents(30);
  EXPECT_EQ(pane, first);
  EXPECT_EQ(view()->shownSpeaker(1), QStringLiteral("Client"));
  EXPECT_EQ(view()->rowLook(3).background, QColor::fromRgba(0xFFF1EDE3));
  // Back at scale 1.0 the side panel is 216 again.
  EXPECT_EQ(child("sidePanel")->width(), 216);
  button("saveButton")->click();
  ASSERT_TRUE(waitForSnack(S::saved()));
  // The edit kept through every change is the one that gets stored.
  EXPECT_EQ(stored(QStringLiteral("s1"))[1].content, QStringLiteral("hi there again"));
}

// ---- Exports ----

TEST_F(SessionDetail, TheExportListsShowTheScreenWithAssignedLabels) {
  addSession(QStringLiteral("s1"));
  addLines(QStringLiteral("s1"), {{"counselor", 0, " hello "},
                                  {"client", 62 * 60000 + 3000, "to be edited"},
                                  {"speaker0", 75 * 60000, "goes blank"},
                                  {"client", 5000, "bye"}});
  addSummary(QStringLiteral("s1"), QStringLiteral("long"), QStringLiteral("L"));
  addSummary(QStringLiteral("s1"), QStringLiteral("weird"), QStringLiteral("W"));
  addSummary(QStringLiteral("s1"), QStringLiteral("short"), QStringLiteral("S"));
  // Generic names are turned on before the pane opens; the exports are still expected to carry the
  // assigned labels Counselor and Client.
  SpeakerAnonym::instance().toggle(QStringLiteral("s1"));

  std::vector<ExportSegment> xlsxLines, pdfLines;
  std::vector<ExportSummary> pdfSummaries;
  QStringList bases;
  // The value each fake export passes to done; false stands for an export that did not complete,
  // so no success snack may follow.
  bool answer = true;
  services->exportTranscriptXlsx = [&](QWidget*, std::vector<ExportSegment> lines, const QString& base,
                                       RecordsServices::Done<bool> done, RecordsServices::Failed) {
    xlsxLines = std::move(lines);
    bases << base;
    done(answer);
  };
  services->exportPdf = [&](QWidget*, std::vector<ExportSegment> lines, const QString& base,
                            std::vector<ExportSummary> summaries, RecordsServices::Done<bool> done,
                            RecordsServices::Failed) {
    pdfLines = std::move(lines);
    pdfSummaries = std::move(summaries);
    bases << base;
    done(answer);
  };
  open(QStringLiteral("s1"));
  ASSERT_FALSE(button("excelButton")->isHidden());
  ASSERT_FALSE(button("pdfButton")->isHidden());
  retype(1, QStringLiteral("  edited line  "));
  retype(2, QStringLiteral(" "));

  button("excelButton")->click();
  // Times are mm:ss of the start: 62 × 60000 + 3000 ms gives 62:03 and 5000 ms gives 00:05. The
  // order is the screen's order, not sorted by time, and the edited text is trimmed.
  const std::vector<ExportSegment> expected = {
      {"Counselor", "00:00", "hello"}, {"Client", "62:03", "edited line"}, {"Client", "00:05", "bye"}};
  EXPECT_EQ(xlsxLines, expected);
  ASSERT_TRUE(waitForSnack(S::excelExported()));

  answer = false;
  button("pdfButton")->click();
  EXPECT_EQ(pdfLines, expected);
  // Summaries go Key, Detailed, then the unknown kind under its raw name, whatever order they were
  // added in.
  EXPECT_EQ(pdfSummaries, (std::vector<ExportSummary>{{"Key", "S"}, {"Detailed", "L"}, {"weird", "W"}}));
  // The base names are transcript_ and report_ followed by the session id.
  EXPECT_EQ(bases, (QStringList{"transcript_s1", "report_s1"}));
  pumpEvents(30);
  // The PDF export answered false, so no success snack appears.
  EXPECT_FALSE(snacks.contains(S::pdfExported()));
  // Exporting is not saving.
  EXPECT_TRUE(pane->isDirty());

  // An id that is not one plain name component stays out of the file name.
  addSession(QStringLiteral("../up"));
  addLines(QStringLiteral("../up"), {{"counselor", 0, "x"}});
  open(QStringLiteral("../up"));
  answer = true;
  button("excelButton")->click();
  button("pdfButton")->click();
  // For an id like ../up the base names are bare, with no id part.
  EXPECT_EQ(bases.mid(2), (QStringList{"transcript", "report"}));
  ASSERT_TRUE(waitForSnack(S::pdfExported()));
}

TEST_F(SessionDetail, TheRecordingExportReportsWhatTheChunksHeld) {
  QDir().mkpath(root.file(QStringLiteral("out")));
  QStringList bases;
  QString target;
  // The fake records each suggested base name and returns the target set for the current case.
  services->pickWavSaveLocation = [&](QWidget*, const QString& base) {
    bases << base;
    return std::optional<QString>(target);
  };
  enum class Outcome { saved, notes, gapDialog, failed };
  const struct {
    const char* what;
    std::function<void(const QString& id)> damage;
    std::vector<int> played;  // chunk seeds in the WAV, in order
    Outcome outcome;
    std::function<QString()> text;
  } cases[] = {
      {"intact", [](const QString&) {}, {0, 1, 2}, Outcome::saved, [] { return S::recordingSaved(); }},
      {"missing chunk",
       [this](const QString& id) { QFile::remove(recordingsDir(id) + "/chunk_1.enc"); },
       {0, 2},
       Outcome::gapDialog,
       [] { return S::recGapBody(0, 3, 1, 0, 0, 2); }},
      {"flipped tag",
       [this](const QString& id) {
         const QString f = recordingsDir(id);
         QByteArray bytes = readAll(f + "/chunk_1.enc");
         // Flips the low bit of chunk 1's last byte; that chunk is then left out of the WAV, like
         // a missing one.
         bytes[bytes.size() - 1] = static_cast<char>(bytes[bytes.size() - 1] ^ 0x01);
         writeAll(f + "/chunk_1.enc", bytes);
       },
       {0, 2},
       Outcome::gapDialog,
       [] { return S::recGapBody(1, 3, 0, 0, 0, 2); }},
      {"orphan",
       [this](const QString& id) { writeAll(recordingsDir(id) + "/chunk_7.enc", encryptChunk(key, pcm(3200, 7))); },
       {0, 1, 2, 7},
       Outcome::notes,
       [] { return S::recSavedWithNotes(1, 0); }},
      {"short",
       [this](const QString& id) {
         // The byte length recorded for chunk 1 is changed; the audio is still saved whole, with a
         // note.
         backup.db->execute(QStringLiteral("UPDATE recording_chunks SET byte_length = 3100 WHERE seq = 1 AND "
                                           "session_id = ?;"),
                            {id});
       },
       {0, 1, 2},
       Outcome::notes,
       [] { return S::recSavedWithNotes(0, 1); }},
      {"no chunk folder",
       [this](const QString& id) { QDir(recordingsDir(id)).removeRecursively(); },
       {},
       Outcome::failed,
       [] { return S::recordingFailed() + u'\n' + S::recExportNoAudio(); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString id = QStringLiteral("rec%1").arg(n++);
    // Client names hold / and : so the base name shows them dropped: a/b:c rec0 gives abc
    // rec0_20260403_1.
    addClient(QStringLiteral("c_") + id, QStringLiteral("a/b:c ") + id);
    addSession(id, QStringLiteral("c_") + id);
    const std::vector<QByteArray> pcms = addRecording(id, 3);
    c.damage(id);
    target = root.file(QStringLiteral("out/") + id + QStringLiteral(".wav"));
    snacks.clear();
    open(id);
    button("recordingButton")->click();
    const QString text = c.text();
    if (c.outcome == Outcome::gapDialog) {
      ASSERT_TRUE(waitUntil([&] { return ScrimDialog::topmost(window.get()) != nullptr; }));
      ScrimDialog* dialog = ScrimDialog::topmost(window.get());
      EXPECT_EQ(dialog->title(), S::recGapTitle());
      EXPECT_EQ(dialog->message(), text);
      ASSERT_EQ(dialog->actions().size(), 1);
      EXPECT_EQ(dialog->actions().at(0)->text(), S::close());
      dialog->actions().at(0)->click();
    } else {
      ASSERT_TRUE(waitForSnack(text));
    }
    // Whatever the outcome, the button comes back enabled.
    EXPECT_TRUE(waitUntil([&] { return button("recordingButton")->isEnabled(); }));
    EXPECT_EQ(bases.last(), QStringLiteral("abc ") + id + QStringLiteral("_20260403_1"));
    if (c.outcome == Outcome::failed) {
      EXPECT_FALSE(QFile::exists(target));
      continue;
    }
    std::vector<QByteArray> pieces;
    // Seeds below 3 are the recorded chunks; any other seed is rebuilt with pcm(3200, seed), the
    // same way the extra chunk was written.
    for (int seed : c.played) pieces.push_back(seed < 3 ? pcms[static_cast<size_t>(seed)] : pcm(3200, seed));
    EXPECT_EQ(readAll(target), wavOf(pieces));
    // No .part file is left beside the finished WAV.
    EXPECT_FALSE(QFile::exists(target + QStringLiteral(".part")));
  }
}

TEST_F(SessionDetail, TheRecordingButtonWaitsForTheExportAndACancelledDialogDoesNothing) {
  addSession(QStringLiteral("s1"));
  const std::vector<QByteArray> pcms = addRecording(QStringLiteral("s1"), 2);
  std::optional<QString> answer;
  int picks = 0;
  services->pickWavSaveLocation = [&](QWidget*, const QString& base) {
    ++picks;
    // With no client, the base name starts with the unassigned-client text.
    EXPECT_EQ(base, S::unassignedClient() + QStringLiteral("_20260403_1"));
    return answer;
  };
  open(QStringLiteral("s1"));
  button("recordingButton")->click();
  ASSERT_TRUE(waitUntil([&] { return picks == 1; }));
  // The picker answered nullopt, as if cancelled: no snack appears and the button stays enabled.
  pumpEvents(30);
  EXPECT_TRUE(button("recordingButton")->isEnabled());
  EXPECT_TRUE(snacks.isEmpty());

  auto real = services->writeWav;
  std::function<void()> release;
  services->writeWav = [&](QObject* c, const Session& s, const QString& path, RecordsServices::Done<AssembleReport> d,
                           RecordsServices::Failed f) {
    // If the context object is gone before release runs, the held write is dropped instead of
    // being passed on.
    QPointer<QObject> guard(c);
    release = [=] {
      if (guard) real(guard.data(), s, path, d, f);
    };
  };
  answer = root.file(QStringLiteral("s1.wav"));
  button("recordingButton")->click();
  // Once release is set the write has started, so the button must be disabled with its spinner
  // showing.
  ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(release); }));
  EXPECT_FALSE(button("recordingButton")->isEnabled());
  EXPECT_TRUE(child("recordingSpinner")->isVisible());
  // The click on the disabled button asks for no location, so picks stays at 2.
  button("recordingButton")->click();  // disabled: nothing
  EXPECT_EQ(picks, 2);
  release();
  ASSERT_TRUE(waitForSnack(S::recordingSaved()));
  EXPECT_TRUE(button("recordingButton")->isEnabled());
  EXPECT_FALSE(child("recordingSpinner")->isVisible());
  EXPECT_EQ(readAll(*answer), wavOf(pcms));
}

// ---- Delete ----

TEST_F(SessionDetail, DeleteAsksTwiceLetsThePlayerGoAndRemovesEverything) {
  addSession(QStringLiteral("s1"));
  addLines(QStringLiteral("s1"), {{"counselor", 0, "a"}});
  addSummary(QStringLiteral("s1"), QStringLiteral("short"), QStringLiteral("S"));
  addJournal(QStringLiteral("s1"), {{"mood", "calm"}});
  // A bookmark row, so the delete is shown to clear bookmarks as well.
  BookmarksCompanion mark;
  mark.sessionId = QStringLiteral("s1");
  mark.positionMs = 5;
  mark.createdAt = now;
  backup.db->bookmarks().insert(mark);
  addRecording(QStringLiteral("s1"), 2);
  // A second session that must survive the delete.
  addSession(QStringLiteral("other"));

  int deleted = 0;
  open(QStringLiteral("s1"), [&] { ++deleted; });
  auto real = services->deleteSession;
  std::optional<bool> playerLetGo;
  services->deleteSession = [&](QObject* c, const QString& id, RecordsServices::DoneVoid d,
                                RecordsServices::Failed f) {
    // Recorded at the moment deletion reaches the service: the player still exists, but it has no
    // engine and no silent player is alive.
    playerLetGo = pane->player() && pane->player()->engine() == nullptr && CountedSilentPlayer::alive == 0;
    real(c, id, d, f);
  };

  // Cancelling either step keeps everything.
  button("deleteButton")->click();
  ASSERT_NE(ScrimDialog::topmost(window.get()), nullptr);
  EXPECT_EQ(ScrimDialog::topmost(window.get())->title(), S::deleteFirstTitle());
  EXPECT_EQ(ScrimDialog::topmost(window.get())->message(), S::deleteRecordMessage());
  // The first action cancels.
  ScrimDialog::topmost(window.get())->actions().at(0)->click();
  pumpEvents(30);
  EXPECT_FALSE(playerLetGo.has_value());
  EXPECT_EQ(rowsOf("sessions", "id", "s1"), 1);

  button("deleteButton")->click();
  // The second action of the first dialog opens a second dialog, and the second action there
  // confirms.
  ScrimDialog::topmost(window.get())->actions().at(1)->click();
  ASSERT_NE(ScrimDialog::topmost(window.get()), nullptr);
  ScrimDialog::topmost(window.get())->actions().at(1)->click();
  ASSERT_TRUE(waitUntil([&] { return deleted == 1; }));
  EXPECT_TRUE(snacks.contains(S::deletedToast()));
  EXPECT_EQ(playerLetGo, std::optional<bool>(true));
  for (const char* table : {"segments", "summaries", "bookmarks", "recording_chunks", "journal_entries"})
    EXPECT_EQ(rowsOf(table, "session_id", "s1"), 0) << table;
  EXPECT_EQ(rowsOf("sessions", "id", "s1"), 0);
  // The journal values stored under the entry id s1_entry are removed too.
  EXPECT_EQ(rowsOf("journal_values", "entry_id", "s1_entry"), 0);
  EXPECT_FALSE(QFileInfo::exists(recordingsDir(QStringLiteral("s1"))));
  EXPECT_EQ(rowsOf("sessions", "id", "other"), 1);
}

// ---- Section chips ----

TEST_F(SessionDetail, ChipsScrollTheirSectionToTwoPercentBelowTheTop) {
  addSession(QStringLiteral("s1"));
  std::vector<LineSpec> lines;
  // 300 lines and 40 journal fields make the content far taller than the viewport, so every anchor
  // can be scrolled to the same offset.
  for (int i = 0; i < 300; ++i)
    lines.push_back({i % 2 ? "client" : "counselor", i * 3000LL,
                     QStringLiteral("line %1 of a long transcript that wraps now and then").arg(i)});
  addLines(QStringLiteral("s1"), lines);
  addSummary(QStringLiteral("s1"), QStringLiteral("short"), QStringLiteral("short"));
  std::vector<std::pair<QString, QString>> journal;
  for (int i = 0; i < 40; ++i) journal.push_back({QStringLiteral("field%1").arg(i), QStringLiteral("value %1").arg(i)});
  addJournal(QStringLiteral("s1"), journal);
  open(QStringLiteral("s1"));

  auto* scroll = child<QScrollArea>("detailScroll");
  QScrollBar* bar = scroll->verticalScrollBar();
  // The target offset is 2% of the viewport height, rounded: a 600 px viewport gives 12 px.
  const int offset = qRound(scroll->viewport()->height() * 0.02);
  for (const char* chip : {"summaryChip", "journalChip", "transcriptChip"}) {
    SCOPED_TRACE(chip);
    const char* anchorName = chip == std::string("summaryChip")   ? "summaryAnchor"
                             : chip == std::string("journalChip") ? "journalAnchor"
                                                                  : "transcriptAnchor";
    const int from = bar->value();
    button(chip)->click();
    // Each click starts a QPropertyAnimation on the pane, 320 ms long with OutCubic easing,
    // starting from the current scroll value.
    auto* animation = pane->findChild<QPropertyAnimation*>();
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->duration(), 320);
    EXPECT_EQ(animation->easingCurve().type(), QEasingCurve::OutCubic);
    EXPECT_EQ(animation->startValue().toInt(), from);
    QWidget* anchor = child(anchorName);
    // The animation is gone once it has finished; the anchor then sits offset px below the top of
    // the viewport.
    ASSERT_TRUE(waitUntil([&] { return pane->findChild<QPropertyAnimation*>() == nullptr; }));
    EXPECT_EQ(anchor->mapTo(scroll->viewport(), QPoint()).y(), offset);
    // The scroll bar's value equals the anchor's top in the content, less the offset.
    EXPECT_EQ(bar->value(), anchor->mapTo(scroll->widget(), QPoint()).y() - offset);
  }
}
