// One repaint of the genogram editor's canvas, on the offscreen platform,
// for the benchmarks' document of 60 persons and 100 relations (40 of them
// emotional; support/genogram_documents.h), in a window large enough to show
// all of it:
//   repaint: one redraw after a change (what every edit and drag step draws);
//   expose: a repaint of a 400 x 300 part that the document did not cause
//     (a dialog's scrim or a tooltip over the canvas), from the canvas's own
//     layer;
//   drag_step: one drag update as the pointer sends it (a real mouse move
//     on the canvas, the position change and the canvas's own repaint).
// Each reports its median in milliseconds and frame_share, that median as
// a share of a 16 ms frame (1.0 fills the frame).
//
//   genogram_canvas_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <vector>

#include "data/genogram/genogram_model.h"
#include "screens/genogram/genogram_canvas.h"
#include "screens/genogram/genogram_edits.h"
#include "screens/genogram/genogram_view.h"
#include "support/genogram_documents.h"
#include "support/measure.h"
#include "support/private_home.h"
#include "theme/theme.h"

using namespace talvoren;
using talvoren::bench::median;

namespace {

constexpr double kFrameMs = 16.0;

struct Editor {
  std::unique_ptr<QWidget> window;
  GenogramView* view = nullptr;
};

Editor openEditor() {
  Editor e;
  e.window = std::make_unique<QWidget>();
  e.window->resize(1280, 1700);
  auto* layout = new QVBoxLayout(e.window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  GenogramView::Options options;
  options.clientName = QStringLiteral("Bench");
  options.genogramJson = bench::sixtyPersonGenogram().encode();
  options.onSave = [](const QString&, std::function<void(bool)> done) { done(true); };
  options.saveDelayMs = 60000;
  e.view = new GenogramView(std::move(options), e.window.get());
  layout->addWidget(e.view);
  e.window->show();
  QApplication::processEvents();
  e.view->canvas()->repaint();  // fonts and caches warm
  return e;
}

void report(benchmark::State& state, const std::vector<double>& runs) {
  const double m = median(runs);
  state.counters["median_ms"] = m;
  state.counters["frame_share"] = m / kFrameMs;
}

void BM_CanvasRepaint(benchmark::State& state) {
  Editor e = openEditor();
  GenogramCanvas* canvas = e.view->canvas();
  std::vector<double> runs;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    canvas->invalidate();
    canvas->repaint();
    const double ms = clock.nsecsElapsed() / 1e6;
    runs.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
  report(state, runs);
}

void BM_CanvasExpose(benchmark::State& state) {
  Editor e = openEditor();
  GenogramCanvas* canvas = e.view->canvas();
  canvas->repaint();
  std::vector<double> runs;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    canvas->repaint(QRect(200, 150, 400, 300));
    const double ms = clock.nsecsElapsed() / 1e6;
    runs.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
  report(state, runs);
}

void send(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
  QMouseEvent event(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

void BM_DragStep(benchmark::State& state) {
  Editor e = openEditor();
  GenogramCanvas* canvas = e.view->canvas();
  const GenoPerson& p = e.view->document().people[14];
  QPointF at(p.x, p.y);
  send(canvas, QEvent::MouseButtonPress, at, Qt::LeftButton);
  at += QPointF(GenogramCanvas::kTapSlop + 1, 0);
  send(canvas, QEvent::MouseMove, at, Qt::LeftButton);
  std::vector<double> runs;
  int step = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    at += QPointF(++step % 2 ? 3 : -3, 2);
    send(canvas, QEvent::MouseMove, at, Qt::LeftButton);
    canvas->repaint();
    const double ms = clock.nsecsElapsed() / 1e6;
    runs.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
  send(canvas, QEvent::MouseButtonRelease, at, Qt::NoButton);
  report(state, runs);
}

}  // namespace

BENCHMARK(BM_CanvasRepaint)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanvasExpose)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DragStep)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  const talvoren::test::PrivateHome home;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::instance().apply(app, Brightness::light, 1.0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
