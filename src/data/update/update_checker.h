#pragma once

// Asks the maker's web site for the newest version of the program and
// compares it with the built-in kAppVersion. Runs only when the user asks:
// there is no check at start-up and no timer.
//
// The version file is "/downloads/pc-version.json" on the web site:
//   {"version": "1.0.7", "url": "https://…/download", "notes": "…"}
// One GET on the UI thread's event loop, no redirect followed, at most
// 1 MiB, and a time limit over the whole request (a timer aborts it).

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

namespace talvoren {

class UpdateError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct UpdateInfo {
  QString current;               // kAppVersion
  QString latest;                // the trimmed "version"
  QString url;                   // the trimmed "url", or the web site + "/download"
  std::optional<QString> notes;  // the trimmed "notes", or none

  bool updateAvailable() const;
};

class UpdateChecker {
 public:
  static constexpr int kDefaultTimeoutMs = 12 * 1000;
  static constexpr qint64 kMaxBodyBytes = 1024 * 1024;
  static constexpr char kVersionPath[] = "/downloads/pc-version.json";

  // Called on the UI thread with a context of that thread. `done` or `failed`
  // comes once, on the UI thread, and only while `context` exists; without a
  // context nothing is asked and nothing answered.
  //
  // Against ServiceConfig::current()'s web site with the standard time
  // limit. No web site configured: `failed` at once (still after check()
  // returned), without a request.
  static void check(QObject* context, std::function<void(UpdateInfo)> done,
                    std::function<void(std::exception_ptr)> failed);
  static void check(const QString& websiteUrl, int timeoutMs, QObject* context, std::function<void(UpdateInfo)> done,
                    std::function<void(std::exception_ptr)> failed);

  // `latest` against kAppVersion: above 0 when it is newer.
  static qint64 _compareVersions(const QString& latest);
};

}  // namespace talvoren
