#include <gtest/gtest.h>

#include <QApplication>

#include "support/private_home.h"

int main(int argc, char** argv) {
  // Before the application object, and gone after it: nothing the tests or
  // the toolkit write lands in the user's folders.
  const talvoren::test::PrivateHome home;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
