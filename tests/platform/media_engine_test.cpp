/*
 * Checks that MediaEngine::ensureInitialized with the null audio output sets the numeric locale to
 * C and accepts a second call.
 */
#include "platform/media_engine.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

using namespace talvoren;

TEST(MediaEngine, InitialisesLibmpvWithTheNumberFormatItNeeds) {
  ASSERT_NO_THROW(MediaEngine::ensureInitialized(QStringLiteral("null")));
  EXPECT_TRUE(MediaEngine::initialized());
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  EXPECT_NO_THROW(MediaEngine::ensureInitialized(QStringLiteral("null")));  // once per run
}
