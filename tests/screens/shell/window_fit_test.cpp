// The window at its smallest sizes: at 1024 × 700 with the text at 100 % and
// at 1280 × 800 with it at 125 %, every destination and dialog offers each of
// its buttons inside the window, uncovered, without scrolling the view as a
// whole; the export dialog shows every choice without scrolling its own body;
// and a long client or session name leaves the window's width alone.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QTimer>
#include <QToolTip>

#include "data/auth/auth_controller.h"
#include "data/genogram/genogram_model.h"
#include "data/prefs/display_settings.h"
#include "data/prefs/service_config.h"
#include "data/update/update_checker.h"
#include "screens/account/account_card.h"
#include "screens/clients/client_chart.h"
#include "screens/clients/clients_view.h"
#include "screens/genogram/genogram_dialogs.h"
#include "screens/records/sessions_view.h"
#include "screens/settings/settings_view.h"
#include "screens/shell/workspace_controller.h"
#include "support/event_wait.h"
#include "support/shell_fixture.h"
#include "texts/app_strings.h"
#include "theme/theme.h"
#include "widgets/elided_label.h"
#include "widgets/scrim_dialog.h"
#include "widgets/themed_label.h"

using namespace talvoren;
using talvoren::test::pumpEvents;
using talvoren::test::waitUntil;

namespace {

struct WindowSize {
  int width;
  int height;
  double scale;
};

const WindowSize kSmallest[] = {{1024, 700, 1.0}, {1280, 800, 1.25}};
const WindowSize kDefault[] = {{1280, 800, 1.0}, {1280, 800, 1.25}};

QString describe(const QWidget* w) {
  QString text = w->objectName();
  if (auto* b = qobject_cast<const QAbstractButton*>(w); b && !b->text().isEmpty()) text += u'"' + b->text() + u'"';
  if (auto* b = qobject_cast<const QAbstractButton*>(w); b && !b->toolTip().isEmpty())
    text += u'(' + b->toolTip() + u')';
  return text.isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : text;
}

// The buttons under `root` that the window shows (or would show once a
// scrolling part of the view is scrolled to them) that lie outside the
// window, are cut by their parents, or are covered by something else.
QStringList unreachableButtons(QWidget* root, QScrollArea* shellScroll) {
  QWidget* window = root->window();
  QStringList found;
  for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
    if (!button->isVisibleTo(window) || button->size().isEmpty()) continue;
    // A scrolling part of a view (a page, a list) brings the button in; the
    // view as a whole must not need to.
    for (QWidget* p = button->parentWidget(); p; p = p->parentWidget())
      if (auto* scroll = qobject_cast<QScrollArea*>(p); scroll && scroll != shellScroll)
        scroll->ensureWidgetVisible(button, 0, 0);
    pumpEvents(5);
    const QRect inWindow(button->mapTo(window, QPoint(0, 0)), button->size());
    const bool inside = window->rect().contains(inWindow);
    const bool uncut = QRegion(button->rect()).subtracted(button->visibleRegion()).isEmpty();
    QWidget* atCentre = window->childAt(inWindow.center());
    const bool uncovered = atCentre && (atCentre == button || button->isAncestorOf(atCentre));
    if (!inside || !uncut || !uncovered)
      found << QStringLiteral("%1 at %2,%3 %4x%5%6%7%8")
                   .arg(describe(button))
                   .arg(inWindow.x())
                   .arg(inWindow.y())
                   .arg(inWindow.width())
                   .arg(inWindow.height())
                   .arg(inside ? QString() : QStringLiteral(" outside"))
                   .arg(uncut ? QString() : QStringLiteral(" cut"))
                   .arg(uncovered ? QString() : QStringLiteral(" covered by ") + (atCentre ? describe(atCentre) : QString()));
  }
  return found;
}

class WindowFit : public talvoren::test::ShellFixture, public ::testing::WithParamInterface<WindowSize> {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    services.workspace.autoBackup = [](std::shared_ptr<AppDatabase>, QString) {};
    // Signing in is set up (nothing is sent: no dialog is answered), and the
    // update check finds a newer version.
    ServiceConfig config;
    config.accountServiceUrl = QStringLiteral("http://127.0.0.1:9");
    config.accountApiKey = QStringLiteral("test-key");
    account = std::make_unique<AuthController>(AuthController::Options{config, nullptr});
    services.settings.account = account.get();
    services.settings.checkForUpdate = [](QObject* context, std::function<void(UpdateInfo)> done,
                                          std::function<void(std::exception_ptr)>) {
      UpdateInfo info;
      info.current = QStringLiteral("1.0.6");
      info.latest = QStringLiteral("1.1.0");
      info.url = QStringLiteral("https://talvoren.example/download/pc");
      info.notes = QStringLiteral("Faster search.\nThe genogram prints on one page.");
      QTimer::singleShot(0, context, [done, info] { done(info); });
    };
    DisplaySettings::instance().setScale(GetParam().scale);
    pumpEvents(10);
  }
  void TearDown() override {
    ShellFixture::TearDown();
    account.reset();
    DisplaySettings::instance().setScale(1.0);
    pumpEvents(10);
  }

  // The window at the size under test, on the local workspace with a client
  // and one completed session of hers.
  void startSmall() {
    ASSERT_TRUE(startWithLocalWorkspace());
    shell->resize(GetParam().width, GetParam().height);
    pumpEvents(20);
    ASSERT_EQ(shell->size(), QSize(GetParam().width, GetParam().height)) << "the window's minimum is larger";
    clientId = workspace().dao()->createClient(QStringLiteral("Play therapy"), QStringLiteral("Kim Minji"));
    addCompletedSession(QStringLiteral("s1"), clientId, QStringLiteral("First visit"));
  }

  QScrollArea* shellScroll() const { return shell->findChild<QScrollArea*>(QStringLiteral("contentScroll")); }

  // What of the shown view and the top bar cannot be reached; the view must
  // also fit without the window's scrolling.
  QStringList unreachable(const QString& view) {
    pumpEvents(30);
    screenshot(QStringLiteral("fit_%1x%2_%3").arg(GetParam().width).arg(GetParam().height).arg(view));
    QStringList found = unreachableButtons(shell.get(), shellScroll());
    QScrollArea* scroll = shellScroll();
    if (scroll->horizontalScrollBar()->maximum() > 0 || scroll->verticalScrollBar()->maximum() > 0)
      found << QStringLiteral("the view needs %1 x %2 px more")
                   .arg(scroll->horizontalScrollBar()->maximum())
                   .arg(scroll->verticalScrollBar()->maximum());
    return found;
  }

  // What of the topmost dialog cannot be reached.
  QStringList unreachableInDialog(const QString& view) {
    pumpEvents(30);
    screenshot(QStringLiteral("fit_%1x%2_%3").arg(GetParam().width).arg(GetParam().height).arg(view));
    ScrimDialog* dialog = ScrimDialog::topmost(shell.get());
    if (!dialog) return {QStringLiteral("no dialog")};
    return unreachableButtons(dialog, nullptr);
  }

  ClientsView* clients() const { return qobject_cast<ClientsView*>(shell->contentWidget()); }

  ClientChart* openChart() {
    shell->selectDestination(DesktopShell::CaseNotes);
    if (!waitUntil([&] { return clients() && clients()->listLoaded(); })) return nullptr;
    clients()->select(clientId);
    return clients()->chart();
  }

  void openRecords() {
    shell->openSession(QStringLiteral("s1"), std::nullopt);
    ASSERT_TRUE(waitUntil([&] {
      auto* records = qobject_cast<SessionsView*>(shell->contentWidget());
      return records && records->findChild<QPushButton*>(QStringLiteral("deleteButton"));
    }));
  }

  void openExport() {
    ClientChart* chart = openChart();
    ASSERT_TRUE(chart);
    chart->exportButton()->click();
    ASSERT_TRUE(waitForDialog(QStringLiteral("exportDialog")));
  }

  void closeDialogs() {
    for (ScrimDialog* d : openDialogs()) d->done(ScrimDialog::kNoAnswer);
    pumpEvents(20);
  }

  QString clientId;
  std::unique_ptr<AuthController> account;
};

std::string sizeName(const ::testing::TestParamInfo<WindowSize>& info) {
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "at" +
         std::to_string(static_cast<int>(info.param.scale * 100));
}

}  // namespace

TEST_P(WindowFit, EveryDestinationOffersEachButtonInsideTheWindow) {
  ASSERT_NO_FATAL_FAILURE(startSmall());
  for (bool ko : {false, true}) {
    S::setKo(ko);
    SCOPED_TRACE(ko ? "Korean" : "English");
    shell->selectDestination(DesktopShell::Dashboard);
    EXPECT_EQ(unreachable(QStringLiteral("dashboard")), QStringList()) << "Dashboard";

    ClientChart* chart = openChart();
    ASSERT_TRUE(chart);
    pumpEvents(30);
    // A short name keeps its room in the header: the actions beside it give
    // up their labels first, and then say what they do in their tool tips.
    auto* name = dynamic_cast<ElidedLabel*>(chart->nameLabel());
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->isElided()) << name->text().toStdString();
    for (QPushButton* action : {chart->exportButton(), chart->deleteButton(), chart->saveButton()})
      EXPECT_FALSE(action->text().isEmpty() && action->toolTip().isEmpty()) << action->objectName().toStdString();
    for (int section : {ClientChart::Overview, ClientChart::Family, ClientChart::Genogram, ClientChart::Sessions}) {
      chart->showSection(section);
      EXPECT_EQ(unreachable(QStringLiteral("chart%1").arg(section)), QStringList()) << "Case notes, section " << section;
    }

    ASSERT_NO_FATAL_FAILURE(openRecords());
    EXPECT_EQ(unreachable(QStringLiteral("records")), QStringList()) << "Records";

    shell->selectDestination(DesktopShell::Settings);
    auto* settings = qobject_cast<SettingsView*>(shell->contentWidget());
    ASSERT_TRUE(settings);
    for (int category = SettingsView::Data; category <= SettingsView::About; ++category) {
      settings->showCategory(category);
      EXPECT_EQ(unreachable(QStringLiteral("settings%1").arg(category)), QStringList()) << "Settings, category " << category;
    }
  }
  S::setKo(false);
}

TEST_P(WindowFit, EveryDialogOffersEachButtonInsideTheWindow) {
  ASSERT_NO_FATAL_FAILURE(startSmall());
  for (bool ko : {false, true}) {
    S::setKo(ko);
    SCOPED_TRACE(ko ? "Korean" : "English");
    ClientChart* chart = openChart();
    ASSERT_TRUE(chart);
    auto open = [&](const char* what, const std::function<void()>& opener) {
      opener();
      EXPECT_EQ(unreachableInDialog(QString::fromLatin1(what).replace(u' ', u'_')), QStringList()) << what;
      closeDialogs();
    };
    open("add client", [&] { clients()->addButton()->click(); });
    open("rename", [&] { chart->findChild<QToolButton*>(QStringLiteral("renameClient"))->click(); });
    open("appointment", [&] { chart->findChild<QPushButton*>(QStringLiteral("pickDate"))->click(); });
    open("export", [&] { chart->exportButton()->click(); });
    open("delete client", [&] { chart->findChild<QPushButton*>(QStringLiteral("deleteClient"))->click(); });
    GenoPerson person;
    person.label = QStringLiteral("Mother");
    open("genogram person", [&] { openGenoPersonDialog(shell.get(), person, {}); });
    open("genogram relation", [&] { openGenoRelationPicker(shell.get(), {}); });
    GenogramData family;
    open("genogram relations", [&] { openGenoRelationList(shell.get(), [&]() -> const GenogramData& { return family; }, {}); });

    ASSERT_NO_FATAL_FAILURE(openRecords());
    open("delete session", [&] { shell->contentWidget()->findChild<QPushButton*>(QStringLiteral("deleteButton"))->click(); });

    shell->selectDestination(DesktopShell::Settings);
    auto* settings = qobject_cast<SettingsView*>(shell->contentWidget());
    ASSERT_TRUE(settings);
    settings->showCategory(SettingsView::Account);
    auto* card = settings->findChild<AccountCard*>();
    ASSERT_TRUE(card);
    ASSERT_TRUE(card->signInButton()->isEnabled());
    open("log in", [&] { card->signInButton()->click(); });
    settings->showCategory(SettingsView::About);
    open("update", [&] { settings->findChild<QPushButton*>(QStringLiteral("checkUpdates"))->click(); });
  }
  S::setKo(false);
}

// The window the program opens in (1280 × 800) has room for every choice of
// the export dialog at once, also with the text at 125 %: its own scroll is
// for smaller windows.
class DefaultWindow : public WindowFit {};

// With the text at its own size the first window has room for the header's
// labels beside the name.
class DefaultWindowAt100 : public WindowFit {};

TEST_P(DefaultWindowAt100, TheChartHeadersActionsKeepTheirLabels) {
  ASSERT_NO_FATAL_FAILURE(startSmall());
  ClientChart* chart = openChart();
  ASSERT_TRUE(chart);
  pumpEvents(30);
  EXPECT_EQ(chart->exportButton()->text(), S::exportReport());
  EXPECT_EQ(chart->deleteButton()->text(), S::deleteClientAction());
  EXPECT_EQ(chart->saveButton()->text(), S::saveAction());
  EXPECT_TRUE(chart->exportButton()->toolTip().isEmpty());
}

TEST_P(DefaultWindow, TheExportDialogNeedsNoScrollOfItsOwn) {
  ASSERT_NO_FATAL_FAILURE(startSmall());
  for (bool ko : {false, true}) {
    S::setKo(ko);
    SCOPED_TRACE(ko ? "Korean" : "English");
    ASSERT_NO_FATAL_FAILURE(openExport());
    pumpEvents(30);
    auto* scroll = dialogNamed(QStringLiteral("exportDialog"))->findChild<QScrollArea*>(QStringLiteral("exportScroll"));
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    closeDialogs();
  }
  S::setKo(false);
}

INSTANTIATE_TEST_SUITE_P(Smallest, WindowFit, ::testing::ValuesIn(kSmallest), sizeName);
INSTANTIATE_TEST_SUITE_P(Default, DefaultWindow, ::testing::ValuesIn(kDefault), sizeName);
INSTANTIATE_TEST_SUITE_P(Default, DefaultWindowAt100, ::testing::Values(kDefault[0]), sizeName);

// --- long names -----------------------------------------------------------------

namespace {

class LongNames : public talvoren::test::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    services.workspace.autoBackup = [](std::shared_ptr<AppDatabase>, QString) {};
  }

  ClientsView* clients() const { return qobject_cast<ClientsView*>(shell->contentWidget()); }

  // The window's smallest width and the view's own with a client of this name
  // (and a session of the same name) shown in Case notes and in Records.
  struct Widths {
    int window = 0;
    int chart = 0;
    int records = 0;
  };
  Widths widthsWith(const QString& name) {
    Widths w;
    const QString id = workspace().dao()->createClient(std::nullopt, name);
    const QString sessionId = QStringLiteral("s_") + QString::number(++sessions);
    addCompletedSession(sessionId, id, name);
    shell->noteMerged();
    shell->selectDestination(DesktopShell::CaseNotes);
    EXPECT_TRUE(waitUntil([&] { return clients() && clients()->listLoaded(); }));
    clients()->select(id);
    EXPECT_TRUE(clients()->chart());
    pumpEvents(30);
    w.chart = shell->contentWidget()->minimumSizeHint().width();
    w.window = std::max(shell->minimumWidth(), shell->minimumSizeHint().width());
    chartName = clients()->chart()->findChild<QLabel*>(QStringLiteral("clientName"));
    EXPECT_TRUE(chartName);
    // The whole name as shown (hidden names stay hidden in the tip too).
    if (auto* label = dynamic_cast<ElidedLabel*>(chartName)) EXPECT_EQ(label->toolTip(), label->fullText());
    shell->openSession(sessionId, std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return shell->contentWidget()->findChild<ThemedLabel*>(QStringLiteral("detailTitle")); }));
    pumpEvents(30);
    w.records = shell->contentWidget()->minimumSizeHint().width();
    w.window = std::max({w.window, shell->minimumWidth(), shell->minimumSizeHint().width()});
    recordsTitle = shell->contentWidget()->findChild<ThemedLabel*>(QStringLiteral("detailTitle"));
    return w;
  }

  int sessions = 0;
  QLabel* chartName = nullptr;
  ThemedLabel* recordsTitle = nullptr;
};

}  // namespace

TEST_F(LongNames, LeaveTheWindowsMinimumWidthUnchanged) {
  ASSERT_TRUE(startWithLocalWorkspace());
  const Widths shortName = widthsWith(QStringLiteral("Kim"));
  const QString family = QStringLiteral(
      "Alexandra Johnson-Smith, Benjamin Whitaker, Charlotte Montgomery-Hughes, Daniel Fitzgerald, "
      "Eleanor Vanderbilt-Castellanos");
  const QString huge = QString(2000, u'가');
  for (const QString& name : {family, huge}) {
    SCOPED_TRACE(name.left(20).toStdString());
    const Widths longName = widthsWith(name);
    EXPECT_EQ(longName.window, shortName.window);
    EXPECT_LE(longName.chart, shortName.chart);
    EXPECT_LE(longName.records, shortName.records);
    // The shown session's header cuts the name and offers it whole.
    ASSERT_TRUE(recordsTitle);
    EXPECT_TRUE(recordsTitle->isElided());
    QHelpEvent tip(QEvent::ToolTip, QPoint(4, 4), recordsTitle->mapToGlobal(QPoint(4, 4)));
    QCoreApplication::sendEvent(recordsTitle, &tip);
    EXPECT_EQ(QToolTip::text(), name);
    QToolTip::hideText();
  }
  EXPECT_LE(shell->minimumSizeHint().width(), 1024);
  EXPECT_LE(shell->minimumWidth(), 1024);
}
