/*
 * Chains two ScrimDialogs without blocking: the first dialog's finished signal opens the second
 * only after a yes. The second dialog's answer then goes to the caller's callback. The blocking
 * overload runs the same chain and waits in a local event loop.
 */
#include "widgets/confirm_delete.h"

#include "texts/app_strings.h"
#include "widgets/scrim_dialog.h"

#include <QEventLoop>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace talvoren {
namespace {

// Result codes passed by the two action buttons; any other answer, such as a dismissal, is not
// kYes and counts as no.
constexpr int kNo = 0;
constexpr int kYes = 1;

ScrimDialog* deleteDialog(QWidget* context, const QString& title, const QString& message, const QString& confirm) {
  auto* dialog = new ScrimDialog(context);
  dialog->setTitle(title);
  dialog->setMessage(message);
  dialog->addAction(S::cancel(), ButtonKind::text, kNo);
  dialog->addAction(confirm, ButtonKind::danger, kYes);
  return dialog;
}

}  // namespace

void confirmDeleteTwice(QWidget* context, const QString& message, const QString& title,
                        std::function<void(bool)> done) {
  // The callback is held in a shared pointer, so both nested lambdas can reach the same one after
  // this function returns.
  auto finish = std::make_shared<std::function<void(bool)>>(std::move(done));
  if (!context) {
    (*finish)(false);
    return;
  }
  // The QPointer turns null if context is destroyed before the first answer, which sends the
  // outcome to false.
  QPointer<QWidget> view(context);
  ScrimDialog* first = deleteDialog(context, title, message, S::deleteContinue());
  QObject::connect(first, &ScrimDialog::finished, [view, finish](int answer) {
    if (answer != kYes || !view || !view->isVisible()) {
      (*finish)(false);
      return;
    }
    ScrimDialog* second = deleteDialog(view, S::deleteFinalTitle(), S::deleteFinalMessage(), S::deletePermanently());
    QObject::connect(second, &ScrimDialog::finished, [finish](int final) { (*finish)(final == kYes); });
    second->open();
  });
  first->open();
}

bool confirmDeleteTwice(QWidget* context, const QString& message, const QString& title) {
  bool outcome = false;
  bool finished = false;
  QEventLoop loop;
  confirmDeleteTwice(context, message, title, [&](bool yes) {
    outcome = yes;
    finished = true;
    loop.quit();
  });
  // The loop runs only when no outcome has arrived yet; a null context answers before exec is
  // reached.
  if (!finished) loop.exec(QEventLoop::DialogExec);
  return outcome;
}

}  // namespace talvoren
