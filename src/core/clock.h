#pragma once

// The clock the program reads "now" from, and the pause between retries;
// both can be replaced by tests.

#include <QDateTime>

#include <functional>

namespace talvoren {

class Clock {
 public:
  static QDateTime now();
  static void setNow(std::function<QDateTime()> now);
  static void sleepMs(int ms);
  static void setSleep(std::function<void(int)> sleep);
  static void reset();
};

}  // namespace talvoren
