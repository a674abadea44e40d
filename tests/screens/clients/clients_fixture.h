/*
 * Builds the clients screen over a local workspace opened for each test, and provides a helper
 * that stalls that workspace's database from another thread. SetUp opens the workspace and wraps
 * it in a LibraryDao and the standard services. It then shows a window whose snack bar host
 * records each message and dismisses it on the next turn of the event loop. makeView, openChart
 * and saveAndWait drive the view on top of that state. The services report each call they run, and
 * only calls that arrive on the thread that ran SetUp are kept, so TearDown fails the test if any
 * were kept. TearDown closes dialogs and the view before the window and the database, and then
 * restores the language flag it saved.
 */
#pragma once

// A real local workspace (SQLCipher, key store) behind the standard clients
// services, a window with a snack bar host, and helpers to seed clients and
// sessions and to open the clients view on them. Every piece of work the
// services run is checked to run off the user-interface thread.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "data/prefs/display_settings.h"
#include "data/prefs/name_reveal.h"
#include "data/workspace/library_dao.h"
#include "data/workspace/local_workspace.h"
#include "screens/clients/client_chart.h"
#include "screens/clients/clients_services.h"
#include "screens/clients/clients_view.h"
#include "support/event_wait.h"
#include "support/store_fixture.h"
#include "support/test_support.h"
#include "texts/app_strings.h"
#include "theme/theme.h"
#include "widgets/scrim_dialog.h"
#include "widgets/snack_bar.h"

namespace talvoren::test {

// Holds the workspace's database from another thread, as a second writer
// would: every statement the window queues waits until release().
class HeldDatabase {
 public:
  // The constructor polls every millisecond until the holder thread is inside the transaction, so
  // the database is already held when the constructor returns. The gate is a shared future copied
  // into the thread, and set_value in release() ends its wait.
  explicit HeldDatabase(std::shared_ptr<AppDatabase> db) {
    std::shared_future<void> gate = release_.get_future().share();
    // The lambda captures this, so the object must outlive the thread; release() joins the thread
    // before the members go away.
    holder_ = std::thread([this, db, gate] {
      db->transaction([&] {
        holding_ = true;
        gate.wait();
      });
    });
    while (!holding_) QThread::msleep(1);
  }
  // Destruction also releases, so a held database never outlives the scope that holds it.
  ~HeldDatabase() { release(); }
  void release() {
    if (released_) return;
    released_ = true;
    // A second set_value on the same promise would throw; released_ keeps the destructor's call
    // from making one after an explicit release().
    release_.set_value();
    holder_.join();
  }

 private:
  std::promise<void> release_;
  std::thread holder_;
  // Written by the holder thread and read by the constructor's polling loop, hence atomic.
  std::atomic<bool> holding_{false};
  bool released_ = false;
};

class ClientsFixture : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    QDir().mkpath(root.file(QStringLiteral("tmp")));
    // The language flag is global state, so it is saved here and restored in TearDown because
    // tests switch it.
    savedKo_ = S::ko();
    S::setKo(false);
    AppTheme::instance().install(*qApp);
    AppTheme::instance().apply(*qApp, Brightness::light, 1.0);
    backup = openLocalWorkspace();
    backup.db->select(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
    dao = std::make_shared<LibraryDao>(backup.db);
    uiThread = QThread::currentThread();
    // The probe receives each call name from the services. Only names seen on the thread that ran
    // SetUp are collected, under the mutex, because the probe can also be invoked from other
    // threads.
    services = std::make_shared<ClientsServices>(ClientsServices::standard(dao, [this](const char* call) {
      if (QThread::currentThread() == uiThread) {
        std::lock_guard lock(callsMutex);
        uiThreadCalls << QString::fromLatin1(call);
      }
    }));
    // Each clock reading is one microsecond after the last, so timestamps are distinct and
    // predictable: the first reading is 1700000000000001, the next is 1700000000000002.
    services->nowMicros = [this] { return ++micros; };
    // The save-location picker always answers as cancelled, so an export never writes a file.
    services->pickSaveLocation = [](QWidget*, const QString&, const QString&, const QString&) {
      return std::optional<QString>();
    };

    window = std::make_unique<QWidget>();
    window->resize(1280, 820);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    host = SnackBarHost::of(window.get());
    // Every shown message is recorded, then dismissed on the next turn of the event loop rather
    // than inside the signal; the host pointer is captured by value for that later call.
    QObject::connect(host, &SnackBarHost::messageShown, host, [this](const QString& text) {
      snacks << text;
      QTimer::singleShot(0, host, [h = host] { h->dismissCurrent(); });
    });
    window->show();
  }

  void TearDown() override {
    // Open dialogs are answered first, then the view is deleted while the window still exists,
    // then the window itself.
    for (ScrimDialog* d : ScrimDialog::openDialogs(window.get())) d->done(ScrimDialog::kNoAnswer);
    // view is a QPointer, so data() is null if no view was made or a test already deleted it, and
    // deleting null does nothing.
    delete view.data();
    window.reset();
    pumpEvents(20);
    // Whatever the database thread still runs is done once this answers.
    backup.db->thread().run([db = backup.db] { db->close(); }).waitForFinished();
    // The reveal switch is a singleton shared across tests, so it is turned back off. Its pending
    // writes, and those of the display settings, are awaited so that the next test starts hidden.
    if (NameReveal::instance().revealed()) NameReveal::instance().toggle();
    NameReveal::instance().waitForWrites();
    DisplaySettings::instance().waitForWrites();
    AppTheme::instance().apply(*qApp, Brightness::light, 1.0);
    pumpEvents(20);
    // On failure, the message lists every service call that ran on the UI thread.
    EXPECT_TRUE(uiThreadCalls.isEmpty()) << uiThreadCalls.join(u',').toStdString();
    S::setKo(savedKo_);
    StoreFixture::TearDown();
  }

  // A client row as stored, with the given columns.
  void addClient(const QString& id, const QString& name, const std::function<void(ClientsCompanion&)>& fill = {}) {
    // Every seeded client gets the same fixed creation time; fill may then override any column.
    ClientsCompanion c = ClientsCompanion::insert(id, name, QDateTime(QDate(2025, 1, 5), QTime(9, 0)));
    if (fill) fill(c);
    // Written directly from the test thread rather than through the services, so seeding is never
    // reported to the probe.
    backup.db->clients().insert(c);
  }
  void addSession(const QString& id, const QString& clientId, const QDateTime& startedAt, std::optional<QString> name,
                  qint64 durationMs, const QString& status = QStringLiteral("completed")) {
    Session s;
    s.id = id;
    s.clientId = clientId;
    s.name = std::move(name);
    s.status = status;
    s.startedAt = startedAt;
    s.durationMs = durationMs;
    // Audio fields are fixed at 16000 Hz mono, and the chunk folder is the workspace's recordings
    // folder plus the session id.
    s.sampleRate = 16000;
    s.numChannels = 1;
    s.chunkDirPath = backup.dir + QStringLiteral("/recordings/") + id;
    backup.db->sessions().insertRow(s);
  }
  // The client as the database holds it now (read on the database thread,
  // behind what the window queued).
  std::optional<ClientRow> stored(const QString& id) {
    // Scans every client row and returns nullopt when no row has the id.
    auto rows = backup.db->thread().run([d = dao] { return d->clients(); }).result();
    for (const ClientRow& r : rows)
      if (r.id == id) return r;
    return std::nullopt;
  }

  ClientsView& makeView(std::optional<QString> initialClient = std::nullopt,
                        std::optional<int> initialSection = std::nullopt) {
    ClientsView::Args args;
    args.services = services;
    args.onOpenSession = [this](const QString& sessionId, const std::optional<QString>& from) {
      opened.emplace_back(sessionId, from);
    };
    args.initialClientId = std::move(initialClient);
    args.initialSection = initialSection;
    // Parented to the window and placed in its layout; the QPointer lets TearDown notice a view
    // that a test already deleted.
    view = new ClientsView(std::move(args), window.get());
    window->layout()->addWidget(view);
    // Records a failure but still returns the view if the list never finishes loading.
    EXPECT_TRUE(waitUntil([this] { return view->listLoaded(); }));
    return *view;
  }
  ClientChart* openChart(const QString& id) {
    // A test that has not built a view gets one with no initial client or section.
    if (!view) makeView();
    view->select(id);
    return view->chart();
  }
  // Waits for the next Save's answer.
  bool saveAndWait(ClientChart* chart) {
    bool answered = false;
    // The connection is made before save() so that an answer emitted during the call is not lost.
    // Capturing the local flag by reference is valid because the connection is removed before
    // returning, whether or not the wait timed out.
    auto c = QObject::connect(chart, &ClientChart::saveFinished, chart, [&] { answered = true; });
    chart->save();
    const bool ok = waitUntil([&] { return answered; });
    QObject::disconnect(c);
    return ok;
  }
  ScrimDialog* dialogNamed(const QString& name) const {
    for (ScrimDialog* d : ScrimDialog::openDialogs(window.get()))
      if (d->objectName() == name && !d->isFinished()) return d;
    return nullptr;
  }

  ImportedBackup backup;
  std::shared_ptr<LibraryDao> dao;
  std::shared_ptr<ClientsServices> services;
  std::unique_ptr<QWidget> window;
  SnackBarHost* host = nullptr;
  QPointer<ClientsView> view;
  QStringList snacks;
  std::vector<std::pair<QString, std::optional<QString>>> opened;
  qint64 micros = 1700000000000000;
  QThread* uiThread = nullptr;
  std::mutex callsMutex;
  // Names of service calls seen on the UI thread, guarded by callsMutex.
  QStringList uiThreadCalls;

 private:
  bool savedKo_ = false;
};

}  // namespace talvoren::test
