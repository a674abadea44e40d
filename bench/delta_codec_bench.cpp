// Reading and writing a client chart's seven rich-text sections of about
// 2,000 formatted lines each (bold, italic, underlined and sized runs, an
// unknown colour key, bulleted and numbered lines at three levels, indented
// lines), against what Qt needs for the same text without formatting:
//   decode: DeltaCodec::load of the seven stored texts into fresh documents,
//     against setPlainText of their plain text (ratio_to_plain);
//   decode_layout: the same plus laying out each document at 680 px, as the
//     first paint of a section would, against setPlainText plus layout;
//   encode: DeltaCodec::store of the seven documents, against toPlainText of
//     the same documents;
//   decode_long_list: DeltaCodec::load of one section of 20,000 bulleted
//     lines at three levels, against setPlainText of its plain text (the
//     load was quadratic in the run's length: about 12 s; the aim is 0.5 s);
//   decode_long_numbered_list: the same with numbered lines (quadratic too:
//     16 s for 16,000 lines; the aim is the bulleted list's time).
// Times are the median of the iterations, in milliseconds.
//
//   delta_codec_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextDocument>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/delta_codec.h"
#include "support/measure.h"
#include "support/private_home.h"

using namespace talvoren;
using talvoren::bench::timeMs;
using talvoren::bench::median;

namespace {

constexpr int kSections = 7;
constexpr int kLines = 2000;
constexpr qreal kBody = 14;

const char* kWords[] = {"요즘", "잠을", "잘", "못", "자서", "아침마다", "피곤해요", "family", "work",
                        "sister", "breathing", "exercise", "helped", "상담", "목표", "관계", "불안", "직장"};

QString words(int seed, int count) {
  QString out;
  for (int i = 0; i < count; ++i) {
    if (i) out += u' ';
    out += QString::fromUtf8(kWords[(seed * 7 + i * 3) % std::size(kWords)]);
  }
  return out;
}

QString section(int s) {
  QJsonArray ops;
  auto text = [&](const QString& t, QJsonObject attributes = {}) {
    QJsonObject op{{"insert", t}};
    if (!attributes.isEmpty()) op.insert("attributes", attributes);
    ops.append(op);
  };
  for (int line = 0; line < kLines; ++line) {
    const int seed = s * kLines + line;
    if (line % 50 == 0) {
      text(words(seed, 3), {{"bold", true}, {"size", "large"}});
      text("\n");
      continue;
    }
    text(words(seed, 4) + u' ');
    text(words(seed + 1, 2), {{"bold", true}});
    text(u' ' + words(seed + 2, 3) + u' ');
    if (line % 3 == 0) text(words(seed + 3, 2), {{"italic", true}, {"underline", true}});
    if (line % 7 == 0) text(words(seed + 4, 1), {{"size", "small"}, {"color", "#336699"}});
    text(u' ' + words(seed + 5, 5));
    QJsonObject lineAttributes;
    switch (line % 10) {
      case 1: case 2: case 3: lineAttributes = {{"list", "bullet"}}; break;
      case 4: lineAttributes = {{"list", "bullet"}, {"indent", 1}}; break;
      case 5: lineAttributes = {{"list", "bullet"}, {"indent", 2}}; break;
      case 6: case 7: lineAttributes = {{"list", "ordered"}}; break;
      case 8: lineAttributes = {{"indent", 1}}; break;
      default: break;
    }
    text("\n", lineAttributes);
  }
  return QString::fromUtf8(QJsonDocument(ops).toJson(QJsonDocument::Compact));
}

struct Chart {
  std::vector<QString> stored;
  std::vector<QString> plain;
};

const Chart& chart() {
  static const Chart c = [] {
    Chart out;
    for (int s = 0; s < kSections; ++s) {
      out.stored.push_back(section(s));
      QTextDocument doc;
      DeltaCodec::load(doc, out.stored.back(), kBody);
      out.plain.push_back(doc.toPlainText());
    }
    return out;
  }();
  return c;
}

void layOut(QTextDocument& doc) {
  doc.setTextWidth(680);
  benchmark::DoNotOptimize(doc.documentLayout()->documentSize());
}

// Runs `codec` and `plain` on fresh documents each iteration and reports
// both medians and their ratio.
void compare(benchmark::State& state, const std::function<void(std::vector<std::unique_ptr<QTextDocument>>&)>& codec,
             const std::function<void(std::vector<std::unique_ptr<QTextDocument>>&)>& plain) {
  std::vector<double> codecMs, plainMs;
  for (auto _ : state) {
    std::vector<std::unique_ptr<QTextDocument>> a, b;
    for (int s = 0; s < kSections; ++s) {
      a.push_back(std::make_unique<QTextDocument>());
      b.push_back(std::make_unique<QTextDocument>());
    }
    const double c = timeMs([&] { codec(a); });
    const double p = timeMs([&] { plain(b); });
    codecMs.push_back(c);
    plainMs.push_back(p);
    state.SetIterationTime(c / 1000.0);
  }
  state.counters["codec_ms"] = median(codecMs);
  state.counters["plain_ms"] = median(plainMs);
  state.counters["ratio_to_plain"] = median(codecMs) / std::max(median(plainMs), 1e-9);
  state.counters["stored_mb"] = [] {
    double n = 0;
    for (const QString& s : chart().stored) n += s.toUtf8().size();
    return n / 1048576.0;
  }();
}

void BM_Decode(benchmark::State& state) {
  const Chart& c = chart();
  compare(
      state,
      [&](auto& docs) {
        for (int s = 0; s < kSections; ++s) DeltaCodec::load(*docs[s], c.stored[s], kBody);
      },
      [&](auto& docs) {
        for (int s = 0; s < kSections; ++s) docs[s]->setPlainText(c.plain[s]);
      });
}

void BM_DecodeLayout(benchmark::State& state) {
  const Chart& c = chart();
  compare(
      state,
      [&](auto& docs) {
        for (int s = 0; s < kSections; ++s) {
          DeltaCodec::load(*docs[s], c.stored[s], kBody);
          layOut(*docs[s]);
        }
      },
      [&](auto& docs) {
        for (int s = 0; s < kSections; ++s) {
          docs[s]->setPlainText(c.plain[s]);
          layOut(*docs[s]);
        }
      });
}

void BM_Encode(benchmark::State& state) {
  const Chart& c = chart();
  std::vector<std::unique_ptr<QTextDocument>> loaded;
  for (int s = 0; s < kSections; ++s) {
    loaded.push_back(std::make_unique<QTextDocument>());
    DeltaCodec::load(*loaded.back(), c.stored[s], kBody);
  }
  compare(
      state,
      [&](auto&) {
        for (int s = 0; s < kSections; ++s) benchmark::DoNotOptimize(DeltaCodec::store(*loaded[s]));
      },
      [&](auto&) {
        for (int s = 0; s < kSections; ++s) benchmark::DoNotOptimize(loaded[s]->toPlainText());
      });
}

// One section holding a single run of 20,000 list lines of `kind` over three
// levels.
Chart longList(const char* kind) {
  Chart out;
  QJsonArray ops;
  QString plain;
  for (int n = 0; n < 20000; ++n) {
    const QString line = QStringLiteral("line %1").arg(n);
    ops.append(QJsonObject{{"insert", line}});
    QJsonObject attributes{{"list", kind}};
    if (const int level = n % 4 == 3 ? 0 : n % 4) attributes.insert("indent", level);
    ops.append(QJsonObject{{"insert", "\n"}, {"attributes", attributes}});
    plain += line + u'\n';
  }
  out.stored.push_back(QString::fromUtf8(QJsonDocument(ops).toJson(QJsonDocument::Compact)));
  out.plain.push_back(plain);
  return out;
}

void decodeLongList(benchmark::State& state, const Chart& c) {
  compare(
      state, [&](auto& docs) { DeltaCodec::load(*docs[0], c.stored[0], kBody); },
      [&](auto& docs) { docs[0]->setPlainText(c.plain[0]); });
}

void BM_DecodeLongList(benchmark::State& state) {
  static const Chart c = longList("bullet");
  decodeLongList(state, c);
}

void BM_DecodeLongNumberedList(benchmark::State& state) {
  static const Chart c = longList("ordered");
  decodeLongList(state, c);
}

}  // namespace

BENCHMARK(BM_Decode)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLayout)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLongList)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLongNumberedList)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  const talvoren::test::PrivateHome home;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
