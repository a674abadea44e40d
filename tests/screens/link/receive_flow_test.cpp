// The receiving flows in the real window: the fake phone over USB on
// 127.0.0.1 ports, the real receive server on 127.0.0.1 with the phone's
// uploader, the real merger into the real local workspace.

#include "screens/link/receive_flow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>

#include "core/clock.h"
#include "data/link/receive_server.h"
#include "data/link/session_merger.h"
#include "data/workspace/error_log.h"
#include "screens/link/phone_session_picker.h"
#include "screens/link/receive_dialogs.h"
#include "screens/records/sessions_view.h"
#include "screens/shell/desktop_shell.h"
#include "screens/shell/workspace_controller.h"
#include "support/event_wait.h"
#include "support/fake_phone.h"
#include "support/phone_backup_builder.h"
#include "support/phone_uploader.h"
#include "support/shell_fixture.h"
#include "support/key_press.h"
#include "support/test_support.h"
#include "texts/app_strings.h"
#include "theme/theme.h"
#include "widgets/qr_code.h"
#include "widgets/scrim_dialog.h"
#include "widgets/snack_bar.h"

using namespace talvoren;
using talvoren::test::FakePhone;
using talvoren::test::PhoneBackupBuilder;
using talvoren::test::TempDir;
using talvoren::test::waitUntil;
using talvoren::test::PhoneUploader;
using talvoren::test::actionNamed;

namespace {

class ReceiveFlows : public talvoren::test::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    // Clears the accepted nonces that earlier tests left behind. That process-wide state would
    // otherwise carry from one test's uploads into the next.
    AcceptedNonces::forgetForTesting();
    receivedFolder = root.file(QStringLiteral("received"));
    options.usb = talvoren::test::fakePhoneOptions(FakePhone::endpoints({&phone}), receivedFolder);
    // No interval between progress reports. This lets the captured progress lines in the USB test
    // follow the download piece by piece.
    options.usb.limits.progressIntervalMs = 0;
    options.wireless.bindAddress = QStringLiteral("127.0.0.1");
    // Port 0 lets the system pick a free port. The pairing link then carries whichever port was
    // taken.
    options.wireless.port = 0;
    options.wireless.readTimeoutMs = 2000;
    // The address put in the pairing link is fixed. So the link's host is known in advance, and
    // the network test checks the link's prefix against it.
    options.wireless.localAddresses = [] { return QStringList{QStringLiteral("192.168.0.20")}; };
    options.wireless.receivedFolder = receivedFolder;
    // backupZip writes into downloads/ when it builds the backup file that openBackupFile opens.
    QDir().mkpath(root.file(QStringLiteral("downloads")));
  }
  void TearDown() override {
    ShellFixture::TearDown();
    phone.release();
  }

  // Fills the services in order, then starts the shell. Automatic backup is turned off. The
  // open-file picker answers pickedPath, and a null path acts as cancel. The phone flows are built
  // from options. The tweaks run last, so they see the standard steps and can wrap them.
  DesktopShell& start() {
    services.workspace.autoBackup = {};
    services.desktop.pickOpenFile = [this](QWidget*, const QString&, const QString&) -> std::optional<QString> {
      if (pickedPath.isNull()) return std::nullopt;
      return pickedPath;
    };
    services.phone = ReceiveFlowServices::standard(options);
    if (tweak) tweak(services.phone);
    if (tweakShell) tweakShell(services);
    return ShellFixture::start();
  }
  // True once the local workspace is open and idle after start.
  bool startWithWorkspace() {
    start();
    return waitForLocalWorkspace();
  }
  // Presses "Receive from phone" in the top bar and picks a row of the choice.
  void receiveVia(const char* row) {
    button(QStringLiteral("receive"))->click();
    ASSERT_TRUE(waitForDialog(QStringLiteral("receiveChoiceDialog")));
    screenshot(QStringLiteral("receive_choice"));
    // The row is found by object name, such as "chooseUsb" or "chooseWireless". A missing row
    // fails the test through the ASSERT.
    auto* choice = dialogNamed(QStringLiteral("receiveChoiceDialog"))->findChild<QPushButton*>(QString::fromLatin1(row));
    ASSERT_TRUE(choice);
    choice->click();
  }
  // A flow counts as done only when no phone flow is running and the workspace has left its busy
  // state.
  bool flowsDone() {
    return waitUntil([this] { return shell->phoneFlows()->runningFlows() == 0 && !workspace().busy(); });
  }
  // Returns an empty string when no error dialog is open, or when it has no errorText label.
  QString errorText() const {
    ScrimDialog* d = dialogNamed(QStringLiteral("errorDialog"));
    auto* text = d ? d->findChild<QLabel*>(QStringLiteral("errorText")) : nullptr;
    return text ? text->text() : QString();
  }
  // Lists only the .zip files, sorted by name. Other and hidden files are not listed here, and one
  // test checks hidden files separately.
  QStringList received() const {
    return QDir(receivedFolder).entryList({QStringLiteral("*.zip")}, QDir::Files, QDir::Name);
  }
  QStringList localSessionIds() const {
    QStringList ids;
    // Sorted so the comparisons do not depend on the order in which the database returns sessions.
    for (const Session& s : workspace().backup()->db->sessions().select()) ids << s.id;
    ids.sort();
    return ids;
  }
  // Counts the folders named "<reason>_…" under the workspace's backups folder. For example,
  // snapshotsOf("premerge") is 1 after one merge.
  int snapshotsOf(const QString& reason) const {
    return QDir(QDir(localWorkspaceDir()).filePath(QStringLiteral("backups")))
        .entryList({reason + QStringLiteral("_*")}, QDir::Dirs)
        .size();
  }
  // A backup of `ids`, each with one chunk, and one client.
  QString backupZip(const QString& name, const QStringList& ids, bool withKeys = true) {
    PhoneBackupBuilder b(root.file(QStringLiteral("phone_") + name));
    b.clients.push_back(talvoren::test::phoneClient(QStringLiteral("pc1"), QStringLiteral("Phone Client")));
    for (const QString& id : ids) {
      b.sessions.push_back(talvoren::test::phoneSession(id, QStringLiteral("pc1"), 1));
      b.sessions.back().row.status = QStringLiteral("completed");
    }
    b.withKeys = withKeys;
    // lastKeys holds the keys of the latest build only. A caller that builds twice copies it in
    // between, as the network test does for its first and second zips.
    const QString zip = b.write(root.file(name));
    lastKeys = b.keysBytes();
    return zip;
  }
  // Chooses "Receive wirelessly" and, once the pairing dialog shows its
  // link, uploads `zip` with `keys` in the header as the phone does; answers
  // the upload's status.
  std::future<int> sendWirelessly(const QString& zip, const QByteArray& keys) {
    receiveVia("chooseWireless");
    // On failure it returns a future already set to 0, so a caller's upload.get() returns at once
    // instead of blocking.
    if (!waitForDialog(QStringLiteral("pairingDialog"))) {
      ADD_FAILURE() << "no pairing dialog: " << dialogNames().join(u',').toStdString();
      std::promise<int> none;
      none.set_value(0);
      return none.get_future();
    }
    const QString link = qobject_cast<PairingDialog*>(dialogNamed(QStringLiteral("pairingDialog")))->shownLink();
    // The upload runs on its own thread while the GUI thread keeps handling events in the wait
    // helpers. Everything is captured by value, so the task does not depend on this call's locals.
    return std::async(std::launch::async, [link, body = talvoren::test::readAll(zip), keys] {
      return PhoneUploader(link).upload(body, keys).status;
    });
  }
  // Opens a built backup holding session v1 through the file-import path. It returns true once
  // that file is the shown workspace (not the local one) and idle.
  bool openBackupFile() {
    pickedPath = backupZip(QStringLiteral("downloads/viewed.zip"), {QStringLiteral("v1")});
    shell->importFile();
    return waitUntil([&] { return workspace().backup() && !workspace().backup()->isLocal() && !workspace().busy(); });
  }

  FakePhone phone;
  PhoneLinkOptions options;
  std::function<void(ReceiveFlowServices&)> tweak;
  std::function<void(DesktopShell::Services&)> tweakShell;
  QString receivedFolder;
  QString pickedPath;
  QByteArray lastKeys;
};

}  // namespace

// These cases trace the MB figure. 1572864 bytes = 1.5 × 1048576 shows "1.5". 1632864 bytes ≈
// 1.557 MB shows "1.6", while 52428 bytes, just under 0.05 MB, shows "0.0", so the figure is
// rounded to one decimal. A total of -1 or 0 is left out of the text.
TEST(DownloadProgressText, ShowsTheTotalOnlyWhenThePhoneSentOne) {
  struct Case {
    qint64 received, total;
    const char* en;
    const char* ko;
  };
  const Case cases[] = {
      {0, -1, "Receiving… 0.0 MB", "받는 중… 0.0 MB"},
      {1572864, -1, "Receiving… 1.5 MB", "받는 중… 1.5 MB"},
      {1572864, 0, "Receiving… 1.5 MB", "받는 중… 1.5 MB"},
      {52428, 1048576 * 3, "Receiving… 0.0 / 3.0 MB", "받는 중… 0.0 / 3.0 MB"},
      {1048576 * 3 / 2 + 60000, 1048576 * 10 + 100000, "Receiving… 1.6 / 10.1 MB", "받는 중… 1.6 / 10.1 MB"},
  };
  for (const Case& c : cases) {
    // The language switch is global. It is set per case for both texts and put back to English at
    // the end, so later tests see English.
    S::setKo(false);
    EXPECT_EQ(downloadProgressText(c.received, c.total), QString::fromUtf8(c.en)) << c.received << " " << c.total;
    S::setKo(true);
    EXPECT_EQ(downloadProgressText(c.received, c.total), QString::fromUtf8(c.ko)) << c.received << " " << c.total;
  }
  S::setKo(false);
}

TEST_F(ReceiveFlows, AWholeBackupOverUsbIsMergedBetweenSnapshotsAndShownInRecords) {
  phone.backupZip = backupZip(QStringLiteral("backup.zip"), {QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3")});
  // Small pieces with no length sent give many progress calls, all with an unknown total of -1.
  phone.pieceBytes = 4096;
  phone.setMode(QStringLiteral("/backup"), FakePhone::Mode::noLength);
  // The progress line as the flow shows it, at each progress call.
  QStringList lines;
  // Wraps the standard download step. Each progress call first goes to the flow's own handler,
  // then the progress dialog's text at that moment is recorded. Nothing is recorded while no such
  // dialog exists.
  tweak = [&lines, this](ReceiveFlowServices& s) {
    auto download = s.steps.download;
    s.steps.download = [download, &lines, this](QObject* context, const QString& base, UsbProgress progress,
                                                PhoneLinkSteps::Done<QString> done, PhoneLinkSteps::Failed failed) {
      return download(
          context, base,
          [progress, &lines, this](qint64 r, qint64 t) {
            progress(r, t);
            if (auto* d = qobject_cast<ProgressDialog*>(dialogNamed(QStringLiteral("receiveProgress"))))
              lines << d->text();
          },
          done, failed);
    };
  };
  ASSERT_TRUE(startWithWorkspace());
  const int tickBefore = shell->reloadTick();
  receiveVia("chooseUsb");
  // The merge result line reads three sessions added and none already present. In the second run
  // over the same backup, the figures flip to (0, 3).
  ASSERT_TRUE(waitForSnack(S::mergeResult(3, 0))) << snack().toStdString() << dialogNames().join(u',').toStdString();
  EXPECT_EQ(shell->index(), DesktopShell::Records);
  // reloadTick counts reloads of the views: exactly one per merge.
  EXPECT_EQ(shell->reloadTick(), tickBefore + 1);
  EXPECT_EQ(localSessionIds(), (QStringList{"s1", "s2", "s3"}));
  // Records is built anew and lists what was merged.
  auto* view = qobject_cast<SessionsView*>(shell->contentWidget());
  ASSERT_TRUE(view);
  ASSERT_TRUE(waitUntil([&] { return view->listLoaded(); }));
  EXPECT_EQ(view->sessions().size(), 3u);
  // The merge takes one snapshot before it starts and one after it ends.
  EXPECT_EQ(snapshotsOf(QStringLiteral("premerge")), 1);
  EXPECT_EQ(snapshotsOf(QStringLiteral("postmerge")), 1);
  ASSERT_FALSE(lines.isEmpty());
  // With no length sent, every line shows only the received MB and never a "/ total" part.
  for (const QString& line : lines) EXPECT_TRUE(line.endsWith(QStringLiteral(" MB")) && !line.contains(u'/')) << line.toStdString();
  EXPECT_EQ(lines.last(), downloadProgressText(QFileInfo(phone.backupZip).size(), -1));
  ASSERT_TRUE(flowsDone());
  EXPECT_TRUE(dialogNames().isEmpty()) << dialogNames().join(u',').toStdString();
  // Merged, the received zip with the phone's keys in it is gone.
  EXPECT_TRUE(waitUntil([&] { return received().isEmpty(); })) << received().join(u' ').toStdString();
  EXPECT_TRUE(button(QStringLiteral("receive"))->isEnabled());

  // The same backup again adds nothing and keeps what is there.
  lines.clear();
  // Normal mode sends a length, so the last line reads "received / total", with both equal to the
  // zip's size.
  phone.setMode(QStringLiteral("/backup"), FakePhone::Mode::normal);
  receiveVia("chooseUsb");
  ASSERT_TRUE(waitForSnack(S::mergeResult(0, 3))) << snack().toStdString();
  EXPECT_EQ(shell->reloadTick(), tickBefore + 2);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.last(), downloadProgressText(QFileInfo(phone.backupZip).size(), QFileInfo(phone.backupZip).size()));
  EXPECT_TRUE(lines.last().contains(QStringLiteral(" / ")));
  // The second merge takes its own premerge snapshot even though it adds nothing.
  EXPECT_EQ(snapshotsOf(QStringLiteral("premerge")), 2);
}

TEST_F(ReceiveFlows, ABackupSessionWithoutItsClientIsMergedAndCountedInTheResultLine) {
  PhoneBackupBuilder b(root.file(QStringLiteral("phone_orphan")));
  b.clients.push_back(talvoren::test::phoneClient(QStringLiteral("pc1"), QStringLiteral("Phone Client")));
  // The second session points at client "gone", which the backup does not hold. It is still
  // merged, and it is counted in the third figure of the result line.
  for (const char* client : {"pc1", "gone", "pc1"}) {
    // Ids follow the count of sessions before each push, giving s1, s2 and s3.
    b.sessions.push_back(talvoren::test::phoneSession(QStringLiteral("s%1").arg(b.sessions.size() + 1),
                                                      QString::fromUtf8(client), 1));
    b.sessions.back().row.status = QStringLiteral("completed");
  }
  phone.backupZip = b.write(root.file(QStringLiteral("orphan.zip")));
  ASSERT_TRUE(startWithWorkspace());
  receiveVia("chooseUsb");
  ASSERT_TRUE(waitForSnack(S::mergeResultLine(3, 0, 1, 0, QString()))) << snack().toStdString() << errorText().toStdString();
  EXPECT_EQ(localSessionIds(), (QStringList{"s1", "s2", "s3"}));
  ASSERT_TRUE(flowsDone());
}

// One session the workspace refuses (a journal entry id it holds already)
// is left out, the others come in, and the received file stays where the
// result line says, as the phone's backup is all that holds that session.
TEST_F(ReceiveFlows, ABackupSessionTheWorkspaceRefusesIsLeftOutAndTheReceivedFileKept) {
  PhoneBackupBuilder b(root.file(QStringLiteral("phone_clash")));
  // These sessions have no client, so only the journal entry can clash.
  for (int i = 1; i <= 3; ++i) b.sessions.push_back(talvoren::test::phoneSession(QStringLiteral("s%1").arg(i), QString(), 1));
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
  b.sessions[1].journalEntries.push_back(JournalEntry{QStringLiteral("taken"), {}, std::nullopt, at, at});
  phone.backupZip = b.write(root.file(QStringLiteral("clash.zip")));
  ASSERT_TRUE(startWithWorkspace());
  AppDatabase& local = *workspace().backup()->db;
  // The local workspace already holds a journal entry with the id "taken", under a session called
  // "other". This makes s2's entry with the same id refused.
  local.sessions().insertRow(talvoren::test::phoneSession(QStringLiteral("other"), QString(), 0).row);
  local.journalEntries().insertRow(JournalEntry{QStringLiteral("taken"), QStringLiteral("other"), std::nullopt, at, at});

  receiveVia("chooseUsb");
  // Only the start of the line is matched here, because the full line ends with the kept file's
  // path. The path is checked once the file is found.
  ASSERT_TRUE(waitUntil([&] { return snack().startsWith(S::mergeResultLine(2, 0, 0, 1, QString())); }))
      << snack().toStdString() << errorText().toStdString();
  EXPECT_EQ(localSessionIds(), (QStringList{"other", "s1", "s3"}));
  ASSERT_TRUE(flowsDone());
  // Pumping events gives any deferred deletion its chance to run. This proves the file stays
  // afterwards.
  talvoren::test::pumpEvents(200);
  ASSERT_EQ(received().size(), 1) << received().join(u' ').toStdString();
  const QString kept = QDir(receivedFolder).filePath(received().first());
  EXPECT_EQ(snack(), S::mergeResultLine(2, 0, 0, 1, kept));
  screenshot(QStringLiteral("merge_left_out"));
  // The kept file is byte for byte the backup the phone sent, and it ends up with mode 0600 (owner
  // only).
  EXPECT_EQ(talvoren::test::readAll(kept), talvoren::test::readAll(phone.backupZip));
  EXPECT_TRUE(waitUntil([&] { return talvoren::test::modeOf(kept) == 0600; }));
}

TEST_F(ReceiveFlows, OneSessionIsPickedFromThePhoneAndImportedIntoTheLocalWorkspaceWithoutAsking) {
  PhoneBackupBuilder bundle(root.file(QStringLiteral("bundle")));
  bundle.sessions.push_back(talvoren::test::phoneSession(QStringLiteral("b2"), QString(), 2));
  bundle.bundleSessionId = QStringLiteral("b2");
  // The phone serves a one-session bundle for id b2 only.
  phone.bundles[QStringLiteral("b2")] = bundle.write(root.file(QStringLiteral("b2.zip")));
  // The phone lists two entries. Picker row 1 is b2, which shows a 3-minute duration.
  phone.sessions = QJsonArray{QJsonObject{{"id", "b1"}, {"name", "First"}},
                              QJsonObject{{"id", "b2"}, {"name", "Second"}, {"durationMs", 180000}}};
  ASSERT_TRUE(startWithWorkspace());
  ASSERT_TRUE(openBackupFile());
  button(QStringLiteral("importFromPhone"))->click();
  ASSERT_TRUE(waitForDialog(QStringLiteral("phoneSessionPicker"))) << dialogNames().join(u',').toStdString();
  // The open backup file was left for the local workspace without a question.
  EXPECT_TRUE(workspace().backup()->isLocal());
  EXPECT_FALSE(dialogNamed(QStringLiteral("switchWorkspaceDialog")));
  EXPECT_FALSE(dialogNamed(QStringLiteral("receiveProgress")));
  EXPECT_FALSE(workspace().busy());  // the picker is the user's
  auto* picker = qobject_cast<PhoneSessionPicker*>(dialogNamed(QStringLiteral("phoneSessionPicker")));
  ASSERT_TRUE(picker);
  ASSERT_EQ(picker->shownEntries().size(), 2);
  // Answers the picker with its second entry, b2, as a tap on that row would.
  picker->pickRow(1);
  ASSERT_TRUE(waitForSnack(S::phoneImported())) << dialogNames().join(u',').toStdString() << errorText().toStdString();
  EXPECT_EQ(shell->index(), DesktopShell::Records);
  EXPECT_EQ(localSessionIds(), QStringList{"b2"});
  EXPECT_EQ(snapshotsOf(QStringLiteral("premerge")), 1);
  EXPECT_EQ(snapshotsOf(QStringLiteral("postmerge")), 1);
  // The requests come in order: a ping, the list, then one download for the picked id. b1 is never
  // fetched.
  EXPECT_EQ(phone.targets(), (QStringList{"/ping", "/sessions", "/session?id=b2"}));
  EXPECT_EQ(phone.requests().last().query.value(QStringLiteral("id")), QStringLiteral("b2"));
  ASSERT_TRUE(flowsDone());
  EXPECT_TRUE(waitUntil([&] { return received().isEmpty(); })) << received().join(u' ').toStdString();
  // The bundle's key file lands in the session's folder under recordings/.
  EXPECT_TRUE(QFile::exists(QDir(localWorkspaceDir()).filePath(QStringLiteral("recordings/b2/source.key"))));
}

TEST_F(ReceiveFlows, OverTheLocalNetworkTheFirstUploadIsMergedAndALaterOneIgnored) {
  // The keys of every upload the window heard of, merged or ignored.
  std::vector<std::shared_ptr<ReceivedKeys>> heard;
  // Wraps startWireless so every keys object the window receives is recorded before being passed
  // on. This lets the end of the test check that each one was cleared.
  tweak = [&heard](ReceiveFlowServices& s) {
    auto start = s.steps.startWireless;
    s.steps.startWireless = [start, &heard](QObject* context, PhoneLinkSteps::Received received,
                                            PhoneLinkSteps::Done<WirelessSession> done, PhoneLinkSteps::Failed failed) {
      start(
          context,
          [received, &heard](QString zip, std::shared_ptr<ReceivedKeys> keys) {
            heard.push_back(keys);
            received(std::move(zip), std::move(keys));
          },
          std::move(done), std::move(failed));
    };
  };
  ASSERT_TRUE(startWithWorkspace());
  receiveVia("chooseWireless");
  ASSERT_TRUE(waitForDialog(QStringLiteral("pairingDialog")));
  auto* pairing = qobject_cast<PairingDialog*>(dialogNamed(QStringLiteral("pairingDialog")));
  ASSERT_TRUE(pairing);
  // While waiting for the phone, the pairing dialog cannot be dismissed, and the workspace counts
  // as busy.
  EXPECT_FALSE(pairing->isDismissible());
  EXPECT_TRUE(workspace().busy());
  const QString link = pairing->shownLink();
  screenshot(QStringLiteral("receive_pairing"));
  ASSERT_TRUE(link.startsWith(QStringLiteral("talvoren://pair?host=192.168.0.20&port="))) << link.toStdString();

  // The QR code on screen reads back as the link.
  auto* qr = pairing->findChild<QrCodeView*>(QStringLiteral("pairingQr"));
  ASSERT_TRUE(qr);
  // Pumping events lets the QR code paint before it is grabbed.
  talvoren::test::pumpEvents(30);
  const QString png = root.file(QStringLiteral("qr.png"));
  ASSERT_TRUE(qr->grab().save(png));
  QProcess zbar;
  // zbarimg decodes the saved PNG. --raw prints only the payload, and -q drops its summary, so the
  // output is the link alone.
  zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png});
  ASSERT_TRUE(zbar.waitForFinished(20000)) << "zbarimg missing (scripts/setup.sh installs zbar-tools)";
  EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), link);

  const QString first = backupZip(QStringLiteral("first.zip"), {QStringLiteral("w1"), QStringLiteral("w2")}, false);
  const QByteArray firstKeys = lastKeys;
  const QString second = backupZip(QStringLiteral("second.zip"), {QStringLiteral("x1")}, false);
  const QByteArray secondKeys = lastKeys;
  PhoneUploader uploader(link);
  ASSERT_TRUE(uploader.valid());
  // Both uploads are answered before the window hears of either.
  auto uploads = std::async(std::launch::async, [&] {
    const int firstUpload = uploader.upload(talvoren::test::readAll(first), firstKeys).status;
    const int secondUpload = uploader.upload(talvoren::test::readAll(second), secondKeys).status;
    return std::make_pair(firstUpload, secondUpload);
  });
  // get() blocks the GUI thread until both uploads return. So both 200 answers come from the
  // server without the window's event loop running.
  const auto [firstStatus, secondStatus] = uploads.get();
  EXPECT_EQ(firstStatus, 200);
  EXPECT_EQ(secondStatus, 200);

  // Only the first upload is merged, with its two sessions. The later one is ignored.
  ASSERT_TRUE(waitForSnack(S::mergeResult(2, 0))) << errorText().toStdString() << localSessionIds().join(u',').toStdString();
  EXPECT_EQ(localSessionIds(), (QStringList{"w1", "w2"}));
  EXPECT_EQ(shell->index(), DesktopShell::Records);
  ASSERT_TRUE(flowsDone());
  EXPECT_TRUE(dialogNames().isEmpty()) << dialogNames().join(u',').toStdString();
  // After more events, the second upload still has not been merged late.
  talvoren::test::pumpEvents(100);
  EXPECT_EQ(localSessionIds(), (QStringList{"w1", "w2"}));
  // The merged zip is gone; the ignored one stays, owner-only.
  ASSERT_TRUE(waitUntil([&] { return received().size() == 1; })) << received().join(u' ').toStdString();
  const QString left = QDir(receivedFolder).filePath(received().first());
  EXPECT_EQ(talvoren::test::readAll(left), talvoren::test::readAll(second));
  EXPECT_TRUE(waitUntil([&] { return talvoren::test::modeOf(left) == 0600; }));
  // The server is gone with the dialog.
  EXPECT_EQ(uploader.request("GET", "/ping").status, 0);
  // The phone's passphrase and file key are wiped once used or ignored (a
  // later upload may never reach the window once the server stopped).
  ASSERT_FALSE(heard.empty());
  for (const auto& keys : heard) EXPECT_TRUE(keys && keys->cleared());
}

TEST_F(ReceiveFlows, AReceivedZipWithItsOwnKeysIsRemovedOnceMerged) {
  ASSERT_TRUE(startWithWorkspace());
  receiveVia("chooseWireless");
  ASSERT_TRUE(waitForDialog(QStringLiteral("pairingDialog")));
  const QString link = qobject_cast<PairingDialog*>(dialogNamed(QStringLiteral("pairingDialog")))->shownLink();
  const QString zip = backupZip(QStringLiteral("keyed.zip"), {QStringLiteral("k1")}, true);
  PhoneUploader uploader(link);
  // Captured by reference: uploader and zip live until upload.get() below returns.
  auto upload = std::async(std::launch::async, [&] { return uploader.upload(talvoren::test::readAll(zip), lastKeys).status; });
  ASSERT_TRUE(waitForSnack(S::mergeResult(1, 0))) << errorText().toStdString();
  EXPECT_EQ(upload.get(), 200);
  ASSERT_TRUE(flowsDone());
  EXPECT_TRUE(waitUntil([&] { return received().isEmpty(); })) << received().join(u' ').toStdString();
}

TEST_F(ReceiveFlows, AWirelessUploadIsDeletedOnceMergedAndKeptWhenItsMergeFails) {
  ASSERT_TRUE(startWithWorkspace());
  // The keys came in the header only, as the phone sends them.
  const QString sound = backupZip(QStringLiteral("sound.zip"), {QStringLiteral("m1")}, false);
  auto upload = sendWirelessly(sound, lastKeys);
  ASSERT_TRUE(waitForSnack(S::mergeResult(1, 0))) << errorText().toStdString();
  EXPECT_EQ(upload.get(), 200);
  ASSERT_TRUE(flowsDone());
  EXPECT_TRUE(waitUntil([&] { return received().isEmpty(); })) << received().join(u' ').toStdString();
  // No hidden leftovers either, such as partial or temporary files.
  EXPECT_TRUE(QDir(receivedFolder).entryList(QDir::Files | QDir::Hidden).isEmpty());
  EXPECT_EQ(localSessionIds(), QStringList{"m1"});

  // A backup without its database cannot be merged: it stays where it came.
  PhoneBackupBuilder b(root.file(QStringLiteral("phone_nodb")));
  b.withDatabase = false;
  b.withKeys = false;
  const QString broken = b.write(root.file(QStringLiteral("nodb.zip")));
  // The first future has already been read, so it is replaced by the second upload's future.
  upload = sendWirelessly(broken, b.keysBytes());
  ASSERT_TRUE(waitForDialog(QStringLiteral("errorDialog"))) << dialogNames().join(u',').toStdString();
  EXPECT_EQ(upload.get(), 200);
  EXPECT_TRUE(errorText().startsWith(S::errBundleBadFormat())) << errorText().toStdString();
  ASSERT_TRUE(flowsDone());
  talvoren::test::pumpEvents(200);
  ASSERT_EQ(received().size(), 1) << received().join(u' ').toStdString();
  const QString kept = QDir(receivedFolder).filePath(received().first());
  // Files received over the network are named with a "wifi_" prefix.
  EXPECT_TRUE(QFileInfo(kept).fileName().startsWith(QStringLiteral("wifi_"))) << kept.toStdString();
  EXPECT_EQ(talvoren::test::readAll(kept), talvoren::test::readAll(broken));
  EXPECT_TRUE(waitUntil([&] { return talvoren::test::modeOf(kept) == 0600; }));
  // The error log names the kept file, so the user can find it from the log.
  EXPECT_TRUE(talvoren::test::readAll(errorLogPath()).contains(QFileInfo(kept).fileName().toUtf8()));
}

TEST_F(ReceiveFlows, CancellingThePairingStopsTheServerAndFreesThePort) {
  ASSERT_TRUE(startWithWorkspace());
  receiveVia("chooseWireless");
  ASSERT_TRUE(waitForDialog(QStringLiteral("pairingDialog")));
  ScrimDialog* pairing = dialogNamed(QStringLiteral("pairingDialog"));
  PhoneUploader uploader(qobject_cast<PairingDialog*>(pairing)->shownLink());
  ASSERT_TRUE(uploader.valid());
  // The server answers a ping before the cancel, so the ping after the cancel is a fair test.
  EXPECT_EQ(uploader.request("GET", "/ping").status, 200);
  actionNamed(pairing, S::cancel())->click();
  ASSERT_TRUE(flowsDone());
  EXPECT_TRUE(dialogNames().isEmpty()) << dialogNames().join(u',').toStdString();
  EXPECT_TRUE(snack().isEmpty());
  // Binding the same port again succeeds only if the cancelled server has closed its socket.
  QTcpServer again;
  EXPECT_TRUE(again.listen(QHostAddress::LocalHost, static_cast<quint16>(uploader.port())))
      << again.errorString().toStdString();
  again.close();
  EXPECT_TRUE(button(QStringLiteral("receive"))->isEnabled());

  // Closing the window while it waits for the phone ends the wait the same way.
  receiveVia("chooseWireless");
  ASSERT_TRUE(waitForDialog(QStringLiteral("pairingDialog")));
  PhoneUploader next(qobject_cast<PairingDialog*>(dialogNamed(QStringLiteral("pairingDialog")))->shownLink());
  EXPECT_EQ(next.request("GET", "/ping").status, 200);
  shell->close();
  ASSERT_TRUE(waitUntil([&] { return !shell->isVisible() && shell->phoneFlows()->runningFlows() == 0; }));
  // After the window closes, the pairing server no longer answers.
  EXPECT_EQ(next.request("GET", "/ping").status, 0);
  EXPECT_FALSE(workspace().busy());
}

TEST_F(ReceiveFlows, EscapeCancelsThePairingAndTheKeyboardGoesBackToReceive) {
  ASSERT_TRUE(startWithWorkspace());
  QApplication::setActiveWindow(shell.get());
  QPushButton* receive = button(QStringLiteral("receive"));
  receive->setFocus(Qt::TabFocusReason);
  // Space on the focused button activates it, as a keyboard user would.
  talvoren::test::pressOnFocus(Qt::Key_Space);
  ASSERT_TRUE(waitForDialog(QStringLiteral("receiveChoiceDialog")));
  dialogNamed(QStringLiteral("receiveChoiceDialog"))
      ->findChild<QPushButton*>(QStringLiteral("chooseWireless"))
      ->setFocus(Qt::TabFocusReason);
  talvoren::test::pressOnFocus(Qt::Key_Space);
  ASSERT_TRUE(waitForDialog(QStringLiteral("pairingDialog")));
  // Escape goes to whatever holds the focus in the pairing dialog.
  talvoren::test::pressOnFocus(Qt::Key_Escape);
  ASSERT_TRUE(flowsDone());
  EXPECT_TRUE(dialogNames().isEmpty()) << dialogNames().join(u',').toStdString();
  // After the pairing ends, focus returns to the button that started it.
  EXPECT_EQ(QApplication::focusWidget(), receive);
}

TEST_F(ReceiveFlows, APortAlreadyTakenIsReportedAndClearsTheBusyState) {
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
  // The server is told to bind to a port another socket already holds, so its listen fails.
  options.wireless.port = holder.serverPort();
  ASSERT_TRUE(startWithWorkspace());
  receiveVia("chooseWireless");
  ASSERT_TRUE(waitForDialog(QStringLiteral("errorDialog")));
  EXPECT_EQ(dialogNames(), QStringList{"errorDialog"});
  EXPECT_EQ(dialogNamed(QStringLiteral("errorDialog"))->title(), S::receiveFailedTitle());
  EXPECT_TRUE(errorText().startsWith(S::receiveServerFailed())) << errorText().toStdString();
  EXPECT_TRUE(talvoren::test::readAll(errorLogPath())
                  .contains("Receive from phone (local network): starting the receive server"));
  EXPECT_TRUE(flowsDone());
}

TEST_F(ReceiveFlows, WhileABackupFileIsShownTheMergeAsksFirstAndDecliningKeepsTheFile) {
  phone.backupZip = backupZip(QStringLiteral("backup.zip"), {QStringLiteral("s1")});
  // Shortens how long the kept-file notice stays up.
  tweak = [](ReceiveFlowServices& s) { s.keptFileNoticeMs = 300; };
  ASSERT_TRUE(startWithWorkspace());
  ASSERT_TRUE(openBackupFile());
  // The id of the shown backup, used to check later that declining never switched away from it.
  const QString viewed = workspace().backup()->id;

  // USB: declining ends silently, the file stays owner-only.
  receiveVia("chooseUsb");
  ASSERT_TRUE(waitForDialog(QStringLiteral("switchWorkspaceDialog"))) << dialogNames().join(u',').toStdString();
  ScrimDialog* question = dialogNamed(QStringLiteral("switchWorkspaceDialog"));
  EXPECT_EQ(question->title(), S::mergeNeedsWorkspaceTitle());
  // Unlike the pairing dialog, this question can be dismissed.
  EXPECT_TRUE(question->isDismissible());
  actionNamed(question, S::cancel())->click();
  ASSERT_TRUE(flowsDone());
  EXPECT_TRUE(dialogNames().isEmpty()) << dialogNames().join(u',').toStdString();
  EXPECT_EQ(workspace().backup()->id, viewed);
  EXPECT_TRUE(snack().isEmpty());
  // The USB download is kept, not deleted, when the merge is declined.
  ASSERT_EQ(received().size(), 1);
  const QString kept = QDir(receivedFolder).filePath(received().first());
  EXPECT_TRUE(waitUntil([&] { return talvoren::test::modeOf(kept) == 0600; }));

  // The local network: declining (a tap beside the question) tells where the file is.
  receiveVia("chooseWireless");
  ASSERT_TRUE(waitForDialog(QStringLiteral("pairingDialog")));
  PhoneUploader uploader(qobject_cast<PairingDialog*>(dialogNamed(QStringLiteral("pairingDialog")))->shownLink());
  const QString zip = backupZip(QStringLiteral("wifi.zip"), {QStringLiteral("w1")}, false);
  auto upload = std::async(std::launch::async, [&] { return uploader.upload(talvoren::test::readAll(zip), lastKeys).status; });
  ASSERT_TRUE(waitForDialog(QStringLiteral("switchWorkspaceDialog")));
  EXPECT_EQ(upload.get(), 200);
  // kNoAnswer is what a tap beside the question gives.
  dialogNamed(QStringLiteral("switchWorkspaceDialog"))->done(ScrimDialog::kNoAnswer);
  ASSERT_TRUE(waitUntil([&] { return snack().startsWith(S::mergeCanceledKeptFile(QString())); }));
  // The snack is the prefix followed by the path. Removing the length of the empty-path text
  // leaves the path, provided the path comes last.
  const QString wifiFile = snack().mid(S::mergeCanceledKeptFile(QString()).size());
  EXPECT_TRUE(QFileInfo(wifiFile).fileName().startsWith(QStringLiteral("wifi_"))) << wifiFile.toStdString();
  EXPECT_TRUE(QFile::exists(wifiFile));
  // The kept file sits directly in the received folder.
  EXPECT_EQ(QFileInfo(wifiFile).absolutePath(), QFileInfo(receivedFolder).absoluteFilePath());
  ASSERT_TRUE(flowsDone());
  EXPECT_EQ(workspace().backup()->id, viewed);
  // Unmerged, it stays also after the flow.
  talvoren::test::pumpEvents(200);
  EXPECT_TRUE(QFile::exists(wifiFile));

  // Switching merges into the local workspace, not into the backup shown.
  receiveVia("chooseUsb");
  ASSERT_TRUE(waitForDialog(QStringLiteral("switchWorkspaceDialog")));
  // Choosing to switch opens the local workspace, then merges into it.
  actionNamed(dialogNamed(QStringLiteral("switchWorkspaceDialog")), S::mergeSwitchWorkspace())->click();
  ASSERT_TRUE(waitForSnack(S::mergeResult(1, 0))) << errorText().toStdString();
  EXPECT_TRUE(workspace().backup()->isLocal());
  EXPECT_EQ(localSessionIds(), QStringList{"s1"});
  EXPECT_EQ(shell->index(), DesktopShell::Records);
}

TEST_F(ReceiveFlows, TheTetherHelpsRetryAsksHowToReceiveAgainFromEitherFlow) {
  // The only candidate endpoint is a port where nothing listens, so no phone is found.
  options.usb.candidates = {PhoneEndpoint{QStringLiteral("127.0.0.1"), FakePhone::unusedPort()}};
  ASSERT_TRUE(startWithWorkspace());
  // Removing the log first means its absence at the end proves that neither run logged anything.
  QFile::remove(errorLogPath());
  // false runs the whole-backup flow through the choice dialog; true runs the single-session
  // import.
  for (bool single : {false, true}) {
    if (single)
      button(QStringLiteral("importFromPhone"))->click();
    else
      receiveVia("chooseUsb");
    ASSERT_TRUE(waitForDialog(QStringLiteral("tetherHelpDialog"))) << dialogNames().join(u',').toStdString();
    EXPECT_EQ(dialogNames(), QStringList{"tetherHelpDialog"});
    EXPECT_FALSE(workspace().busy());
    ScrimDialog* help = dialogNamed(QStringLiteral("tetherHelpDialog"));
    screenshot(QStringLiteral("receive_tether_help"));
    EXPECT_EQ(help->title(), S::tetherHelpTitle());
    actionNamed(help, S::retry())->click();
    ASSERT_TRUE(waitForDialog(QStringLiteral("receiveChoiceDialog")));
    // The old flow has unwound without touching the new choice.
    ASSERT_TRUE(waitUntil([&] { return shell->phoneFlows()->runningFlows() == 0; }));
    talvoren::test::pumpEvents(50);
    EXPECT_EQ(dialogNames(), QStringList{"receiveChoiceDialog"});
    actionNamed(dialogNamed(QStringLiteral("receiveChoiceDialog")), S::cancel())->click();
    ASSERT_TRUE(flowsDone());
    EXPECT_TRUE(dialogNames().isEmpty());
  }
  // Not finding the phone is no failure: nothing was logged.
  EXPECT_FALSE(QFile::exists(errorLogPath()));
}

TEST_F(ReceiveFlows, AFailedDownloadIsReportedInTheUsersLanguage) {
  phone.backupZip = backupZip(QStringLiteral("backup.zip"), {QStringLiteral("s1")});
  struct Case {
    const char* name;
    FakePhone::Mode mode;
    std::function<QString()> text;  // what the dialog says first
    const char* logged;             // what only the log holds
  };
  const std::vector<Case> cases = {
      {"a refusal", FakePhone::Mode::serverError, [] { return S::errBackupRecvFailed(500); }, "HTTP 500"},
      {"cut short", FakePhone::Mode::truncated, [] { return S::receiveConnectionLost(); }, "ended the transfer"},
      {"cut mid-chunk", FakePhone::Mode::noLengthCut, [] { return S::receiveConnectionLost(); },
       "before the end of its answer"},
  };
  for (const Case& c : cases) {
    for (bool ko : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (ko ? " ko" : " en"));
      S::setKo(ko);
      phone.setMode(QStringLiteral("/backup"), c.mode);
      QFile::remove(errorLogPath());
      // Each pass builds a new shell, with the language set before it starts. The shell is closed
      // and reset at the end of the pass.
      ASSERT_TRUE(startWithWorkspace());
      receiveVia("chooseUsb");
      ASSERT_TRUE(waitForDialog(QStringLiteral("errorDialog"))) << dialogNames().join(u',').toStdString();
      screenshot(QStringLiteral("receive_error"));
      EXPECT_EQ(dialogNames(), QStringList{"errorDialog"});
      EXPECT_EQ(dialogNamed(QStringLiteral("errorDialog"))->title(), S::receiveFailedTitle());
      // The dialog's text is the user-facing message, a blank line, then the log label and the
      // log's path.
      EXPECT_EQ(errorText(), c.text() + QStringLiteral("\n\n") + S::logLabel() + QStringLiteral(": ") + errorLogPath());
      const QByteArray log = talvoren::test::readAll(errorLogPath());
      EXPECT_TRUE(log.contains(c.logged)) << log.toStdString();
      EXPECT_TRUE(log.contains("Receive from phone (USB): downloading the backup")) << log.toStdString();
      ASSERT_TRUE(flowsDone());
      EXPECT_TRUE(localSessionIds().isEmpty());
      // No premerge snapshot means the failure came before any merge began.
      EXPECT_EQ(snapshotsOf(QStringLiteral("premerge")), 0);
      dialogNamed(QStringLiteral("errorDialog"))->done(0);
      shell->close();
      ASSERT_TRUE(waitUntil([&] { return !shell->isVisible(); }));
      // Resetting the shell lets the next pass's startWithWorkspace build a new window.
      shell.reset();
    }
  }
  S::setKo(false);
}

TEST_F(ReceiveFlows, AMergeThatFailsPartWayStillReloadsTheViews) {
  // The second session's id cannot name a folder: the first stays merged.
  PhoneBackupBuilder b(root.file(QStringLiteral("phone_partial")));
  b.clients.push_back(talvoren::test::phoneClient(QStringLiteral("pc1"), QStringLiteral("Phone Client")));
  b.sessions.push_back(talvoren::test::phoneSession(QStringLiteral("a1"), QStringLiteral("pc1"), 1));
  // The id "b/2" contains a slash, so it cannot name a folder, and the merge fails there, after
  // a1.
  b.sessions.push_back(talvoren::test::phoneSession(QStringLiteral("b/2"), QStringLiteral("pc1"), 0));
  for (auto& session : b.sessions) session.row.status = QStringLiteral("completed");
  phone.backupZip = b.write(root.file(QStringLiteral("partial.zip")));
  ASSERT_TRUE(startWithWorkspace());
  // Records is opened first, so there is an empty view to compare against after the merge.
  shell->selectDestination(DesktopShell::Records);
  auto* before = qobject_cast<SessionsView*>(shell->contentWidget());
  ASSERT_TRUE(before);
  ASSERT_TRUE(waitUntil([&] { return before->listLoaded(); }));
  EXPECT_TRUE(before->sessions().empty());
  const int tickBefore = shell->reloadTick();
  receiveVia("chooseUsb");
  ASSERT_TRUE(waitForDialog(QStringLiteral("errorDialog"))) << dialogNames().join(u',').toStdString();
  EXPECT_EQ(localSessionIds(), QStringList{"a1"});
  // The views are reloaded once even though the merge ended in an error.
  EXPECT_EQ(shell->reloadTick(), tickBefore + 1);
  // Records is built anew and lists what the merge kept.
  auto* view = qobject_cast<SessionsView*>(shell->contentWidget());
  ASSERT_TRUE(view);
  ASSERT_TRUE(waitUntil([&] { return view->listLoaded(); }));
  EXPECT_EQ(view->sessions().size(), 1u);
  ASSERT_TRUE(flowsDone());
}

TEST_F(ReceiveFlows, BadInputIsReportedAndLosesNothing) {
  struct Case {
    const char* name;
    std::function<QString()> zip;
    std::function<QString()> text;  // what the dialog's error starts with
  };
  const std::vector<Case> cases = {
      {"no database",
       [this] {
         PhoneBackupBuilder b(root.file(QStringLiteral("nodb")));
         b.withDatabase = false;
         return b.write(root.file(QStringLiteral("nodb.zip")));
       },
       [] { return S::errBundleBadFormat(); }},
      {"no keys",
       [this] { return backupZip(QStringLiteral("nokeys.zip"), {QStringLiteral("n1")}, false); },
       [] { return S::errBundleBadFormat(); }},
      {"not a zip",
       [this] {
         // 5000 bytes of 'j' are not a zip. Its expected prefix is empty, and any text starts with
         // an empty string, so this case checks only the title, the log label and the kept file.
         talvoren::test::writeAll(root.file(QStringLiteral("junk.zip")), QByteArray(5000, 'j'));
         return root.file(QStringLiteral("junk.zip"));
       },
       [] { return QString(); }},
  };
  // The interface is in Korean here, so the dialog title is compared literally.
  S::setKo(true);
  ASSERT_TRUE(startWithWorkspace());
  // One client exists before the cases run, so an unchanged client count shows that nothing was
  // lost.
  workspace().dao()->createClient(std::nullopt, QStringLiteral("김하늘"));
  for (const Case& c : cases) {
    phone.backupZip = c.zip();
    receiveVia("chooseUsb");
    ASSERT_TRUE(waitForDialog(QStringLiteral("errorDialog"))) << c.name;
    EXPECT_EQ(dialogNamed(QStringLiteral("errorDialog"))->title(), QStringLiteral("백업을 여는 데 실패했어요. 파일이 올바른지 확인하세요."));
    EXPECT_TRUE(errorText().startsWith(c.text())) << c.name << ": " << errorText().toStdString();
    EXPECT_TRUE(errorText().contains(QStringLiteral("로그: "))) << c.name;
    ASSERT_TRUE(flowsDone()) << c.name;
    EXPECT_EQ(dialogNames(), QStringList{"errorDialog"}) << c.name;
    dialogNamed(QStringLiteral("errorDialog"))->done(0);
    // Nothing lost: the workspace as it was, the received file kept owner-only.
    EXPECT_TRUE(localSessionIds().isEmpty()) << c.name;
    EXPECT_EQ(workspace().dao()->clients().size(), 1u) << c.name;
    ASSERT_EQ(received().size(), 1) << c.name;
    const QString kept = QDir(receivedFolder).filePath(received().first());
    EXPECT_EQ(talvoren::test::readAll(kept), talvoren::test::readAll(phone.backupZip)) << c.name;
    EXPECT_TRUE(waitUntil([&] { return talvoren::test::modeOf(kept) == 0600; })) << c.name;
    // The kept file is removed, so the next case's count of one received file covers only that
    // case.
    QFile::remove(kept);
  }
  // A session list that is not JSON, and a picked entry without an id.
  phone.sessionsBody = QByteArray("not json");
  button(QStringLiteral("importFromPhone"))->click();
  ASSERT_TRUE(waitForDialog(QStringLiteral("errorDialog")));
  EXPECT_EQ(dialogNamed(QStringLiteral("errorDialog"))->title(), S::receiveFailedTitle());
  EXPECT_TRUE(errorText().startsWith(S::receiveBadAnswer())) << errorText().toStdString();
  EXPECT_TRUE(talvoren::test::readAll(errorLogPath()).contains("Import from phone: fetching the session list"));
  dialogNamed(QStringLiteral("errorDialog"))->done(0);
  ASSERT_TRUE(flowsDone());
  // Resetting the body lets the phone serve the session list built from phone.sessions again.
  phone.sessionsBody.reset();
  // The only entry's id is a number, not a string. The download of it is refused before any
  // request is sent.
  phone.sessions = QJsonArray{QJsonObject{{"id", 7}, {"name", "숫자 아이디"}}};
  button(QStringLiteral("importFromPhone"))->click();
  ASSERT_TRUE(waitForDialog(QStringLiteral("phoneSessionPicker")));
  qobject_cast<PhoneSessionPicker*>(dialogNamed(QStringLiteral("phoneSessionPicker")))->pickRow(0);
  ASSERT_TRUE(waitForDialog(QStringLiteral("errorDialog")));
  EXPECT_TRUE(errorText().startsWith(S::receiveBadAnswer())) << errorText().toStdString();
  EXPECT_TRUE(talvoren::test::readAll(errorLogPath()).contains("Import from phone: downloading the session"));
  // Refused before any request for it.
  EXPECT_EQ(phone.targets().filter(QStringLiteral("/session?")).size(), 0) << phone.targets().join(u' ').toStdString();
  ASSERT_TRUE(flowsDone());
  EXPECT_EQ(workspace().dao()->clients().size(), 1u);
  S::setKo(false);
}

TEST_F(ReceiveFlows, ClosingTheWindowMidDownloadEndsTheFlowWithoutAWord) {
  phone.backupZip = backupZip(QStringLiteral("backup.zip"), {QStringLiteral("s1")});
  // In stallBody mode the phone stops sending partway through the body.
  phone.setMode(QStringLiteral("/backup"), FakePhone::Mode::stallBody);
  // Only the close can end the download within the test's wait.
  options.usb.limits.stallMs = 120000;
  ASSERT_TRUE(startWithWorkspace());
  // A copy of the database handle, so the test can check it is closed once the window is gone.
  auto db = workspace().backup()->db;
  receiveVia("chooseUsb");
  // Waits until the phone is stalled in exactly one download before closing the window.
  ASSERT_TRUE(waitUntil([&] { return phone.stalledNow() == 1; }));
  ASSERT_TRUE(dialogNamed(QStringLiteral("receiveProgress")));
  screenshot(QStringLiteral("receive_progress"));
  shell->close();
  ASSERT_TRUE(waitUntil([&] { return !shell->isVisible(); }));
  // The download is ended by the close, not by the phone.
  ASSERT_TRUE(waitUntil([&] { return shell->phoneFlows()->runningFlows() == 0; }));
  // The stall count is still 1, so the phone did not end the download itself.
  EXPECT_EQ(phone.stalledNow(), 1);
  EXPECT_FALSE(workspace().busy());
  EXPECT_TRUE(db->isClosed());
  // Closing mid-download is no failure: nothing is logged and no snapshot is taken.
  EXPECT_FALSE(QFile::exists(errorLogPath()));
  EXPECT_EQ(snapshotsOf(QStringLiteral("premerge")), 0);
}

namespace {

// Environment variable that marks the process as the child run of the exit test.
constexpr char kExitChild[] = "TALVOREN_USB_EXIT_CHILD";
// The child's window, left open when its test body returns, is closed and deleted by the post
// routine at exit.
DesktopShell* g_leftOpen = nullptr;

// As the program's own window goes at its exit: closed and destroyed just
// before the application object, after whose end no event reaches a worker.
void closeWindowAtExit() {
  if (!g_leftOpen) return;
  g_leftOpen->close();
  delete g_leftOpen;
  g_leftOpen = nullptr;
}

}  // namespace

// Only ever run as the child of the test below: a download from a phone
// that stalls for good, the window closed, and the program left to end.
TEST(UsbExitChild, DISABLED_ClosesTheWindowMidDownloadAndExits) {
  // The test skips unless the variable is set. The DISABLED_ prefix keeps it out of normal runs,
  // and the parent asks for it with --gtest_also_run_disabled_tests.
  if (qEnvironmentVariableIsEmpty(kExitChild)) GTEST_SKIP();
  // Under the parent's temporary folder, which looks into it and removes it;
  // the window uses its folders until the program's very end.
  static TempDir root;
  root.keepOnDisk();
  talvoren::test::pointFoldersAt(root);
  QDir().mkpath(root.file(QStringLiteral("tmp")));
  // The clock's sleeps return at once.
  Clock::setSleep([](int) {});
  S::setKo(false);
  AppTheme::instance().install(*qApp);
  AppTheme::instance().apply(*qApp, Brightness::light, 1.0);
  // Never released: only the window's end can end the download.
  auto* phone = new FakePhone;
  PhoneBackupBuilder b(root.file(QStringLiteral("phone")));
  b.clients.push_back(talvoren::test::phoneClient(QStringLiteral("pc1"), QStringLiteral("Phone Client")));
  b.sessions.push_back(talvoren::test::phoneSession(QStringLiteral("s1"), QStringLiteral("pc1"), 40, 64 * 1024));
  phone->backupZip = b.write(root.file(QStringLiteral("backup.zip")));
  phone->setMode(QStringLiteral("/backup"), FakePhone::Mode::stallBody);
  PhoneLinkOptions options;
  const QString folder = root.file(QStringLiteral("received"));
  options.usb = talvoren::test::fakePhoneOptions(FakePhone::endpoints({phone}), folder);
  options.usb.limits.stallMs = 120000;
  DesktopShell::Services services = DesktopShell::Services::standard();
  services.workspace.autoBackup = {};
  services.phone = ReceiveFlowServices::standard(options);
  g_leftOpen = new DesktopShell(services);
  g_leftOpen->show();
  // Waits for the local workspace to be open and idle before pressing receive.
  ASSERT_TRUE(waitUntil([] {
    WorkspaceController* c = g_leftOpen->controller();
    return c->backup() && c->backup()->isLocal() && !c->busy();
  }));
  g_leftOpen->findChild<QPushButton*>(QStringLiteral("receive"))->click();
  ScrimDialog* choice = nullptr;
  // Picks the choice dialog among the dialogs open on the window, skipping any that have already
  // finished.
  ASSERT_TRUE(waitUntil([&] {
    for (ScrimDialog* d : ScrimDialog::openDialogs(g_leftOpen))
      if (d->objectName() == QStringLiteral("receiveChoiceDialog") && !d->isFinished()) choice = d;
    return choice != nullptr;
  }));
  choice->findChild<QPushButton*>(QStringLiteral("chooseUsb"))->click();
  ASSERT_TRUE(waitUntil([&] { return phone->stalledNow() == 1; }));
  // Qt calls post routines while the application object is being destroyed. That is when the
  // left-open window is closed.
  qAddPostRoutine(closeWindowAtExit);
  // Tells the parent where the received folder is and when the window is about to go. endl flushes
  // both lines so the parent reads them at once.
  std::cout << "RECEIVED " << folder.toStdString() << "\nCLOSING" << std::endl;
}

TEST(UsbExit, ClosingTheWindowMidDownloadEndsTheProgramAtOnce) {
  TempDir parent;
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kExitChild), QStringLiteral("1"));
  // Points TMPDIR into the parent's temporary folder. The check below on the received folder's
  // path shows the child's folders landed there.
  env.insert(QStringLiteral("TMPDIR"), parent.path());
  // The offscreen platform lets the child run without a display.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  // Runs this same test binary, filtered to the child test alone.
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=UsbExitChild.DISABLED_ClosesTheWindowMidDownloadAndExits"),
               QStringLiteral("--gtest_also_run_disabled_tests")});
  ASSERT_TRUE(child.waitForStarted(30000)) << child.errorString().toStdString();
  QByteArray output;
  QElapsedTimer sinceClose;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Reads the child's output until it ends, with 60 s overall as the bound, and stops waiting 10 s
  // after the marker.
  while (child.state() != QProcess::NotRunning && std::chrono::steady_clock::now() < deadline) {
    child.waitForReadyRead(20);
    output += child.readAll();
    // The timer starts when "\nCLOSING" first shows in the output.
    if (!sinceClose.isValid() && output.contains("\nCLOSING")) sinceClose.start();
    if (sinceClose.isValid() && sinceClose.elapsed() > 10000) break;
  }
  // Counts as ended if the child is no longer running, or if it finishes within another 10 ms.
  const bool ended = child.state() == QProcess::NotRunning || child.waitForFinished(10);
  const qint64 afterClose = sinceClose.isValid() ? sinceClose.elapsed() : -1;
  if (!ended) {
    child.kill();
    child.waitForFinished(5000);
  }
  output += child.readAll();
  ASSERT_TRUE(sinceClose.isValid()) << output.toStdString();
  EXPECT_TRUE(ended) << "still running " << afterClose << " ms after the close";
  // The child must end within 2000 ms of printing the marker.
  EXPECT_LT(afterClose, 2000) << output.toStdString();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  // The partial download is owner-only or gone.
  const qsizetype at = output.indexOf("RECEIVED ");
  ASSERT_GE(at, 0);
  // 9 is the length of "RECEIVED ". The path runs from there to the next newline.
  const QString folder = QString::fromUtf8(output.mid(at + 9, output.indexOf('\n', at) - at - 9));
  ASSERT_TRUE(folder.startsWith(parent.path())) << folder.toStdString();
  // Every file left behind must be owner-only (0600). An empty folder passes.
  for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
    EXPECT_EQ(talvoren::test::modeOf(f.filePath()), 0600) << f.fileName().toStdString();
}

TEST_F(ReceiveFlows, TheWindowSweepsStaleMergeFoldersWhenItIsCreated) {
  const QString staging = SessionMerger::stagingRoot();
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  // Staging folders are named by creation time in milliseconds. One is 7 h old and one 1 min old;
  // the window removes the first and keeps the second.
  const QString stale = QDir(staging).filePath(QString::number(now - 7LL * 3600 * 1000));
  const QString fresh = QDir(staging).filePath(QString::number(now - 60 * 1000));
  for (const QString& dir : {stale, fresh}) {
    QDir().mkpath(dir);
    // Each folder holds a keys.json file, so the sweep covers folders that hold files.
    talvoren::test::writeAll(QDir(dir).filePath(QStringLiteral("keys.json")), "{}");
  }
  start();
  EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(stale); }));
  EXPECT_TRUE(QFileInfo::exists(fresh));
}

TEST_F(ReceiveFlows, TheEmptyPageReceivesIntoTheLocalWorkspaceWhenNoneIsOpen) {
  phone.backupZip = backupZip(QStringLiteral("backup.zip"), {QStringLiteral("s1"), QStringLiteral("s2")});
  // A shared, atomic counter outlives the copied lambdas and counts each call to open the local
  // workspace.
  auto opens = std::make_shared<std::atomic<int>>(0);
  tweakShell = [opens](DesktopShell::Services& s) {
    s.workspace.openLocal = [opens] {
      // The first open throws a lock error, so the shell starts with no workspace. Each later call
      // opens it normally.
      if (++*opens == 1) throw WorkspaceLockedException(QStringLiteral("held"));
      return openLocalWorkspace();
    };
  };
  start();
  ASSERT_TRUE(waitForDialog(QStringLiteral("openFailureDialog")));
  actionNamed(dialogNamed(QStringLiteral("openFailureDialog")), S::cancel())->click();
  shell->selectDestination(DesktopShell::Records);
  auto* receive = shell->contentWidget()->findChild<QPushButton*>(QStringLiteral("emptyReceive"));
  ASSERT_TRUE(receive);
  receive->click();
  ASSERT_TRUE(waitForDialog(QStringLiteral("receiveChoiceDialog")));
  dialogNamed(QStringLiteral("receiveChoiceDialog"))->findChild<QPushButton*>(QStringLiteral("chooseUsb"))->click();
  // Nothing to switch away from: the local workspace opens without a question.
  ASSERT_TRUE(waitForSnack(S::mergeResult(2, 0))) << dialogNames().join(u',').toStdString() << errorText().toStdString();
  // Two opens: the failed one at start and the one made by the receive flow.
  EXPECT_EQ(opens->load(), 2);
  EXPECT_TRUE(workspace().backup()->isLocal());
  EXPECT_EQ(localSessionIds(), (QStringList{"s1", "s2"}));
  EXPECT_EQ(shell->index(), DesktopShell::Records);
  EXPECT_NE(shell->contentWidget()->objectName(), QStringLiteral("emptyPage"));
}

TEST_F(ReceiveFlows, NeitherFlowStartsWhileAnotherOperationRuns) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // The open is let go on every way out of the test.
  struct Release {
    std::promise<void>& p;
    bool done = false;
    void now() {
      if (!done) p.set_value();
      done = true;
    }
    ~Release() { now(); }
  } releaser{release};
  tweakShell = [gate](DesktopShell::Services& s) {
    s.workspace.openLocal = [gate] {
      gate.wait();  // a slow open holds the busy state
      return openLocalWorkspace();
    };
  };
  start();
  // The shell counts as busy while the open waits on the gate.
  ASSERT_TRUE(waitUntil([&] { return workspace().busy(); }));
  // Calling the shell directly gets past the disabled buttons. Neither call may start a flow.
  shell->receiveFromPhone();
  shell->importFromPhone();
  talvoren::test::pumpEvents(50);
  EXPECT_TRUE(dialogNames().isEmpty()) << dialogNames().join(u',').toStdString();
  EXPECT_EQ(shell->phoneFlows()->runningFlows(), 0);
  EXPECT_FALSE(button(QStringLiteral("receive"))->isEnabled());
  EXPECT_FALSE(button(QStringLiteral("importFromPhone"))->isEnabled());
  // The phone was never contacted.
  EXPECT_TRUE(phone.targets().isEmpty());
  releaser.now();
  ASSERT_TRUE(waitUntil([&] { return workspace().backup() && !workspace().busy(); }));
  // Once the open ends, the buttons are enabled again.
  EXPECT_TRUE(button(QStringLiteral("importFromPhone"))->isEnabled());
}
