#include "screens/shell/single_instance.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLockFile>
#include <QWidget>

#include "screens/shell/startup.h"
#include "support/child_test.h"
#include "support/event_wait.h"
#include "support/test_support.h"
#include "texts/app_strings.h"

using namespace talvoren;
using talvoren::test::ChildTest;
using talvoren::test::TempDir;

namespace {

const char* const kFolderVariable = "TALVOREN_INSTANCE_FOLDER";
const QString kChild = QStringLiteral("SingleInstanceChild.DISABLED_StartsAsMainDoes");

QProcessEnvironment childEnvironment(const QString& folder, const char* language = "en_US.UTF-8") {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kFolderVariable), folder);
  env.insert(QStringLiteral("LANG"), QString::fromLatin1(language));
  env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(language));
  env.remove(QStringLiteral("LANGUAGE"));
  return env;
}

}  // namespace

// The child: a start of the program as far as its claim. It answers what the
// user would be told ("told <title>|<text>"), then "first" and waits for raise
// requests (answering "raise requested" for each), or "ended" when start-up
// ends there.
TEST(SingleInstanceChild, DISABLED_StartsAsMainDoes) {
  SingleInstance instance(qEnvironmentVariable(kFolderVariable));
  const bool first = claimSingleInstance(instance, [](const QString& title, const QString& body) {
    test::childAnswer(QStringLiteral("told ") + title + u'|' + body);
  });
  if (!first) {
    test::childAnswer(QStringLiteral("ended"));
    return;
  }
  QObject::connect(&instance, &SingleInstance::raiseRequested,
                   [] { test::childAnswer(QStringLiteral("raise requested")); });
  test::childAnswer(QStringLiteral("first"));
  test::waitUntil([] { return false; }, 120000);
}

namespace {

// Claims `folder` in this process, starts a second run on it, and expects
// that run to end quietly after one raise request reached this one.
void expectASecondStartToRaiseThisRun(const QString& folder) {
  SingleInstance running(folder);
  ASSERT_EQ(running.claim(), SingleInstance::Claim::First);
  int raises = 0;
  QObject::connect(&running, &SingleInstance::raiseRequested, [&] { ++raises; });

  ChildTest second(kChild, childEnvironment(folder));
  EXPECT_EQ(second.nextAnswer(), QStringLiteral("ended")) << second.output();
  ASSERT_TRUE(second.waitForEnd()) << second.output();
  EXPECT_EQ(second.process().exitCode(), 0) << second.output();
  EXPECT_EQ(raises, 1);
}

}  // namespace

TEST(SingleInstance, ASecondStartBringsTheFirstToTheFrontAndEndsWithoutAWord) {
  TempDir folder;
  expectASecondStartToRaiseThisRun(folder.path());
}

// A run that holds the lock but does not answer (hung, or its socket could
// not be made): the second start says so in the user's language and ends.
TEST(SingleInstance, ASecondStartThatGetsNoAnswerSaysTalvorenIsAlreadyRunning) {
  const struct {
    const char* language;
    bool korean;
  } cases[] = {{"en_US.UTF-8", false}, {"ko_KR.UTF-8", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    TempDir folder;
    QLockFile held(SingleInstance(folder.path()).lockPath());
    ASSERT_TRUE(held.tryLock(0));

    ChildTest second(kChild, childEnvironment(folder.path(), c.language));
    const bool savedKo = S::ko();
    S::setKo(c.korean);
    const QString expected = QStringLiteral("told Talvoren|") + S::alreadyRunning();
    S::setKo(savedKo);
    EXPECT_EQ(second.nextAnswer(), expected) << second.output();
    EXPECT_EQ(second.nextAnswer(), QStringLiteral("ended")) << second.output();
    ASSERT_TRUE(second.waitForEnd()) << second.output();
  }
}

// The lock and the socket a killed run leaves behind belong to no one: the
// next start takes them over and answers the start after it.
TEST(SingleInstance, WhatAKilledRunLeftIsTakenOverByTheNextStart) {
  TempDir folder;
  {
    ChildTest killed(kChild, childEnvironment(folder.path()));
    ASSERT_EQ(killed.nextAnswer(), QStringLiteral("first")) << killed.output();
    killed.kill();
  }
  expectASecondStartToRaiseThisRun(folder.path());
}

TEST(SingleInstance, TheRunningWindowComesBackFromTheTaskBar) {
  QWidget window;
  window.showMinimized();
  ASSERT_TRUE(test::waitUntil([&] { return window.isMinimized(); }, 5000));
  bringToFront(window);
  EXPECT_FALSE(window.isMinimized());
  EXPECT_TRUE(window.isVisible());
}
