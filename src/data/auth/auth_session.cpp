/*
 * Converts a session to and from the short-keyed JSON of the session file. toJson writes "a", "r"
 * and "e" in that order; fromJson checks every member's type before copying any.
 */
#include "data/auth/auth_session.h"

#include "core/json_writer.h"

namespace talvoren {

QByteArray AuthSession::toJson() const {
  JsonWriter w;
  w.beginObject().member(QStringLiteral("a"), accessToken).member(QStringLiteral("r"), refreshToken);
  if (email)
    w.member(QStringLiteral("e"), *email);
  else
    w.nullMember(QStringLiteral("e"));
  w.endObject();
  return w.toUtf8();
}

AuthSession AuthSession::fromJson(const QJsonObject& object) {
  const QJsonValue a = object.value(QLatin1String("a"));
  const QJsonValue r = object.value(QLatin1String("r"));
  const QJsonValue e = object.value(QLatin1String("e"));
  // The texts say which member is wrong, never what it held.
  if (!a.isString()) throw AuthError("session: \"a\" is not a text");
  if (!r.isString()) throw AuthError("session: \"r\" is not a text");
  // A missing "e" reads as undefined, which is neither a text nor null, so an object without the
  // key is rejected.
  if (!e.isString() && !e.isNull()) throw AuthError("session: \"e\" is neither a text nor null");
  AuthSession session;
  session.accessToken = a.toString();
  session.refreshToken = r.toString();
  if (e.isString()) session.email = e.toString();
  return session;
}

}  // namespace talvoren
