// The session detail's two exports of a long transcript: the PDF (with three
// summaries) and the workbook of 3,000 and 20,000 lines, each built in memory
// and written to a file through the atomic replace, as the export's workers
// do. Lines are Korean, a third of them long enough to wrap over several
// lines of the page.
//
//   ms:         wall time of one build and write (the benchmark's own time);
//   peak_mb:    the rise of the process's peak resident memory (VmHWM) over
//               its resident memory before the case, the peak being reset
//               through /proc/self/clear_refs first (Linux);
//   file_mb:    the written file's size.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include "core/bundled_font.h"
#include "data/export/session_exporter.h"
#include "support/measure.h"
#include "support/private_home.h"
#include "texts/app_strings.h"

using namespace talvoren;

namespace {

std::vector<ExportSegment> linesOf(int count) {
  std::vector<ExportSegment> lines;
  lines.reserve(count);
  for (int i = 0; i < count; ++i) {
    QString text = i % 3 == 0 ? QStringLiteral("요즘 잠을 잘 못 자고 있어요. 일이 많아서 그런 것 같기도 하고, 집에 가도 "
                                               "마음이 편하지 않아요. ")
                                    .repeated(3)
                              : QStringLiteral("그렇군요. 조금 더 이야기해 주시겠어요? (%1)").arg(i);
    lines.push_back({i % 2 ? QStringLiteral("내담자") : QStringLiteral("상담자"),
                     QStringLiteral("%1:%2").arg(i / 20, 2, 10, QLatin1Char('0')).arg(i * 3 % 60, 2, 10, QLatin1Char('0')),
                     text.trimmed()});
  }
  return lines;
}

const std::vector<ExportSummary> kSummaries = {
    {QStringLiteral("핵심"), QStringLiteral("수면 문제와 업무 스트레스가 주된 호소.")},
    {QStringLiteral("중간"), QStringLiteral("내담자는 최근 몇 주간 수면의 질이 떨어졌다고 보고하였다. ").repeated(4)},
    {QStringLiteral("상세"), QStringLiteral("가족 관계에서의 긴장과 직장에서의 역할 갈등이 함께 언급되었다. ").repeated(12)},
};

QTemporaryDir& outDir() {
  static QTemporaryDir dir;
  return dir;
}

void resetPeak() {
  QFile refs(QStringLiteral("/proc/self/clear_refs"));
  if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

template <class Build>
void run(benchmark::State& state, const QString& name, Build build) {
  const std::vector<ExportSegment> lines = linesOf(static_cast<int>(state.range(0)));
  const SessionExportTexts texts = SessionExportTexts::current();
  const QString path = outDir().filePath(name);
  double peak = 0;
  for (auto _ : state) {
    resetPeak();
    const double before = bench::residentMb();
    Exporter::write(path, build(lines, texts));
    peak = std::max(peak, bench::peakResidentMb() - before);
  }
  state.counters["peak_mb"] = peak;
  state.counters["file_mb"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
}

void BM_SessionPdf(benchmark::State& state) {
  const QByteArray font = bundledFontBytes();
  run(state, QStringLiteral("report.pdf"), [&](const std::vector<ExportSegment>& lines, const SessionExportTexts& t) {
    return Exporter::pdf(lines, kSummaries, t, font);
  });
}

void BM_SessionXlsx(benchmark::State& state) {
  run(state, QStringLiteral("transcript.xlsx"),
      [](const std::vector<ExportSegment>& lines, const SessionExportTexts& t) {
        return Exporter::transcriptXlsx(lines, t);
      });
}

}  // namespace

BENCHMARK(BM_SessionPdf)->Arg(3000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SessionXlsx)->Arg(3000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  const talvoren::test::PrivateHome home;
  QCoreApplication app(argc, argv);
  S::setKo(true);
  // The face is set up once per process; a first document outside the
  // measured runs keeps that out of the figures.
  Exporter::pdf({}, {}, SessionExportTexts::current(), bundledFontBytes());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
