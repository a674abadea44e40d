/*
 * Builds the standard steps over the real USB link, receive server and merger. Each USB step makes
 * a fresh UsbReceiver from the shared options, runs its blocking call through runAsync against
 * `context`, and returns a cancel closure over a copy of that receiver. The wireless step prepares
 * its options on a worker, then creates and starts the receiver back on the flow's thread. Both
 * merges run through runOnDatabase between a "premerge" and a "postmerge" snapshot. Removing or
 * locking down a received file goes through runDetached, so nothing waits for it.
 */
#include "screens/link/phone_link_steps.h"

#include <fcntl.h>

#include <QPointer>

#include "db/async.h"
#include "platform/file_io.h"
#include "platform/folder_handle.h"

namespace talvoren {

namespace {

// The cancel of a transfer running on a copy of `rx`: copies share one flag.
CancelTransfer cancelOf(UsbReceiver rx) {
  // The lambda is mutable so that cancel() may be called on its own captured copy.
  return [rx]() mutable { rx.cancel(); };
}

}  // namespace

PhoneLinkSteps standardPhoneLinkSteps(PhoneLinkOptions options) {
  PhoneLinkSteps s;
  // One shared, read-only copy of the USB options serves every step closure; each call builds its
  // own receiver from it.
  auto usb = std::make_shared<const UsbLinkOptions>(std::move(options.usb));

  // Every error from the worker is answered as done(std::nullopt), so a failing search looks the
  // same as a phone that was not found, and discover has no failed path.
  s.discover = [usb](QObject* context, PhoneLinkSteps::Done<std::optional<QString>> done) {
    UsbReceiver rx(*usb);
    runAsync(
        context, [rx]() mutable { return rx.discover(); }, done,
        [done](std::exception_ptr) { done(std::nullopt); });
    return cancelOf(rx);
  };

  s.download = [usb](QObject* context, const QString& base, UsbProgress progress, PhoneLinkSteps::Done<QString> done,
                     PhoneLinkSteps::Failed failed) {
    UsbReceiver rx(*usb);
    // A given progress callback is rewrapped to run on the thread of `context`; an empty one stays
    // empty instead of being wrapped.
    UsbProgress onUi = progress ? progressOnThreadOf(context, std::move(progress)) : UsbProgress();
    runAsync(
        context, [rx, base, onUi]() mutable { return rx.download(base, onUi); }, done, failed);
    return cancelOf(rx);
  };

  s.listSessions = [usb](QObject* context, const QString& base, PhoneLinkSteps::Done<QList<PhoneSessionEntry>> done,
                         PhoneLinkSteps::Failed failed) {
    UsbReceiver rx(*usb);
    runAsync(
        context, [rx, base]() mutable { return rx.listSessions(base); }, done, failed);
    return cancelOf(rx);
  };

  s.downloadSession = [usb](QObject* context, const QString& base, const PhoneSessionEntry& entry,
                            PhoneLinkSteps::Done<QString> done, PhoneLinkSteps::Failed failed) {
    UsbReceiver rx(*usb);
    // phoneSessionId(entry) is called inside the worker lambda, so an entry it rejects ends in
    // `failed` rather than throwing on the calling thread.
    runAsync(
        context, [rx, base, entry]() mutable { return rx.downloadSession(base, phoneSessionId(entry)); }, done,
        failed);
    return cancelOf(rx);
  };

  // The options move into the closure once. The worker lambda takes its own copy, so an identity
  // loaded there never reaches the stored options, and a later start loads it again.
  s.startWireless = [wireless = std::move(options.wireless)](QObject* context, PhoneLinkSteps::Received received,
                                                              PhoneLinkSteps::Done<WirelessSession> done,
                                                              PhoneLinkSteps::Failed failed) {
    runAsync(
        context,
        [wireless]() mutable {
          // The identity file (read, perhaps written anew) and the private
          // folder are file work: done here, so that starting the receiver on
          // the flow's thread only binds the port.
          if (!wireless.identity || !wireless.identity->valid())
            wireless.identity = PairingIdentityStore::load(
                wireless.identityPath.isEmpty() ? PairingIdentityStore::defaultPath() : wireless.identityPath);
          if (wireless.receivedFolder.isEmpty())
            wireless.receivedFolder = privateTemporaryFolder(QStringLiteral("received"));
          return wireless;
        },
        [context, received, done, failed](WirelessReceiverOptions ready) {
          // The receiver belongs to the flow: it is stopped and deleted with
          // it at the latest, and its callbacks arrive on the flow's thread.
          QPointer<QObject> guard(context);
          auto* receiver = new WirelessReceiver(
              [guard, received](const QString& zip, std::shared_ptr<ReceivedKeys> keys) {
                // The guard drops any upload that arrives after `context` has been destroyed.
                if (guard) received(zip, std::move(keys));
              },
              std::move(ready), context);
          QStringList links;
          // When start() throws, the receiver is deleted at once and only `failed` answers; `done`
          // is never called, so the flow holds no stop for it.
          try {
            links = receiver->start();
          } catch (...) {
            delete receiver;
            failed(std::current_exception());
            return;
          }
          // A QPointer, so that calling stop after the receiver has already gone with its parent
          // does nothing. A second call finds it deleted as well.
          QPointer<WirelessReceiver> held(receiver);
          done(WirelessSession{links, [held] {
                                 if (!held) return;
                                 held->stop();
                                 held->deleteLater();
                               }});
        },
        failed);
  };

  s.mergeBackup = [](QObject* context, std::shared_ptr<LibraryDao> dao, const QString& workspaceDir,
                     const QString& file, std::shared_ptr<ReceivedKeys> keys, PhoneLinkSteps::Done<MergeCounts> done,
                     PhoneLinkSteps::Failed failed) {
    // The database is taken here and captured, so the work runs against the same database that
    // runOnDatabase dispatches to.
    auto db = dao->db();
    runOnDatabase(
        context, db,
        [dao, db, workspaceDir, file, keys] {
          // The keys go as soon as the merge has used them, whatever its outcome.
          struct ClearKeys {
            std::shared_ptr<ReceivedKeys> keys;
            // The destructor also runs while an exception from the merge unwinds, so the keys are
            // cleared on failure as well as on success.
            ~ClearKeys() {
              if (keys) keys->clear();
            }
          } clearKeys{keys};
          dao->snapshotBeforeMutation(QStringLiteral("premerge"));
          std::optional<QByteArray> external;
          if (keys) external = keys->bytes();
          // When the merge throws, no "postmerge" snapshot is taken; only the "premerge" one
          // exists.
          const MergeCounts counts = SessionMerger::mergeAllFromBackup(file, *db, workspaceDir, external);
          // Drops the local copy of the key bytes before the second snapshot is taken.
          external.reset();
          dao->snapshotBeforeMutation(QStringLiteral("postmerge"));
          return counts;
        },
        done, failed);
  };

  s.mergeBundle = [](QObject* context, std::shared_ptr<LibraryDao> dao, const QString& workspaceDir,
                     const QString& file, PhoneLinkSteps::Done<QString> done, PhoneLinkSteps::Failed failed) {
    auto db = dao->db();
    runOnDatabase(
        context, db,
        [dao, db, workspaceDir, file] {
          dao->snapshotBeforeMutation(QStringLiteral("premerge"));
          const QString id = SessionMerger::mergeBundle(file, *db, workspaceDir);
          dao->snapshotBeforeMutation(QStringLiteral("postmerge"));
          return id;
        },
        done, failed);
  };

  s.discardMerged = [](const QString& file) {
    // Runs without a context, so the removal still happens after the flow is gone.
    runDetached([file] { removeQuietly(file); });
  };

  s.keepReceived = [](const QString& file) {
    runDetached([file] {
      // The mode is set through the opened descriptor rather than the path. A file that cannot be
      // opened this way is left as it is.
      UniqueFd fd(openNoFollow(file, O_RDONLY));
      if (fd.valid()) setMode(fd.get(), kPrivateFileMode);
    });
  };
  return s;
}

}  // namespace talvoren
