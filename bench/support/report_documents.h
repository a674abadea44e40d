#pragma once

// The client report the report benchmarks measure, made in code the way the
// builder lays out a clinical report, so that every writer's figure (PDF,
// XLSX, DOCX, HWPX, the export's UI stall) speaks of the same document.

#include <QByteArray>

#include "data/report/report_doc.h"

namespace talvoren::bench {

// A 1200 x 900 opaque PNG drawn with QImage (lines, shapes and text), the
// size of a rendered genogram.
QByteArray benchGenogramPng();

// A clinical Korean report: the cover (eyebrow, title, masked name, key
// facts, six tags), the chart's sections (headings, subheadings,
// paragraphs, key/value grids), the genogram picture (benchGenogramPng), the
// progress table of `sessions` rows, one session card per session with its
// journal values, and, when `transcriptLines` is above 0, a transcript
// appendix of that many utterances spread over the sessions (after a page
// break and a heading, a subheading per session, alternating speakers,
// texts of 20 to 200 characters in Korean with some Latin).
ReportDoc benchReport(int sessions = 50, int transcriptLines = 20000);

}  // namespace talvoren::bench
