// The four report writers on one report: the clinical Korean report of 50
// sessions with a 20,000-line transcript appendix (support/report_documents.h).
//   pdf: PdfReportWriter.build: time_ms (median of 3 after a first run),
//     cold_ms (the process's first PDF, which also sets up the private font
//     configuration), pages (pdfinfo), bytes, peak_mb;
//   xlsx, docx, hwpx: their writers' build: time_ms (median of 3), bytes,
//     peak_mb;
//   libreoffice: `soffice --headless --convert-to pdf` (a profile of its own)
//     converting the docx case's file: convert_ms (a second run, the profile
//     made by the first), cold_ms (the first run), and pdf_ratio, the PDF
//     writer's time as a share of convert_ms.
// peak_mb is the VmHWM of a process that ran that one case alone (the bench
// runs itself once per case); fixture_mb is the VmHWM of the same process
// after only making the report, before the writer ran.
//
//   report_writers_bench                 every case, each in its own process
//   report_writers_bench --case=NAME [--out=FILE]   one case (pdf, xlsx, docx,
//                                        hwpx), its figures on one line

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "core/bundled_font.h"
#include "data/report/docx_report_writer.h"
#include "data/report/hwpx_report_writer.h"
#include "data/report/pdf_report_writer.h"
#include "data/report/xlsx_report_writer.h"
#include "support/measure.h"
#include "support/private_home.h"
#include "support/report_documents.h"

using namespace talvoren;
using talvoren::bench::median;
using talvoren::bench::peakResidentMb;
using talvoren::bench::timeMs;

namespace {

constexpr int kSessions = 50;
constexpr int kTranscriptLines = 20000;

QString argValue(const QStringList& args, const QString& name) {
  const QString prefix = QStringLiteral("--") + name + QLatin1Char('=');
  for (const QString& a : args)
    if (a.startsWith(prefix)) return a.mid(prefix.size());
  return {};
}

int pdfPages(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("pdfinfo"), {path});
  if (!p.waitForFinished(60000)) return -1;
  static const QRegularExpression pages(QStringLiteral(R"(^Pages:\s+(\d+))"), QRegularExpression::MultilineOption);
  const QRegularExpressionMatch m = pages.match(QString::fromUtf8(p.readAllStandardOutput()));
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// One case in this process: prints "NAME key=value ..." on one line.
int runCase(const QString& name, const QString& out) {
  const ReportDoc doc = bench::benchReport(kSessions, kTranscriptLines);
  const double fixtureMb = peakResidentMb();
  std::function<QByteArray()> build;
  if (name == QLatin1String("pdf")) {
    const QByteArray font = bundledFontBytes();
    build = [&doc, font] { return PdfReportWriter::build(doc, font); };
  } else if (name == QLatin1String("xlsx")) {
    build = [&doc] { return XlsxReportWriter::build(doc, ReportLang::ko); };
  } else if (name == QLatin1String("docx")) {
    build = [&doc] { return DocxReportWriter::build(doc); };
  } else if (name == QLatin1String("hwpx")) {
    build = [&doc] { return HwpxReportWriter::build(doc); };
  } else {
    std::fprintf(stderr, "unknown case %s\n", qPrintable(name));
    return 2;
  }
  QByteArray bytes;
  const double coldMs = timeMs([&] { bytes = build(); });
  std::vector<double> times;
  for (int i = 0; i < 3; ++i) times.push_back(timeMs([&] { bytes = build(); }));
  const double peakMb = peakResidentMb();
  QString line = QStringLiteral("%1 time_ms=%2 cold_ms=%3 bytes=%4 peak_mb=%5 fixture_mb=%6")
                     .arg(name)
                     .arg(median(times), 0, 'f', 1)
                     .arg(coldMs, 0, 'f', 1)
                     .arg(bytes.size())
                     .arg(peakMb, 0, 'f', 1)
                     .arg(fixtureMb, 0, 'f', 1);
  QTemporaryDir dir;
  const QString path = out.isEmpty() ? dir.filePath(QStringLiteral("report.") + name) : out;
  if (!writeFile(path, bytes)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return 1;
  }
  if (name == QLatin1String("pdf")) line += QStringLiteral(" pages=%1").arg(pdfPages(path));
  std::printf("%s\n", qPrintable(line));
  std::fflush(stdout);
  return 0;
}

// key=value pairs of a case's line.
std::map<QString, QString> parse(const QString& line) {
  std::map<QString, QString> values;
  for (const QString& part : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    const qsizetype eq = part.indexOf(QLatin1Char('='));
    if (eq > 0) values[part.left(eq)] = part.mid(eq + 1);
  }
  return values;
}

std::optional<QString> runChild(const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(QCoreApplication::applicationFilePath(), args);
  if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// soffice converting `docx` into `outDir` with the profile in `profile`;
// the wall time in ms, or -1.
double convertWithLibreOffice(const QString& docx, const QString& outDir, const QString& profile) {
  QProcess p;
  QElapsedTimer timer;
  timer.start();
  p.start(QStringLiteral("soffice"),
          {QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(), QStringLiteral("--headless"),
           QStringLiteral("--convert-to"), QStringLiteral("pdf"), QStringLiteral("--outdir"), outDir, docx});
  if (!p.waitForFinished(900000) || p.exitCode() != 0) {
    std::fprintf(stderr, "soffice failed: %s\n", p.readAllStandardError().constData());
    return -1;
  }
  return static_cast<double>(timer.elapsed());
}

int runAll() {
  QTemporaryDir dir;
  std::map<QString, std::map<QString, QString>> figures;
  const QString docx = dir.filePath(QStringLiteral("report.docx"));
  for (const QString& name : {QStringLiteral("pdf"), QStringLiteral("xlsx"), QStringLiteral("docx"), QStringLiteral("hwpx")}) {
    QStringList args{QStringLiteral("--case=") + name};
    if (name == QLatin1String("docx")) args << QStringLiteral("--out=") + docx;
    const std::optional<QString> line = runChild(args);
    if (!line) {
      std::printf("%-12s failed\n", qPrintable(name));
      continue;
    }
    std::printf("%s\n", qPrintable(*line));
    figures[name] = parse(*line);
  }
  if (QFile::exists(docx)) {
    const QString profile = dir.filePath(QStringLiteral("lo-profile"));
    const QString outDir = dir.filePath(QStringLiteral("lo-out"));
    QDir().mkpath(outDir);
    const double cold = convertWithLibreOffice(docx, outDir, profile);
    const double warm = convertWithLibreOffice(docx, outDir, profile);
    const QString pdf = outDir + QStringLiteral("/report.pdf");
    const double pdfMs = figures.count(QStringLiteral("pdf")) ? figures[QStringLiteral("pdf")][QStringLiteral("time_ms")].toDouble() : -1;
    std::printf("libreoffice convert_ms=%.0f cold_ms=%.0f pages=%d pdf_ratio=%.4f\n", warm, cold,
                QFile::exists(pdf) ? pdfPages(pdf) : -1, warm > 0 && pdfMs > 0 ? pdfMs / warm : -1.0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const talvoren::test::PrivateHome home;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  const QString name = argValue(args, QStringLiteral("case"));
  try {
    if (!name.isEmpty()) return runCase(name, argValue(args, QStringLiteral("out")));
    return runAll();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
}
