/*
 * Gives a painted child its window, its place on the screen, its shared state and its press and
 * focus actions; each answers nothing once the owner widget is gone.
 */
#include "widgets/accessible_child.h"

#include <QWindow>

namespace talvoren {

QWindow* PaintedChildInterface::window() const {
  return owner_ && owner_->window() ? owner_->window()->windowHandle() : nullptr;
}

QRect PaintedChildInterface::onScreen(const QRect& local) const {
  if (!owner_) return {};
  // Only the corner is mapped to global coordinates; the size carries over unchanged.
  return {owner_->mapToGlobal(local.topLeft()), local.size()};
}

QAccessible::State PaintedChildInterface::baseState() const {
  QAccessible::State state;
  if (!isValid()) {
    state.invalid = true;
    return state;
  }
  state.focusable = true;
  state.invisible = !owner_->isVisible();
  state.disabled = !owner_->isEnabled();
  return state;
}

void PaintedChildInterface::doAction(const QString& name) {
  // A disabled owner ignores every action, and any name other than press or set-focus does
  // nothing.
  if (!isValid() || !owner_->isEnabled()) return;
  if (name == pressAction())
    press();
  else if (name == setFocusAction())
    focus();
}

}  // namespace talvoren
