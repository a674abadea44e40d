#pragma once

// What the session detail hands to the session exporter: the lines and
// summaries already turned into display texts, in the order they appear.

#include <QString>

namespace talvoren {

struct ExportSegment {
  QString speaker;  // display label of the assigned speaker
  QString time;  // the line's start as "mm:ss"
  QString text;  // trimmed, never empty

  bool operator==(const ExportSegment&) const = default;
};

struct ExportSummary {
  QString sizeLabel;
  QString content;

  bool operator==(const ExportSummary&) const = default;
};

}  // namespace talvoren
