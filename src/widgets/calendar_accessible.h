#pragma once

// The toolkit's date picker as a screen reader should find it. Out of the
// box its day cells carry only the day's number (the month and the year are
// never read) and its month buttons have no name. Once made readable, every
// day reads as its date ("Thursday, 17 December 2026" / "2026년 12월 17일
// 목요일"), the grid is named after the month shown, and the month buttons
// say which way they go.

class QCalendarWidget;

namespace talvoren {

// Names the month buttons of `calendar` and gives its grid of days the
// interface above (installed on the first call, it serves every calendar).
void makeCalendarReadable(QCalendarWidget* calendar);

}  // namespace talvoren
