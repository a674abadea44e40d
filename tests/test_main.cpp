#include <gtest/gtest.h>

// The core tests run without Qt Widgets (their program does not link it);
// the UI tests run in a widget application.
#ifdef QT_WIDGETS_LIB
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif

#include "support/private_home.h"

int main(int argc, char** argv) {
  // Before the application object, and gone after it: nothing the tests or
  // the toolkit write lands in the user's folders.
  const talvoren::test::PrivateHome home;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TestApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
