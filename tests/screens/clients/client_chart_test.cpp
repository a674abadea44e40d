/*
 * Tests the client chart on the ClientsFixture's database and services: addClient() writes a row
 * straight to the store, chartFor() opens that client's chart, the test edits it through its
 * widgets and saves, and stored() reads the row back to check what Save wrote. The Chart fixture
 * wraps the services' updateClient and saveChart functions to count writes, and HeldDatabase
 * blocks the database for a scope so a Save or a load can be caught mid-way. Long sections are
 * Delta JSON large enough that the chart reads them on a worker and encodes them in slices, which
 * several tests rely on; DeltaCodec's load() and store() give the reference form a document is
 * stored in.
 */
#include "screens/clients/client_chart.h"

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QClipboard>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextList>
#include <QThreadPool>
#include <QToolButton>

#include "core/delta_codec.h"
#include "data/genogram/genogram_model.h"
#include "screens/clients/chart_overview.h"
#include "screens/clients/chart_sessions.h"
#include "screens/clients/client_dialogs.h"
#include "screens/clients/rich_text_editor.h"
#include "screens/genogram/genogram_view.h"
#include "widgets/theme_fixture.h"
#include "screens/clients/clients_fixture.h"

using namespace talvoren;
using talvoren::test::HeldDatabase;
using talvoren::test::pumpEvents;
using talvoren::test::waitUntil;

namespace {

// Parses text as a JSON array; any text that is not an array, such as an object or broken JSON,
// gives an undefined value. Comparing parsed values lets tests ignore blanks and key order in what
// Save wrote.
QJsonValue parsed(const QString& text) {
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
  return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue();
}

// Types `text` at the end of the editor's document, as a user would.
void typeInto(QTextEdit* editor, const QString& text) {
  // The editor takes the focus and its cursor goes to the document's end, so each call appends
  // after what was typed before.
  editor->setFocus();
  QTextCursor cursor = editor->textCursor();
  cursor.movePosition(QTextCursor::End);
  editor->setTextCursor(cursor);
  for (const QChar c : text) {
    // Key code 0 with the character as the event's text makes the editor insert it; one press per
    // character, no release.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(editor, &press);
  }
}

// A section far longer than one read on the window's thread, spelt with
// blanks after the commas and colons as another writer might store it, so
// that its text as stored and store() of its document differ.
QString longSection(int lines, const QString& word = QStringLiteral("note")) {
  // Builds one bulleted line per index from three operations; for lines = 2 and the default word:
  // [{"insert": "note 0 "}, {"insert": "bold", "attributes": {"bold": true}}, {"insert": "\n",
  // "attributes": {"list": "bullet"}}, {"insert": "note 1 "}, ...], so 3000 lines read into 3000
  // blocks.
  QString delta = QStringLiteral("[");
  for (int i = 0; i < lines; ++i) {
    if (i) delta += QStringLiteral(", ");
    delta += QStringLiteral(R"({"insert": "%1 %2 "}, {"insert": "bold", "attributes": {"bold": true}}, )"
                            R"({"insert": "\n", "attributes": {"list": "bullet"}})")
                 .arg(word)
                 .arg(i);
  }
  // Closes the array; lines = 0 gives "[]".
  return delta + u']';
}

// store() of the stored text read into a document: what Save writes for a
// section that was opened and not edited.
QString asRead(const QString& stored) {
  // A throwaway document loaded with the body-large font and the editor's body pixel size.
  QTextDocument doc;
  doc.setDefaultFont(AppTheme::instance().font(TextRole::bodyLarge));
  DeltaCodec::load(doc, stored, RichTextEditor::bodyPixelSize());
  return DeltaCodec::store(doc);
}

// Sends a press only; the text defaults to empty, so keys such as Backspace act by their code
// alone.
void sendKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(widget, &press);
}

class Chart : public talvoren::test::ClientsFixture {
 protected:
  // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void; callers
  // ASSERT on the returned pointer.
  ClientChart* chartFor(const QString& id) {
    ClientChart* chart = openChart(id);
    EXPECT_TRUE(chart) << id.toStdString();
    return chart;
  }
  // The section is shown first so its page exists; the result is null while the page is missing,
  // as it is while a long section is read on a worker.
  RichTextEditor* editorOf(ClientChart* chart, int section) {
    chart->showSection(section);
    RichTextSection* page = chart->richTextSection(section);
    return page ? page->editor() : nullptr;
  }
  // The chart of a client whose intake section holds `delta`, shown with its
  // editor laid out; none when either is missing.
  RichTextEditor* intakeEditor(const QString& delta, ClientChart** chart) {
    // Adds client c1 with only the intake memo set, so every other section opens empty.
    addClient(QStringLiteral("c1"), QStringLiteral("Kim"), [&](ClientsCompanion& row) { row.intakeMemo = givenText(delta); });
    *chart = chartFor(QStringLiteral("c1"));
    if (!*chart) return nullptr;
    RichTextEditor* editor = editorOf(*chart, ClientChart::Intake);
    // Gives the editor time to lay the document out before tests read marks from it.
    pumpEvents(30);
    return editor;
  }
  // Counts the writes that go through the services (rename and genogram).
  int countUpdates() {
    // The counter is shared by the wrapper and the updates field, so it outlives this call; the
    // return value is always 0 and the count is read through updates.
    auto writes = std::make_shared<int>(0);
    // The original function is captured by value and still called, so each write happens as before
    // and is only counted.
    auto real = services->updateClient;
    services->updateClient = [real, writes](QObject* context, const QString& id, const ClientFieldUpdate& fields,
                                            ClientsServices::DoneVoid done, ClientsServices::Failed failed) {
      ++*writes;
      real(context, id, fields, std::move(done), std::move(failed));
    };
    updates = writes;
    return 0;
  }
  // Null until countUpdates() runs.
  std::shared_ptr<int> updates;
  // Counts the chart's Save writes from now on.
  std::shared_ptr<int> countChartWrites() {
    // Same wrapping as countUpdates(), around saveChart; the count starts at zero from this call
    // on.
    auto writes = std::make_shared<int>(0);
    auto real = services->saveChart;
    services->saveChart = [real, writes](QObject* context, const QString& id, const ChartSave& save,
                                         ClientsServices::DoneVoid done, ClientsServices::Failed failed) {
      ++*writes;
      real(context, id, save, std::move(done), std::move(failed));
    };
    return writes;
  }
};

}  // namespace

// ---- reading the stored sections ----

TEST_F(Chart, EachStoredFormOpensAsTheSectionShowsIt) {
  // stored is the raw column value, shown the text the editor must hold, firstBold whether its
  // first character is bold.
  struct Case {
    const char* name;
    std::optional<QString> stored;
    QString shown;
    bool firstBold;
  };
  // Only the Delta case is decoded; null, empty and blank open empty, while legacy text, an empty
  // array, a bare object and broken JSON show their raw text.
  const std::vector<Case> cases = {
      {"null", std::nullopt, QString(), false},
      {"empty", QStringLiteral(""), QString(), false},
      {"blank", QStringLiteral("  \n\t "), QString(), false},
      {"legacy text", QStringLiteral("Note from before rich text\n  second line "),
       QStringLiteral("Note from before rich text\n  second line "), false},
      {"empty array", QStringLiteral("[]"), QStringLiteral("[]"), false},
      {"an object", QStringLiteral("{\"insert\":\"x\\n\"}"), QStringLiteral("{\"insert\":\"x\\n\"}"), false},
      {"broken JSON", QStringLiteral("[{\"insert\":"), QStringLiteral("[{\"insert\":"), false},
      {"Delta", QStringLiteral("[{\"insert\":\"Bold\",\"attributes\":{\"bold\":true}},{\"insert\":\" plain\\n\"}]"),
       QStringLiteral("Bold plain"), true},
  };
  // All clients are added before makeView(), so the view's list holds c0 to c7 from the start.
  int n = 0;
  for (const Case& c : cases) {
    const QString id = QStringLiteral("c%1").arg(n++);
    addClient(id, QStringLiteral("Kim"), [&](ClientsCompanion& row) { row.familyRelations = c.stored; });
  }
  makeView();
  n = 0;
  for (const Case& c : cases) {
    ClientChart* chart = chartFor(QStringLiteral("c%1").arg(n++));
    ASSERT_TRUE(chart);
    RichTextEditor* editor = editorOf(chart, ClientChart::Family);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->document()->toPlainText(), c.shown) << c.name;
    // A cursor moved past the first character reports that character's format, since charFormat()
    // gives the format of the character before the cursor.
    QTextCursor first(editor->document());
    first.movePosition(QTextCursor::NextCharacter);
    EXPECT_EQ(DeltaCodec::isBold(first.charFormat()), c.firstBold) << c.name;
    // The same placeholder is set whatever was stored.
    EXPECT_EQ(editor->placeholderText(), S::chartFamily()) << c.name;
    // Opening is no edit: nothing to save.
    EXPECT_FALSE(chart->isDirty()) << c.name;
    EXPECT_FALSE(chart->saveButton()->isEnabled()) << c.name;
  }
}

// ---- Save ----

TEST_F(Chart, SaveWritesEveryFieldInItsStoredForm) {
  // One bulleted line, then a huge italic line: list and character attributes both have to come
  // back from Save unchanged.
  const QString delta = QStringLiteral(
      "[{\"insert\":\"Mother\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"bullet\"}},"
      "{\"insert\":\"big\",\"attributes\":{\"size\":\"huge\",\"italic\":true}},{\"insert\":\"\\n\"}]");
  addClient(QStringLiteral("c1"), QStringLiteral("Kim"), [&](ClientsCompanion& row) {
    row.personalInfo = givenText(QStringLiteral("Legacy note"));
    row.familyRelations = givenText(delta);
    row.socialRelations = givenText(QStringLiteral("[{\"insert\":\"Friends\\n\"}]"));
    row.nextAppointmentAt = givenTime(QDateTime(QDate(2025, 4, 2), QTime(0, 0)));
    row.intakeMemo = givenText(QStringLiteral("goal"));
  });
  ClientChart* chart = chartFor(QStringLiteral("c1"));
  ASSERT_TRUE(chart);
  // Blanks on both sides are trimmed from the stored complaint.
  chart->overview()->chiefField()->setText(QStringLiteral("  sleeps badly  "));
  // Split at commas, trimmed, empties dropped: "  anxiety , , work,, " is stored as
  // ["anxiety","work"].
  chart->overview()->tagsField()->setText(QStringLiteral("  anxiety , , work,, "));
  // Clearing the appointment stores no date at all.
  chart->overview()->clearDateButton()->click();
  // Social is edited down to blanks and line breaks; the plan gets text.
  RichTextEditor* social = editorOf(chart, ClientChart::Social);
  // The social section is replaced by blanks and line breaks only, which Save stores as an empty
  // string instead of a Delta.
  QTextCursor all(social->document());
  all.select(QTextCursor::Document);
  all.insertText(QStringLiteral("  \n \n"));
  // The plan section starts empty and gets a typed word.
  typeInto(editorOf(chart, ClientChart::Plan), QStringLiteral("Weekly"));
  ASSERT_TRUE(chart->isDirty());
  ASSERT_TRUE(saveAndWait(chart));

  const std::optional<ClientRow> row = stored(QStringLiteral("c1"));
  ASSERT_TRUE(row);
  // No chip was touched, and the stored status is active.
  EXPECT_EQ(row->status, QStringLiteral("active"));
  EXPECT_EQ(row->chiefComplaint, QStringLiteral("sleeps badly"));
  EXPECT_EQ(row->tagsJson, QStringLiteral("[\"anxiety\",\"work\"]"));
  EXPECT_FALSE(row->nextAppointmentAt);
  // Sections nobody opened go back in their stored form: the legacy text as
  // Delta, the Delta unchanged.
  EXPECT_EQ(parsed(*row->personalInfo), parsed(QStringLiteral("[{\"insert\":\"Legacy note\\n\"}]")));
  EXPECT_EQ(parsed(*row->familyRelations), parsed(delta));
  // A section of only blanks and line breaks is stored empty.
  EXPECT_EQ(row->socialRelations, QString());
  EXPECT_EQ(parsed(*row->counselingPlan), parsed(QStringLiteral("[{\"insert\":\"Weekly\\n\"}]")));
  EXPECT_EQ(parsed(*row->intakeMemo), parsed(QStringLiteral("[{\"insert\":\"goal\\n\"}]")));
  // Sections never set and never opened are stored as empty strings.
  EXPECT_EQ(row->developmentalHistory, QString());
  EXPECT_EQ(row->impressionObservation, QString());
  // snacks records the messages shown; the first one is checked.
  EXPECT_EQ(snacks.value(0), S::saved());
  EXPECT_FALSE(chart->isDirty());
  EXPECT_FALSE(chart->saveButton()->isEnabled());

  // Shown next time as the words joined by ", ".
  ASSERT_TRUE(waitUntil([&] { return view->clients().front().tagsJson == row->tagsJson; }));
  view->select(QString());
  ClientChart* again = chartFor(QStringLiteral("c1"));
  ASSERT_TRUE(again);
  EXPECT_NE(again, chart);
  // The tags come back joined by a comma and a blank.
  EXPECT_EQ(again->overview()->tagsField()->text(), QStringLiteral("anxiety, work"));
  EXPECT_EQ(again->overview()->appointmentText(), S::cNoAppt());
}

TEST_F(Chart, SaveWritesAnUnopenedSectionBackAsItWasReadWithoutDecodingIt) {
  // 50,000 bulleted lines spelt with blanks after every comma and colon: a
  // decode and encode would write them without (and took 93 s here).
  QString huge = QStringLiteral("[");
  // Builds 50,000 bulleted lines, each of two operations, joined by ", ".
  for (int i = 0; i < 50000; ++i) {
    if (i) huge += QStringLiteral(", ");
    huge += QStringLiteral(R"({"insert": "line %1"}, {"insert": "\n", "attributes": {"list": "bullet"}})").arg(i);
  }
  huge += u']';
  addClient(QStringLiteral("c1"), QStringLiteral("Kim"), [&](ClientsCompanion& row) {
    row.familyRelations = givenText(huge);
    row.personalInfo = givenText(QStringLiteral("Legacy note"));
  });
  ClientChart* chart = chartFor(QStringLiteral("c1"));
  ASSERT_TRUE(chart);
  chart->overview()->chiefField()->setText(QStringLiteral("sleeps badly"));
  // Only the complaint is edited; the family section is never shown.
  ASSERT_TRUE(saveAndWait(chart));
  // The unopened section was never decoded.
  EXPECT_FALSE(chart->documentRead(ClientChart::Family));
  const std::optional<ClientRow> row = stored(QStringLiteral("c1"));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->chiefComplaint, QStringLiteral("sleeps badly"));
  // EXPECT_TRUE on == rather than EXPECT_EQ keeps gtest from printing a string of this size when
  // it fails.
  EXPECT_TRUE(row->familyRelations == huge);
  // A text from before rich text still takes the stored form.
  EXPECT_EQ(row->personalInfo, QStringLiteral(R"([{"insert":"Legacy note\n"}])"));
}

TEST_F(Chart, EveryKindOfEditMarksTheChartChangedUntilASaveStoresIt) {
  // An appointment is stored so that clearing it is an edit.
  addClient(QStringLiteral("c1"), QStringLiteral("Kim"), [](ClientsCompanion& row) {
    row.nextAppointmentAt = givenTime(QDateTime(QDate(2025, 4, 2), QTime(0, 0)));
  });
  struct Case {
    const char* name;
    std::function<void(ClientChart*)> edit;
  };
  // One edit per case; clicking the chip already chosen still counts as an edit.
  const std::vector<Case> cases = {
      {"the chosen chip again", [](ClientChart* c) { c->overview()->chip(QStringLiteral("active"))->click(); }},
      {"another chip", [](ClientChart* c) { c->overview()->chip(QStringLiteral("hold"))->click(); }},
      {"clearing the appointment", [](ClientChart* c) { c->overview()->clearDateButton()->click(); }},
      {"the chief complaint", [](ClientChart* c) { c->overview()->chiefField()->insert(QStringLiteral("x")); }},
      {"the tags", [](ClientChart* c) { c->overview()->tagsField()->insert(QStringLiteral("x")); }},
      {"typing in a section",
       [this](ClientChart* c) { typeInto(editorOf(c, ClientChart::Intake), QStringLiteral("x")); }},
      {"a format change",
       [this](ClientChart* c) {
         // Types a word, saves and waits so the chart is clean again; the bold click alone must
         // then mark it changed.
         RichTextEditor* editor = editorOf(c, ClientChart::Impression);
         typeInto(editor, QStringLiteral("word"));
         c->save();
         ASSERT_TRUE(waitUntil([c] { return !c->isSaving(); }));
         ASSERT_FALSE(c->isDirty());
         editor->selectAll();
         c->richTextSection(ClientChart::Impression)->toolbar()->boldButton()->click();
       }},
  };
  makeView();
  for (const Case& c : cases) {
    // Drops the chart of the case before, so each case opens a new chart whose clean state the
    // next ASSERT checks.
    view->select(QString());
    ClientChart* chart = chartFor(QStringLiteral("c1"));
    ASSERT_TRUE(chart);
    ASSERT_FALSE(chart->isDirty()) << c.name;
    c.edit(chart);
    EXPECT_TRUE(chart->isDirty()) << c.name;
    EXPECT_TRUE(chart->saveButton()->isEnabled()) << c.name;
    // Switching sections keeps the edits.
    chart->showSection(ClientChart::Sessions);
    // Back on the overview, the edit is still pending.
    chart->showSection(ClientChart::Overview);
    EXPECT_TRUE(chart->isDirty()) << c.name;
  }
}

TEST_F(Chart, AStatusOutsideTheChipsSelectsNoneUntilAChipReplacesIt) {
  // "archived" is not one of ChartOverview::statuses().
  addClient(QStringLiteral("c1"), QStringLiteral("Kim"),
            [](ClientsCompanion& row) { row.status = QStringLiteral("archived"); });
  ClientChart* chart = chartFor(QStringLiteral("c1"));
  ASSERT_TRUE(chart);
  // No chip is checked for the unlisted status.
  for (const QString& status : ChartOverview::statuses())
    EXPECT_FALSE(chart->overview()->chip(status)->isChecked()) << status.toStdString();
  // The unlisted status is labelled as active is.
  EXPECT_EQ(clientStatusLabel(QStringLiteral("archived")), clientStatusLabel(QStringLiteral("active")));
  // Clicking a chip replaces the unlisted status, and Save stores it.
  chart->overview()->chip(QStringLiteral("waiting"))->click();
  EXPECT_TRUE(chart->overview()->chip(QStringLiteral("waiting"))->isChecked());
  ASSERT_TRUE(saveAndWait(chart));
  EXPECT_EQ(stored(QStringLiteral("c1"))->status, QStringLiteral("waiting"));
}

TEST_F(Chart, TheAppointmentPickerOffersItsRangeAndAPickedDateIsStoredAtMidnight) {
  // A fixed "now" of 1 March 2025 drives both the range and the picker's start.
  const QDateTime now(QDate(2025, 3, 1), QTime(9, 15));
  const AppointmentRange range = appointmentRange(now);
  EXPECT_EQ(range.first, QDate(2024, 3, 1));  // 365 days back over a leap day
  EXPECT_EQ(range.last, QDate(2028, 2, 29));
  // current is the stored appointment, start the date the picker opens on.
  struct Start {
    std::optional<QDateTime> current;
    QDate start;
  };
  // No appointment opens on today, one inside the range on itself, and dates before or after the
  // range on its first or last day.
  for (const Start& s : std::vector<Start>{
           {std::nullopt, QDate(2025, 3, 1)},
           {QDateTime(QDate(2025, 6, 10), QTime(0, 0)), QDate(2025, 6, 10)},
           {QDateTime(QDate(2020, 1, 1), QTime(0, 0)), range.first},
           {QDateTime(QDate(2031, 1, 1), QTime(0, 0)), range.last},
       })
    EXPECT_EQ(appointmentPickerStart(s.current, now), s.start);

  addClient(QStringLiteral("c1"), QStringLiteral("Kim"));
  ClientChart* chart = chartFor(QStringLiteral("c1"));
  ASSERT_TRUE(chart);
  // The chart's clock is fixed, so the picker opens on the same range as appointmentRange(now).
  chart->setClock([now] { return now; });
  // With no appointment there is nothing to clear, so the clear button is hidden.
  EXPECT_FALSE(chart->overview()->clearDateButton()->isVisible());

  // Dismissing the picker changes nothing.
  chart->overview()->pickDateButton()->click();
  ASSERT_TRUE(dialogNamed(QStringLiteral("appointmentPicker")));
  // kNoAnswer closes the picker as a dismissal, and no date is set.
  dialogNamed(QStringLiteral("appointmentPicker"))->done(ScrimDialog::kNoAnswer);
  EXPECT_FALSE(chart->isDirty());

  chart->overview()->pickDateButton()->click();
  ScrimDialog* picker = dialogNamed(QStringLiteral("appointmentPicker"));
  ASSERT_TRUE(picker);
  // The calendar is bounded by the range and opens on today, since no appointment is stored.
  auto* calendar = picker->findChild<QCalendarWidget*>(QStringLiteral("appointmentCalendar"));
  ASSERT_TRUE(calendar);
  EXPECT_EQ(calendar->minimumDate(), range.first);
  EXPECT_EQ(calendar->maximumDate(), range.last);
  EXPECT_EQ(calendar->selectedDate(), now.date());
  calendar->setSelectedDate(QDate(2025, 3, 14));
  // pickThisDate takes the calendar's selection: 14 March 2025 becomes 2025-03-14 00:00.
  picker->findChild<QPushButton*>(QStringLiteral("pickThisDate"))->click();
  EXPECT_EQ(chart->nextAppointment(), QDateTime(QDate(2025, 3, 14), QTime(0, 0)));
  // Shown as yyyy.MM.dd, and the clear button now shows.
  EXPECT_EQ(chart->overview()->appointmentText(), QStringLiteral("2025.03.14"));
  EXPECT_TRUE(chart->overview()->clearDateButton()->isVisible());
  ASSERT_TRUE(saveAndWait(chart));
  EXPECT_EQ(stored(QStringLiteral("c1"))->nextAppointmentAt, QDateTime(QDate(2025, 3, 14), QTime(0, 0)));

  // Clearing and saving again stores no date.
  chart->overview()->clearDateButton()->click();
  ASSERT_TRUE(saveAndWait(chart));
  EXPECT_FALSE(stored(QStringLiteral("c1"))->nextAppointmentAt);
}

TEST_F(Chart, AFailedSaveShowsTheErrorAndKeepsEveryEdit) {
  addClient(QStringLiteral("c1"), QStringLiteral("Kim"));
  // Every Save fails on the next event-loop turn with "disk full", so the failure arrives later,
  // as a real write's would.
  services->saveChart = [](QObject*, const QString&, const ChartSave&, ClientsServices::DoneVoid,
                           ClientsServices::Failed failed) {
    QTimer::singleShot(0, [failed] { failed(std::make_exception_ptr(std::runtime_error("disk full"))); });
  };
  ClientChart* chart = chartFor(QStringLiteral("c1"));
  ASSERT_TRUE(chart);
  chart->overview()->chiefField()->setText(QStringLiteral("kept"));
  // saveAndWait succeeds on the answer, which here is the failure.
  ASSERT_TRUE(saveAndWait(chart));
  // S::saveFailed() followed by a line break and the exception's message.
  EXPECT_EQ(snacks, QStringList{S::saveFailed() + QStringLiteral("\ndisk full")});
  // Nothing was stored, so the chart stays changed and Save stays on.
  EXPECT_TRUE(chart->isDirty());
  EXPECT_TRUE(chart->saveButton()->isEnabled());
  EXPECT_EQ(chart->overview()->chiefField()->text(), QStringLiteral("kept"));
}

// An edit made while Save's write runs is not covered by that Save.
TEST_F(Chart, AnEditDuringASaveStaysChangedAndTheNextSaveStoresIt) {
  addClient(QStringLiteral("c1"), QStringLiteral("Kim"));
  ClientChart* chart = chartFor(QStringLiteral("c1"));
  ASSERT_TRUE(chart);
  QLineEdit* chief = chart->overview()->chiefField();
  bool answered = false;
  // saveFinished marks that the Save's answer arrived.
  QObject::connect(chart, &ClientChart::saveFinished, chart, [&] { answered = true; });
  {
    // While held, the database cannot finish the write, so the Save stays running.
    HeldDatabase held(backup.db);
    chief->setText(QStringLiteral("first"));
    chart->save();
    // Gives the Save time to start its write.
    pumpEvents(30);
    ASSERT_TRUE(chart->isSaving());
    // Edited while the write for "first" runs.
    chief->setText(QStringLiteral("second"));
  }
  // The hold ended with the scope, so the write completes.
  ASSERT_TRUE(waitUntil([&] { return answered; }));
  // The Save stored the value it started with, and the later edit keeps the chart changed until
  // the next Save.
  EXPECT_EQ(stored(QStringLiteral("c1"))->chiefComplaint, QStringLiteral("first"));
  EXPECT_TRUE(chart->isDirty());
  EXPECT_TRUE(chart->saveButton()->isEnabled());
  ASSERT_TRUE(saveAndWait(chart));
  EXPECT_EQ(stored(QStringLiteral("c1"))->chiefComplaint, QStringLiteral("second"));
  EXPECT_FALSE(chart->isDirty());
}

TEST_F(Chart, ASavePressedWhileAFailingOneRunsIsStillMade) {
  addClient(QStringLiteral("c1"), QStringLiteral("Kim"));
  ClientChart* chart = chartFor(QStringLiteral("c1"));
  ASSERT_TRUE(chart);
  // The first call keeps its failed callback and never answers by itself; later calls go to the
  // real write.
  auto real = services->saveChart;
  ClientsServices::Failed failFirst;
  int calls = 0;
  services->saveChart = [&, real](QObject* context, const QString& id, const ChartSave& save,
                                  ClientsServices::DoneVoid done, ClientsServices::Failed failed) {
    if (calls++ == 0) {
      failFirst = failed;  // answered by the test below
      return;
    }
    real(context, id, save, done, failed);
  };
  chart->overview()->chiefField()->setText(QStringLiteral("one"));
  // Save is pressed twice with different values before the first has answered.
  chart->saveButton()->click();
  chart->overview()->chiefField()->setText(QStringLiteral("two"));
  chart->saveButton()->click();
  // Only one write was started: the second Save waits for the first.
  ASSERT_EQ(calls, 1);
  // Failing the first by hand lets the waiting Save run with "two".
  failFirst(std::make_exception_ptr(std::runtime_error("disk full")));
  ASSERT_TRUE(waitUntil([&] { return stored(QStringLiteral("c1"))->chiefComplaint == QStringLiteral("two"); }));
  EXPECT_EQ(calls, 2);
  // The second write succeeds and the chart ends clean.
  EXPECT_TRUE(waitUntil([&] { return !chart->isDirty(); }));
}

TEST_F(Chart, ASavePressedWhileOneRunsFollowsItWithItsOwnValues) {
  addClient(QStringLiteral("c1"), QStringLiteral("Kim"));
  ClientChart* chart = chartFor(QStringLiteral("c1"));
  ASSERT_TRUE(chart);
  std::vector<QString> written;
  // written records each write's chief complaint in order; running counts writes in progress,
  // overlapped any write that began while another ran.
  auto real = services->saveChart;
  int running = 0;
  int overlapped = 0;
  services->saveChart = [&, real](QObject* context, const QString& id, const ChartSave& save,
                                  ClientsServices::DoneVoid done, ClientsServices::Failed failed) {
    // running is raised on entry and lowered in both the done and the failed wrapper, so any
    // overlap is counted.
    if (running++ > 0) ++overlapped;
    written.push_back(*save.fields.chiefComplaint);
    real(
        context, id, save,
        [&running, done] {
          --running;
          done();
        },
        [&running, failed](std::exception_ptr e) {
          --running;
          failed(e);
        });
  };
  int answers = 0;
  QObject::connect(chart, &ClientChart::saveFinished, chart, [&] { ++answers; });
  {
    // The database is held so the first write cannot finish while the second Save is pressed.
    HeldDatabase held(backup.db);
    chart->overview()->chiefField()->setText(QStringLiteral("one"));
    chart->saveButton()->click();
    chart->overview()->chiefField()->setText(QStringLiteral("two"));
    chart->saveButton()->click();
    pumpEvents(30);
    EXPECT_EQ(written.size(), 1u) << "the second Save waits for the first";
  }
  // Two answers, no overlap, and writes of "one" then "two": each Save stored the value it was
  // pressed with.
  ASSERT_TRUE(waitUntil([&] { return answers == 2; }));
  EXPECT_EQ(overlapped, 0);
  EXPECT_EQ(written, (std::vector<QString>{QStringLiteral("one"), QStringLiteral("two")}));
  EXPECT_EQ(stored(QStringLiteral("c1"))->chiefComplaint, QStringLiteral("two"));
  EXPECT_FALSE(chart->isDirty());
}

// ---- long sections ----

TEST_F(Chart, ALongSectionIsReadOnAWorkerAndSavedAsTheDocumentShown) {
  // 3000 lines, enough that showing the section starts a read on a worker.
  const QString text = longSection(3000);
  addClient(QStringLiteral("c1"), QStringLiteral("Kim"), [&](ClientsCompanion& row) { row.familyRelations = givenText(text); });
  ClientChart* chart = chartFor(QStringLiteral("c1"));
  ASSERT_TRUE(chart);
  chart->showSection(ClientChart::Family);
  // Right after showSection() the read runs and the section has no page yet.
  EXPECT_TRUE(chart->isReading(ClientChart::Family));
  EXPECT_EQ(chart->richTextSection(ClientChart::Family), nullptr);
  ASSERT_TRUE(waitUntil([&] { return chart->richTextSection(ClientChart::Family) != nullptr; }));
  RichTextEditor* editor = chart->richTextSection(ClientChart::Family)->editor();
  // The chart's document for the section is the editor's own.
  QTextDocument* doc = chart->document(ClientChart::Family);
  EXPECT_EQ(editor->document(), doc);
  // The read document has been moved to the chart's thread.
  EXPECT_EQ(doc->thread(), chart->thread());
  EXPECT_TRUE(waitUntil([&] { return editor->isVisible(); }));
  // One block per line, the last still bulleted, and reading alone does not mark the chart
  // changed.
  EXPECT_EQ(doc->blockCount(), 3000);
  EXPECT_EQ(DeltaCodec::listKind(doc->lastBlock()), ListKind::Bullet);
  EXPECT_FALSE(chart->isDirty());
  // The editor lays it out to its last line, a slice at a time.
  EXPECT_TRUE(waitUntil([&] { return doc->lastBlock().layout()->lineCount() > 0; }));

  // Opened and not edited: stored as its document, as a section read on the
  // window's thread is.
  chart->overview()->chiefField()->setText(QStringLiteral("sleeps badly"));
  ASSERT_TRUE(saveAndWait(chart));
  // The written text lacks the blanks after commas and colons, so it differs from the stored text
  // and equals asRead(text).
  const QString written = *stored(QStringLiteral("c1"))->familyRelations;
  EXPECT_NE(written, text);
  EXPECT_TRUE(written == asRead(text));
  EXPECT_FALSE(chart->isDirty());
}

TEST_F(Chart, ASavePressedWhileASectionIsReadWaitsForItWhole) {
  const QString text = longSection(3000);
  addClient(QStringLiteral("c1"), QStringLiteral("Kim"), [&](ClientsCompanion& row) { row.socialRelations = givenText(text); });
  ClientChart* chart = chartFor(QStringLiteral("c1"));
  ASSERT_TRUE(chart);
  // Shown, and still being read when Save is pressed.
  chart->showSection(ClientChart::Social);
  ASSERT_TRUE(chart->isReading(ClientChart::Social));
  bool answered = false;
  QObject::connect(chart, &ClientChart::saveFinished, chart, [&] { answered = true; });
  chart->overview()->chiefField()->setText(QStringLiteral("x"));
  chart->save();
  // Save counts as running at once, while the read is still going.
  EXPECT_TRUE(chart->isSaving());
  ASSERT_TRUE(waitUntil([&] { return answered; }));
  // The stored text has the decoded document's form, not the raw text, so Save used the finished
  // read.
  EXPECT_TRUE(*stored(QStringLiteral("c1"))->socialRelations == asRead(text));
  EXPECT_FALSE(chart->isDirty());
}

// Save encodes a long section in slices; an edit between two slices is
// stored (the section's encoding starts again), keeps the chart changed, and
// the next Save stores the document exactly.
TEST_F(Chart, AnEditBetweenTheSlicesOfASaveIsNeverLost) {
  addClient(QStringLiteral("c1"), QStringLiteral("Kim"),
            [&](ClientsCompanion& row) { row.counselingPlan = givenText(longSection(8000)); });
  ClientChart* chart = chartFor(QStringLiteral("c1"));
  ASSERT_TRUE(chart);
  chart->showSection(ClientChart::Plan);
  ASSERT_TRUE(waitUntil([&] { return chart->richTextSection(ClientChart::Plan) != nullptr; }));
  RichTextEditor* editor = chart->richTextSection(ClientChart::Plan)->editor();
  typeInto(editor, QStringLiteral("first"));
  // Counting starts after the typing and before Save, so it sees only this Save's writes.
  const std::shared_ptr<int> writes = countChartWrites();
  bool answered = false;
  QObject::connect(chart, &ClientChart::saveFinished, chart, [&] { answered = true; });
  chart->save();
  // Save returned without writing; the rest of its encoding runs in later slices.
  ASSERT_EQ(*writes, 0) << "8,000 lines take more than one slice to encode";
  // Typed between two slices of that Save.
  typeInto(editor, QStringLiteral("second"));
  ASSERT_TRUE(waitUntil([&] { return answered; }));
  // One write, ending in both typed words.
  EXPECT_EQ(*writes, 1);
  QTextDocument written;
  DeltaCodec::load(written, stored(QStringLiteral("c1"))->counselingPlan, RichTextEditor::bodyPixelSize());
  EXPECT_TRUE(written.toPlainText().endsWith(QStringLiteral("firstsecond")));
  // The chart stays changed, and the next Save stores exactly the editor's document.
  EXPECT_TRUE(chart->isDirty());
  ASSERT_TRUE(saveAndWait(chart));
  EXPECT_TRUE(*stored(QStringLiteral("c1"))->counselingPlan == DeltaCodec::store(*editor->document()));
  EXPECT_FALSE(chart->isDirty());
}

// A chart that goes while its Save is still being encoded (another client
// chosen, the window closed) sends that Save first: what was typed is
// stored, and a section still being read is written back as it was read.
TEST_F(Chart, ASaveStillBeingEncodedIsSentWhenTheChartGoes) {
  const QString development = longSection(3000, QStringLiteral("history"));
  addClient(QStringLiteral("c1"), QStringLiteral("Kim"), [&](ClientsCompanion& row) {
    // An 8000-line plan whose Save is encoded in slices, and a developmental history still being
    // read when the chart goes.
    row.counselingPlan = givenText(longSection(8000));
    row.developmentalHistory = givenText(development);
  });
  ClientChart* chart = chartFor(QStringLiteral("c1"));
  ASSERT_TRUE(chart);
  chart->showSection(ClientChart::Plan);
  ASSERT_TRUE(waitUntil([&] { return chart->richTextSection(ClientChart::Plan) != nullptr; }));
  typeInto(chart->richTextSection(ClientChart::Plan)->editor(), QStringLiteral("typed"));
  // Showing Development starts its read, still running when Save is pressed.
  chart->showSection(ClientChart::Development);
  ASSERT_TRUE(chart->isReading(ClientChart::Development));
  const std::shared_ptr<int> writes = countChartWrites();
  chart->save();
  ASSERT_EQ(*writes, 0) << "the Save is still being encoded";
  // Deleting the chart sends the Save at once: the count is one right after.
  delete chart;
  EXPECT_EQ(*writes, 1);
  ASSERT_TRUE(waitUntil([&] {
    const std::optional<ClientRow> row = stored(QStringLiteral("c1"));
    // Waits for the typed word to reach the stored plan.
    return row && row->counselingPlan && row->counselingPlan->contains(QStringLiteral("typed"));
  }));
  // The section still being read is written back as its raw stored text.
  EXPECT_TRUE(stored(QStringLiteral("c1"))->developmentalHistory == development);
}

// The document taken at once while a worker still reads the section is the
// one the user edits: the worker's later answer is dropped.
TEST_F(Chart, AReadThatAnswersLateNeverReplacesTheDocumentBeingEdited) {
  addClient(QStringLiteral("c1"), QStringLiteral("Kim"),
            [&](ClientsCompanion& row) { row.developmentalHistory = givenText(longSection(3000)); });
  ClientChart* chart = chartFor(QStringLiteral("c1"));
  ASSERT_TRUE(chart);
  chart->showSection(ClientChart::Development);
  ASSERT_TRUE(chart->isReading(ClientChart::Development));
  // Asking for the document while the read runs hands one back at once and ends the reading state.
  QTextDocument* doc = chart->document(ClientChart::Development);
  EXPECT_FALSE(chart->isReading(ClientChart::Development));
  ASSERT_TRUE(chart->richTextSection(ClientChart::Development));
  EXPECT_EQ(chart->richTextSection(ClientChart::Development)->editor()->document(), doc);
  QTextCursor end(doc);
  end.movePosition(QTextCursor::End);
  // Typed into that document, as a user would.
  end.insertText(QStringLiteral("typed"));
  // Lets the worker finish and its answer be delivered; the checks below show the answer left the
  // document in place.
  QThreadPool::globalInstance()->waitForDone();
  pumpEvents(50);
  EXPECT_EQ(chart->document(ClientChart::Development), doc);
  EXPECT_EQ(chart->richTextSection(ClientChart::Development)->editor()->document(), doc);
  EXPECT_TRUE(doc->toPlainText().endsWith(QStringLiteral("typed")));
  EXPECT_TRUE(chart->isDirty());
  ASSERT_TRUE(saveAndWait(chart));
  // Save stores the document that was edited.
  EXPECT_TRUE(*stored(QStringLiteral("c1"))->developmentalHistory == DeltaCodec::store(*doc));
}

// ---- rename and delete ----

TEST_F(Chart, ARenameWritesOnlyAConfirmedNewNameAndLeavesPendingEdits) {
  addClient(QStringLiteral("c1"), QStringLiteral("Kim"));
  // Counts updateClient calls from here on.
  countUpdates();
  ClientChart* chart = chartFor(QStringLiteral("c1"));
  ASSERT_TRUE(chart);
  // A pending edit that the rename must neither save nor clear.
  chart->overview()->chiefField()->setText(QStringLiteral("pending"));
  struct Case {
    QString typed;
    bool confirm;
    int writes;
  };
  // The same name padded with blanks, a name of blanks only and a cancelled rename write nothing;
  // a new name padded with blanks writes once, trimmed to Lee.
  const std::vector<Case> cases = {
      {QStringLiteral("  Kim "), true, 0},
      {QStringLiteral("   "), true, 0},
      {QStringLiteral("Lee"), false, 0},
      {QStringLiteral("  Lee  "), true, 1},
  };
  for (const Case& c : cases) {
    chart->renameButton()->click();
    ScrimDialog* dialog = dialogNamed(QStringLiteral("renameDialog"));
    ASSERT_TRUE(dialog);
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("renameField"));
    // The field opens on the current name and has the focus.
    EXPECT_EQ(field->text(), chart->realName());
    EXPECT_TRUE(field->hasFocus());
    field->setText(c.typed);
    if (c.confirm)
      sendKey(field, Qt::Key_Return);  // Enter confirms
    else
      dialog->done(0);
    // Waits for the expected count, then pumps and checks again so a late write is caught.
    ASSERT_TRUE(waitUntil([&] { return *updates == c.writes; })) << c.typed.toStdString();
    pumpEvents(20);
    EXPECT_EQ(*updates, c.writes) << c.typed.toStdString();
  }
  ASSERT_TRUE(waitUntil([&] { return chart->realName() == QStringLiteral("Lee"); }));
  EXPECT_EQ(stored(QStringLiteral("c1"))->realName, QStringLiteral("Lee"));
  // The header shows the new name through displayName with the full name hidden.
  EXPECT_EQ(chart->nameLabel()->text(), displayName(QStringLiteral("Lee"), false));
  // The rename neither needs nor clears the changed flag.
  EXPECT_TRUE(chart->isDirty());
  // The pending complaint was never written.
  EXPECT_EQ(stored(QStringLiteral("c1"))->chiefComplaint, std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return view->clients().front().realName == QStringLiteral("Lee"); }));
  // After the list is read again, the view keeps the same chart.
  EXPECT_EQ(view->chart(), chart);
}

TEST_F(Chart, DeletingCountsCompletedSessionsRemovesAllAndReturnsToThePrompt) {
  addClient(QStringLiteral("c1"), QStringLiteral("Kim"));
  addClient(QStringLiteral("c2"), QStringLiteral("Lee"));
  const QDateTime day(QDate(2025, 2, 3), QTime(10, 0));
  // Two completed sessions and one still recording, all for c1.
  addSession(QStringLiteral("s1"), QStringLiteral("c1"), day, QStringLiteral("One"), 60000);
  addSession(QStringLiteral("s2"), QStringLiteral("c1"), day.addDays(1), QStringLiteral("Two"), 60000);
  addSession(QStringLiteral("s3"), QStringLiteral("c1"), day.addDays(2), QStringLiteral("Live"), 60000,
             QStringLiteral("recording"));
  ClientChart* chart = chartFor(QStringLiteral("c1"));
  ASSERT_TRUE(chart);
  chart->deleteButton()->click();
  ScrimDialog* first = ScrimDialog::topmost(window.get());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->title(), S::deleteFirstTitle());
  // The message is built for two sessions: the recording one is left out of the count.
  EXPECT_EQ(first->message(), S::deleteClientMessage(2));
  // Answering 1 confirms; a second confirmation dialog follows, and confirming it deletes.
  first->done(1);
  ASSERT_TRUE(waitUntil([&] { return ScrimDialog::topmost(window.get()) && ScrimDialog::topmost(window.get()) != first; }));
  ScrimDialog::topmost(window.get())->done(1);
  // The chart closes and only c2 remains in the list.
  ASSERT_TRUE(waitUntil([&] { return !view->chart() && view->clients().size() == 1; }));
  EXPECT_FALSE(view->selectedId());
  // Back on the prompt to pick a client.
  EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("pickClient"))->isVisible());
  EXPECT_TRUE(snacks.contains(S::deletedToast()));
  EXPECT_FALSE(stored(QStringLiteral("c1")));
  const auto left = backup.db->select(QStringLiteral("SELECT count(*) FROM sessions;"));
  // No sessions are left, the recording one included.
  EXPECT_EQ(sqlInteger(left.front().at(0)), 0);
}

// ---- the sessions section ----

TEST_F(Chart, TheSessionsSectionListsCompletedSessionsNewestFirstAndOpensThem) {
  addClient(QStringLiteral("c1"), QStringLiteral("Kim"));
  const QDateTime day(QDate(2025, 2, 3), QTime(10, 5));
  // old has no title and lasts 59,000 ms; new lasts 3,599,999 ms; live is still recording and is
  // not listed.
  addSession(QStringLiteral("old"), QStringLiteral("c1"), day, std::nullopt, 59000);
  addSession(QStringLiteral("new"), QStringLiteral("c1"), day.addDays(7), QStringLiteral("Second visit"), 3599999);
  addSession(QStringLiteral("live"), QStringLiteral("c1"), day.addDays(8), QStringLiteral("Live"), 1000,
             QStringLiteral("recording"));
  ClientChart* chart = chartFor(QStringLiteral("c1"));
  ASSERT_TRUE(chart);
  {
    // With the database held, the page shows its loading indicator.
    HeldDatabase held(backup.db);
    chart->showSection(ClientChart::Sessions);
    pumpEvents(30);
    ASSERT_TRUE(chart->sessionsPage());
    EXPECT_TRUE(chart->sessionsPage()->findChild<QWidget*>(QStringLiteral("sessionsLoading"))->isVisible());
  }
  ChartSessions* page = chart->sessionsPage();
  ASSERT_TRUE(waitUntil([&] { return page->loaded(); }));
  const QList<QLabel*> titles = page->findChildren<QLabel*>(QStringLiteral("sessionTitle"));
  const QList<QLabel*> subtitles = page->findChildren<QLabel*>(QStringLiteral("sessionSubtitle"));
  // Two rows, newest first.
  ASSERT_EQ(titles.size(), 2);
  EXPECT_EQ(titles[0]->text(), QStringLiteral("Second visit"));
  EXPECT_EQ(titles[1]->text(), S::untitled());
  // Minutes count whole: 3,599,999 ms shows as 59 min and 59,000 ms as 0 min.
  EXPECT_EQ(subtitles[0]->text(), day.addDays(7).toString(QStringLiteral("yyyy.MM.dd HH:mm")) + QStringLiteral(" · 59 min"));
  EXPECT_EQ(subtitles[1]->text(), day.toString(QStringLiteral("yyyy.MM.dd HH:mm")) + QStringLiteral(" · 0 min"));
  // Opens row 1 by its button, then row 0 by a click on the row itself.
  page->findChildren<QPushButton*>(QStringLiteral("openSession"))[1]->click();
  QWidget* row = page->findChildren<QWidget*>(QStringLiteral("sessionRow"))[0];
  talvoren::test::sendMouse(row, QEvent::MouseButtonPress, QPoint(5, 5));
  talvoren::test::sendMouse(row, QEvent::MouseButtonRelease, QPoint(5, 5));
  using Opened = std::pair<QString, std::optional<QString>>;
  // opened records both opens in click order, each with the client's id.
  EXPECT_EQ(opened, (std::vector<Opened>{{QStringLiteral("old"), QStringLiteral("c1")},
                                         {QStringLiteral("new"), QStringLiteral("c1")}}));

  // Built anew, and asked anew, each time the section is shown.
  chart->showSection(ClientChart::Overview);
  // Showing the section again builds a new page.
  chart->showSection(ClientChart::Sessions);
  EXPECT_NE(chart->sessionsPage(), page);
}

TEST_F(Chart, WithoutSessionsTheSectionSaysSo) {
  addClient(QStringLiteral("c1"), QStringLiteral("Kim"));
  // The view opens on c1 with the sessions section already shown.
  makeView(QStringLiteral("c1"), ClientChart::Sessions);
  ClientChart* chart = view->chart();
  ASSERT_TRUE(chart);
  EXPECT_EQ(chart->section(), ClientChart::Sessions);
  ASSERT_TRUE(waitUntil([&] { return chart->sessionsPage() && chart->sessionsPage()->loaded(); }));
  // Once loaded with no sessions, the page shows its empty notice.
  EXPECT_TRUE(chart->sessionsPage()->findChild<QWidget*>(QStringLiteral("noSessions"))->isVisible());
}

// ---- the rich-text editor ----

TEST_F(Chart, BulletedLinesDrawTheirMarkByIndentLevel) {
  QString delta = QStringLiteral("[");
  // Five bulleted lines at indent 0 to 4, the first without an indent key, then one numbered line.
  for (int level = 0; level < 5; ++level) {
    delta += QStringLiteral("{\"insert\":\"level %1\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"bullet\"").arg(level);
    if (level > 0) delta += QStringLiteral(",\"indent\":%1").arg(level);
    delta += QStringLiteral("}},");
  }
  delta += QStringLiteral("{\"insert\":\"numbered\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"ordered\"}}]");
  ClientChart* chart = nullptr;
  RichTextEditor* editor = intakeEditor(delta, &chart);
  ASSERT_TRUE(editor);
  // Marks are drawn for the bulleted lines only; their glyphs run through three shapes by indent
  // level and start over at level 3.
  const std::vector<RichTextEditor::Mark> marks = editor->bulletMarks();
  QStringList glyphs;
  for (const auto& m : marks) glyphs << m.glyph;
  // The numbered line keeps the editor's own mark.
  EXPECT_EQ(glyphs, (QStringList{"●", "○", "▪", "●", "○"}));
  // Each mark stands left of its line's text, further in with each level.
  for (std::size_t i = 1; i < marks.size(); ++i) EXPECT_GT(marks[i].box.right(), marks[i - 1].box.right()) << i;
  // The first mark ends left of the first line's text, in document coordinates.
  const QTextBlock first = editor->document()->begin();
  const QRectF line = first.layout()->lineAt(0).naturalTextRect().translated(first.layout()->position());
  EXPECT_LT(marks[0].box.right(), line.left());
  // Drawing marks is no edit.
  EXPECT_FALSE(chart->isDirty());
}

TEST_F(Chart, NumberedLinesCountOnPastTheFirstListOfALongRun) {
  // 300 numbered lines, "item 1" to "item 300".
  constexpr int kLines = 300;
  QString delta = QStringLiteral("[");
  for (int i = 0; i < kLines; ++i) {
    if (i) delta += u',';
    delta += QStringLiteral("{\"insert\":\"item %1\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"ordered\"}}")
                 .arg(i + 1);
  }
  delta += u']';
  ClientChart* chart = nullptr;
  RichTextEditor* editor = intakeEditor(delta, &chart);
  ASSERT_TRUE(editor);
  // The first list of the run counts as the editor's own marks do.
  EXPECT_TRUE(editor->numberMarks().empty());
  QTextDocument* doc = editor->document();
  // The run is split over more than one text list, so numbering past the first list is drawn by
  // the editor.
  ASSERT_NE(doc->begin().textList(), doc->lastBlock().textList());
  // Scrolls to block 250, in a later list, so its mark is drawn.
  editor->setTextCursor(QTextCursor(doc->findBlockByNumber(250)));
  editor->ensureCursorVisible();
  pumpEvents(30);
  const std::vector<RichTextEditor::Mark> marks = editor->numberMarks();
  ASSERT_FALSE(marks.empty());
  bool sawLine250 = false;
  for (const auto& m : marks) {
    const QTextBlock block = doc->findBlockByNumber(m.block);
    // Each mark belongs to its block: block 250 holds "item 251" and its glyph is "251.".
    EXPECT_EQ(block.text(), QStringLiteral("item %1").arg(m.block + 1));
    EXPECT_EQ(m.glyph, QString::number(m.block + 1) + u'.');
    // The line's box is moved by the scroll position into viewport coordinates; the mark must end
    // left of it and be centred within half a line's height.
    const QRectF line = block.layout()->lineAt(0).naturalTextRect().translated(
        block.layout()->position() - QPointF(0, editor->verticalScrollBar()->value()));
    EXPECT_LT(m.box.right(), line.left());
    EXPECT_NEAR(m.box.center().y(), line.center().y(), line.height() / 2);
    sawLine250 = sawLine250 || m.block == 250;
  }
  EXPECT_TRUE(sawLine250);
  EXPECT_FALSE(chart->isDirty());
}

TEST_F(Chart, TheToolbarsFormatsAreStoredAndReadBack) {
  addClient(QStringLiteral("c1"), QStringLiteral("Kim"));
  ClientChart* chart = chartFor(QStringLiteral("c1"));
  ASSERT_TRUE(chart);
  RichTextEditor* editor = editorOf(chart, ClientChart::Plan);
  RichTextToolbar* bar = chart->richTextSection(ClientChart::Plan)->toolbar();
  // The controls, in order, with their tooltips.
  QStringList tips;
  // The toolbar's controls in order, each with its tooltip.
  for (QWidget* w : QList<QWidget*>{bar->sizeBox(), bar->boldButton(), bar->italicButton(), bar->underlineButton(),
                                    bar->bulletButton(), bar->indentButton(), bar->outdentButton()})
    tips << w->toolTip();
  EXPECT_EQ(tips, (QStringList{S::rtFontSize(), S::rtBold(), S::rtItalic(), S::rtUnderline(), S::rtBulletList(),
                               S::rtIndent(), S::rtOutdent()}));

  typeInto(editor, QStringLiteral("Goal"));
  // All text is selected, then bold, underline, the large size, a bullet list, indent twice and
  // outdent once, which leaves indent 1.
  editor->selectAll();
  bar->boldButton()->click();
  bar->underlineButton()->click();
  bar->sizeBox()->setCurrentIndex(bar->sizeBox()->findData(static_cast<int>(TextSize::Large)));
  // setCurrentIndex() alone does not emit activated(), so the signal is emitted by hand as a
  // user's choice would emit it.
  emit bar->sizeBox()->activated(bar->sizeBox()->currentIndex());
  bar->bulletButton()->click();
  bar->indentButton()->click();
  bar->indentButton()->click();
  bar->outdentButton()->click();
  // The cursor goes to the end so the buttons reflect the formatted text.
  QTextCursor end = editor->textCursor();
  end.movePosition(QTextCursor::End);
  editor->setTextCursor(end);
  EXPECT_TRUE(bar->boldButton()->isChecked());
  EXPECT_TRUE(bar->bulletButton()->isChecked());
  ASSERT_TRUE(saveAndWait(chart));
  // One bold, underlined, large "Goal" on a bulleted line at indent 1.
  const QString expected = QStringLiteral(
      "[{\"insert\":\"Goal\",\"attributes\":{\"bold\":true,\"underline\":true,\"size\":\"large\"}},"
      "{\"insert\":\"\\n\",\"attributes\":{\"list\":\"bullet\",\"indent\":1}}]");
  const QString written = *stored(QStringLiteral("c1"))->counselingPlan;
  EXPECT_EQ(parsed(written), parsed(expected)) << written.toStdString();

  // Read back once the list has been read again.
  ASSERT_TRUE(waitUntil([&] { return view->clients().front().counselingPlan == written; }));
  // A fresh chart reads the stored plan back.
  view->select(QString());
  ClientChart* again = chartFor(QStringLiteral("c1"));
  QTextDocument* doc = again->document(ClientChart::Plan);
  // Read back, the document stores the same text, and its first character is large at the pixel
  // size derived from the body size.
  EXPECT_EQ(DeltaCodec::store(*doc), written);
  QTextCursor at(doc);
  at.movePosition(QTextCursor::NextCharacter);
  EXPECT_EQ(DeltaCodec::textSize(at.charFormat()), TextSize::Large);
  EXPECT_EQ(at.charFormat().font().pixelSize(), DeltaCodec::pixelSize(TextSize::Large, RichTextEditor::bodyPixelSize()));
}

TEST_F(Chart, BackspaceAtAListLinesStartLeavesTheListAtItsOwnIndent) {
  addClient(QStringLiteral("c1"), QStringLiteral("Kim"), [](ClientsCompanion& row) {
    // Two bulleted lines, the second at indent 1.
    row.socialRelations = givenText(QStringLiteral(
        "[{\"insert\":\"one\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"bullet\"}},"
        "{\"insert\":\"two\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"bullet\",\"indent\":1}}]"));
  });
  ClientChart* chart = chartFor(QStringLiteral("c1"));
  RichTextEditor* editor = editorOf(chart, ClientChart::Social);
  ASSERT_TRUE(editor);
  // The cursor is placed at the start of the second line.
  QTextCursor cursor(editor->document()->findBlockByNumber(1));
  editor->setTextCursor(cursor);
  editor->setFocus();
  // Backspace there takes the line out of the list but keeps its indent 1, as the expected text
  // shows.
  sendKey(editor, Qt::Key_Backspace);
  const QString expected = QStringLiteral(
      "[{\"insert\":\"one\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"bullet\"}},"
      "{\"insert\":\"two\"},{\"insert\":\"\\n\",\"attributes\":{\"indent\":1}}]");
  EXPECT_EQ(parsed(DeltaCodec::store(*editor->document())), parsed(expected)) << DeltaCodec::store(*editor->document()).toStdString();
  // That counts as an edit.
  EXPECT_TRUE(chart->isDirty());
}

TEST_F(Chart, PasteBringsPlainTextAndShiftEnterStartsANewLine) {
  addClient(QStringLiteral("c1"), QStringLiteral("Kim"));
  ClientChart* chart = chartFor(QStringLiteral("c1"));
  RichTextEditor* editor = editorOf(chart, ClientChart::Development);
  ASSERT_TRUE(editor);
  // Bold text, a coloured span and a table; the clipboard takes ownership of the data.
  auto* mime = new QMimeData;
  mime->setHtml(QStringLiteral("<p><b>Bold</b> <span style=\"color:#ff0000\">red</span></p>"
                               "<table><tr><td>cell</td></tr></table>"));
  QApplication::clipboard()->setMimeData(mime);
  editor->setFocus();
  // Paste, then typing, Shift+Return and more typing.
  editor->paste();
  typeInto(editor, QStringLiteral("A"));
  sendKey(editor, Qt::Key_Return, Qt::ShiftModifier, QStringLiteral("\r"));
  typeInto(editor, QStringLiteral("B"));
  QTextDocument* doc = editor->document();
  // Shift+Return starts a new block instead of inserting a line separator.
  EXPECT_FALSE(doc->toRawText().contains(QChar(0x2028)));
  // The pasted words arrive, with no list and no attributes in what is stored.
  EXPECT_TRUE(doc->toPlainText().contains(QStringLiteral("Bold red")));
  EXPECT_TRUE(doc->toPlainText().contains(QStringLiteral("cell")));
  EXPECT_TRUE(doc->toPlainText().endsWith(QStringLiteral("A\nB")));
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) EXPECT_EQ(b.textList(), nullptr);
  const QJsonArray ops = parsed(DeltaCodec::store(*doc)).toArray();
  for (const QJsonValue& op : ops) EXPECT_FALSE(op.toObject().contains(QStringLiteral("attributes")));
  EXPECT_TRUE(chart->isDirty());
}

// ---- the genogram section ----

TEST_F(Chart, TheGenogramSectionSavesIntoTheClientAndShowsTheNameAsDisplayed) {
  addClient(QStringLiteral("c1"), QStringLiteral("Kim Minjun"));
  // The genogram's autosave waits 20 ms.
  services->genogramSaveDelayMs = 20;
  ClientChart* chart = chartFor(QStringLiteral("c1"));
  chart->showSection(ClientChart::Genogram);
  GenogramView* genogram = chart->genogramView();
  ASSERT_TRUE(genogram);
  // The genogram editor is named after the client id.
  EXPECT_EQ(genogram->objectName(), QStringLiteral("geno_c1"));
  // The export file name uses the name as displayed.
  EXPECT_TRUE(genogram->fileName().contains(displayName(QStringLiteral("Kim Minjun"), false)))
      << genogram->fileName().toStdString();
  // Names shown in full: the same editor exports under the full name.
  NameReveal::instance().toggle();
  // Toggling the reveal keeps the same editor and switches the export to the full name; the second
  // toggle restores the setting.
  EXPECT_EQ(chart->genogramView(), genogram);
  EXPECT_TRUE(genogram->fileName().contains(QStringLiteral("Kim Minjun"))) << genogram->fileName().toStdString();
  NameReveal::instance().toggle();
  genogram->addPerson(Geno::Female);
  // The autosave writes one person into the client's row.
  ASSERT_TRUE(waitUntil([&] { return !genogram->isDirty() && !genogram->isSaving(); }));
  const std::optional<QString> json = stored(QStringLiteral("c1"))->genogramJson;
  ASSERT_TRUE(json);
  EXPECT_EQ(GenogramData::decode(json).people.size(), 1);
  // The genogram is no part of Save.
  EXPECT_FALSE(chart->isDirty());
  // The list is read again and the chart keeps going with the new row.
  ASSERT_TRUE(waitUntil([&] { return chart->client().genogramJson == json; }));
  // The view keeps the same chart after the list is read again.
  EXPECT_EQ(view->chart(), chart);
}

// A genogram section shown again before the list has been read back starts
// from the text just handed to a save, so its next autosave does not write
// the older row's drawing over it; the client's writes land in order.
TEST_F(Chart, AGenogramShownAgainStartsFromTheNewestTextHandedToASave) {
  addClient(QStringLiteral("c1"), QStringLiteral("Kim"));
  addClient(QStringLiteral("c2"), QStringLiteral("Lee"));
  // The 60 s delay keeps the autosave from firing during the test, so only handing over writes.
  services->genogramSaveDelayMs = 60000;
  ClientChart* chart = chartFor(QStringLiteral("c1"));
  chart->showSection(ClientChart::Genogram);
  chart->genogramView()->addPerson(Geno::Male);
  {
    // While held, writes wait and the row still holds no drawing.
    HeldDatabase held(backup.db);
    // Leaving the section hands the change over at once; its write waits.
    chart->showSection(ClientChart::Overview);
    chart->showSection(ClientChart::Genogram);
    ASSERT_TRUE(chart->genogramView());
    // Shown again, the editor starts with the person just handed over.
    EXPECT_EQ(chart->genogramView()->document().people.size(), 1);
    chart->genogramView()->addPerson(Geno::Female);
    // Another client and back: a new chart of the client, same rule.
    view->select(QStringLiteral("c2"));
    // Choosing c2 and then c1 builds a new chart, which must start from the two-person text.
    view->select(QStringLiteral("c1"));
    chart = view->chart();
    ASSERT_TRUE(chart);
    chart->showSection(ClientChart::Genogram);
    EXPECT_EQ(chart->genogramView()->document().people.size(), 2);
    chart->genogramView()->addPerson(Geno::Unknown);
    // Leaving the section hands the third change over.
    chart->showSection(ClientChart::Overview);
  }
  // The writes land in order, so the last holds all three people.
  ASSERT_TRUE(waitUntil([&] {
    const auto json = stored(QStringLiteral("c1"))->genogramJson;
    return GenogramData::decode(json).people.size() == 3;
  }));
  // Pumped and checked again so no older write lands after the newest.
  pumpEvents(50);
  EXPECT_EQ(GenogramData::decode(stored(QStringLiteral("c1"))->genogramJson).people.size(), 3);
  // c2's row never got a drawing.
  EXPECT_FALSE(stored(QStringLiteral("c2"))->genogramJson);
}

// Name reveal, dark mode and text scale change the look of the chart in
// place: its edits, the genogram editor and its pending save stay.
TEST_F(Chart, NameRevealDarkModeAndTextScaleRefreshTheChartInPlace) {
  // A name with markup, and a social section with one large word.
  addClient(QStringLiteral("c1"), QStringLiteral("<b>Kim</b> Minjun"), [](ClientsCompanion& row) {
    row.socialRelations = givenText(QStringLiteral(
        "[{\"insert\":\"big\",\"attributes\":{\"size\":\"large\"}},{\"insert\":\"\\n\"}]"));
  });
  // A 60 s delay keeps the genogram change pending.
  services->genogramSaveDelayMs = 60000;
  ClientChart* chart = chartFor(QStringLiteral("c1"));
  ASSERT_TRUE(chart);
  chart->overview()->chiefField()->setText(QStringLiteral("unsaved"));
  QTextDocument* social = chart->document(ClientChart::Social);
  chart->showSection(ClientChart::Genogram);
  GenogramView* genogram = chart->genogramView();
  genogram->addPerson(Geno::Male);
  ASSERT_TRUE(genogram->isDirty());

  // The name is shown as plain text, so its markup is not rendered.
  EXPECT_EQ(chart->nameLabel()->textFormat(), Qt::PlainText);
  // The header may cut the name; its tool tip holds it whole.
  EXPECT_EQ(chart->nameLabel()->toolTip(), displayName(QStringLiteral("<b>Kim</b> Minjun"), false));
  EXPECT_EQ(chart->revealButton()->toolTip(), S::showFullName());
  chart->revealButton()->click();
  ASSERT_TRUE(NameReveal::instance().revealed());
  // Stored text shows as typed.
  EXPECT_EQ(chart->nameLabel()->toolTip(), QStringLiteral("<b>Kim</b> Minjun"));
  EXPECT_EQ(chart->revealButton()->toolTip(), S::hideFullName());
  // Revealed, the list also shows the stored name as typed.
  EXPECT_EQ(view->list()->model()->index(0, 0).data().toString(), QStringLiteral("<b>Kim</b> Minjun"));

  // Dark mode at scale 1.0, then at 1.25.
  AppTheme::instance().apply(*qApp, Brightness::dark, 1.0);
  AppTheme::instance().apply(*qApp, Brightness::dark, 1.25);
  pumpEvents(30);
  // The chart, the genogram editor, the document and the pending edits survive both changes.
  EXPECT_EQ(view->chart(), chart);
  EXPECT_EQ(chart->genogramView(), genogram);
  EXPECT_EQ(chart->document(ClientChart::Social), social);
  EXPECT_TRUE(genogram->isDirty());
  EXPECT_EQ(chart->overview()->chiefField()->text(), QStringLiteral("unsaved"));
  QTextCursor big(social);
  big.movePosition(QTextCursor::NextCharacter);
  // The large word is resized from a base of 16 × 1.25 = 20, and its stored form is unchanged.
  EXPECT_EQ(big.charFormat().font().pixelSize(), DeltaCodec::pixelSize(TextSize::Large, 16 * 1.25));
  EXPECT_EQ(DeltaCodec::store(*social),
            QStringLiteral("[{\"insert\":\"big\",\"attributes\":{\"size\":\"large\"}},{\"insert\":\"\\n\"}]"));
  // The section list's width scales by 1.25, rounded to whole pixels.
  EXPECT_EQ(chart->sectionList()->width(), std::lround(ClientChart::kSectionListWidth * 1.25));
  EXPECT_TRUE(chart->isDirty());

  // The pending genogram change still reaches the workspace.
  chart->flushPendingSave();
  // flushPendingSave() sends the pending change at once instead of after the delay; the row then
  // holds the one person.
  ASSERT_TRUE(waitUntil([&] { return stored(QStringLiteral("c1"))->genogramJson.has_value(); }));
  EXPECT_EQ(GenogramData::decode(stored(QStringLiteral("c1"))->genogramJson).people.size(), 1);
}
