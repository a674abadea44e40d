#pragma once

// The daily encouragement of the Dashboard's banner: two parallel lists of
// 150 short texts addressed to the counsellor, Korean and English, entry i of
// one the translation of entry i of the other. The day picks the entry, so
// the text stays the same all day and changes at local midnight.

#include <QDate>
#include <QString>
#include <array>

namespace talvoren {

class Encouragements {
 public:
  static constexpr int kCount = 150;

  // One entry in both languages, UTF-8.
  struct Pair {
    const char* korean;
    const char* english;
  };
  static const std::array<Pair, kCount>& all();

  // The entry of a local date: (Y x 10000 + M x 100 + D + 5) modulo 150.
  static int indexFor(const QDate& day);
  // Today's entry (the local date of Clock::now()) in the language of S::ko().
  static QString forDay();
  static QString forDay(const QDate& day);
};

}  // namespace talvoren
