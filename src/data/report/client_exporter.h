#pragma once

// The client report export, one exporter per export: it gathers the client's
// data on the workspace's database thread, draws the genogram, builds the
// report and writes it in the chosen format on a worker, asks where to save
// on the user-interface thread, and writes the file on a worker through an
// atomic replace, so a failed write leaves any file already there as it was.
//
// The exporter belongs to the main window, not to the dialog that started
// it: an export whose dialog went away still asks where to save and writes
// its file. Every step's failure ends the export through `failed`; nothing
// is thrown out of its continuations. A workspace closed meanwhile fails the
// gathering like any other database error.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "data/report/report_builder.h"
#include "data/report/report_doc.h"
#include "data/workspace/library_dao.h"

namespace talvoren {

// What the export dialog lets the user choose.
struct ClientExportChoices {
  ReportFormat format = ReportFormat::pdf;
  bool includeTranscript = true;
  ReportLang lang = ReportLang::ko;
  ReportScope scope = ReportScope::all;
  ReportStyle style = ReportStyle::clinical;
};

class ClientExporter : public QObject {
  Q_OBJECT

 public:
  // The chart's genogram text to PNG bytes, or none for an empty genogram.
  // Runs on a worker.
  using GenogramRenderer = std::function<std::optional<QByteArray>(const std::optional<QString>& json)>;
  // Asks where to save on the user-interface thread: the suggested file
  // name, the one type group's label (the extension in capitals) and the
  // extension without its dot; none when the user cancels.
  using SaveLocationPicker =
      std::function<std::optional<QString>(const QString& suggestedName, const QString& filterLabel,
                                           const QString& extension)>;

  struct Services {
    SaveLocationPicker pickSaveLocation;
    // Empty: renderGenogramPngFromJson.
    GenogramRenderer renderGenogram;
    // The PDF's face; empty: the bundled NanumGothic. Read on a worker.
    std::function<QByteArray()> fontBytes;
    // When given, called at the start of every step with its name ("gather",
    // "genogram", "build", "render", "save") on the thread that runs it.
    std::function<void(const char* step)> observeWork;
  };

  // `parent` should outlive the export's dialog (the main window).
  ClientExporter(std::shared_ptr<LibraryDao> dao, Services services, QObject* parent);

  // Runs the export once. Later, on this object's thread, exactly one of
  // `done` (true: the file was written; false: the save was cancelled) or
  // `failed` is called, and the exporter deletes itself. Nothing is called
  // when the exporter is destroyed first.
  void start(const QString& clientId, const ClientExportChoices& choices, const ReportBuildContext& context,
             std::function<void(bool written)> done, std::function<void(std::exception_ptr)> failed);

  // The document in `format`: the writer's bytes. `fontBytes` is read by the
  // PDF writer only. Pure; runs on any thread; the writers' errors pass.
  static QByteArray render(const ReportDoc& doc, ReportFormat format, ReportLang lang, const QByteArray& fontBytes);

  // The suggested file name of a document in `format`.
  static QString suggestedName(const ReportDoc& doc, ReportFormat format);

 private:
  struct Rendered {
    QString suggestedName;
    QByteArray bytes;
  };

  void gathered(ClientReportData data);
  void rendered(Rendered rendered);
  void finish(bool written);
  void fail(std::exception_ptr error);
  void observe(const char* step) const;

  template <class Work, class Next>
  void onWorker(Work work, Next next);
  template <class Next>
  auto continuation(Next next);

  std::shared_ptr<LibraryDao> dao_;
  Services services_;
  QString clientId_;
  ClientExportChoices choices_;
  ReportBuildContext context_;
  std::function<void(bool)> done_;
  std::function<void(std::exception_ptr)> failed_;
  bool started_ = false;
  bool ended_ = false;
};

}  // namespace talvoren
