#pragma once

// The texts of the bilingual table that only a screen reader reads: the
// names of controls that show a glyph rather than a word, and the spoken
// form of values the screen shows as figures. Same rule as S: the Korean
// text when S::ko() is true, the English text otherwise.

#include <QDate>
#include <QString>

#include <span>

#include "texts/app_strings.h"

namespace talvoren {

class SA {
 public:
  SA() = delete;

  // All members that take no argument, for walking the whole table.
  static std::span<const S::FixedText> fixedTexts();

  // The player's button, named by what a press does.
  static QString playAction();
  static QString pauseAction();
  // The play button's description while the recording is being assembled.
  static QString preparingRecording();
  // The names of the player's two sliders.
  static QString playbackPosition();
  static QString playbackVolume();
  // The name of a transcript line's speaker drop-down.
  static QString speakerChoice();
  // The name of a search field's magnifier.
  static QString searchAction();
  // The date picker's month buttons.
  static QString previousMonth();
  static QString nextMonth();

  // What a screen reader reads for the position slider: "1:05 of 25:00"
  // (minutes unpadded, never wrapped at 60).
  static QString playbackPositionValue(qint64 positionMs, qint64 lengthMs);
  // The volume slider's value: "150 %".
  static QString volumePercent(int percent);
  // A day as read aloud: "Thursday, 17 December 2026" / "2026년 12월 17일 목요일".
  static QString spokenDate(const QDate& date);
};

}  // namespace talvoren
