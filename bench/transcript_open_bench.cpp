// Opening a session detail with 2,000 and 3,000 transcript lines, on the
// offscreen platform, in the two ways a transcript can be built:
//   delegate: the detail pane as it is, one widget that paints every row and
//     one editor that sits over the focused row, rows measured in slices;
//   widget_rows: a minimal prototype with a widget per line (a speaker
//     drop-down, a time label and a text editor that grows with its text)
//     in the same kind of scrolling column, built when the data arrives.
// Figures per open (the data is handed over by a fake service 20 ms after
// the pane is made, as the database thread would):
//   first_paint_ms: from the data's arrival to the end of the first frame
//     that shows the transcript (the manual time);
//   stall_ms: the longest gap between the ticks of a 5 ms timer on the
//     user-interface thread, less 5 ms, from the arrival until 1.5 s after
//     the first frame (rows measured in slices are inside that window);
//   settled_ms (delegate): until every row has its exact height;
//   heap_mb: heap in use with the pane open and settled, less before it.
//
//   transcript_open_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <malloc.h>

#include "platform/app_paths.h"
#include "platform/media_player.h"
#include "screens/records/recording_player.h"
#include "screens/records/records_services.h"
#include "screens/records/session_detail.h"
#include "screens/records/transcript_view.h"
#include "support/measure.h"
#include "support/private_home.h"
#include "support/silent_player.h"
#include "theme/theme.h"

using namespace talvoren;
using talvoren::bench::runFor;
using talvoren::bench::runUntil;

namespace {

using SteadyClock = std::chrono::steady_clock;

double msBetween(SteadyClock::time_point a, SteadyClock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The heap in use: what the open allocated and still holds, whatever the
// allocator keeps back from the system.
double heapInUseMb() { return static_cast<double>(mallinfo2().uordblks) / 1048576.0; }

// Spoken lines of one to five sentences, Korean and English mixed.
std::vector<Segment> transcript(int n) {
  static const char* sentences[] = {
      "요즘 잠을 잘 못 자서 아침마다 너무 피곤해요.",
      "How did the week go with your family at home?",
      "회사에서 팀장님과 대화하는 것이 여전히 부담스러워요.",
      "Let us go back to what you said about your sister.",
      "그때 어떤 감정이 들었는지 조금 더 이야기해 주실래요?",
      "I tried the breathing exercise twice and it helped a bit.",
      "네, 맞아요.",
  };
  std::vector<Segment> out;
  for (int i = 0; i < n; ++i) {
    Segment s;
    s.idx = i;
    s.speakerLabel = i % 2 ? QStringLiteral("client") : QStringLiteral("counselor");
    s.startMs = i * 4000LL;
    s.endMs = s.startMs + 3500;
    for (int k = 0; k <= (i * 7) % 5; ++k) s.content += QString::fromUtf8(sentences[(i + k) % 7]) + u' ';
    out.push_back(s);
  }
  return out;
}

// The 5 ms ticks of the user-interface thread and the first paint of the
// transcript after the data arrived.
class Watch : public QObject {
 public:
  std::vector<SteadyClock::time_point> ticks;
  std::optional<SteadyClock::time_point> arrival;
  std::optional<SteadyClock::time_point> firstFrame;
  std::function<bool(QObject*)> isTranscript;

  Watch() {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { ticks.push_back(SteadyClock::now()); });
    timer_.start(5);
    qApp->installEventFilter(this);
  }
  ~Watch() override { qApp->removeEventFilter(this); }

  double stallMs(SteadyClock::time_point until) const {
    double worst = 0;
    SteadyClock::time_point previous = *arrival;
    for (const auto& t : ticks) {
      if (t <= *arrival) continue;
      if (t > until) break;
      worst = std::max(worst, msBetween(previous, t) - 5);
      previous = t;
    }
    return std::max(worst, 0.0);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (arrival && !paintSeen_ && event->type() == QEvent::Paint && isTranscript && isTranscript(watched)) {
      paintSeen_ = true;
      QTimer::singleShot(0, this, [this] { firstFrame = SteadyClock::now(); });
    }
    return false;
  }

 private:
  QTimer timer_;
  bool paintSeen_ = false;
};

struct OpenFigures {
  double firstPaintMs = 0;
  double stallMs = 0;
  double settledMs = 0;
  double heapMb = 0;
};

OpenFigures openDelegate(int lines) {
  SessionDetailData data;
  Session session;
  session.id = QStringLiteral("s1");
  session.name = QStringLiteral("Intake");
  session.status = QStringLiteral("completed");
  session.startedAt = QDateTime::currentDateTime();
  session.durationMs = lines * 4000LL;
  data.session = session;
  data.segments = transcript(lines);

  Watch watch;
  watch.isTranscript = [](QObject* o) { return qobject_cast<TranscriptView*>(o) != nullptr; };
  auto services = std::make_shared<RecordsServices>();
  services->loadDetail = [&](QObject* context, const QString&, RecordsServices::Done<SessionDetailData> done,
                             RecordsServices::Failed) {
    QTimer::singleShot(20, context, [&, done] {
      watch.arrival = SteadyClock::now();
      done(data);
    });
  };
  const double heapBefore = heapInUseMb();
  QWidget window;
  window.resize(1200, 800);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  window.show();
  runFor(30);
  auto* pane = new SessionDetailPane(
      services, session.id, [] {}, [] { return std::unique_ptr<MediaPlayer>(new test::SilentPlayer()); }, &window);
  layout->addWidget(pane);
  runUntil([&] { return watch.firstFrame.has_value(); });
  auto* view = pane->findChild<TranscriptView*>();
  runUntil([&] { return view && view->isMeasured(); });
  const auto settled = SteadyClock::now();
  runFor(std::max(0.0, 1500 - msBetween(*watch.firstFrame, SteadyClock::now())));

  OpenFigures f;
  f.firstPaintMs = msBetween(*watch.arrival, *watch.firstFrame);
  f.settledMs = msBetween(*watch.arrival, settled);
  f.stallMs = watch.stallMs(*watch.firstFrame + std::chrono::milliseconds(1500));
  f.heapMb = heapInUseMb() - heapBefore;
  delete pane;
  runFor(20);
  return f;
}

// A text editor as tall as its text at its width.
class GrowingEditor : public QTextEdit {
 public:
  explicit GrowingEditor(const QString& text, QWidget* parent) : QTextEdit(parent) {
    setFrameStyle(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    document()->setDocumentMargin(0);
    setPlainText(text);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(this, &QTextEdit::textChanged, this, &QWidget::updateGeometry);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    QTextDocument* doc = document();
    doc->setTextWidth(width);
    return static_cast<int>(std::ceil(doc->size().height()));
  }
  QSize sizeHint() const override { return {400, heightForWidth(400)}; }
};

OpenFigures openWidgetRows(int lines) {
  const std::vector<Segment> segments = transcript(lines);
  Watch watch;
  QWidget* container = nullptr;
  watch.isTranscript = [&container](QObject* o) {
    auto* w = qobject_cast<QWidget*>(o);
    return container && w && (w == container || container->isAncestorOf(w));
  };
  const double heapBefore = heapInUseMb();
  QWidget window;
  window.resize(1200, 800);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* area = new QScrollArea(&window);
  area->setWidgetResizable(true);
  layout->addWidget(area);
  window.show();
  runFor(30);

  QTimer::singleShot(20, &window, [&] {
    watch.arrival = SteadyClock::now();
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setSpacing(0);
    const QStringList options{QStringLiteral("Counselor"), QStringLiteral("Client")};
    for (const Segment& s : segments) {
      auto* row = new QWidget(content);
      auto* h = new QHBoxLayout(row);
      auto* left = new QVBoxLayout();
      auto* speaker = new QComboBox(row);
      speaker->addItems(options);
      speaker->setCurrentIndex(s.speakerLabel == u"client" ? 1 : 0);
      left->addWidget(speaker);
      left->addWidget(new QLabel(formatMinutesSeconds(s.startMs), row));
      auto* leftBox = new QWidget(row);
      leftBox->setFixedWidth(96);
      leftBox->setLayout(left);
      h->addWidget(leftBox, 0, Qt::AlignTop);
      h->addWidget(new GrowingEditor(s.content, row), 1);
      column->addWidget(row);
    }
    container = content;
    area->setWidget(content);
  });
  runUntil([&] { return watch.firstFrame.has_value(); });
  runFor(1500);

  OpenFigures f;
  f.firstPaintMs = msBetween(*watch.arrival, *watch.firstFrame);
  f.settledMs = f.firstPaintMs;
  f.stallMs = watch.stallMs(*watch.firstFrame + std::chrono::milliseconds(1500));
  f.heapMb = heapInUseMb() - heapBefore;
  return f;
}

void report(benchmark::State& state, std::vector<OpenFigures>& runs) {
  auto median = [&](auto member) {
    std::vector<double> v;
    for (const OpenFigures& f : runs) v.push_back(f.*member);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  double worstStall = 0;
  for (const OpenFigures& f : runs) worstStall = std::max(worstStall, f.stallMs);
  state.counters["first_paint_ms"] = median(&OpenFigures::firstPaintMs);
  state.counters["stall_ms_median"] = median(&OpenFigures::stallMs);
  state.counters["stall_ms_worst"] = worstStall;
  state.counters["settled_ms"] = median(&OpenFigures::settledMs);
  state.counters["heap_mb"] = median(&OpenFigures::heapMb);
}

void BM_OpenDelegate(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  openDelegate(lines);  // fonts and caches warm
  std::vector<OpenFigures> runs;
  for (auto _ : state) {
    runs.push_back(openDelegate(lines));
    state.SetIterationTime(runs.back().firstPaintMs / 1000);
  }
  report(state, runs);
}

void BM_OpenWidgetRows(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  std::vector<OpenFigures> runs;
  for (auto _ : state) {
    runs.push_back(openWidgetRows(lines));
    state.SetIterationTime(runs.back().firstPaintMs / 1000);
  }
  report(state, runs);
}

}  // namespace

BENCHMARK(BM_OpenDelegate)->ArgName("lines")->Arg(2000)->Arg(3000)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenWidgetRows)->ArgName("lines")->Arg(2000)->Arg(3000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  const talvoren::test::PrivateHome home;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/talvoren_bench_XXXXXX"));
  AppPaths::setRoots(dir.filePath(QStringLiteral("support")), dir.filePath(QStringLiteral("documents")),
                     dir.filePath(QStringLiteral("tmp")), dir.filePath(QStringLiteral("config")));
  AppTheme::instance().apply(app, Brightness::light, 1.0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  AppPaths::resetRoots();
  return 0;
}
