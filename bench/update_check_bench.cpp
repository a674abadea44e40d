// An update check against the tests' fake web site on 127.0.0.1, from the
// call until its answer, as a ratio to a plain GET of the same version file
// with a QNetworkAccessManager of its own, made in the same run just before
// each check (median of the runs); and the longest stall of the UI thread
// over a series of checks, read from a 5 ms timer's gaps. Both wait on the
// event loop the same way.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <vector>

#include "data/update/update_checker.h"
#include "db/async.h"
#include "support/fake_web_site.h"
#include "support/measure.h"
#include "support/private_home.h"

using namespace talvoren;

namespace {

constexpr int kRuns = 101;

// One check from the call to its answer, in milliseconds; the latest version
// it read goes to `latest`.
double checkMs(const QString& site, QString& latest) {
  QObject context;
  bool answered = false;
  QString error;
  QElapsedTimer clock;
  clock.start();
  UpdateChecker::check(
      site, UpdateChecker::kDefaultTimeoutMs, &context,
      [&](UpdateInfo info) {
        answered = true;
        latest = info.latest;
      },
      [&](std::exception_ptr e) {
        answered = true;
        error = exceptionText(e);
      });
  while (!answered) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  if (!error.isEmpty()) throw std::runtime_error("update check failed: " + error.toStdString());
  return ms;
}

double plainMs(const QString& address, QByteArray& body) {
  QElapsedTimer clock;
  clock.start();
  body = test::plainGet(address);
  return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const talvoren::test::PrivateHome home;
  QCoreApplication app(argc, argv);
  test::FakeWebSite site;
  const QByteArray file =
      R"({"version":"1.0.7","url":"https://example.org/download","notes":"녹음 재생과 보고서 내보내기를 고쳤습니다."})";
  site.setAnswer({.body = file, .contentType = QByteArray("application/json; charset=utf-8")});

  std::vector<double> plain, checks, ratios;
  double checkStall = 0, plainStall = 0;
  QString latest;
  QByteArray body;
  try {
    // Warm up both: the first request pays for loading the network stack.
    plainMs(site.versionFileAddress(), body);
    checkMs(site.address(), latest);
    for (int i = 0; i < kRuns; ++i) {
      const double p = plainMs(site.versionFileAddress(), body);
      const double c = checkMs(site.address(), latest);
      if (body != file || latest != QStringLiteral("1.0.7")) throw std::runtime_error("wrong answer");
      plain.push_back(p);
      checks.push_back(c);
      ratios.push_back(c / p);
    }
    // A check takes about a millisecond, less than the meter's 5 ms tick:
    // the stall is read over a series of checks back to back, and over as
    // many plain GETs for comparison.
    bench::StallMeter stalls;
    stalls.start();
    for (int i = 0; i < kRuns; ++i) checkMs(site.address(), latest);
    checkStall = stalls.stop();
    stalls.start();
    for (int i = 0; i < kRuns; ++i) plainMs(site.versionFileAddress(), body);
    plainStall = stalls.stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  std::printf("update check against the fake web site, %d runs, version file %lld bytes\n", kRuns,
              static_cast<long long>(file.size()));
  std::printf("plain GET of the same file: median %.2f ms\n", bench::median(plain));
  std::printf("update check (call to answer): median %.2f ms, median ratio to the plain GET %.2f\n",
              bench::median(checks), bench::median(ratios));
  std::printf(
      "longest UI-thread stall over %d checks back to back: %.1f ms (5 ms timer; over as many plain "
      "GETs: %.1f ms)\n",
      kRuns, checkStall, plainStall);
  std::printf("requests the site saw: %lld\n", static_cast<long long>(site.requests().size()));
  return 0;
}
