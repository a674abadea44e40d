// The genogram's PDF export, as the editor runs it on its worker: the PNG at
// 2.5x (renderGenogramImage) and the one-page PDF made from it
// (writeGenogramPdf), for the benchmarks' document of 60 persons and 100
// relations (40 of them emotional; support/genogram_documents.h):
//   export: png_ms, pdf_ms and total_ms (medians), pdf_to_png the PDF step
//     as a ratio to the PNG step, the image's size and the file's size;
//     cold_pdf_ms is the first PDF of the process, which also sets up the
//     private font configuration;
//   capped: the largest image the renderer makes (persons at (0,0) and
//     (1e9,1e9), capped at 32 Mpx) through the same steps, with the process's
//     peak resident memory (VmHWM) afterwards. Run it alone for a peak of its
//     own: --benchmark_filter=Capped.
// Times in milliseconds.
//
//   genogram_pdf_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "data/genogram/genogram_model.h"
#include "data/genogram/genogram_pdf.h"
#include "data/genogram/genogram_render.h"
#include "support/genogram_documents.h"
#include "support/measure.h"
#include "support/private_home.h"

using namespace talvoren;
using talvoren::bench::timeMs;
using talvoren::bench::median;
using talvoren::bench::peakResidentMb;

namespace {

void exportFigures(benchmark::State& state, const GenogramData& data) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("genogram.pdf"));
  const QString title = genogramPdfTitle(QStringLiteral("김민지"), true);
  const QByteArray first = *renderGenogramImage(data);
  state.counters["cold_pdf_ms"] = timeMs([&] { writeGenogramPdf(first, title, path); });
  std::vector<double> pngMs, pdfMs, totalMs;
  QByteArray png;
  for (auto _ : state) {
    const double p = timeMs([&] { png = *renderGenogramImage(data); });
    const double f = timeMs([&] { writeGenogramPdf(png, title, path); });
    pngMs.push_back(p);
    pdfMs.push_back(f);
    totalMs.push_back(p + f);
    state.SetIterationTime((p + f) / 1000.0);
  }
  const QImage image = QImage::fromData(png, "PNG");
  state.counters["png_ms"] = median(pngMs);
  state.counters["pdf_ms"] = median(pdfMs);
  state.counters["total_ms"] = median(totalMs);
  state.counters["pdf_to_png"] = median(pdfMs) / std::max(median(pngMs), 1e-9);
  state.counters["image_w"] = image.width();
  state.counters["image_h"] = image.height();
  state.counters["png_kb"] = png.size() / 1024.0;
  state.counters["pdf_kb"] = QFileInfo(path).size() / 1024.0;
}

void BM_Export(benchmark::State& state) {
  static const GenogramData data = bench::sixtyPersonGenogram();
  exportFigures(state, data);
}

void BM_Capped(benchmark::State& state) {
  static const GenogramData data = bench::cappedGenogram();
  exportFigures(state, data);
  state.counters["peak_rss_mb"] = peakResidentMb();
}

}  // namespace

BENCHMARK(BM_Export)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Capped)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  const talvoren::test::PrivateHome home;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
