#pragma once

// Puts the process in another time zone for as long as it lives, and back
// into the one it found afterwards.

#include <QByteArray>
#include <QtGlobal>
#include <ctime>

namespace talvoren::test {

class TimeZoneScope {
 public:
  explicit TimeZoneScope(const char* zone) : had_(qEnvironmentVariableIsSet("TZ")), saved_(qgetenv("TZ")) {
    qputenv("TZ", zone);
    tzset();
  }
  ~TimeZoneScope() {
    if (had_)
      qputenv("TZ", saved_);
    else
      qunsetenv("TZ");
    tzset();
  }
  TimeZoneScope(const TimeZoneScope&) = delete;
  TimeZoneScope& operator=(const TimeZoneScope&) = delete;

 private:
  bool had_;
  QByteArray saved_;
};

}  // namespace talvoren::test
