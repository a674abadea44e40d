/*
 * Pure helpers around transcript lines: converting stored segments to editable lines and back to
 * stored or exported segments, speaker lists and numbered generic labels, role swapping, summary
 * ordering and labels, a session date line, row colours and a scroll target. Only kCounselor and
 * kClient are treated as roles; every other speaker string passes through unchanged.
 */
#include "screens/records/transcript_lines.h"

#include <QHash>
#include <QSet>

#include <algorithm>

#include "screens/records/recording_player.h"
#include "texts/app_strings.h"

namespace talvoren {

namespace {

const QString kCounselor = QStringLiteral("counselor");
const QString kClient = QStringLiteral("client");

}  // namespace

std::vector<TranscriptLine> linesFromSegments(const std::vector<Segment>& segments) {
  std::vector<TranscriptLine> lines;
  lines.reserve(segments.size());
  for (const Segment& s : segments) lines.push_back(TranscriptLine{s.speakerLabel, s.startMs, s.endMs, s.content});
  return lines;
}

QStringList speakerOptions(const std::vector<TranscriptLine>& lines) {
  // Counselor and client always come first. Other speakers follow in order of first appearance,
  // each listed once.
  QStringList options{kCounselor, kClient};
  QSet<QString> seen(options.begin(), options.end());
  for (const TranscriptLine& line : lines) {
    if (seen.contains(line.speaker)) continue;
    seen.insert(line.speaker);
    options << line.speaker;
  }
  return options;
}

QStringList genericLabels(const std::vector<TranscriptLine>& lines, bool korean) {
  QStringList speakers;
  speakers.reserve(static_cast<qsizetype>(lines.size()));
  for (const TranscriptLine& line : lines) speakers << line.speaker;
  const QMap<QString, QString> bases = anonymousSpeakerBases(speakers, korean);
  QHash<QString, int> counts;
  QStringList labels;
  labels.reserve(speakers.size());
  for (const QString& speaker : speakers) {
    // Numbering counts per speaker, so the third line of one speaker gets 03 even when other
    // speakers' lines come between.
    const int n = ++counts[speaker];
    const auto base = bases.constFind(speaker);
    // A speaker without a base gets its plain speaker label as the stem.
    const QString stem = base != bases.constEnd() ? *base : speakerLabel(speaker);
    // The number is padded to two digits: 7 gives "07", and 100 stays "100".
    const QString number = QStringLiteral("%1").arg(n, 2, 10, QChar(u'0'));
    // A stem "X" becomes "X03", while a stem containing '#' gets a hyphen first, as in "X#-03".
    labels << (stem.contains(u'#') ? stem + u'-' + number : stem + number);
  }
  return labels;
}

bool canSwapRoles(const std::vector<TranscriptLine>& lines) {
  bool counselor = false;
  bool client = false;
  for (const TranscriptLine& line : lines) {
    counselor = counselor || line.speaker == kCounselor;
    client = client || line.speaker == kClient;
    // Swapping is offered only when both roles appear; the loop stops as soon as both are seen.
    if (counselor && client) return true;
  }
  return false;
}

void swapRoles(std::vector<TranscriptLine>& lines) {
  for (TranscriptLine& line : lines) {
    if (line.speaker == kCounselor)
      line.speaker = kClient;
    else if (line.speaker == kClient)
      line.speaker = kCounselor;
  }
}

std::vector<SegmentInput> segmentsToStore(const std::vector<TranscriptLine>& lines) {
  std::vector<SegmentInput> out;
  out.reserve(lines.size());
  for (const TranscriptLine& line : lines) {
    const QString text = line.text.trimmed();
    // Lines that are blank after trimming are dropped, and kept lines are stored trimmed.
    if (text.isEmpty()) continue;
    out.push_back(SegmentInput{line.speaker, line.startMs, line.endMs, text});
  }
  return out;
}

std::vector<ExportSegment> exportSegments(const std::vector<TranscriptLine>& lines) {
  std::vector<ExportSegment> out;
  out.reserve(lines.size());
  for (const TranscriptLine& line : lines) {
    const QString text = line.text.trimmed();
    if (text.isEmpty()) continue;
    out.push_back(ExportSegment{speakerLabel(line.speaker), formatMinutesSeconds(line.startMs), text});
  }
  return out;
}

std::vector<Summary> orderedSummaries(std::vector<Summary> summaries) {
  auto rank = [](const QString& size) {
    if (size == u"short") return 0;
    if (size == u"medium") return 1;
    if (size == u"long") return 2;
    return 9;
  };
  // The sort is stable, so summaries of the same size keep their order. Unknown sizes rank 9 and
  // fall after long.
  std::stable_sort(summaries.begin(), summaries.end(),
                   [&](const Summary& a, const Summary& b) { return rank(a.size) < rank(b.size); });
  return summaries;
}

QString summaryLabel(const QString& size) {
  if (size == u"short") return S::summaryShort();
  if (size == u"medium") return S::summaryMedium();
  if (size == u"long") return S::summaryLong();
  // An unknown size is shown as its raw string.
  return size;
}

std::vector<ExportSummary> exportSummaries(const std::vector<Summary>& summaries) {
  std::vector<ExportSummary> out;
  for (const Summary& s : orderedSummaries(summaries)) out.push_back(ExportSummary{summaryLabel(s.size), s.content});
  return out;
}

QString sessionDateLine(const Session& session) {
  return session.startedAt.toLocalTime().toString(QStringLiteral("yyyy.MM.dd")) + QStringLiteral(" · ") +
         S::minutes(static_cast<int>(session.durationMs / 60000));
}

TranscriptRowLook transcriptRowLook(bool counselor, bool focused, const ColorScheme& scheme) {
  const bool light = scheme.brightness == Brightness::light;
  TranscriptRowLook look;
  look.speaker = counselor ? QColor::fromRgba(light ? 0xFF7A3822 : 0xFFE8A987)
                           : QColor::fromRgba(light ? 0xFF2C4A63 : 0xFF9FBDD4);
  // A focused row gets a background and a primary-coloured left border. An unfocused client row
  // gets only a background. An unfocused counselor row keeps the default look.
  if (focused) {
    look.background = light ? scheme.surfaceContainerLow : QColor::fromRgba(0xFF0E0C0B);
    look.leftBorder = scheme.primary;
  } else if (!counselor) {
    look.background = QColor::fromRgba(light ? 0xFFF1EDE3 : 0xFF201C18);
  }
  return look;
}

int anchorScrollTarget(int anchorTop, int viewportHeight, int maximum) {
  // The target sits 2% of the viewport above the anchor and is clamped into the scroll range. With
  // anchorTop 500 and viewport 400 it is 492. A negative maximum clamps to 0.
  const int target = anchorTop - qRound(viewportHeight * 0.02);
  return std::clamp(target, 0, std::max(0, maximum));
}

}  // namespace talvoren
