#pragma once

// Path containment for names that come from outside the program: ZIP entry
// names, stored relative paths and the phone's session ids. A name is used
// only when it stays strictly inside the folder it is meant for.

#include <QString>

#include <optional>

namespace talvoren {

// Joins `name` to `folder` and returns the normalised absolute path when it
// lies strictly inside `folder`; otherwise none. Backslashes count as
// separators ("a\b" is "a/b"); empty and "." components are dropped and ".."
// steps back. Refused: an empty name, a NUL character, an absolute name, a
// Windows drive ("C:..."), a name that climbs out of the folder or ends on the
// folder itself, and a name whose existing part passes through a symbolic link
// (or is one) that resolves outside the folder or nowhere. The folder itself
// may be a link (for example a temporary folder that is one); it need not
// exist yet.
std::optional<QString> safeJoin(const QString& folder, const QString& name);

// True when `safeJoin` accepts `name` under `folder`.
bool isInsideFolder(const QString& folder, const QString& name);

// True for one plain, non-empty path component: no "/" or "\", neither "."
// nor "..", no NUL; on Windows also a name Windows keeps as a plain file
// (isWindowsFileName). Used before a session id goes into a file or folder
// name.
bool isPlainComponent(const QString& name);

// True for a name Windows stores as an ordinary file: none of < > : " / \ | ? *
// or control characters (a ":" would name an alternate data stream), no
// trailing dot or blank (Windows drops them), no device name such as "CON",
// "nul.txt" or "COM1".
bool isWindowsFileName(const QString& name);

}  // namespace talvoren
