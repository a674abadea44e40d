/*
 * Checks that explorerLaunch turns a folder into the program explorer and a single argument:
 * forward slashes become backslashes, a network path's leading pair included, and spaces, commas
 * and quotes pass through unquoted inside that one argument.
 */
#include "platform/file_manager.h"

#include <gtest/gtest.h>

using namespace talvoren;

TEST(ExplorerLaunch, StartsExplorerWithTheFolderInWindowsFormAsItsOnlyArgument) {
  const struct {
    QString folder;
    QString argument;
  } cases[] = {
      {"C:/Users/kim/Documents/Talvoren Backups", "C:\\Users\\kim\\Documents\\Talvoren Backups"},
      {"C:\\Users\\kim\\AppData\\Roaming\\Talvoren", "C:\\Users\\kim\\AppData\\Roaming\\Talvoren"},
      // Spaces, quotes and commas stay inside the one argument.
      {"D:/상담 자료/a,b \"c\"", "D:\\상담 자료\\a,b \"c\""},
      {"//server/share/backups", "\\\\server\\share\\backups"},
  };
  for (const auto& c : cases) {
    const ProgramLaunch launch = explorerLaunch(c.folder);
    EXPECT_EQ(launch.program, QStringLiteral("explorer"));
    EXPECT_EQ(launch.arguments, QStringList{c.argument}) << c.folder.toStdString();
  }
}
