#pragma once

// The genogram section of the client chart: a tool row, a hint line and a
// white canvas scrolling both ways, on which the counsellor adds persons,
// drags them into place, edits them in a dialog, connects pairs with
// structural and emotional relations and exports the drawing as a PNG image
// or a one-page PDF.
//
// The editor holds the document in memory and never touches the database:
// it hands the complete JSON text to `onSave` a moment after the last change
// (`saveDelayMs`), and at once from flushPendingSave() and when it is
// destroyed with a change not yet handed over. A failed save is never shown
// as saved: the change counts as unsaved again and is offered once more after
// a growing pause. Autosaves never overlap, and each takes its text before it
// waits, so edits made meanwhile go to the next one.

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "data/genogram/genogram_model.h"

class QScrollArea;

namespace talvoren {

class GenogramCanvas;
class ScrimDialog;

class GenogramView : public QWidget {
  Q_OBJECT

 public:
  // First pause before a failed save is offered again; each further failure
  // doubles it, up to kRetryMaxMs.
  static constexpr int kRetryFirstMs = 2000;
  static constexpr int kRetryMaxMs = 60000;

  struct Options {
    // The client's name as displayed: export file names and the PDF title.
    QString clientName;
    // The stored text, decoded once when the editor starts.
    std::optional<QString> genogramJson;
    // Stores the text; `done` is called on the UI thread with the outcome.
    // May be called while an earlier call has not answered yet only from
    // flushPendingSave() and the destructor: the host keeps a client's writes
    // in order.
    std::function<void(const QString& json, std::function<void(bool ok)> done)> onSave;
    // The save-file chooser: a path, or none when the user cancels. The
    // native dialog when not given.
    std::function<std::optional<QString>(QWidget*, const QString& suggestedName, const QString& filterLabel,
                                         const QString& extension)>
        pickSaveLocation;
    // Microseconds since the Unix epoch, for new person ids.
    std::function<qint64()> nowMicros;
    int saveDelayMs = 700;
    int retryFirstMs = kRetryFirstMs;
    int retryMaxMs = kRetryMaxMs;
  };

  GenogramView(Options options, QWidget* parent = nullptr);
  // Hands a change not yet handed over to `onSave`, without waiting.
  ~GenogramView() override;

  // Hands a change not yet handed over to `onSave` at once, without waiting
  // for the delay or for a save still running; does nothing when there is
  // none. The host calls it before it shows another section or client and
  // before it closes the workspace the editor saves into.
  void flushPendingSave();
  // The client's name as now displayed (a rename, names hidden or shown):
  // the exports' file names and PDF title follow it.
  void setClientName(const QString& name);

  const GenogramData& document() const;
  std::optional<QString> selectedId() const;
  std::optional<QString> pendingId() const;
  bool connectMode() const;
  // A change exists that no save has taken yet.
  bool isDirty() const;
  // A save has been handed over and has not answered yet.
  bool isSaving() const;
  // The shown save status: S::genoSaving() or S::genoSaved().
  QString statusText() const;
  // The suggested export name without its extension.
  QString fileName() const;
  bool isExporting() const;

  GenogramCanvas* canvas() const;
  QScrollArea* scrollArea() const;

  // The editor's actions, as the tool row and the canvas run them.
  void addPerson(Geno gender);
  void setConnectMode(bool on);
  void tapPerson(const QString& id);
  // Removes the person and its relations, as the edit dialog's Delete does.
  void removePerson(const QString& id);
  void openRelationList();
  void exportPng();
  void exportPdf();

 signals:
  // A save has been handed to `onSave` (the text it took).
  void saveStarted(const QString& json);
  // An export wrote its file.
  void exported(const QString& path);
  // An export ended without a file (failure or cancel).
  void exportEnded();

 private:
  struct State;

  void buildPage();
  QWidget* buildToolRow();
  void refreshTools();
  void refreshStatus(bool restyle = false);
  void refreshCanvas();
  void markChanged();
  void onTimer();
  // Takes the text now and hands it to onSave.
  bool startSave();
  void launchSave(const QString& json);
  void saveAnswered(bool ok);
  void scheduleRetry();
  // The destructor's save: nobody is left to hear its answer.
  void handOver();
  void openEditDialog(const QString& id);
  void openRelationPicker(const QString& first, const QString& second);
  void dragPerson(const QString& id, QPointF delta);
  void runExport(bool pdf);
  void writeExport(bool pdf, std::optional<QByteArray> png);
  void endExport();
  void toast(const QString& text);
  void keepDialog(ScrimDialog* dialog);

  std::unique_ptr<State> state_;
};

}  // namespace talvoren
