/*
 * Checks the fixed list of encouragements and how one is picked for each day. The ko and en
 * helpers read entries by position from Encouragements::all(), so the first two tests pin both the
 * text at known indexes and rules for the whole list: 150 entries, no blank or padded strings, no
 * repeats, Hangul only on the Korean side, and a polite Korean ending. The last test fixes the
 * day-to-index formula with worked dates. It then drives forDay through a pinned Clock and the S
 * language switch, and its fixture restores both afterwards.
 */
#include "screens/dashboard/encouragements.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include "core/clock.h"
#include "texts/app_strings.h"

using namespace talvoren;

namespace {

// Converts the UTF-8 text of entry i to a QString, so it compares directly with QString literals
// and regular expressions.
QString ko(int i) { return QString::fromUtf8(Encouragements::all()[static_cast<std::size_t>(i)].korean); }
QString en(int i) { return QString::fromUtf8(Encouragements::all()[static_cast<std::size_t>(i)].english); }

class LanguageRestored : public ::testing::Test {
 protected:
  // Puts back English and the real clock after each test, so a switched language or a pinned time
  // cannot leak into later tests.
  void TearDown() override {
    S::setKo(false);
    Clock::reset();
  }
};

}  // namespace

TEST(Encouragements, TheQuotedPairsStandAtTheirIndexes) {
  ASSERT_EQ(Encouragements::all().size(), 150u);
  struct Quoted {
    int index;
    const char* korean;
    const char* english;
  };
  const Quoted quoted[] = {
      {0, "당신이 건넨 한마디가 누군가의 하루를 살게 합니다.",
       "A single word you offered keeps someone going through their day."},
      {1, "오늘도 누군가의 곁을 지켜주셔서 고맙습니다.", "Thank you for staying by someone's side again today."},
      {2, "상담은 세상을 조용히, 그러나 분명히 더 아름답게 만듭니다.",
       "Counseling quietly, but surely, makes the world more beautiful."},
      {119, "당신의 휴식 시간은 누구도 함부로 가져갈 수 없는 영역이에요.",
       "Your rest is a space no one has the right to take."},
      {149, "누군가를 비추는 등불인 당신이, 스스로의 빛도 꺼뜨리지 않기를 바라요.",
       "You who are a lamp for others — may you never let your own light go out."},
  };
  for (const Quoted& q : quoted) {
    EXPECT_EQ(ko(q.index), QString::fromUtf8(q.korean)) << q.index;
    EXPECT_EQ(en(q.index), QString::fromUtf8(q.english)) << q.index;
  }
}

TEST(Encouragements, EveryEntryIsPresentOnceAndTheKoreanIsPolite) {
  // A polite sentence ends in "니다" or "요" before its closing mark.
  const QRegularExpression polite(QStringLiteral("(니다|요)[.!?]$"));
  QSet<QString> korean, english;
  for (int i = 0; i < Encouragements::kCount; ++i) {
    const QString k = ko(i), e = en(i);
    EXPECT_FALSE(k.trimmed().isEmpty()) << i;
    EXPECT_FALSE(e.trimmed().isEmpty()) << i;
    // Equality with the trimmed copy rules out leading or trailing whitespace, which would also
    // break the $-anchored politeness check.
    EXPECT_EQ(k, k.trimmed()) << i;
    EXPECT_EQ(e, e.trimmed()) << i;
    EXPECT_TRUE(polite.match(k).hasMatch()) << i << ": " << k.toStdString();
    // The English list is the translation, not a copy of the Korean one.
    EXPECT_FALSE(e.contains(QRegularExpression(QStringLiteral("[\\x{AC00}-\\x{D7A3}]")))) << i;
    // U+AC00 to U+D7A3 is the block of precomposed Hangul syllables: every Korean entry needs at
    // least one, and no English entry may contain any.
    EXPECT_TRUE(k.contains(QRegularExpression(QStringLiteral("[\\x{AC00}-\\x{D7A3}]")))) << i;
    // The check runs before the insert, so the message names the later of two equal entries.
    EXPECT_FALSE(korean.contains(k)) << "repeated Korean entry " << i;
    EXPECT_FALSE(english.contains(e)) << "repeated English entry " << i;
    korean.insert(k);
    english.insert(e);
  }
  // With no repeats over kCount passes, each set ends up holding exactly 150 distinct strings.
  EXPECT_EQ(korean.size(), 150);
  EXPECT_EQ(english.size(), 150);
}

TEST_F(LanguageRestored, TheDayPicksTheEntryInTheLanguageOfTheTextTable) {
  struct Day {
    QDate date;
    int index;
  };
  // (Y x 10000 + M x 100 + D + 5) mod 150.
  const Day days[] = {
      {QDate(2026, 12, 14), 119},
      {QDate(2026, 12, 15), 120},
      {QDate(2025, 1, 1), (20250101 + 5) % 150},
      {QDate(2024, 2, 29), (20240229 + 5) % 150},
      {QDate(2026, 12, 31), (20261231 + 5) % 150},
  };
  // Worked example: 20261214 + 5 = 20261219, and 20261219 − 150 × 135074 = 119. The next day gives
  // 120, so within a month the index steps by one per day.
  for (const Day& d : days) EXPECT_EQ(Encouragements::indexFor(d.date), d.index) << d.date.toString().toStdString();

  // The clock is pinned one second before midnight, so together with the later setNow the test
  // crosses the day boundary.
  Clock::setNow([] { return QDateTime(QDate(2026, 12, 14), QTime(23, 59, 59)); });
  // At the same instant, only S::setKo decides whether entry 119 comes back in Korean or English.
  S::setKo(true);
  EXPECT_EQ(Encouragements::forDay(), ko(119));
  S::setKo(false);
  EXPECT_EQ(Encouragements::forDay(), en(119));
  // One second later the next day's entry.
  Clock::setNow([] { return QDateTime(QDate(2026, 12, 15), QTime(0, 0)); });
  EXPECT_EQ(Encouragements::forDay(), en(120));
}
