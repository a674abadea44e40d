/*
 * Runs the two USB flows as chains of asynchronous steps. Each step's handle is held with
 * holdTransfer, and the step's callback first releases it with transferDone. The callback then
 * checks that the window is still shown before going on, and every exit path reaches end().
 * UsbBackupFlow discovers the phone, downloads with progress, makes sure the local workspace is
 * open (offering a switch) and merges. SessionImportFlow opens the workspace first without asking,
 * then discovers, lists sessions, lets the user pick, downloads the one session and merges it. A
 * downloaded file that does not get merged is kept through keepReceived.
 */
#include "screens/link/usb_flow.h"

#include "screens/shell/desktop_shell.h"
#include "texts/app_strings.h"
#include "widgets/snack_bar.h"

namespace talvoren {

// --- the whole backup -----------------------------------------------------------

UsbBackupFlow::UsbBackupFlow(PhoneFlows* owner) : PhoneFlow(owner, QStringLiteral("Receive from phone (USB)")) {}

void UsbBackupFlow::start() {
  // Another flow holds the window's busy state. end() is still called so this flow reaches its end
  // and deletes itself.
  if (!claimBusy()) return end();
  showProgress(S::phoneFinding());
  holdTransfer(steps().discover(this, [this](std::optional<QString> base) {
    transferDone();
    if (!windowShown()) return end();
    // No phone found. The tether help's Retry can start a fresh flow while this one unwinds.
    if (!base) return showTetherHelp();
    download(*base);
  }));
}

void UsbBackupFlow::download(const QString& base) {
  holdTransfer(steps().download(
      this, base,
      [this](qint64 received, qint64 total) {
        // Progress can still arrive after the flow has ended, and is then ignored.
        if (!ended()) setProgressText(downloadProgressText(received, total));
      },
      [this](QString file) {
        transferDone();
        if (!windowShown()) {
          // The window went away mid-download: the received file is kept, not merged.
          steps().keepReceived(file);
          return end();
        }
        setProgressText(S::receiveOpening());
        merge(file);
      },
      [this](std::exception_ptr error) {
        transferDone();
        failReceiving(QStringLiteral("downloading the backup"), error);
      }));
}

void UsbBackupFlow::merge(const QString& file) {
  // true lets the user be asked before leaving an opened backup file for the local workspace.
  ensureLocalWorkspace(true, QStringLiteral("opening the local workspace"), [this, file](bool ready) {
    if (!ready) {
      // Declined (or the window went away): the file stays where it was
      // received, as the flow says nothing more.
      steps().keepReceived(file);
      return end();
    }
    WorkspaceController* c = workspace();
    // No received keys are passed here, unlike the local-network merge.
    steps().mergeBackup(
        this, c->dao(), c->backup()->dir, file, nullptr,
        [this, file](MergeCounts counts) { endMerged(file, counts); },
        [this, file](std::exception_ptr error) {
          steps().keepReceived(file);
          failMerging(QStringLiteral("merging the backup (") + file + u')', error);
        });
  });
}

// --- one session ----------------------------------------------------------------

SessionImportFlow::SessionImportFlow(PhoneFlows* owner) : PhoneFlow(owner, QStringLiteral("Import from phone")) {}

void SessionImportFlow::start() {
  if (!claimBusy()) return end();
  showProgress(S::phoneFinding());
  // One session always goes into the local workspace; an opened backup file
  // is left without asking.
  ensureLocalWorkspace(false, QStringLiteral("opening the local workspace"), [this](bool ready) {
    if (!ready) return end();
    findPhone();
  });
}

void SessionImportFlow::findPhone() {
  // Runs only once the local workspace is ready.
  holdTransfer(steps().discover(this, [this](std::optional<QString> base) {
    transferDone();
    if (!windowShown()) return end();
    if (!base) return showTetherHelp();
    listSessions(*base);
  }));
}

void SessionImportFlow::listSessions(const QString& base) {
  setProgressText(S::phoneListing());
  holdTransfer(steps().listSessions(
      this, base,
      [this, base](QList<PhoneSessionEntry> sessions) {
        transferDone();
        closeProgress();
        if (!windowShown()) return end();
        // The picker is the user's to answer: the window is not busy meanwhile.
        releaseBusy();
        // The picker can outlive this flow: windowGone or a deletion may end it meanwhile. So the
        // callback goes through a QPointer and checks ended().
        QPointer<SessionImportFlow> self(this);
        services().pickSession(window(), sessions, [self, base](std::optional<PhoneSessionEntry> picked) {
          if (!self || self->ended()) return;
          if (!picked || !self->windowShown()) return self->end();
          self->importPicked(base, *picked);
        });
      },
      [this](std::exception_ptr error) {
        transferDone();
        failReceiving(QStringLiteral("fetching the session list"), error);
      }));
}

void SessionImportFlow::importPicked(const QString& base, const PhoneSessionEntry& entry) {
  // Busy was released for the picker. If another flow claimed it meanwhile, this one ends without
  // importing.
  if (!claimBusy()) return end();
  showProgress(S::phoneImporting());
  holdTransfer(steps().downloadSession(
      this, base, entry,
      [this](QString file) {
        transferDone();
        if (!windowShown()) {
          steps().keepReceived(file);
          return end();
        }
        merge(file);
      },
      [this](std::exception_ptr error) {
        transferDone();
        failReceiving(QStringLiteral("downloading the session"), error);
      }));
}

void SessionImportFlow::merge(const QString& file) {
  WorkspaceController* c = workspace();
  // The workspace is checked again because busy was released while the picker was open, and the
  // workspace may have changed.
  if (!c->dao() || !c->backup() || !c->backup()->isLocal()) {
    // The local workspace was let go while the picker was up.
    steps().keepReceived(file);
    return end();
  }
  steps().mergeBundle(
      this, c->dao(), c->backup()->dir, file,
      [this, file](QString) {
        // Merged successfully, so the downloaded file is discarded rather than kept. The
        // callback's text argument goes unused.
        steps().discardMerged(file);
        showMerged(S::phoneImported(), SnackBarHost::kDefaultDurationMs);
        end();
      },
      [this, file](std::exception_ptr error) {
        steps().keepReceived(file);
        fail(QStringLiteral("merging the session (") + file + u')', error);
      });
}

}  // namespace talvoren
