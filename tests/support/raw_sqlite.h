#pragma once

#include <QString>

namespace talvoren::test {

// Runs `sql` on the file at `path` through a raw SQLCipher connection keyed
// with `passphrase`, without any of the program's own open steps (for making
// files of older schema versions).
void runRaw(const QString& path, const QString& passphrase, const QString& sql);

}  // namespace talvoren::test
