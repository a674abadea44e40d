// The client chart with seven rich-text sections of 2,000 formatted lines
// each (bold, italic, underline and sized runs, bulleted lines at three
// indent levels), on the offscreen platform:
//   BM_OpenSection: showing one section for the first time, from the call
//     to the end of the editor's first frame (the stored Delta decoded into
//     its document, the editor made and painted), against
//     BM_OpenSectionPlain: the same text through setPlainText into the same
//     editor and its first frame. open_ratio = the two medians.
//   BM_SaveEncoding: Save's encoding of one section (DeltaCodec::store),
//     against BM_SavePlain: toPlainText of the same document.
//     encode_ratio = the two medians.
//   BM_ChartStall: a chart opened on the overview, each of the seven
//     sections shown in turn (read on a worker) with a letter typed into it
//     once its editor is there, then Save (the
//     write answered 10 ms later, as the database thread would). stall_ms:
//     the longest gap between the ticks of a 5 ms timer on the
//     user-interface thread, less 5 ms; worst over the iterations.
//
//   clients_chart_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/delta_codec.h"
#include "platform/app_paths.h"
#include "screens/clients/client_chart.h"
#include "screens/clients/clients_services.h"
#include "screens/clients/rich_text_editor.h"
#include "support/measure.h"
#include "support/private_home.h"
#include "texts/app_strings.h"
#include "theme/theme.h"

using namespace talvoren;
using talvoren::bench::runFor;
using talvoren::bench::runUntil;
using talvoren::bench::median;

namespace {

using talvoren::bench::SteadyClock;
using talvoren::bench::msBetween;
constexpr int kLines = 2000;

// A section of `lines` case-note lines as stored Delta, Korean and English
// mixed; every line has a formatted run, every fourth is bulleted.
QString sectionDelta(int lines, int seed) {
  static const char* words[] = {"내담자는", "요즘 잠을", "잘 못 잔다고", "reports", "better sleep", "가족과의",
                                "갈등이", "work stress", "줄었다고", "breathing exercise", "말했다."};
  static const char* sizes[] = {"small", "large", "huge"};
  QJsonArray ops;
  for (int i = 0; i < lines; ++i) {
    const int k = i + seed;
    QJsonObject lead{{QStringLiteral("insert"), QString::fromUtf8(words[k % 11]) + u' '}};
    QJsonObject attrs;
    switch (k % 4) {
      case 0:
        attrs.insert(QStringLiteral("bold"), true);
        break;
      case 1:
        attrs.insert(QStringLiteral("italic"), true);
        break;
      case 2:
        attrs.insert(QStringLiteral("underline"), true);
        break;
      default:
        attrs.insert(QStringLiteral("size"), QString::fromLatin1(sizes[k % 3]));
    }
    lead.insert(QStringLiteral("attributes"), attrs);
    ops.append(lead);
    QString rest;
    for (int w = 1; w <= 6; ++w) rest += QString::fromUtf8(words[(k + w * 3) % 11]) + u' ';
    ops.append(QJsonObject{{QStringLiteral("insert"), rest.trimmed()}});
    QJsonObject end{{QStringLiteral("insert"), QStringLiteral("\n")}};
    if (k % 4 == 0) {
      QJsonObject line{{QStringLiteral("list"), QStringLiteral("bullet")}};
      if (k % 3) line.insert(QStringLiteral("indent"), k % 3);
      end.insert(QStringLiteral("attributes"), line);
    }
    ops.append(end);
  }
  return QString::fromUtf8(QJsonDocument(ops).toJson(QJsonDocument::Compact));
}

const std::vector<QString>& sections() {
  static const std::vector<QString> all = [] {
    std::vector<QString> out;
    for (int s = 0; s < 7; ++s) out.push_back(sectionDelta(kLines, s * 5));
    return out;
  }();
  return all;
}

ClientRow chartRow() {
  ClientRow row;
  row.id = QStringLiteral("c1");
  row.realName = QStringLiteral("김민준");
  row.status = QStringLiteral("active");
  row.tagsJson = QStringLiteral("[]");
  const std::vector<QString>& s = sections();
  row.personalInfo = s[0];
  row.familyRelations = s[1];
  row.socialRelations = s[2];
  row.developmentalHistory = s[3];
  row.impressionObservation = s[4];
  row.intakeMemo = s[5];
  row.counselingPlan = s[6];
  return row;
}

// The chart's calls without a database: the write answers 10 ms later.
std::shared_ptr<ClientsServices> services() {
  auto s = std::make_shared<ClientsServices>();
  s->saveChart = [](QObject* context, const QString&, const ChartSave&, ClientsServices::DoneVoid done,
                    ClientsServices::Failed) { QTimer::singleShot(10, context, done); };
  s->updateClient = [](QObject* context, const QString&, const ClientFieldUpdate&, ClientsServices::DoneVoid done,
                       ClientsServices::Failed) { QTimer::singleShot(10, context, done); };
  s->clientSessions = [](QObject* context, const QString&, ClientsServices::Done<std::vector<Session>> done,
                         ClientsServices::Failed) { QTimer::singleShot(10, context, [done] { done({}); }); };
  return s;
}

// Notes when a widget's paint has finished.
class PaintWatch : public QObject {
 public:
  std::optional<SteadyClock::time_point> painted;
  std::function<bool(QObject*)> matches;

  PaintWatch() { qApp->installEventFilter(this); }
  ~PaintWatch() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!painted && event->type() == QEvent::Paint && matches && matches(watched)) {
      // After the paint handler has run: the event is delivered, then this.
      QTimer::singleShot(0, this, [this] {
        if (!painted) painted = SteadyClock::now();
      });
    }
    return false;
  }
};

bool isEditorViewport(QObject* o) {
  auto* w = qobject_cast<QWidget*>(o);
  return w && w->parentWidget() && qobject_cast<RichTextEditor*>(w->parentWidget());
}

struct Window {
  QWidget widget;
  Window() {
    widget.resize(1280, 820);
    auto* layout = new QVBoxLayout(&widget);
    layout->setContentsMargins(0, 0, 0, 0);
    widget.show();
    runFor(20);
  }
};

double openSectionMs() {
  Window window;
  ClientChart::Args args;
  args.services = services();
  args.client = chartRow();
  auto* chart = new ClientChart(std::move(args), &window.widget);
  window.widget.layout()->addWidget(chart);
  runFor(30);
  PaintWatch watch;
  watch.matches = isEditorViewport;
  const auto start = SteadyClock::now();
  chart->showSection(ClientChart::Family);
  runUntil([&] { return watch.painted.has_value(); });
  return msBetween(start, *watch.painted);
}

double openPlainMs() {
  Window window;
  const QString text = [] {
    QTextDocument doc;
    DeltaCodec::load(doc, sections()[1], RichTextEditor::bodyPixelSize());
    return doc.toPlainText();
  }();
  runFor(30);
  PaintWatch watch;
  watch.matches = isEditorViewport;
  const auto start = SteadyClock::now();
  auto doc = std::make_unique<QTextDocument>();
  doc->setPlainText(text);
  auto* section = new RichTextSection(S::chartFamily(), doc.get(), &window.widget);
  window.widget.layout()->addWidget(section);
  runUntil([&] { return watch.painted.has_value(); });
  const double ms = msBetween(start, *watch.painted);
  delete section;
  return ms;
}

std::vector<double> openRuns;
std::vector<double> plainRuns;
std::vector<double> encodeRuns;
std::vector<double> toPlainRuns;

void BM_OpenSection(benchmark::State& state) {
  openSectionMs();  // fonts and caches warm
  for (auto _ : state) {
    openRuns.push_back(openSectionMs());
    state.SetIterationTime(openRuns.back() / 1000);
  }
  state.counters["open_ms"] = median(openRuns);
}

void BM_OpenSectionPlain(benchmark::State& state) {
  openPlainMs();
  for (auto _ : state) {
    plainRuns.push_back(openPlainMs());
    state.SetIterationTime(plainRuns.back() / 1000);
  }
  state.counters["plain_ms"] = median(plainRuns);
  if (!openRuns.empty()) state.counters["open_ratio"] = median(openRuns) / median(plainRuns);
}

void BM_SaveEncoding(benchmark::State& state) {
  QTextDocument doc;
  DeltaCodec::load(doc, sections()[1], RichTextEditor::bodyPixelSize());
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    benchmark::DoNotOptimize(DeltaCodec::store(doc));
    encodeRuns.push_back(msBetween(start, SteadyClock::now()));
    state.SetIterationTime(encodeRuns.back() / 1000);
  }
  state.counters["encode_ms"] = median(encodeRuns);
}

void BM_SavePlain(benchmark::State& state) {
  QTextDocument doc;
  DeltaCodec::load(doc, sections()[1], RichTextEditor::bodyPixelSize());
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    benchmark::DoNotOptimize(doc.toPlainText());
    toPlainRuns.push_back(msBetween(start, SteadyClock::now()));
    state.SetIterationTime(toPlainRuns.back() / 1000);
  }
  state.counters["plain_ms"] = median(toPlainRuns);
  if (!encodeRuns.empty()) state.counters["encode_ratio"] = median(encodeRuns) / median(toPlainRuns);
}

// The longest gap between 5 ms ticks while the whole chart is worked through.
double chartStallMs(double* totalMs) {
  Window window;
  bench::TickLog ticks;
  ticks.start();
  runFor(20);
  const auto start = SteadyClock::now();
  ClientChart::Args args;
  args.services = services();
  args.client = chartRow();
  auto* chart = new ClientChart(std::move(args), &window.widget);
  window.widget.layout()->addWidget(chart);
  runFor(50);
  for (int s = ClientChart::PersonalInfo; s <= ClientChart::Plan; ++s) {
    chart->showSection(s);
    // A long section is read on a worker: the user types once it is shown.
    runUntil([&] { return chart->richTextSection(s) != nullptr; });
    runFor(60);
    RichTextEditor* editor = chart->richTextSection(s)->editor();
    editor->setFocus();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(editor, &key);
    runFor(30);
  }
  bool saved = false;
  QObject::connect(chart, &ClientChart::saveFinished, chart, [&] { saved = true; });
  chart->save();
  runUntil([&] { return saved; });
  runFor(100);
  const auto end = SteadyClock::now();
  ticks.stop();
  *totalMs = msBetween(start, end);
  delete chart;
  return ticks.longestStallAfter(start);
}

void BM_ChartStall(benchmark::State& state) {
  double total = 0;
  chartStallMs(&total);
  double worst = 0;
  std::vector<double> stalls;
  for (auto _ : state) {
    const double stall = chartStallMs(&total);
    stalls.push_back(stall);
    worst = std::max(worst, stall);
    state.SetIterationTime(total / 1000);
  }
  state.counters["stall_ms_median"] = median(stalls);
  state.counters["stall_ms_worst"] = worst;
}

}  // namespace

BENCHMARK(BM_OpenSection)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSectionPlain)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveEncoding)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePlain)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartStall)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  const talvoren::test::PrivateHome home;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/talvoren_bench_XXXXXX"));
  AppPaths::setRoots(dir.filePath(QStringLiteral("support")), dir.filePath(QStringLiteral("documents")),
                     dir.filePath(QStringLiteral("tmp")), dir.filePath(QStringLiteral("config")));
  AppTheme::instance().install(app);
  AppTheme::instance().apply(app, Brightness::light, 1.0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  AppPaths::resetRoots();
  return 0;
}
