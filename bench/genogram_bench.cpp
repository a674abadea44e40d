// Rendering a genogram to PNG, as the exports and the client report do, for
// a document of 60 persons and 100 relations (40 of them emotional):
//   PaintAndPng: renderGenogramImage at 2.5x (frame, white image, paint, PNG
//     encoding); png_ms is its median and to_blank_png its ratio to encoding
//     a blank white image of the same size (blank_png_ms), the floor that
//     any PNG of that size costs;
//   PaintOnly: the paint alone into a white image already allocated;
//   Capped: the largest image the renderer makes (persons at (0,0) and
//     (1e9,1e9), held at 32 Mpx), its time and the process's peak resident
//     memory (VmHWM) afterwards. Run it alone for a peak of its own:
//     --benchmark_filter=Capped.
// Times in milliseconds.
//
//   genogram_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "data/genogram/genogram_model.h"
#include "data/genogram/genogram_render.h"
#include "support/genogram_documents.h"
#include "support/measure.h"
#include "support/private_home.h"

using namespace talvoren;
using talvoren::bench::timeMs;
using talvoren::bench::median;
using talvoren::bench::peakResidentMb;

namespace {

QByteArray encodePng(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

void BM_PaintAndPng(benchmark::State& state) {
  const GenogramData d = bench::sixtyPersonGenogram();
  const GenogramImageFrame frame = *genogramImageFrame(d);
  std::vector<double> render;
  qint64 bytes = 0;
  for (auto _ : state) {
    render.push_back(timeMs([&] { bytes = renderGenogramImage(d)->size(); }));
  }
  QImage blank(frame.size, QImage::Format_RGB32);
  blank.fill(Qt::white);
  std::vector<double> blankTimes;
  for (size_t i = 0; i < render.size(); ++i) blankTimes.push_back(timeMs([&] { encodePng(blank); }));
  state.counters["png_ms"] = median(render);
  state.counters["blank_png_ms"] = median(blankTimes);
  state.counters["to_blank_png"] = median(render) / median(blankTimes);
  state.counters["width"] = frame.size.width();
  state.counters["height"] = frame.size.height();
  state.counters["png_kb"] = static_cast<double>(bytes) / 1024.0;
}

void BM_PaintOnly(benchmark::State& state) {
  const GenogramData d = bench::sixtyPersonGenogram();
  const GenogramImageFrame frame = *genogramImageFrame(d);
  QImage image(frame.size, QImage::Format_RGB32);
  std::vector<double> paint;
  for (auto _ : state) {
    image.fill(Qt::white);
    paint.push_back(timeMs([&] {
      QPainter painter(&image);
      painter.scale(frame.scale, frame.scale);
      painter.translate(-frame.source.left(), -frame.source.top());
      QPainterGenogramSink sink(painter);
      paintGenogram(d, sink);
    }));
  }
  state.counters["paint_ms"] = median(paint);
}

void BM_Capped(benchmark::State& state) {
  const GenogramData d = bench::cappedGenogram();
  const GenogramImageFrame frame = *genogramImageFrame(d);
  std::vector<double> times;
  for (auto _ : state) times.push_back(timeMs([&] { renderGenogramImage(d); }));
  state.counters["render_ms"] = median(times);
  state.counters["width"] = frame.size.width();
  state.counters["height"] = frame.size.height();
  state.counters["peak_rss_mb"] = peakResidentMb();
}

}  // namespace

BENCHMARK(BM_PaintAndPng)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaintOnly)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Capped)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  const talvoren::test::PrivateHome home;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
