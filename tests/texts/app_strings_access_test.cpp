/*
 * Checks the accessibility texts. Every fixed entry must contain Hangul in Korean and be non-empty
 * and free of Hangul in English, and spoken playback positions and volume percentages must come
 * out exactly as given in both languages.
 */
#include "texts/app_strings_access.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "support/english_test.h"

using namespace talvoren;

namespace {

using AccessTexts = test::EnglishTest;

}  // namespace

TEST_F(AccessTexts, EveryNameHasAKoreanAndAnEnglishText) {
  const QRegularExpression hangul(QStringLiteral("[\\x{AC00}-\\x{D7A3}]"));
  for (const S::FixedText& member : SA::fixedTexts()) {
    SCOPED_TRACE(member.name);
    S::setKo(true);
    const QString korean = member.text();
    // The language is switched before each call, because member.text reads whichever language is
    // currently set.
    S::setKo(false);
    const QString english = member.text();
    EXPECT_TRUE(korean.contains(hangul)) << korean.toStdString();
    EXPECT_FALSE(english.isEmpty());
    EXPECT_FALSE(english.contains(hangul)) << english.toStdString();
  }
}

// Positions are in milliseconds: 65400 reads as 1:05 and 1500000 as 25:00. A negative position
// with a short length reads as 0:00 of 0:00.
TEST_F(AccessTexts, SpokenPositionsAndVolumes) {
  const struct {
    qint64 at, length;
    const char* english;
    const char* korean;
  } cases[] = {
      {65400, 1500000, "1:05 of 25:00", "25:00 중 1:05"},
      {0, 0, "0:00 of 0:00", "0:00 중 0:00"},
      // Minutes never wrap at an hour.
      {3723000, 4500000, "62:03 of 75:00", "75:00 중 62:03"},
      {-20, 999, "0:00 of 0:00", "0:00 중 0:00"},
  };
  for (const auto& c : cases) {
    S::setKo(false);
    EXPECT_EQ(SA::playbackPositionValue(c.at, c.length), QString::fromUtf8(c.english));
    S::setKo(true);
    EXPECT_EQ(SA::playbackPositionValue(c.at, c.length), QString::fromUtf8(c.korean));
  }
  // Volumes above 100 are spoken as they are, with a space before the percent sign.
  EXPECT_EQ(SA::volumePercent(150), QStringLiteral("150 %"));
  EXPECT_EQ(SA::volumePercent(0), QStringLiteral("0 %"));
}
