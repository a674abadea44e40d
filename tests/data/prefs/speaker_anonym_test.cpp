#include "data/prefs/speaker_anonym.h"

#include "preference_fixture.h"

using namespace talvoren;
using talvoren::test::ChangeCounter;

namespace {

class SpeakerAnonymTest : public talvoren::test::PreferenceTest {};

TEST_F(SpeakerAnonymTest, LoadDropsCarriageReturnsBlankLinesAndRepeats) {
  put(SpeakerAnonym::kFileName, "s-1\r\n\r\ns-2\n   \n s-3 \ns-1\n");
  SpeakerAnonym anonym;
  ChangeCounter changes(anonym);
  anonym.load();
  EXPECT_EQ(anonym.ids(), (QStringList{"s-1", "s-2", "s-3"}));
  EXPECT_TRUE(anonym.isOn("s-2"));
  EXPECT_FALSE(anonym.isOn("s-4"));
  EXPECT_FALSE(anonym.isOn("s-2\r"));
  EXPECT_EQ(changes.count, 1);
}

TEST_F(SpeakerAnonymTest, LoadReplacesTheSetWhenTheFileExistsAndKeepsItOtherwise) {
  SpeakerAnonym anonym;
  anonym.toggle("kept");
  anonym.waitForWrites();
  QFile::remove(path(SpeakerAnonym::kFileName));
  ChangeCounter changes(anonym);
  anonym.load();
  EXPECT_EQ(anonym.ids(), QStringList{"kept"});

  put(SpeakerAnonym::kFileName, "");
  anonym.load();
  EXPECT_TRUE(anonym.ids().isEmpty());
  EXPECT_EQ(changes.count, 2);
}

TEST_F(SpeakerAnonymTest, TogglesKeepInsertionOrderAndRewriteTheWholeSet) {
  SpeakerAnonym anonym;
  ChangeCounter changes(anonym);
  for (const char* id : {"a", "b", "c"}) anonym.toggle(id);
  anonym.waitForWrites();
  EXPECT_EQ(stored(SpeakerAnonym::kFileName), QByteArray("a\nb\nc"));

  anonym.toggle("b");
  anonym.waitForWrites();
  EXPECT_EQ(stored(SpeakerAnonym::kFileName), QByteArray("a\nc"));
  anonym.toggle("b");  // back in, now at the end
  anonym.waitForWrites();
  EXPECT_EQ(stored(SpeakerAnonym::kFileName), QByteArray("a\nc\nb"));
  EXPECT_EQ(changes.count, 5);

  SpeakerAnonym next;
  next.load();
  EXPECT_EQ(next.ids(), (QStringList{"a", "c", "b"}));
}

TEST_F(SpeakerAnonymTest, TogglingTheOnlyIdTwiceLeavesAnEmptyFile) {
  SpeakerAnonym anonym;
  anonym.toggle("only");
  anonym.toggle("only");
  anonym.waitForWrites();
  EXPECT_FALSE(anonym.isOn("only"));
  ASSERT_TRUE(exists(SpeakerAnonym::kFileName));
  EXPECT_EQ(stored(SpeakerAnonym::kFileName), QByteArray());
}

TEST_F(SpeakerAnonymTest, IdsWithKoreanTextSurviveTheRoundTrip) {
  SpeakerAnonym anonym;
  anonym.toggle(QString::fromUtf8("회기-1"));
  anonym.waitForWrites();
  SpeakerAnonym next;
  next.load();
  EXPECT_TRUE(next.isOn(QString::fromUtf8("회기-1")));
}

}  // namespace
