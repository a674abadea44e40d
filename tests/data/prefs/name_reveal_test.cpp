#include "data/prefs/name_reveal.h"

#include "preference_fixture.h"

using namespace talvoren;
using talvoren::test::ChangeCounter;

namespace {

class NameRevealTest : public talvoren::test::PreferenceTest {};

TEST_F(NameRevealTest, LoadRevealsOnlyForATrimmedOne) {
  const struct {
    QByteArray content;
    bool revealed;
  } cases[] = {
      {"1", true}, {"1\n", true}, {" 1\r\n", true}, {"0", false}, {"", false},
      {"true", false}, {"11", false}, {"1 0", false},
  };
  for (const auto& c : cases) {
    // Start revealed so that a masking load shows.
    put(NameReveal::kFileName, "1");
    NameReveal reveal;
    reveal.load();
    ASSERT_TRUE(reveal.revealed());
    put(NameReveal::kFileName, c.content);
    ChangeCounter changes(reveal);
    reveal.load();
    EXPECT_EQ(reveal.revealed(), c.revealed) << c.content.toStdString();
    EXPECT_EQ(changes.count, 1);
  }
}

TEST_F(NameRevealTest, MissingFileMasksAndNotifies) {
  NameReveal reveal;
  ChangeCounter changes(reveal);
  reveal.load();
  EXPECT_FALSE(reveal.revealed());
  EXPECT_EQ(changes.count, 1);
}

TEST_F(NameRevealTest, ToggleNotifiesAndWritesOneCharacter) {
  NameReveal reveal;
  ChangeCounter changes(reveal);
  reveal.toggle();
  EXPECT_TRUE(reveal.revealed());
  EXPECT_EQ(changes.count, 1);
  reveal.waitForWrites();
  EXPECT_EQ(stored(NameReveal::kFileName), QByteArray("1"));

  reveal.toggle();
  reveal.waitForWrites();
  EXPECT_FALSE(reveal.revealed());
  EXPECT_EQ(changes.count, 2);
  EXPECT_EQ(stored(NameReveal::kFileName), QByteArray("0"));

  NameReveal next;
  next.load();
  EXPECT_FALSE(next.revealed());
}

}  // namespace
