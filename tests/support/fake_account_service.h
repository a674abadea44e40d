#pragma once

// A stand-in for the hosted account service: a real HTTP server (cpp-httplib)
// on 127.0.0.1 at an ephemeral port, speaking the part of the Supabase Auth
// REST interface the program uses, under "/auth/v1":
//
//   POST /token?grant_type=password       checks "apikey", the JSON content
//                                         type and "email"/"password"
//   GET  /authorize                       checks the parameters, keeps the
//                                         challenge, 302 to "redirect_to"
//                                         with a fresh "code" (or "error")
//   POST /token?grant_type=pkce           recomputes the challenge from
//                                         "code_verifier"; one use per code
//   POST /token?grant_type=refresh_token  served, so tests can show the
//   POST /logout                          program never sends them
//
//   FakeAccountService service;
//   service.setAccount("user@example.com", "  pass word ");
//   AuthController controller({service.config(), store});
//
// The challenge is recomputed with QCryptographicHash, not with the OpenSSL
// calls the program uses, so a wrong digest cannot pass on both sides.
//
// Answers can be scripted per grant; in the hold mode every token answer waits
// until release() or the fake is destroyed. The destructor never waits on a
// client. Every request is logged (thread-safe).

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <thread>

#include "data/prefs/service_config.h"

namespace httplib {
class Server;
}

namespace talvoren::test {

class LoopbackServing;

class FakeAccountService {
 public:
  // An answer given in place of the normal one.
  struct Answer {
    int code = 200;  // the status
    QByteArray body;
    QByteArray contentType = "application/json";
    QString location;      // a Location header, when set
    bool chunked = false;  // without Content-Length
    // The body is a fresh token answer ("user" with "email" when `withEmail`).
    bool freshTokens = false;
    bool withEmail = true;

    // 200 with fresh tokens; "user" with "email" unless `withEmail` is false.
    static Answer tokens(bool withEmail = true);
    static Answer status(int code, QByteArray body);
    static Answer redirect(int code, const QString& location);
    // 200 with a JSON body of more than `bytes` bytes.
    static Answer huge(qint64 bytes, bool chunked);
  };

  struct Request {
    QString method;
    QString path;                  // without the query
    QMap<QString, QString> query;  // decoded
    QString target;                // path and raw query as sent
    QMap<QString, QString> headers;  // names in lower case
    QByteArray body;
  };

  static const QString kApiKey;

  FakeAccountService();
  ~FakeAccountService();
  FakeAccountService(const FakeAccountService&) = delete;
  FakeAccountService& operator=(const FakeAccountService&) = delete;

  quint16 port() const { return port_; }
  // "http://127.0.0.1:<port>"
  QString baseAddress() const;
  // This service's address and key, as the program's configuration.
  ServiceConfig config() const;

  // The one account the password grant knows.
  void setAccount(const QString& email, const QString& password);
  // The e-mail of the sessions the code exchange gives (none: no "email").
  void setSocialEmail(const std::optional<QString>& email);
  // Scripted answers (none: the normal behaviour).
  void setPasswordAnswer(std::optional<Answer> answer);
  void setPkceAnswer(std::optional<Answer> answer);
  // The authorize redirect carries "error=access_denied" instead of a code.
  void setAuthorizeError(bool error);

  // Every token answer from now on waits until release() (or the destructor).
  void hold();
  void release();
  int heldNow() const;

  QList<Request> requests() const;
  // "POST /auth/v1/token?grant_type=password", ... in order.
  QStringList lines() const;
  void clearLog();

  // The codes handed out and the tokens issued so far, in order.
  QStringList codes() const;
  QStringList issuedTokens() const;

  // A 127.0.0.1 port nothing listens on (bound and closed again).
  static quint16 unusedPort();

  struct Shared;

 private:
  void route();

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<LoopbackServing> serving_;
  quint16 port_ = 0;
};

}  // namespace talvoren::test
