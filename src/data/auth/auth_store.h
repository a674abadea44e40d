#pragma once

// The signed-in session kept across restarts: "session.bin" in the folder
// "auth" of the application-support folder. Byte 0 is the form: 1 is the
// protected form (Dpapi.protect of the session's JSON text), anything else
// the clear form (the JSON text itself) that older files may have. Only the
// protected form is written, through writeFileAtomic.
//
// Blocking file and crypto work: callers run it on a worker. Virtual so a
// test can hold or fail one call.

#include <QString>

#include <mutex>
#include <optional>

#include "data/auth/auth_session.h"

namespace talvoren {

class AuthStore {
 public:
  // `path` empty: "auth/session.bin" in AppPaths::applicationSupport(), the
  // folder created each time the path is needed.
  explicit AuthStore(QString path = {});
  virtual ~AuthStore() = default;

  QString path() const;

  // Protects and writes the session. When the protection fails nothing is
  // written (the session then lives in memory for this run); a failed write
  // throws.
  virtual void write(const AuthSession& session) const;
  // The stored session, or none for a missing, unreadable, empty or damaged
  // file. A file read in the clear form is rewritten in the protected form
  // (failures ignored); a protected file is never changed by reading.
  virtual std::optional<AuthSession> read() const;
  // Deletes the file when it exists; a failure throws.
  virtual void clear() const;

 private:
  QString path_;
  // One file operation at a time: a clear-form file's rewrite never lands
  // after a sign-in's write or a sign-out's delete that came meanwhile.
  mutable std::mutex fileMutex_;
};

}  // namespace talvoren
