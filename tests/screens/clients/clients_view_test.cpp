/*
 * Exercises the clients screen against the fixture's database and services. Each test builds a
 * ClientsView, either by hand or through makeView, and drives it through its add dialog, reload
 * and select. It then reads back the listed rows, the open chart and the stored records. Several
 * tests replace a member of the shared services object with a lambda that wraps the real one, so a
 * write can fail once or list reads can be answered in a chosen order. Answers arrive
 * asynchronously, so checks wait with waitUntil or pumpEvents before reading state.
 */
#include "screens/clients/clients_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "screens/clients/chart_overview.h"
#include "screens/clients/client_chart.h"
#include "screens/clients/clients_fixture.h"
#include "widgets/themed_label.h"

using namespace talvoren;
using talvoren::test::HeldDatabase;
using talvoren::test::pumpEvents;
using talvoren::test::waitUntil;

namespace {

// Adds helpers that find widgets by object name, collect the listed ids in the view's order, and
// drive the add-client dialog.
class Clients : public talvoren::test::ClientsFixture {
 protected:
  // True only when a child with that object name exists and is visible, so a widget that was never
  // created also counts as not visible.
  bool visibleNamed(const char* name) const {
    QWidget* w = view->findChild<QWidget*>(QString::fromLatin1(name));
    return w && w->isVisible();
  }
  // Ids in the order of view->clients(), so a test can compare the listing order against a
  // QStringList.
  QStringList listedIds() const {
    QStringList ids;
    for (const ClientRow& r : view->clients()) ids << r.id;
    return ids;
  }
  // Adds a client through the dialog.
  void addThroughDialog(const QString& name, const QString& type, bool save = true) {
    view->addButton()->click();
    ScrimDialog* dialog = dialogNamed(QStringLiteral("addClientDialog"));
    // An ASSERT in this void helper ends only the helper, not the calling test.
    ASSERT_TRUE(dialog);
    auto* nameField = dialog->findChild<QLineEdit*>(QStringLiteral("clientNameField"));
    // The name field is expected to hold focus as soon as the dialog opens.
    EXPECT_TRUE(nameField->hasFocus());
    nameField->setText(name);
    dialog->findChild<QLineEdit*>(QStringLiteral("clientTypeField"))->setText(type);
    // save picks the dialog's save action and false picks cancel; buttons are matched by visible
    // text, so the match follows the language currently set in S.
    actionNamed(dialog, save ? S::saveAction() : S::cancel())->click();
  }
  // Linear search over the dialog's action buttons by their text; returns nullptr when none
  // matches.
  static QPushButton* actionNamed(ScrimDialog* dialog, const QString& text) {
    for (QPushButton* b : dialog->actions())
      if (b->text() == text) return b;
    return nullptr;
  }
};

}  // namespace

// Building the view by hand while HeldDatabase is in scope lets the test see the view before its
// first read answers.
TEST_F(Clients, AnEmptyWorkspaceShowsNoClientsAndThePrompt) {
  {
    HeldDatabase held(backup.db);
    ClientsView::Args args;
    args.services = services;
    view = new ClientsView(std::move(args), window.get());
    window->layout()->addWidget(view);
    // Lets posted events run so the first layout is in place before visibility is checked.
    pumpEvents(30);
    // The first read fills the view with a spinner.
    EXPECT_TRUE(visibleNamed("clientsLoading"));
    EXPECT_FALSE(visibleNamed("clientListPane"));
  }
  // Once held is destroyed the read can complete; the empty workspace then shows both the
  // no-clients text and the pick-a-client prompt, with no chart open.
  ASSERT_TRUE(waitUntil([&] { return view->listLoaded(); }));
  EXPECT_TRUE(visibleNamed("noClients"));
  EXPECT_TRUE(visibleNamed("pickClient"));
  EXPECT_FALSE(view->chart());
}

TEST_F(Clients, AddingAClientStoresItsTrimmedNameAndTypeAndSelectsIt) {
  makeView();
  // storedName nullopt means no client should be added; otherwise it is the trimmed name, and
  // storedType is the trimmed type or nullopt when the type trims to nothing.
  struct Case {
    QString name;
    QString type;
    bool save;
    std::optional<QString> storedName;
    std::optional<QString> storedType;
  };
  // Trace: "   " trims to empty, so nothing is stored; "Kim" is cancelled; "  Kim Minjun  " is
  // stored as "Kim Minjun" with no type because "   " trims away; "Lee, Park" keeps its inner
  // comma and " Couple " becomes "Couple".
  const std::vector<Case> cases = {
      {QStringLiteral("   "), QStringLiteral("Couple"), true, std::nullopt, std::nullopt},
      {QStringLiteral("Kim"), QString(), false, std::nullopt, std::nullopt},
      {QStringLiteral("  Kim Minjun  "), QStringLiteral("   "), true, QStringLiteral("Kim Minjun"), std::nullopt},
      {QStringLiteral("Lee, Park"), QStringLiteral(" Couple "), true, QStringLiteral("Lee, Park"), QStringLiteral("Couple")},
  };
  // Running count of clients that should exist so far; it rises only on cases that store a row.
  std::size_t expected = 0;
  for (const Case& c : cases) {
    addThroughDialog(c.name, c.type, c.save);
    if (!c.storedName) {
      // A rejected case gives nothing to wait for, so a fixed pump gives any unwanted write time
      // to appear before the count is compared.
      pumpEvents(60);
      EXPECT_EQ(view->clients().size(), expected) << c.name.toStdString();
      continue;
    }
    ++expected;
    // Waits for both the new row and the opened chart, since the newly added client is expected to
    // become the selection.
    ASSERT_TRUE(waitUntil([&] { return view->clients().size() == expected && view->chart(); })) << c.name.toStdString();
    const ClientRow& chosen = view->chart()->client();
    EXPECT_EQ(view->selectedId(), chosen.id);
    EXPECT_EQ(chosen.realName, *c.storedName);
    EXPECT_EQ(chosen.counselingType, c.storedType);
    EXPECT_EQ(chosen.status, QStringLiteral("active"));
    // stored reads the row back from the database, so this checks the written value and not only
    // the view's copy.
    EXPECT_EQ(stored(chosen.id)->counselingType, c.storedType);
  }
}

// A client that could not be stored says so where every other write does,
// and the dialog keeps what was typed for another try.
TEST_F(Clients, AFailedAddSaysSoAndKeepsTheDialogWithItsText) {
  makeView();
  // The real service is kept so the second attempt goes through unchanged.
  auto real = services->createClient;
  // Captured by reference; the post-decrement in the lambda makes only the first call fail.
  int failures = 1;
  services->createClient = [&](QObject* context, const std::optional<QString>& type, const QString& name,
                               ClientsServices::Done<QString> done, ClientsServices::Failed failed) {
    if (failures-- > 0) {
      // As the write fails on a full disk, answered later on the window's thread.
      QTimer::singleShot(0, context, [failed] {
        failed(std::make_exception_ptr(SqlError("database or disk is full", 13)));
      });
      return;
    }
    // Later calls pass straight through to the real service with the same arguments and callbacks.
    real(context, type, name, std::move(done), std::move(failed));
  };
  addThroughDialog(QStringLiteral("Kim Minjun"), QStringLiteral("Couple"));
  ScrimDialog* dialog = dialogNamed(QStringLiteral("addClientDialog"));
  ASSERT_TRUE(dialog);
  // Nothing else can be pressed while the write runs.
  EXPECT_FALSE(actionNamed(dialog, S::saveAction())->isEnabled());
  EXPECT_FALSE(dialog->isDismissible());
  ASSERT_TRUE(waitUntil([&] { return !snacks.isEmpty(); }));
  // The failure is reported as one snackbar: the save-failed text, a newline, then the error's
  // message.
  EXPECT_EQ(snacks, QStringList{S::saveFailed() + QStringLiteral("\ndatabase or disk is full")});
  // ASSERT because the checks that follow read the dialog's fields.
  ASSERT_FALSE(dialog->isFinished());
  EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("clientNameField"))->text(), QStringLiteral("Kim Minjun"));
  EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("clientTypeField"))->text(), QStringLiteral("Couple"));
  EXPECT_TRUE(actionNamed(dialog, S::saveAction())->isEnabled());
  EXPECT_TRUE(dialog->isDismissible());
  pumpEvents(30);
  // The failed attempt added no row.
  EXPECT_TRUE(view->clients().empty());

  // Saved again once the disk has room: stored, the dialog closes, the client is chosen.
  QPointer<ScrimDialog> same(dialog);
  actionNamed(dialog, S::saveAction())->click();
  ASSERT_TRUE(waitUntil([&] { return view->clients().size() == 1 && view->chart(); }));
  EXPECT_TRUE(!same || same->isFinished());
  EXPECT_EQ(view->chart()->client().realName, QStringLiteral("Kim Minjun"));
  // Still only the first failure's snack: the successful save adds none.
  EXPECT_EQ(snacks.size(), 1);
}

TEST_F(Clients, RowsShowTheNameAsDisplayedTheTypeAndTheSessionCount) {
  // c1 has a type and three sessions, one still recording; c2 is on hold, has an older last
  // session and no sessions.
  addClient(QStringLiteral("c1"), QStringLiteral("Kim Minjun"),
            [](ClientsCompanion& row) { row.counselingType = givenText(QStringLiteral("Family")); });
  addClient(QStringLiteral("c2"), QStringLiteral("Lee"), [](ClientsCompanion& row) {
    row.status = QStringLiteral("hold");
    row.lastSessionAt = givenTime(QDateTime(QDate(2020, 1, 1), QTime(9, 0)));
  });
  const QDateTime day(QDate(2025, 2, 3), QTime(10, 0));
  addSession(QStringLiteral("s1"), QStringLiteral("c1"), day, std::nullopt, 60000);
  addSession(QStringLiteral("s2"), QStringLiteral("c1"), day.addDays(1), std::nullopt, 60000);
  addSession(QStringLiteral("s3"), QStringLiteral("c1"), day.addDays(2), std::nullopt, 60000, QStringLiteral("recording"));
  makeView();
  ASSERT_EQ(listedIds(), (QStringList{"c1", "c2"}));
  QAbstractItemModel* model = view->list()->model();
  // The list model answers the subtitle on Qt::UserRole + 3 and the status on Qt::UserRole + 2.
  const int subtitle = Qt::UserRole + 3;
  // "Family · 2": the recording session s3 is left out of the count. c2 has no type, so its
  // subtitle is only its count, "0".
  EXPECT_EQ(model->index(0, 0).data(subtitle).toString(), QStringLiteral("Family · 2"));
  EXPECT_EQ(model->index(1, 0).data(subtitle).toString(), QStringLiteral("0"));
  // displayName with false gives the masked form shown while names are hidden.
  EXPECT_EQ(model->index(0, 0).data().toString(), displayName(QStringLiteral("Kim Minjun"), false));
  EXPECT_EQ(model->index(1, 0).data(Qt::UserRole + 2).toString(), QStringLiteral("hold"));

  // Revealing names repaints the same rows.
  QListView* list = view->list();
  // Revealing names must keep the same list widget; the same model now answers the real name.
  NameReveal::instance().toggle();
  EXPECT_EQ(view->list(), list);
  EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("Kim Minjun"));

  // A view rebuilt after switching S to Korean adds the 회 suffix to the count and uses the Korean
  // empty-state text.
  delete view.data();
  S::setKo(true);
  makeView();
  EXPECT_EQ(view->list()->model()->index(0, 0).data(subtitle).toString(), QStringLiteral("Family · 2회"));
  EXPECT_EQ(view->findChild<ThemedLabel*>(QStringLiteral("noClients"))->text(), QStringLiteral("내담자가 없습니다."));
}

TEST_F(Clients, AnOlderListNeverReplacesANewerOne) {
  addClient(QStringLiteral("c1"), QStringLiteral("Kim"));
  // One entry per list read: the view's done callback and the rows the real read produced, so the
  // test can deliver answers in any order.
  std::vector<std::pair<ClientsServices::Done<std::vector<ClientRow>>, std::vector<ClientRow>>> pending;
  auto real = services->listClients;
  services->listClients = [&](QObject* context, ClientsServices::Done<std::vector<ClientRow>> done,
                              ClientsServices::Failed failed) {
    // Each read is answered only when the test says so.
    const std::size_t slot = pending.size();
    pending.emplace_back(done, std::vector<ClientRow>{});
    // The real read's answer is stored instead of handed to the view; failed is forwarded
    // directly.
    real(
        context, [&pending, slot](std::vector<ClientRow> rows) { pending[slot].second = std::move(rows); }, failed);
  };
  ClientsView::Args args;
  args.services = services;
  view = new ClientsView(std::move(args), window.get());
  // Waits until the first real read has produced c1, then hands it to the view.
  ASSERT_TRUE(waitUntil([&] { return pending.size() == 1 && !pending[0].second.empty(); }));
  pending[0].first(pending[0].second);
  addClient(QStringLiteral("c2"), QStringLiteral("Lee"));
  // The two reloads start reads 2 and 3; only read 3 is awaited and checked to hold all three
  // clients.
  view->reload();
  addClient(QStringLiteral("c3"), QStringLiteral("Park"));
  view->reload();
  ASSERT_TRUE(waitUntil([&] { return pending.size() == 3 && pending[2].second.size() == 3; }));
  // The newest answer is delivered first; read 2, which may hold fewer rows, then arrives late and
  // must not change the three listed clients.
  pending[2].first(pending[2].second);
  EXPECT_EQ(view->clients().size(), 3u);
  pending[1].first(pending[1].second);
  EXPECT_EQ(view->clients().size(), 3u) << "the older answer came last and was dropped";
}

TEST_F(Clients, AReloadHandsTheChartTheNewRowWithoutRestartingIt) {
  addClient(QStringLiteral("c1"), QStringLiteral("Kim"),
            [](ClientsCompanion& row) { row.counselingType = givenText(QStringLiteral("Solo")); });
  ClientChart* chart = openChart(QStringLiteral("c1"));
  ASSERT_TRUE(chart);
  // The detail label joins the type, the total-sessions text and the session count.
  EXPECT_EQ(chart->detailLabel()->text(), QStringLiteral("Solo · ") + S::cTotalSessions() + QStringLiteral(" 0"));
  // Unsaved text in the chief-complaint field, to see whether a reload overwrites it.
  chart->overview()->chiefField()->setText(QStringLiteral("still here"));
  addSession(QStringLiteral("s1"), QStringLiteral("c1"), QDateTime(QDate(2025, 2, 3), QTime(10, 0)), std::nullopt, 60000);
  // Changes the stored type and chief complaint without going through the view.
  backup.db->execute(QStringLiteral("UPDATE clients SET counseling_type = 'Couple', chief_complaint = 'other';"));
  view->reload();
  // The session count reaching 1 shows the reloaded row has reached the chart.
  ASSERT_TRUE(waitUntil([&] { return chart->client().sessionCount == 1; }));
  // The chart object is kept: its header takes the new type and count, while the edited field and
  // its dirty flag survive the reload.
  EXPECT_EQ(view->chart(), chart);
  EXPECT_EQ(chart->detailLabel()->text(), QStringLiteral("Couple · ") + S::cTotalSessions() + QStringLiteral(" 1"));
  EXPECT_EQ(chart->overview()->chiefField()->text(), QStringLiteral("still here"));
  EXPECT_TRUE(chart->isDirty());

  // Another client discards the chart with its edits.
  addClient(QStringLiteral("c2"), QStringLiteral("Lee"));
  view->reload();
  ASSERT_TRUE(waitUntil([&] { return view->clients().size() == 2; }));
  view->select(QStringLiteral("c2"));
  EXPECT_NE(view->chart(), chart);
  // Coming back to c1 builds a fresh chart from the stored row, so the stored "other" shows and
  // the edit is gone.
  view->select(QStringLiteral("c1"));
  EXPECT_EQ(view->chart()->overview()->chiefField()->text(), QStringLiteral("other"));
  EXPECT_FALSE(view->chart()->isDirty());
}

TEST_F(Clients, TheViewComesBackToTheClientsSessionsOnlyForThatClient) {
  addClient(QStringLiteral("c1"), QStringLiteral("Kim"));
  addClient(QStringLiteral("c2"), QStringLiteral("Lee"));
  // Opening with an id and a section puts that client's chart at that section, both in its state
  // and in the section list's current row.
  makeView(QStringLiteral("c2"), ClientChart::Sessions);
  ASSERT_TRUE(view->chart());
  EXPECT_EQ(view->chart()->clientId(), QStringLiteral("c2"));
  EXPECT_EQ(view->chart()->section(), ClientChart::Sessions);
  EXPECT_EQ(view->chart()->sectionList()->currentRow(), ClientChart::Sessions);
  view->select(QStringLiteral("c1"));
  // Picking a different client opens its chart at Overview.
  EXPECT_EQ(view->chart()->section(), ClientChart::Overview);
}
