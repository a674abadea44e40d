#pragma once

// The main window's flows that bring the phone's data into the local
// workspace: "Receive from phone" (the whole backup over a USB cable or the
// local network) and "Import from phone" (one session over USB).
//
// Each run is a flow object of its own: it claims the window's busy state,
// owns its progress text and its dialogs and closes only those, reports a
// failure through the window's error report, and deletes itself at its end.
// So the tether help's Retry can start the next flow while the old one is
// still unwinding, and neither touches the other's dialogs. Nothing here
// waits on file, network or database work: the steps (phone_link_steps.h)
// run on workers and answer on the user-interface thread.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include "screens/link/phone_link_steps.h"

class QWidget;

namespace talvoren {

class DesktopShell;

struct ReceiveFlowServices {
  PhoneLinkSteps steps;
  // The phone-session picker: answers the picked entry, or none, through
  // `done` once the dialog has closed.
  std::function<void(QWidget* window, const QList<PhoneSessionEntry>& sessions,
                     std::function<void(std::optional<PhoneSessionEntry>)> done)>
      pickSession;
  // Housekeeping once at the window's creation, on the pool and unawaited:
  // the merges' staging folders that a killed run left behind.
  std::function<void()> sweepAtStart;
  // The pause before a local-network merge starts, so the progress dialog
  // is drawn first.
  int openingPauseMs = 50;
  // How long the note of a received file kept unmerged stays on screen.
  int keptFileNoticeMs = 8000;

  // The real link, receive server, picker and merger reached with `options`.
  static ReceiveFlowServices standard(PhoneLinkOptions options = {});
};

// The progress line of a whole-backup download: received megabytes alone
// without a total (`total` < 1), else received and total, one decimal each.
QString downloadProgressText(qint64 received, qint64 total);

// What the error dialog says of a failed transfer from the phone, in the
// user's language: a lost or stalled connection, an answer that cannot be
// read, a file that cannot be saved, a receive server that cannot start; the
// phone link's own texts for a refused request; a general text otherwise.
QString receiveFailureText(const std::exception_ptr& error);

class PhoneFlows : public QObject {
  Q_OBJECT

 public:
  PhoneFlows(DesktopShell* window, ReceiveFlowServices services);
  ~PhoneFlows() override;

  // "Receive from phone": asks how (USB or the local network), then
  // receives and merges the whole backup. Does nothing while busy.
  void receiveFromPhone();
  // "Import from phone": one session, picked from the phone's list, over USB.
  void importFromPhone();

  // The flows that have not ended yet.
  int runningFlows() const;

  DesktopShell* window() const { return window_; }
  const ReceiveFlowServices& services() const { return services_; }

 signals:
  // A flow has ended, whatever its outcome.
  void flowEnded();

 private:
  friend class PhoneFlow;
  void flowFinished();

  QPointer<DesktopShell> window_;
  ReceiveFlowServices services_;
  int running_ = 0;
};

}  // namespace talvoren
