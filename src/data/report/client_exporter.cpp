/*
 * Runs one client report export as a chain of steps. start gathers the data on the database
 * thread, gathered builds and renders the document on a worker, and rendered asks for a path on
 * this object's thread and hands the bytes to a worker for the atomic write. finish or fail then
 * ends the export. Each next step is wrapped by continuation, so a throw inside it becomes fail.
 * started_ lets start run only once, ended_ lets only the first of finish or fail call back, and
 * both queue deleteLater before calling back.
 */
#include "data/report/client_exporter.h"

#include <utility>

#include "core/bundled_font.h"
#include "core/call_quietly.h"
#include "data/genogram/genogram_render.h"
#include "data/report/docx_report_writer.h"
#include "data/report/hwpx_report_writer.h"
#include "data/report/pdf_report_writer.h"
#include "data/report/report_data.h"
#include "data/report/xlsx_report_writer.h"
#include "db/async.h"
#include "platform/file_io.h"

namespace talvoren {

ClientExporter::ClientExporter(std::shared_ptr<LibraryDao> dao, Services services, QObject* parent)
    : QObject(parent), dao_(std::move(dao)), services_(std::move(services)) {
  // Empty services fall back to the real genogram renderer and the bundled face, so a caller sets
  // only the services it replaces.
  if (!services_.renderGenogram) services_.renderGenogram = &renderGenogramPngFromJson;
  if (!services_.fontBytes) services_.fontBytes = &bundledFontBytes;
}

QByteArray ClientExporter::render(const ReportDoc& doc, ReportFormat format, ReportLang lang,
                                  const QByteArray& fontBytes) {
  switch (format) {
    case ReportFormat::pdf:
      return PdfReportWriter::build(doc, fontBytes);
    case ReportFormat::excel:
      return XlsxReportWriter::build(doc, lang);
    case ReportFormat::word:
      return DocxReportWriter::build(doc);
    case ReportFormat::hwp:
      return HwpxReportWriter::build(doc);
  }
  // Reached only with a value outside the four listed formats; render runs inside worker work,
  // whose error handler turns this throw into fail.
  throw std::invalid_argument("unknown report format");
}

QString ClientExporter::suggestedName(const ReportDoc& doc, ReportFormat format) {
  return doc.fileBase + QLatin1Char('.') + reportFormatExtension(format);
}

void ClientExporter::observe(const char* step) const {
  if (services_.observeWork) services_.observeWork(step);
}

// `next` with a step's result; what it throws fails the export. When the
// window (and with it the exporter) goes first, the work runs to its end and
// nobody hears of it.
template <class Next>
auto ClientExporter::continuation(Next next) {
  return [this, next = std::move(next)](auto result) mutable {
    try {
      // A throw from the next step, such as rendered's logic_error when no picker is set, goes to
      // fail instead of out of the callback.
      next(std::move(result));
    } catch (...) {
      fail(std::current_exception());
    }
  };
}

template <class Work, class Next>
void ClientExporter::onWorker(Work work, Next next) {
  runAsync(this, std::move(work), continuation(std::move(next)), [this](std::exception_ptr error) { fail(error); });
}

void ClientExporter::start(const QString& clientId, const ClientExportChoices& choices,
                           const ReportBuildContext& context, std::function<void(bool)> done,
                           std::function<void(std::exception_ptr)> failed) {
  // A second call is ignored, so the callbacks, choices and context are set once per exporter.
  if (started_) return;
  started_ = true;
  clientId_ = clientId;
  choices_ = choices;
  context_ = context;
  done_ = std::move(done);
  failed_ = std::move(failed);
  try {
    const std::shared_ptr<AppDatabase> db = dao_->db();
    // The work captures copies of the dao pointer, client id and choices instead of reading
    // members, because it runs on the database thread.
    auto work = [dao = dao_, clientId, choices, observeWork = services_.observeWork] {
      if (observeWork) observeWork("gather");
      return ReportData::gather(*dao, clientId, choices.includeTranscript, choices.scope);
    };
    runOnDatabase(this, db, std::move(work), continuation([this](ClientReportData data) { gathered(std::move(data)); }),
                  [this](std::exception_ptr error) { fail(error); });
  } catch (...) {
    fail(std::current_exception());
  }
}

void ClientExporter::gathered(ClientReportData data) {
  // The gathered rows move into the worker and end there: a long transcript
  // is never copied or freed on the user-interface thread.
  auto work = [data = std::move(data), choices = choices_, context = context_,
               renderGenogram = services_.renderGenogram, fontBytes = services_.fontBytes,
               observeWork = services_.observeWork]() mutable {
    auto observe = [&observeWork](const char* step) {
      if (observeWork) observeWork(step);
    };
    std::optional<QByteArray> genogram;
    if (choices.scope != ReportScope::sessionsOnly) {
      observe("genogram");
      genogram = renderGenogram(data.client.genogramJson);
    }
    observe("build");
    ReportDoc doc = ReportBuilder::build(data, genogram, choices.includeTranscript, choices.lang, choices.scope,
                                         choices.style, context);
    // Frees the gathered rows once the document is built, so they are not held while the writer
    // produces its bytes.
    data = {};
    observe("render");
    // Only the PDF writer reads a face, so the other formats never load the font bytes.
    const QByteArray font = choices.format == ReportFormat::pdf ? fontBytes() : QByteArray();
    return Rendered{suggestedName(doc, choices.format), render(doc, choices.format, choices.lang, font)};
  };
  onWorker(std::move(work), [this](Rendered result) { rendered(std::move(result)); });
}

void ClientExporter::rendered(Rendered result) {
  if (!services_.pickSaveLocation) throw std::logic_error("no save location picker");
  const QString extension = reportFormatExtension(choices_.format);
  QPointer<ClientExporter> self(this);
  const std::optional<QString> path =
      services_.pickSaveLocation(result.suggestedName, extension.toUpper(), extension);
  // The native dialog runs its own event loop; the window may have gone.
  if (!self) return;
  // A cancelled dialog or an empty path ends the export as done(false), not as a failure.
  if (!path || path->isEmpty()) {
    finish(false);
    return;
  }
  auto work = [target = *path, bytes = std::move(result.bytes), observeWork = services_.observeWork] {
    if (observeWork) observeWork("save");
    writeChosenFileAtomic(target, bytes);
    return true;
  };
  // The bool is ignored: reaching this continuation means writeChosenFileAtomic returned without
  // throwing.
  onWorker(std::move(work), [this](bool) { finish(true); });
}

void ClientExporter::finish(bool written) {
  if (ended_) return;
  ended_ = true;
  // Deletion is queued before the callback, so it is scheduled whatever the callback then does.
  deleteLater();
  callQuietly(done_, written);
}

void ClientExporter::fail(std::exception_ptr error) {
  if (ended_) return;
  ended_ = true;
  deleteLater();
  callQuietly(failed_, error);
}

}  // namespace talvoren
