/*
 * Checks how start-up reacts to the media engine. startMediaEngine runs the given start function;
 * if it throws, it hands one title and body to the given presenter, echoes the error to stderr and
 * returns false. If it succeeds, it returns true and presents nothing. The last test shows that
 * showStartupFailureBox presents through a modal critical message box.
 */
#include "screens/shell/startup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "texts/app_strings.h"

using namespace talvoren;

namespace {

const char kLoadError[] = "libmpv.so.2: cannot open shared object file";

}  // namespace

TEST(StartUp, AMediaEngineThatCannotStartEndsStartUpWithAMessageInTheUsersLanguage) {
  for (bool korean : {false, true}) {
    SCOPED_TRACE(korean ? "Korean" : "English");
    S::setKo(korean);
    std::vector<std::pair<QString, QString>> shown;
    // Captured so the test can see the error also reaches the terminal.
    testing::internal::CaptureStderr();
    const bool started =
        startMediaEngine([] { throw std::runtime_error(kLoadError); },
                         [&](const QString& title, const QString& body) { shown.emplace_back(title, body); });
    const std::string terminal = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(started);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, S::mediaEngineFailedTitle());
    EXPECT_EQ(shown[0].second, S::mediaEngineFailedBody() + QStringLiteral("\n\n") + QString::fromLatin1(kLoadError));
    EXPECT_NE(terminal.find(kLoadError), std::string::npos) << "the terminal keeps the error too";
  }
  // The language set through S lasts for the whole process, so it goes back to English for later
  // tests.
  S::setKo(false);
}

TEST(StartUp, AMediaEngineThatStartsShowsNothing) {
  int shown = 0;
  bool ran = false;
  EXPECT_TRUE(startMediaEngine([&] { ran = true; }, [&](const QString&, const QString&) { ++shown; }));
  EXPECT_TRUE(ran);
  EXPECT_EQ(shown, 0);
}

TEST(StartUp, TheStandardPresenterIsAModalMessageBox) {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QTimer poll;
  poll.setInterval(10);
  // The box runs its own modal loop and blocks the call below, so this 10 ms timer finds it,
  // records it and accepts it to let the call return.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    box->accept();
  });
  poll.start();
  showStartupFailureBox(QStringLiteral("Couldn't start"), QStringLiteral("body\n\nerror"));
  poll.stop();
  EXPECT_EQ(title, QStringLiteral("Couldn't start"));
  EXPECT_EQ(text, QStringLiteral("body\n\nerror"));
  EXPECT_EQ(icon, QMessageBox::Critical);
}
