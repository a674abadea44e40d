// Every screen of the records and clients share, walked as a screen reader
// walks it, in both languages: the Records view with a session's detail,
// transcript and player; the clients view with the chart on each of its
// sections; the Add client, rename and export dialogs.

#include <gtest/gtest.h>

#include <QListWidget>

#include "screens/clients/client_chart.h"
#include "screens/clients/client_dialogs.h"
#include "screens/clients/clients_fixture.h"
#include "screens/export/export_dialog.h"
#include "screens/records/sessions_view.h"
#include "screens/records/detail_fixture.h"
#include "support/accessibility_audit.h"
#include "support/silent_player.h"

using namespace talvoren;
using talvoren::test::accessibilityProblems;
using talvoren::test::pumpEvents;
using talvoren::test::waitUntil;

namespace {

// Joins the problem list with newlines, so a failed expectation prints each reported problem on
// its own line instead of one dumped list.
std::string joined(const QStringList& lines) { return lines.join(QStringLiteral("\n")).toStdString(); }

// Gives the Records audit its own test-case name on the session-detail fixture, whose window,
// services and add helpers it uses unchanged.
class RecordsAudit : public talvoren::test::DetailFixture {};

// Same for the clients audit, on the clients fixture that supplies makeView, openChart and the
// view it holds.
class ClientsAudit : public talvoren::test::ClientsFixture {};

}  // namespace

TEST_F(RecordsAudit, TheRecordsViewWithADetailPaneHasNoUnnamedControlOrEmptyText) {
  addClient(QStringLiteral("c1"), QStringLiteral("Kim Haneul"));
  addSession(QStringLiteral("s1"), QStringLiteral("c1"));
  // A second session with no client and a title of its own, so the list is audited with both an
  // assigned and an unassigned row.
  addSession(QStringLiteral("s2"), std::nullopt, QStringLiteral("Follow-up"));
  // The third line's text is empty; the audit must still come back clean, so the transcript has to
  // give that row something a screen reader can read.
  addLines(QStringLiteral("s1"), {{"counselor", 0, "How was the week?"},
                                  {"client", 65000, "Better."},
                                  {"speaker0", 70000, ""}});
  addSummary(QStringLiteral("s1"), QStringLiteral("short"), QStringLiteral("Sleep improved."));
  addJournal(QStringLiteral("s1"), {{"mood", "calm"}});
  // Each pass sets the language first and then builds a fresh view, so every label, name and
  // description is created in that language before it is checked.
  for (const bool korean : {false, true}) {
    S::setKo(korean);
    SessionsView::Args args;
    args.services = services;
    args.initialSessionId = QStringLiteral("s1");
    // A silent engine lets the detail pane build its player without any real audio output during
    // the audit.
    args.makeEngine = [] { return std::unique_ptr<MediaPlayer>(new talvoren::test::CountedSilentPlayer()); };
    auto view = std::make_unique<SessionsView>(std::move(args), window.get());
    window->layout()->addWidget(view.get());
    view->show();
    // The audit is only meaningful once the list and the detail pane have finished loading; while
    // loading, the pane shows a progress indicator instead of its content.
    ASSERT_TRUE(waitUntil([&] { return view->listLoaded() && view->pane() && !view->pane()->isLoading(); }));
    pumpEvents(50);
    // The streamed string repeats the problems one per line, so a failure names every widget at
    // fault.
    EXPECT_EQ(accessibilityProblems(window.get()), QStringList()) << joined(accessibilityProblems(window.get()));

    // With generic names the speakers are labels, and still every line reads.
    SpeakerAnonym::instance().toggle(QStringLiteral("s1"));
    pumpEvents(20);
    EXPECT_EQ(accessibilityProblems(window.get()), QStringList()) << joined(accessibilityProblems(window.get()));
    // Toggled back so the next language pass, and any later check on s1, starts with real names;
    // the switch is kept per session.
    SpeakerAnonym::instance().toggle(QStringLiteral("s1"));
    // The player is released and the view destroyed before the events are pumped, so the next pass
    // builds its view on an empty layout with no engine left over.
    view->pane()->disposePlayer();
    view.reset();
    pumpEvents(20);
  }
}

TEST_F(ClientsAudit, TheClientsViewAndEverySectionOfTheChartHaveNoUnnamedControlOrEmptyText) {
  // The lambda fills two chart fields on the row, so the chart's sections have filled values to
  // read and not only blank ones.
  addClient(QStringLiteral("c1"), QStringLiteral("Kim Haneul"), [](ClientsCompanion& row) {
    row.counselingType = givenText(QStringLiteral("Couple"));
    row.chiefComplaint = givenText(QStringLiteral("Sleep"));
  });
  addClient(QStringLiteral("c2"), QStringLiteral("Park Minjun"));
  // One session for c1, with a date, a title and a length, so the chart's sessions section has a
  // row to audit.
  addSession(QStringLiteral("s1"), QStringLiteral("c1"), QDateTime(QDate(2026, 3, 1), QTime(9, 0)),
             QStringLiteral("Intake"), 3000000);
  for (const bool korean : {false, true}) {
    S::setKo(korean);
    // makeView builds the clients view in the current language; the first audit covers the list on
    // its own, before any chart is open.
    makeView();
    EXPECT_EQ(accessibilityProblems(window.get()), QStringList()) << joined(accessibilityProblems(window.get()));
    ClientChart* chart = openChart(QStringLiteral("c1"));
    ASSERT_TRUE(chart);
    // Each section is reached by its index in the chart's section list and shown in turn.
    for (int section = 0; section < chart->sectionList()->count(); ++section) {
      // The genogram editor is walked with the genogram's own screens.
      if (section == ClientChart::Genogram) continue;
      SCOPED_TRACE(section);
      chart->showSection(section);
      // The sessions section is given up to 3000 ms to reach a clean audit, since its rows can
      // arrive after showSection returns; the fixed pump follows either way.
      if (section == ClientChart::Sessions)
        ASSERT_TRUE(waitUntil([&] { return accessibilityProblems(window.get()).isEmpty(); }, 3000))
            << joined(accessibilityProblems(window.get()));
      pumpEvents(30);
      EXPECT_EQ(accessibilityProblems(window.get()), QStringList()) << joined(accessibilityProblems(window.get()));
    }
    // The view is destroyed outright so the next pass's makeView starts from nothing, in the other
    // language.
    delete view.data();
    pumpEvents(20);
  }
}

TEST_F(ClientsAudit, TheAddClientRenameAndExportDialogsHaveNoUnnamedControlOrEmptyText) {
  addClient(QStringLiteral("c1"), QStringLiteral("Kim Haneul"));
  for (const bool korean : {false, true}) {
    S::setKo(korean);
    // Each dialog is opened, audited and closed with no answer before the next one opens, so no
    // audit ever sees two dialogs stacked over the window.
    ScrimDialog* add = openAddClientDialog(window.get(), {});
    pumpEvents(20);
    EXPECT_EQ(accessibilityProblems(window.get()), QStringList()) << joined(accessibilityProblems(window.get()));
    add->done(ScrimDialog::kNoAnswer);

    ScrimDialog* rename = openRenameDialog(window.get(), QStringLiteral("Kim"), {});
    pumpEvents(20);
    EXPECT_EQ(accessibilityProblems(window.get()), QStringList()) << joined(accessibilityProblems(window.get()));
    rename->done(ScrimDialog::kNoAnswer);

    ExportDialog::Args args;
    args.dao = dao;
    args.clientId = QStringLiteral("c1");
    // The export dialog is built for c1 on the fixture's data access object and opened the same
    // way as the other two.
    auto* exportDialog = new ExportDialog(window.get(), std::move(args));
    exportDialog->open();
    pumpEvents(20);
    EXPECT_EQ(accessibilityProblems(window.get()), QStringList()) << joined(accessibilityProblems(window.get()));
    exportDialog->done(ScrimDialog::kNoAnswer);
    pumpEvents(20);
  }
}
