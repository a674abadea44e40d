// The browser sign-in end to end against the tests' doubles on loopback: the
// fake account service and the fake browser (acting as the browser: it GETs
// the authorize address and follows the redirect to the program's loopback
// listener). One round trip is AuthController::signInWithSocial from the call
// to its answer: the authorize request, the redirect, the listener, the code
// exchange and the protected write of the session file.
//
// Each run is paired with the same three requests made plainly, one after
// the other, by a blocking cpp-httplib client in the same run: GET the
// authorize address (its 302 gives a code), GET the root of a plain loopback
// server standing for the listener, POST the code exchange. Printed: the
// medians of both, the median of the runs' ratios, and the longest stall of
// the UI thread (a 5 ms timer's longest gap) during the round trips; and,
// for reading the ratio, the protected write of the session file alone.
//
//   auth_signin_bench [runs]   (default 21)

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "data/auth/auth_controller.h"
#include "data/auth/auth_service.h"
#include "data/auth/auth_store.h"
#include "data/auth/desktop_oauth.h"
#include "platform/app_paths.h"
#include "support/fake_account_service.h"
#include "support/fake_browser.h"
#include "support/loopback_server.h"
#include "support/measure.h"
#include "support/private_home.h"

using namespace talvoren;
using talvoren::test::FakeAccountService;
using talvoren::test::FakeBrowser;

namespace {

QString pathAndQuery(const QUrl& url) {
  return url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded);
}

// The three requests of a round trip, made plainly; false when one failed.
bool plainRequests(AuthService& flow, quint16 servicePort, quint16 rootPort) {
  const QUrl authorize = flow.authorizeUrl(QStringLiteral("google"));
  httplib::Client service("127.0.0.1", servicePort);
  const auto redirect = service.Get(pathAndQuery(authorize).toStdString());
  if (!redirect || redirect->status != 302) return false;
  const QString code = QUrlQuery(QUrl(QString::fromStdString(redirect->get_header_value("Location"))))
                           .queryItemValue(QStringLiteral("code"));

  httplib::Client root("127.0.0.1", rootPort);
  const auto page = root.Get(("/?code=" + code).toStdString());
  if (!page || page->status != 200) return false;

  const QByteArray body = QJsonDocument(QJsonObject{{"auth_code", code}, {"code_verifier", *flow.codeVerifier()}})
                              .toJson(QJsonDocument::Compact);
  httplib::Headers headers = {{"apikey", FakeAccountService::kApiKey.toStdString()}};
  const auto tokens = service.Post("/auth/v1/token?grant_type=pkce", headers, body.toStdString(), "application/json");
  return tokens && tokens->status == 200;
}

}  // namespace

int main(int argc, char** argv) {
  const talvoren::test::PrivateHome home;
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  QTemporaryDir root(QDir::tempPath() + "/talvoren_auth_bench_XXXXXX");
  const QString r = root.path();
  AppPaths::setRoots(r + "/support", r + "/documents", r + "/tmp", r + "/config");

  FakeAccountService service;
  FakeBrowser browser(FakeBrowser::Mode::actAsBrowser);
  DesktopOAuth::Options options;
  options.port = FakeAccountService::unusedPort();
  options.waitMs = 30000;
  options.readTimeoutMs = 2000;
  DesktopOAuth::setOptionsForTesting(options);

  // The listener's stand-in for the plain requests: a page at "/".
  httplib::Server plainRoot;
  plainRoot.set_keep_alive_max_count(1);
  plainRoot.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>Login complete</title><h1>Login complete</h1>", "text/html; charset=utf-8");
  });
  test::LoopbackServing rootServing(plainRoot, "plain root");
  const int rootPort = rootServing.port();

  AuthController controller(AuthController::Options{service.config(), std::make_shared<AuthStore>()});
  AuthService plainFlow(service.config(), std::make_shared<AuthStore>(r + "/plain/session.bin"));
  QObject context;
  bench::StallMeter stalls;

  auto roundTrip = [&](double* stallMs) -> double {
    bool ended = false, ok = false;
    QElapsedTimer clock;
    stalls.start();
    clock.start();
    controller.signInWithSocial(
        QStringLiteral("google"), &context,
        [&](bool signedIn) {
          ok = signedIn;
          ended = true;
        },
        [&](std::exception_ptr) { ended = true; });
    if (!bench::runUntil([&] { return ended; }, 60000)) return -1;
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (stallMs) *stallMs = stalls.stop();
    else stalls.stop();
    // Between runs: the browser has its page and the listener is gone.
    browser.waitUntilDone();
    bench::runUntil([] { return !DesktopOAuth::listening(); }, 10000);
    return ok ? ms : -1;
  };

  // Warm-up: the first connection, the master key, the code paths.
  if (roundTrip(nullptr) < 0 || !plainRequests(plainFlow, service.port(), static_cast<quint16>(rootPort))) return 2;

  std::vector<double> trips, plains, ratios, stallsMs;
  for (int i = 0; i < runs; ++i) {
    double stall = 0;
    const double trip = roundTrip(&stall);
    if (trip < 0) return 3;
    double plain = bench::timeMs([&] {
      if (!plainRequests(plainFlow, service.port(), static_cast<quint16>(rootPort))) plain = -1;
    });
    if (plain < 0) return 4;
    trips.push_back(trip);
    plains.push_back(plain);
    ratios.push_back(trip / plain);
    stallsMs.push_back(stall);
  }

  // The protected write alone (protection, transient file, sync, rename),
  // which the round trip holds and the plain requests do not.
  std::vector<double> writes;
  const AuthStore writer(r + "/alone/session.bin");
  const AuthSession sample = *controller.session();
  for (int i = 0; i < runs; ++i) writes.push_back(bench::timeMs([&] { writer.write(sample); }));

  QStringList other;
  for (const QString& line : service.lines())
    if (line.contains("refresh_token") || line.contains("/logout")) other << line;

  std::printf("browser sign-in round trip (authorize, redirect, listener, exchange, protected write), %d runs\n", runs);
  std::printf("round trip: median %.2f ms (min %.2f, max %.2f)\n", bench::median(trips),
              *std::min_element(trips.begin(), trips.end()), *std::max_element(trips.begin(), trips.end()));
  std::printf("three plain requests (GET authorize, GET loopback root, POST exchange): median %.2f ms\n",
              bench::median(plains));
  std::printf("ratio to the plain requests: median %.2f\n", bench::median(ratios));
  std::printf("of it, the protected write of the session file alone: median %.2f ms\n", bench::median(writes));
  std::printf("longest UI-thread stall during a round trip: median %.1f ms, worst %.1f ms\n", bench::median(stallsMs),
              *std::max_element(stallsMs.begin(), stallsMs.end()));
  std::printf("refresh or logout requests sent: %lld\n", static_cast<long long>(other.size()));

  DesktopOAuth::resetOptions();
  AppPaths::resetRoots();
  return 0;
}
