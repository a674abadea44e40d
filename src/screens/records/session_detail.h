#pragma once

// The detail of one session in the records view: the recording player, the
// transcript as editable speaker-labelled lines, the summaries and the
// journal in one scrolling column under a fixed header with three chips, and
// a side panel with Save, the speaker swap, the exports and the deletion.
// One pane per selected session: another selection makes a new pane and
// drops unsaved edits. Preference changes (names, dark mode, text size,
// generic names) refresh the pane in place; the player and the edits stay.

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "screens/records/records_services.h"
#include "screens/records/recording_player.h"

namespace talvoren {

class SessionDetailPane : public QWidget {
  Q_OBJECT

 public:
  SessionDetailPane(std::shared_ptr<RecordsServices> services, QString sessionId, std::function<void()> onDeleted,
                    RecordingPlayer::EngineFactory makeEngine = &MediaPlayer::create, QWidget* parent = nullptr);
  ~SessionDetailPane() override;

  const QString& sessionId() const { return sessionId_; }
  bool isLoading() const;
  bool isDirty() const;
  // The player, once the session has loaded and exists.
  RecordingPlayer* player() const;
  // Lets the player go of its engine and file (before a deletion, on exit).
  void disposePlayer();
  // The same, the engine ending on a worker: for a pane that goes while the
  // session stays.
  void disposePlayerInBackground();

 signals:
  // The first load has been applied.
  void loaded();

 private:
  struct State;

  enum class BuildStep { Player, Transcript, Below, Reveal };

  void applyLoad(SessionDetailData data);
  void buildContent();
  void buildLater(BuildStep step, int delayMs = 1);
  QWidget* buildHeader();
  QWidget* buildColumn();
  void addToColumn(QWidget* widget);
  void addColumnGap(int height);
  void buildPlayer();
  void buildTranscript();
  void buildBelowTranscript();
  QWidget* buildTranscriptHeader();
  void buildSummaries();
  void buildJournal();
  QWidget* buildSidePanel();
  void refreshLook();
  void refreshGenericNames();
  void refreshSideButtons();
  void markEdited();
  void setDirty(bool dirty);
  void scrollToAnchor(QWidget* anchor);
  void save();
  void exportRecording();
  void writeRecording(const QString& path);
  void showRecordingResult(const AssembleReport& report);
  // Ends a recording export (done or failed) and frees its button.
  void endRecordingExport();
  // The export's failure answer: ends it and tells why.
  std::function<void(std::exception_ptr)> recordingFailure();
  void exportXlsx();
  void exportPdf();
  QString exportBaseName(const QString& prefix) const;
  void deleteSession();
  void snack(const QString& text);
  RecordingPlayer::Loader playerLoader();

  std::shared_ptr<RecordsServices> services_;
  QString sessionId_;
  std::function<void()> onDeleted_;
  RecordingPlayer::EngineFactory makeEngine_;
  std::unique_ptr<State> state_;
};

}  // namespace talvoren
