#pragma once

// One signed-in session of the hosted account, as the account service gave
// it. The tokens are secrets: they are never logged, shown or put in an
// error text; the e-mail address is the only part the program shows.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <stdexcept>

namespace talvoren {

// A failure of the sign-in or its file. Its text never holds a password, a
// token, a code or a verifier.
class AuthError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct AuthSession {
  QString accessToken;           // file key "a"
  QString refreshToken;          // file key "r"
  std::optional<QString> email;  // file key "e"; null when none

  // {"a":…,"r":…,"e":…} in that order, compact UTF-8.
  QByteArray toJson() const;
  // "a" and "r" texts, "e" a text or null; anything else throws AuthError.
  static AuthSession fromJson(const QJsonObject& object);

  bool operator==(const AuthSession&) const = default;
};

}  // namespace talvoren
