#pragma once

// A key pressed and released on the widget that has the keyboard, as the
// window would deliver it, and the events it sets off run.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include "support/event_wait.h"

namespace talvoren::test {

inline void pressOnFocus(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* target = QApplication::focusWidget();
  ASSERT_TRUE(target) << "nothing has the keyboard";
  QKeyEvent down(QEvent::KeyPress, key, modifiers);
  QCoreApplication::sendEvent(target, &down);
  QKeyEvent up(QEvent::KeyRelease, key, modifiers);
  QCoreApplication::sendEvent(target, &up);
  pumpEvents(5);
}

}  // namespace talvoren::test
