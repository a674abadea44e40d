/*
 * Tests AuthService on its own against the fake account service: the password grant's request and
 * stored session, its failure texts, parsing of token answers, PKCE verifiers and challenges, the
 * authorize address and the code exchange. Fixture tests use a client built on the fixture's
 * config and store. The parameterised suites feed one failing answer per case and check that an
 * older session file stays byte for byte and that no password, key, token, code or verifier shows
 * in the error text or in Qt messages captured by MessageCapture. The static helpers _parse,
 * _challenge and _genVerifier are called directly, with no service involved.
 */
#include "data/auth/auth_service.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QUrlQuery>

#include "auth_fixture.h"
#include "platform/dpapi.h"

using namespace talvoren;
using talvoren::test::FakeAccountService;
using talvoren::test::MessageCapture;
using talvoren::test::readAll;
using Answer = FakeAccountService::Answer;

namespace {

const QString kEmail = QStringLiteral("user@example.com");
// Leading, inner and trailing spaces show the password goes out untrimmed.
const QString kPassword = QStringLiteral("  pass word with spaces ");

class AuthServiceTest : public talvoren::test::AuthFixture {
 protected:
  void SetUp() override {
    AuthFixture::SetUp();
    service.setAccount(kEmail, kPassword);
  }
  // Base members are built before this initialiser runs, so service and store exist; the account
  // itself is registered later, in SetUp.
  AuthService client{service.config(), store};
};

// Headers the network layer adds to every request on its own.
const QSet<QString> kTransportHeaders = {"host", "content-length", "connection", "accept-encoding",
                                         "accept-language", "user-agent"};

TEST_F(AuthServiceTest, PasswordGrantSendsTheTwoHeadersAndTheBodyVerbatim) {
  const auto out = passwordSignIn(client, kEmail, kPassword);
  ASSERT_TRUE(out.value) << out.errorText().toStdString();
  const QStringList tokens = service.issuedTokens();
  ASSERT_EQ(tokens.size(), 2);
  // Exactly two tokens were issued, access then refresh, and the session pairs them with the email
  // that was sent.
  EXPECT_EQ(*out.value, (AuthSession{tokens[0], tokens[1], kEmail}));

  const auto sent = service.requests();
  ASSERT_EQ(sent.size(), 1);
  const auto& r = sent.front();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/auth/v1/token?grant_type=password");
  EXPECT_EQ(r.headers.value("apikey"), FakeAccountService::kApiKey);
  EXPECT_EQ(r.headers.value("content-type"), "application/json");
  // Any header besides apikey, content-type and the transport set fails the test, so no cookie or
  // authorization header can slip in.
  for (const QString& name : r.headers.keys())
    EXPECT_TRUE(name == "apikey" || name == "content-type" || kTransportHeaders.contains(name))
        << "unexpected header " << name.toStdString();
  EXPECT_FALSE(r.headers.contains("cookie"));
  EXPECT_FALSE(r.headers.contains("authorization"));
  // Compared byte for byte, key order and the password's spaces included.
  EXPECT_EQ(r.body, QByteArray(R"({"email":"user@example.com","password":"  pass word with spaces "})"));

  // Stored protected before the answer came back.
  const QByteArray file = readAll(sessionFile());
  ASSERT_FALSE(file.isEmpty());
  // The store reads back exactly the session the callback got.
  EXPECT_EQ(file.at(0), 1);
  EXPECT_EQ(store->read(), *out.value);
}

TEST_F(AuthServiceTest, PasswordGrantWithoutEmailInTheAnswerHasNone) {
  // With no email in the answer the session has none, in memory and on disk; the typed email is
  // not put in its place.
  service.setPasswordAnswer(Answer::tokens(/*withEmail=*/false));
  const auto out = passwordSignIn(client, kEmail, kPassword);
  ASSERT_TRUE(out.value);
  EXPECT_EQ(out.value->email, std::nullopt);
  EXPECT_EQ(store->read()->email, std::nullopt);
}

struct PasswordFailure {
  const char* name;
  // An empty answer leaves the fake's normal password handling in place.
  std::optional<Answer> answer;  // none: the normal answer
  QString password = kPassword;
  QString textStart;             // the failure text begins so
  // Points the config at an unused port, so no service answers at all.
  bool deadService = false;
  // The service answers with a 307 to a second fake, which must see no request.
  bool redirectToSecond = false;
};

class AuthServicePasswordFailure : public AuthServiceTest, public ::testing::WithParamInterface<PasswordFailure> {};

TEST_P(AuthServicePasswordFailure, FailsWithoutSessionOrSecretsAnywhere) {
  const PasswordFailure& c = GetParam();
  // An older session that must stay as it is.
  store->write(AuthSession{"older-access-a1", "older-refresh-r1", std::nullopt});
  const QByteArray before = readAll(sessionFile());

  FakeAccountService second;
  std::optional<Answer> answer = c.answer;
  if (c.redirectToSecond)
    answer = Answer::redirect(307, second.baseAddress() + "/auth/v1/token?grant_type=password");
  service.setPasswordAnswer(answer);
  ServiceConfig config = service.config();
  if (c.deadService) config.accountServiceUrl = QStringLiteral("http://127.0.0.1:%1").arg(FakeAccountService::unusedPort());
  // A separate client, because this case's config may differ from the fixture's.
  AuthService s(config, store);

  MessageCapture messages;
  const auto out = passwordSignIn(s, kEmail, c.password);
  ASSERT_FALSE(out.value);
  ASSERT_TRUE(out.error);
  const QString text = out.errorText();
  // Only the start of the text is fixed; at most 200 characters go into the failure output.
  EXPECT_TRUE(text.startsWith(c.textStart)) << text.left(200).toStdString();
  EXPECT_EQ(readAll(sessionFile()), before);
  EXPECT_TRUE(second.requests().isEmpty()) << "a redirect is never followed";

  QStringList secrets = {kPassword, FakeAccountService::kApiKey, "leaky-access-token-77", "older-access-a1",
                         "older-refresh-r1"};
  secrets << service.issuedTokens();
  for (const QString& secret : secrets) {
    EXPECT_FALSE(text.contains(secret)) << c.name;
    for (const QString& line : messages.lines()) EXPECT_FALSE(line.contains(secret)) << line.toStdString();
  }
}

// Non-2xx answers give "login <status>: <body>", while malformed bodies, transport trouble and
// oversized answers give "account service: ..." texts. The 307 is not followed, so that case ends
// with the no-access-token text; a numeric access token counts as missing too.
INSTANTIATE_TEST_SUITE_P(
    Answers, AuthServicePasswordFailure,
    ::testing::Values(
        PasswordFailure{"WrongPassword", std::nullopt, "wrong", "login 400: {\"error\":\"invalid_grant\""},
        PasswordFailure{"BadRequest", Answer::status(400, R"({"error":"invalid_grant"})"), kPassword,
                        R"(login 400: {"error":"invalid_grant"})"},
        PasswordFailure{"Unauthorized", Answer::status(401, R"({"message":"no"})"), kPassword,
                        R"(login 401: {"message":"no"})"},
        PasswordFailure{"ServerError", Answer::status(500, "internal trouble"), kPassword,
                        "login 500: internal trouble"},
        PasswordFailure{"ProxyRefusal", Answer::status(407, "proxy says no"), kPassword,
                        "login 407: proxy says no"},
        PasswordFailure{"RedirectElsewhere", std::nullopt, kPassword, "account service: the answer has no access token", false,
                        true},
        PasswordFailure{"NonObject", Answer::status(200, R"(["leaky-access-token-77"])"), kPassword,
                        "account service: the answer is not a JSON object"},
        PasswordFailure{"NotJson", Answer::status(200, "leaky-access-token-77"), kPassword,
                        "account service: the answer is not a JSON object"},
        PasswordFailure{"NoRefreshToken", Answer::status(200, R"({"access_token":"leaky-access-token-77"})"),
                        kPassword, "account service: the answer has no refresh token"},
        PasswordFailure{"NumberToken", Answer::status(200, R"({"access_token":77,"refresh_token":"leaky-access-token-77"})"),
                        kPassword, "account service: the answer has no access token"},
        PasswordFailure{"NetworkFailure", std::nullopt, kPassword, "account service: no answer", true},
        PasswordFailure{"OverOneMiB", Answer::huge(1024 * 1024, false), kPassword,
                        "account service: the answer is over 1 MiB"},
        PasswordFailure{"OverOneMiBWithoutLength", Answer::huge(1024 * 1024, true), kPassword,
                        "account service: the answer is over 1 MiB"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthServiceTest, FailedWriteFailsTheSignIn) {
  // A plain file where the store's folder should be makes the session write fail.
  talvoren::test::writeAll(root.file("blocked"), "a file where the folder should be");
  AuthService s(service.config(), std::make_shared<AuthStore>(root.file("blocked/session.bin")));
  const auto out = passwordSignIn(s, kEmail, kPassword);
  EXPECT_FALSE(out.value);
  // The sign-in fails with the write instead of reporting a session that is not stored.
  EXPECT_TRUE(out.error);
}

TEST_F(AuthServiceTest, FailedProtectionStillSignsIn) {
  struct Failing : DataProtector {
    // Every protector call throws, installed through Dpapi's testing hook.
    QByteArray protect(const QByteArray&) const override { throw BadStateError("DPAPI call failed"); }
    QByteArray unprotect(const QByteArray&) const override { throw BadStateError("DPAPI call failed"); }
  };
  Dpapi::setProtectorForTesting(std::make_shared<Failing>());
  const auto out = passwordSignIn(client, kEmail, kPassword);
  ASSERT_TRUE(out.value) << out.errorText().toStdString();
  // The sign-in still succeeds when protection fails, but no file is written.
  EXPECT_FALSE(QFileInfo::exists(sessionFile())) << "the session lives in memory only";
}

// ---------------------------------------------------------------------------
// The token answer

TEST(AuthServiceParse, TakesTheTokensAndTheUsersEmail) {
  struct Case {
    const char* body;
    std::optional<QString> withFallback;
    std::optional<QString> alone;
  };
  // Only user.email counts: a missing, null or non-object user, or a top-level email, gives the
  // fallback's email when one is passed and none otherwise. An empty email stays empty and is not
  // replaced; empty tokens parse too.
  const Case cases[] = {
      {R"({"access_token":"A","refresh_token":"R","user":{"email":"e@x"}})", "e@x", "e@x"},
      {R"({"access_token":"A","refresh_token":"R","user":{"id":"u"}})", "fallback@x", std::nullopt},
      {R"({"access_token":"A","refresh_token":"R","user":{"email":null}})", "fallback@x", std::nullopt},
      {R"({"access_token":"A","refresh_token":"R","user":"e@x"})", "fallback@x", std::nullopt},
      {R"({"access_token":"A","refresh_token":"R","email":"top@x"})", "fallback@x", std::nullopt},
      {R"({"access_token":"","refresh_token":"","user":{"email":""}})", "", ""},
  };
  const AuthSession fallback{"fa", "fr", QStringLiteral("fallback@x")};
  for (const Case& c : cases) {
    EXPECT_EQ(AuthService::_parse(c.body, fallback).email, c.withFallback) << c.body;
    EXPECT_EQ(AuthService::_parse(c.body).email, c.alone) << c.body;
  }
  EXPECT_EQ(AuthService::_parse(cases[0].body), (AuthSession{"A", "R", QStringLiteral("e@x")}));
  // Empty text, a non-object, a missing, null or non-string token each throw AuthError.
  for (const char* bad : {"", "null", "[]", R"({"access_token":"A"})", R"({"refresh_token":"R"})",
                          R"({"access_token":null,"refresh_token":"R"})", R"({"access_token":"A","refresh_token":{}})"})
    EXPECT_THROW(AuthService::_parse(bad), AuthError) << bad;
}

// ---------------------------------------------------------------------------
// PKCE

TEST(AuthServicePkce, ChallengeMatchesTheRfc7636Vector) {
  // A fixed verifier and challenge pair; the challenge is the unpadded base64url form of the
  // verifier's SHA-256.
  EXPECT_EQ(AuthService::_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(AuthServicePkce, VerifiersAreNewUrlSafeAndEightySixLong) {
  // Eighty-six characters from the base64url alphabet, with no padding.
  const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]{86}$"));
  QSet<QString> seen;
  for (int i = 0; i < 20; ++i) {
    const QString v = AuthService::_genVerifier();
    EXPECT_TRUE(urlSafe.match(v).hasMatch()) << v.toStdString();
    seen.insert(v);
    const QString c = AuthService::_challenge(v);
    // 43 follows from the hash: 32 bytes encode to 44 base64 characters with one '=', and dropping
    // that pad leaves 43.
    EXPECT_EQ(c.size(), 43);
    EXPECT_EQ(c, QString::fromLatin1(QCryptographicHash::hash(v.toLatin1(), QCryptographicHash::Sha256)
                                         .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
  }
  // All 20 verifiers differ.
  EXPECT_EQ(seen.size(), 20);
}

TEST_F(AuthServiceTest, AuthorizeAddressHasTheParametersInOrder) {
  for (const QString provider : {QStringLiteral("google"), QStringLiteral("kakao")}) {
    const QUrl url = client.authorizeUrl(provider);
    // Building the address also makes and keeps a verifier.
    ASSERT_TRUE(client.codeVerifier());
    EXPECT_EQ(url.toString(QUrl::RemoveQuery), service.baseAddress() + "/auth/v1/authorize");
    const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    // A list, so both the order and the lower-case "s256" method are checked.
    const QList<QPair<QString, QString>> expected = {
        {"provider", provider},
        {"redirect_to", DesktopOAuth::redirectAddress().toString()},
        {"code_challenge", AuthService::_challenge(*client.codeVerifier())},
        {"code_challenge_method", "s256"},
        {"prompt", "select_account"},
    };
    EXPECT_EQ(items, expected);
    EXPECT_TRUE(DesktopOAuth::redirectAddress().toString().startsWith("http://127.0.0.1:"));
    // Values are percent-encoded as query values, the loopback address too.
    EXPECT_TRUE(url.query(QUrl::FullyEncoded).contains("redirect_to=http%3A%2F%2F127.0.0.1%3A"));
  }
  const QString first = *client.codeVerifier();
  client.authorizeUrl("google");
  // Each new address replaces the verifier.
  EXPECT_NE(*client.codeVerifier(), first) << "a new verifier for every browser sign-in";
}

TEST_F(AuthServiceTest, CodeExchangeStoresTheSessionAndForgetsTheVerifier) {
  service.setSocialEmail(QStringLiteral("social@example.com"));
  // codeFor follows the fake's authorize page and takes the code from its 302 Location header.
  const QString code = codeFor(client.authorizeUrl("google"));
  ASSERT_FALSE(code.isEmpty());
  const auto out = exchange(client, code);
  ASSERT_TRUE(out.value && *out.value) << out.errorText().toStdString();
  EXPECT_EQ((*out.value)->email, QStringLiteral("social@example.com"));
  // Forgotten after a successful exchange, so a code cannot be exchanged twice with it.
  EXPECT_EQ(client.codeVerifier(), std::nullopt);
  EXPECT_EQ(store->read(), **out.value);

  const FakeAccountService::Request r = service.requests().last();
  EXPECT_EQ(r.target, "/auth/v1/token?grant_type=pkce");
  EXPECT_EQ(r.headers.value("apikey"), FakeAccountService::kApiKey);
  EXPECT_EQ(r.headers.value("content-type"), "application/json");
  const QJsonObject body = QJsonDocument::fromJson(r.body).object();
  // Exactly these two keys, so the body carries nothing else.
  EXPECT_EQ(body.keys(), (QStringList{"auth_code", "code_verifier"}));
  EXPECT_EQ(body.value("auth_code").toString(), code);

  // Without "email" in the answer's user: a session without an address.
  service.setSocialEmail(std::nullopt);
  const auto second = exchange(client, codeFor(client.authorizeUrl("kakao")));
  ASSERT_TRUE(second.value && *second.value);
  EXPECT_EQ((*second.value)->email, std::nullopt);
}

TEST_F(AuthServiceTest, NoCodeOrNoVerifierEndsWithoutARequest) {
  // No authorize address has been built yet, so there is no verifier and the exchange ends with no
  // session.
  const auto noVerifier = exchange(client, QStringLiteral("some-code"));
  ASSERT_TRUE(noVerifier.value);
  EXPECT_EQ(*noVerifier.value, std::nullopt);
  client.authorizeUrl("google");
  // With a verifier but no code it also ends with no session; the verifier stays and neither call
  // sent a request.
  const auto noCode = exchange(client, std::nullopt);
  ASSERT_TRUE(noCode.value);
  EXPECT_EQ(*noCode.value, std::nullopt);
  EXPECT_TRUE(client.codeVerifier());
  EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(AuthServiceTest, RefusedExchangeEndsWithoutSessionAndKeepsTheVerifier) {
  // A code issued for another verifier: the fake's challenge check refuses it.
  AuthService other(service.config(), store);
  const QString code = codeFor(other.authorizeUrl("google"));
  client.authorizeUrl("google");
  const QString verifier = *client.codeVerifier();
  // A refused exchange is no session rather than an error; the verifier stays and no file is
  // written.
  const auto out = exchange(client, code);
  ASSERT_TRUE(out.ended);
  EXPECT_FALSE(out.error) << out.errorText().toStdString();
  ASSERT_TRUE(out.value);
  EXPECT_EQ(*out.value, std::nullopt);
  EXPECT_EQ(client.codeVerifier(), verifier);
  EXPECT_FALSE(QFileInfo::exists(sessionFile()));

  // A code is good once: the second exchange of the same code is refused.
  const QString once = codeFor(client.authorizeUrl("kakao"));
  ASSERT_TRUE(exchange(client, once).value.value());
  // The successful exchange dropped the verifier, so a new one is needed or the exchange would end
  // before any request.
  client.authorizeUrl("kakao");
  const auto again = exchange(client, once);
  ASSERT_TRUE(again.value);
  EXPECT_EQ(*again.value, std::nullopt);
}

struct ExchangeFailure {
  const char* name;
  std::optional<Answer> answer;
  // Sends the exchange to an unused port instead of the fake.
  bool deadService = false;
};

class AuthServiceExchangeFailure : public AuthServiceTest, public ::testing::WithParamInterface<ExchangeFailure> {};

TEST_P(AuthServiceExchangeFailure, IsPassedOnWithoutSecrets) {
  const ExchangeFailure& c = GetParam();
  service.setPkceAnswer(c.answer);
  ServiceConfig dead = service.config();
  dead.accountServiceUrl = QStringLiteral("http://127.0.0.1:%1").arg(FakeAccountService::unusedPort());
  // Built in every case but used only when the case asks for the unused port.
  AuthService deadClient(dead, store);
  AuthService& use = c.deadService ? deadClient : client;
  const QUrl address = use.authorizeUrl("google");
  // No service runs for that client, so no code can be fetched and a fixed one is used.
  const QString code = c.deadService ? QStringLiteral("code-that-never-leaves") : codeFor(address);
  ASSERT_FALSE(code.isEmpty());
  const QString verifier = *use.codeVerifier();

  MessageCapture messages;
  const auto out = exchange(use, code);
  ASSERT_TRUE(out.error) << c.name;
  // A failed exchange keeps the verifier and writes no file.
  EXPECT_EQ(use.codeVerifier(), verifier);
  EXPECT_FALSE(QFileInfo::exists(sessionFile()));
  QStringList secrets = {code, verifier, FakeAccountService::kApiKey, "leaky-access-token-77"};
  secrets << service.issuedTokens();
  const QString text = out.errorText();
  for (const QString& secret : secrets) {
    EXPECT_FALSE(text.contains(secret)) << c.name;
    for (const QString& line : messages.lines()) EXPECT_FALSE(line.contains(secret)) << line.toStdString();
  }
}

// Malformed bodies, a redirect, an answer over 1 MiB and an unreachable service each end in an
// error.
INSTANTIATE_TEST_SUITE_P(Answers, AuthServiceExchangeFailure,
                         ::testing::Values(ExchangeFailure{"NonObject", Answer::status(200, R"(["leaky-access-token-77"])")},
                                           ExchangeFailure{"NoRefreshToken",
                                                           Answer::status(200, R"({"access_token":"leaky-access-token-77"})")},
                                           ExchangeFailure{"Redirect", Answer::redirect(303, "http://127.0.0.1:9/")},
                                           ExchangeFailure{"OverOneMiB", Answer::huge(2 * 1024 * 1024, true)},
                                           ExchangeFailure{"NetworkFailure", std::nullopt, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
