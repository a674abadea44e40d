#pragma once

// The client report export dialog: the report's language, layout, file
// format, scope and whether transcripts are appended, then Export, which runs
// a ClientExporter and saves where the user chooses.
//
// The dialog is dismissible at any time, also while an export runs: the
// exporter belongs to the main window, so a dismissed dialog's export still
// asks where to save, writes its file and ends without a message. While the
// dialog is shown, a written file closes it with a snack bar, a cancelled
// save keeps it open with its choices, and a failure keeps it open with the
// error snack bar. Each opening starts from the same initial choices.

#include <QDateTime>
#include <QList>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "data/report/client_exporter.h"
#include "data/report/report_doc.h"
#include "data/workspace/library_dao.h"
#include "widgets/scrim_dialog.h"

class QAbstractButton;
class QCheckBox;
class QPushButton;

namespace talvoren {

class ChoiceChip;
class SegmentedButtons;
class Spinner;
class ThemedLabel;

class ExportDialog : public ScrimDialog {
  Q_OBJECT

 public:
  static constexpr int kContentWidth = 420;
  enum Answer { Cancel = 0, Exported = 1 };

  struct Args {
    std::shared_ptr<LibraryDao> dao;
    QString clientId;
    // The save dialog over `parent` (the main window): proposes a name and
    // offers one file type (label, extension without the dot); none when
    // cancelled. Empty: the native one.
    std::function<std::optional<QString>(QWidget* parent, const QString& suggestedName, const QString& filterLabel,
                                         const QString& extension)>
        pickSaveLocation;
    // Empty: renderGenogramPngFromJson.
    ClientExporter::GenogramRenderer renderGenogram;
    // Empty: the bundled face.
    std::function<QByteArray()> fontBytes;
    // The export's clock; empty: the current time.
    std::function<QDateTime()> now;
    // See ClientExporter::Services::observeWork.
    std::function<void(const char* step)> observeWork;
  };

  ExportDialog(QWidget* anchor, Args args);

  // The formats offered for a report language, in the order of the chips.
  static QList<ReportFormat> formatsFor(ReportLang lang);

  ReportLang lang() const { return choices_.lang; }
  ReportStyle style() const { return choices_.style; }
  ReportFormat format() const { return choices_.format; }
  ReportScope scope() const { return choices_.scope; }
  bool includeTranscript() const { return choices_.includeTranscript; }
  const ClientExportChoices& choices() const { return choices_; }
  bool isBusy() const { return busy_; }

  // The user's choices; each is ignored while an export runs. A language
  // that does not offer the chosen format makes the format PDF.
  void setLang(ReportLang lang);
  void setStyle(ReportStyle style);
  void setFormat(ReportFormat format);
  void setScope(ReportScope scope);
  void setIncludeTranscript(bool include);
  // Export: starts the export with the choices made; ignored while one runs.
  void run();

  SegmentedButtons* languageButtons() const { return language_; }
  SegmentedButtons* scopeButtons() const { return scopeButtons_; }
  QAbstractButton* styleCard(ReportStyle style) const;
  // The chip of a format, shown only while the language offers it.
  ChoiceChip* formatChip(ReportFormat format) const;
  QCheckBox* transcriptBox() const { return transcript_; }
  QPushButton* exportButton() const { return exportButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  Spinner* busySpinner() const { return spinner_; }

 signals:
  void busyChanged(bool busy);

 private:
  QWidget* buildBody();
  void refresh();
  void setBusy(bool busy);
  void placeSpinner();
  bool eventFilter(QObject* watched, QEvent* event) override;

  Args args_;
  ClientExportChoices choices_;
  bool busy_ = false;

  QWidget* scroll_ = nullptr;
  ThemedLabel* desc_ = nullptr;
  SegmentedButtons* language_ = nullptr;
  QAbstractButton* clinicalCard_ = nullptr;
  QAbstractButton* timelineCard_ = nullptr;
  QList<ChoiceChip*> chips_;  // by ReportFormat
  SegmentedButtons* scopeButtons_ = nullptr;
  QCheckBox* transcript_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPushButton* exportButton_ = nullptr;
  Spinner* spinner_ = nullptr;
};

}  // namespace talvoren
