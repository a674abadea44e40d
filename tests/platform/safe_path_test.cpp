/*
 * Checks the path guards against real temporary folders. safeJoin turns an entry name into a path
 * under a folder, or returns nothing; it normalises separators and dot segments and follows
 * existing links. isPlainComponent accepts a single ordinary name, and isWindowsFileName refuses
 * names Windows would reject or alter.
 */
#include "platform/safe_path.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <unistd.h>

#include "support/test_support.h"

namespace talvoren {
namespace {

using test::TempDir;
using test::writeAll;

// The target is stored exactly as given, so a relative target resolves against the folder that
// holds the link, not the working directory.
void makeLink(const QString& target, const QString& link) {
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

struct NameCase {
  const char* name;
  const char* expected;  // relative result, or nullptr when refused
};

TEST(SafeJoin, NormalisesOrRefusesEntryNames) {
  TempDir dir;
  // Backslashes count as separators and dot segments are resolved before the bounds check. So
  // "a/../b" gives "b", while "a/../../b" climbs one level above the folder and is refused. A name
  // that resolves to the folder itself, such as "a/..", is refused too.
  const NameCase cases[] = {
      {"a.txt", "a.txt"},
      {"recordings/s1/chunk_0.enc", "recordings/s1/chunk_0.enc"},
      {"a\\b.txt", "a/b.txt"},
      {"a//b", "a/b"},
      {"./a", "a"},
      {"a/./b", "a/b"},
      {"a/../b", "b"},
      {"a/", "a"},
      {"", nullptr},
      {".", nullptr},
      {"..", nullptr},
      {"../x", nullptr},
      {"..\\x", nullptr},
      {"a/../../b", nullptr},
      {"a\\..\\..\\b", nullptr},
      {"a/..", nullptr},
      {"/abs", nullptr},
      {"/", nullptr},
      {"\\abs", nullptr},
      {"\\\\server\\share\\x", nullptr},
      {"C:\\x", nullptr},
      {"c:x", nullptr},
      {"C:/x", nullptr},
  };
  for (const NameCase& c : cases) {
    const auto got = safeJoin(dir.path(), QString::fromUtf8(c.name));
    if (c.expected == nullptr) {
      // A wrongly accepted name prints the path it produced.
      EXPECT_FALSE(got.has_value()) << c.name << " -> " << got.value_or(QString()).toStdString();
    } else {
      ASSERT_TRUE(got.has_value()) << c.name;
      // An accepted name comes back as the cleaned folder path, a slash and the normalised name.
      EXPECT_EQ(*got, QDir::cleanPath(dir.path()) + u'/' + QString::fromUtf8(c.expected)) << c.name;
    }
  }
  // An embedded NUL is refused even though both halves are ordinary.
  EXPECT_FALSE(safeJoin(dir.path(), QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")));
}

TEST(SafeJoin, RefusesNamesThatPassThroughLinksOutOfTheFolder) {
  TempDir outside;
  TempDir dir;
  const QString folder = dir.file(QStringLiteral("target"));
  ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sub")));
  writeAll(outside.file(QStringLiteral("secret")), "x");
  // Of these links only "in" stays inside. "up" is relative, so from sub it resolves two levels
  // up, to the folder's parent.
  makeLink(outside.path(), folder + QStringLiteral("/out"));                       // folder link leading out
  makeLink(outside.file(QStringLiteral("secret")), folder + QStringLiteral("/leaf"));  // file link leading out
  makeLink(folder + QStringLiteral("/sub"), folder + QStringLiteral("/in"));          // link that stays inside
  makeLink(QStringLiteral("../.."), folder + QStringLiteral("/sub/up"));             // relative link climbing out
  makeLink(outside.file(QStringLiteral("nowhere")), folder + QStringLiteral("/dangling"));

  // Each refused name leaves through a link: out as a folder, leaf as a file, sub/up and in/up
  // through the relative link, and dangling although its target does not exist.
  EXPECT_FALSE(safeJoin(folder, QStringLiteral("out/x")));
  EXPECT_FALSE(safeJoin(folder, QStringLiteral("out")));
  EXPECT_FALSE(safeJoin(folder, QStringLiteral("leaf")));
  EXPECT_FALSE(safeJoin(folder, QStringLiteral("sub/up/x")));
  EXPECT_FALSE(safeJoin(folder, QStringLiteral("dangling")));
  EXPECT_FALSE(safeJoin(folder, QStringLiteral("in/up/x")));

  // Links that stay inside are followed, and missing parts such as new/deeper are allowed.
  EXPECT_TRUE(safeJoin(folder, QStringLiteral("in/x")));
  EXPECT_TRUE(safeJoin(folder, QStringLiteral("sub/new/deeper/x")));
}

TEST(SafeJoin, AcceptsAFolderThatIsALinkOrDoesNotExistYet) {
  TempDir dir;
  ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("real"))));
  makeLink(dir.file(QStringLiteral("real")), dir.file(QStringLiteral("alias")));
  // The result keeps the link's own path rather than the folder it points to.
  EXPECT_EQ(safeJoin(dir.file(QStringLiteral("alias")), QStringLiteral("a/b")),
            dir.file(QStringLiteral("alias")) + QStringLiteral("/a/b"));
  EXPECT_TRUE(safeJoin(dir.file(QStringLiteral("not/yet/there")), QStringLiteral("a")));
  // A folder not created yet still bounds the name.
  EXPECT_FALSE(safeJoin(dir.file(QStringLiteral("not/yet/there")), QStringLiteral("../a")));
}

TEST(IsPlainComponent, AcceptsOnlyOneOrdinaryName) {
  for (const char* ok : {"abc", "3f2b-11aa", "a.b", "...", " x", "세션"})
    EXPECT_TRUE(isPlainComponent(QString::fromUtf8(ok))) << ok;
  for (const char* bad : {"", ".", "..", "a/b", "/", "a\\b", "../x"})
    EXPECT_FALSE(isPlainComponent(QString::fromUtf8(bad))) << bad;
  EXPECT_FALSE(isPlainComponent(QStringLiteral("a") + QChar(u'\0')));
}

TEST(IsWindowsFileName, RefusesStreamsDevicesAndNamesWindowsWouldAlter) {
  for (const char* ok : {"3f2b-11aa", "a.b", "세션", "console", "com", "lpt10", "nul_", "x.con"})
    EXPECT_TRUE(isWindowsFileName(QString::fromUtf8(ok))) << ok;
  for (const char* bad : {"", "a:b", "chunk.enc:hidden", "a<b", "a>b", "a\"b", "a|b", "a?", "a*", "a/b", "a\\b",
                          "trailing.", "trailing ", "...", "CON", "con", "Nul.txt", "COM1", "lpt9.log", "aux.", "PRN"})
    EXPECT_FALSE(isWindowsFileName(QString::fromUtf8(bad))) << bad;
  EXPECT_FALSE(isWindowsFileName(QStringLiteral("a") + QChar(u'\x1f')));
}

}  // namespace
}  // namespace talvoren
