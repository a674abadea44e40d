/*
 * Starts the main window's receive flows and keeps count of them. Each flow is created with
 * PhoneFlows as its parent, so it is a direct child. PhoneFlows lowers its running count in
 * flowFinished, which each flow reaches through friendship, and emits flowEnded. A WindowWatch
 * filter on the window tells every direct child flow when the window has gone or become inactive.
 * The file also formats download progress and turns a failure's exception into the text the error
 * dialog shows.
 */
#include "screens/link/receive_flow.h"

#include <QCloseEvent>
#include <QTimer>

#include "db/async.h"
#include "screens/link/phone_flow.h"
#include "screens/link/phone_session_picker.h"
#include "screens/link/receive_dialogs.h"
#include "screens/link/usb_flow.h"
#include "screens/link/wifi_flow.h"
#include "screens/shell/desktop_shell.h"
#include "texts/app_strings.h"

namespace talvoren {

namespace {

// Divides by 2^20 and keeps one decimal: 1572864 bytes gives "1.5".
QString megabytes(qint64 bytes) { return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1); }

// Tells the flows when their window goes away: a close (asked for or done)
// or a hide leaves the window inactive, and every transfer still running
// is ended.
class WindowWatch : public QObject {
 public:
  WindowWatch(PhoneFlows* flows) : QObject(flows), flows_(flows) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only Close and Hide are looked at. check() runs on the next event-loop turn, after the
    // window's own handler has run.
    if (event->type() == QEvent::Close || event->type() == QEvent::Hide) {
      // The window decides in its own handler whether it stays shown.
      QTimer::singleShot(0, this, [this] { check(); });
    }
    // The event is always passed on and never consumed: the filter only observes.
    return QObject::eventFilter(watched, event);
  }

 private:
  // A window that is gone or whose controller is inactive counts as gone. Only direct children are
  // searched, which are the flows PhoneFlows parents.
  void check() {
    DesktopShell* w = flows_ ? flows_->window() : nullptr;
    if (w && w->controller()->active()) return;
    for (PhoneFlow* flow : flows_->findChildren<PhoneFlow*>(Qt::FindDirectChildrenOnly)) flow->windowGone();
  }

  QPointer<PhoneFlows> flows_;
};

}  // namespace

QString downloadProgressText(qint64 received, qint64 total) {
  if (total < 1) return S::receiveDownloading() + u' ' + megabytes(received) + QStringLiteral(" MB");
  return S::receiveDownloading() + u' ' + megabytes(received) + QStringLiteral(" / ") + megabytes(total) +
         QStringLiteral(" MB");
}

// A null exception_ptr is not rethrown and falls through to the general text. So do canceled,
// errors of unknown kinds and anything not caught by type.
QString receiveFailureText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const UsbLinkError& e) {
    switch (e.kind) {
      case UsbLinkError::Kind::transfer:
        return S::receiveConnectionLost();
      case UsbLinkError::Kind::badBody:
        return S::receiveBadAnswer();
      case UsbLinkError::Kind::fileWrite:
        return S::receiveSaveFailed();
      case UsbLinkError::Kind::httpStatus:
      case UsbLinkError::Kind::badId:
        return e.message;
      case UsbLinkError::Kind::canceled:
        break;
    }
  } catch (const PhoneSessionTypeError&) {
    return S::receiveBadAnswer();
  } catch (const ReceiveServerError&) {
    return S::receiveServerFailed();
  } catch (...) {
  }
  return S::receiveFailedBody();
}

// Makes the picker and a sweep of stale merge temp folders real functions; tests may pass other
// services to the constructor.
ReceiveFlowServices ReceiveFlowServices::standard(PhoneLinkOptions options) {
  ReceiveFlowServices s;
  s.steps = standardPhoneLinkSteps(std::move(options));
  s.pickSession = [](QWidget* window, const QList<PhoneSessionEntry>& sessions,
                     std::function<void(std::optional<PhoneSessionEntry>)> done) {
    pickPhoneSession(window, sessions, std::move(done));
  };
  s.sweepAtStart = [] { SessionMerger::sweepStaleTemp(); };
  return s;
}

PhoneFlows::PhoneFlows(DesktopShell* window, ReceiveFlowServices services)
    : QObject(window), window_(window), services_(std::move(services)) {
  // The watcher is a child of PhoneFlows, so it is deleted along with it.
  window->installEventFilter(new WindowWatch(this));
  // Runs detached, so construction does not wait for the sweep.
  if (services_.sweepAtStart) runDetached(services_.sweepAtStart);
}

PhoneFlows::~PhoneFlows() = default;

int PhoneFlows::runningFlows() const { return running_; }

void PhoneFlows::flowFinished() {
  --running_;
  emit flowEnded();
}

void PhoneFlows::receiveFromPhone() {
  // The window is checked again inside the answer, because the choice dialog does not block and
  // the window may go or become inactive before the answer comes.
  if (!window_ || window_->controller()->busy() || !window_->controller()->active()) return;
  ScrimDialog* choice = openReceiveChoice(window_);
  connect(choice, &ScrimDialog::finished, this, [this](int answer) {
    if (answer == ScrimDialog::kNoAnswer || !window_ || !window_->controller()->active()) return;
    PhoneFlow* flow = nullptr;
    // Any answer other than kNoAnswer and kWireless starts the USB backup flow.
    if (answer == receive_choice::kWireless)
      flow = new WirelessFlow(this);
    else
      flow = new UsbBackupFlow(this);
    flow->start();
  });
}

void PhoneFlows::importFromPhone() {
  // The flow deletes itself at its end, so this expression leaves no owner beyond the Qt parent.
  if (!window_ || window_->controller()->busy() || !window_->controller()->active()) return;
  (new SessionImportFlow(this))->start();
}

}  // namespace talvoren
