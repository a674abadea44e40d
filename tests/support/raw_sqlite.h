#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace talvoren::test {

// Runs `sql` on the file at `path` through a raw SQLCipher connection keyed
// with `passphrase`, without any of the program's own open steps (for making
// files of older schema versions).
void runRaw(const QString& path, const QString& passphrase, const QString& sql);

// Raw connections keyed the way the phone keys its database: open, then
// "PRAGMA key = '<passphrase>';" (apostrophes doubled) as the first statement
// and no other cipher pragma, so every other setting is SQLCipher 4's default.
// Nothing else is set either (no journal mode, no page size).
void runPhoneKeyed(const QString& path, const QString& passphrase, const QString& sql);
// The rows of one statement as text, a NULL as a null QString.
std::vector<QStringList> selectPhoneKeyed(const QString& path, const QString& passphrase, const QString& sql);

}  // namespace talvoren::test
