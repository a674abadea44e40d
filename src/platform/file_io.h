#pragma once

// Files that must never be seen half-written: the bytes go to a file beside
// the target (the target's name plus a suffix such as ".tmp" or ".part"), are
// flushed and synced to the disk, and that file is then renamed over the
// target in one step. A reader sees either the old file or the whole new one.

#include <QByteArray>
#include <QString>

#include <filesystem>

#include "core/errors.h"

namespace talvoren {

// A path as the operating system's file calls take it: std::filesystem from
// UTF-16 on Windows (never the ANSI code page), from the file-system encoding
// elsewhere. Every std::filesystem call goes through this one conversion.
std::filesystem::path toFsPath(const QString& path);
// The same path as bytes for the POSIX calls and for libzip.
QByteArray nativePath(const QString& path);
QString fromFsPath(const std::filesystem::path& path);

// Creates `path` and every missing folder above it, each new one owner-only
// (0700 on Linux; Windows keeps the per-user folders private already).
// Throws FileSystemError.
void makePrivateDirs(const QString& path);

// Writes `bytes` to `path` + `tmpSuffix`, syncs it and renames it over `path`.
// On failure the target is unchanged and the transient file is removed.
void writeFileAtomic(const QString& path, const QByteArray& bytes, const QString& tmpSuffix = QStringLiteral(".tmp"));

// Copies `from` to `to` + `tmpSuffix`, syncs the copy, checks that its size is
// `expectedSize` (when not negative) and renames it over `to`; returns the
// size. On failure `to` is unchanged and the transient copy is removed.
qint64 copyFileAtomic(const QString& from, const QString& to, const QString& tmpSuffix = QStringLiteral(".part"),
                      qint64 expectedSize = -1);

// The single steps, for writers that check the transient file before it
// takes the target's place.

// Writes `bytes` to `path` and syncs it. With `exclusive` the file must not
// exist yet (nor a link of that name): the call fails instead of reusing it.
void writeFileSynced(const QString& path, const QByteArray& bytes, bool exclusive = false);
// Copies `from` to `to` (replacing a stale `to`, never writing through a link
// of that name) and syncs it; returns the size copied.
qint64 copyFileSynced(const QString& from, const QString& to);
// The same without the sync, for a copy that is synced later with `syncFile`.
qint64 copyFileBytes(const QString& from, const QString& to);
// Syncs a file already written.
void syncFile(const QString& path);
// Renames `from` over `to` (std::filesystem::rename) and syncs the folder.
void renameOver(const QString& from, const QString& to);
// Removes a file, ignoring every failure.
void removeQuietly(const QString& path);

}  // namespace talvoren
