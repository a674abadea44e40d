#pragma once

// The Records destination: a searchable list of the workspace's completed
// sessions on the left and the detail of the selected one on the right.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "screens/records/records_services.h"
#include "screens/records/recording_player.h"

class QLineEdit;

namespace talvoren {

class SessionDetailPane;

class SessionsView : public QWidget {
  Q_OBJECT

 public:
  struct Args {
    std::shared_ptr<RecordsServices> services;
    std::optional<QString> initialSessionId;
    // When given, a back bar above the view calls it.
    std::function<void()> onBack;
    RecordingPlayer::EngineFactory makeEngine = &MediaPlayer::create;
  };

  static constexpr int kListWidth = 320;
  static constexpr int kListLeastWidth = 232;
  static constexpr int kDetailKeepWidth = 600;

  explicit SessionsView(Args args, QWidget* parent = nullptr);
  ~SessionsView() override;

  // The list shown (or the one before it while a newer one is on its way).
  const std::vector<SessionRow>& sessions() const;
  bool listLoaded() const;
  const std::optional<QString>& selectedId() const;
  void select(const QString& sessionId);
  QLineEdit* searchField() const;
  // The pane of the selected session, or none.
  SessionDetailPane* pane() const;
  // Lets every player go of its file (on exit, before another workspace).
  void disposePlayers();
  // The same, the engines ending on a worker (the view goes, the sessions stay).
  void disposePlayersInBackground();
  // The window's way back changes without a new view (the same session shown
  // again from the rail drops it); none hides the back bar.
  void setOnBack(std::function<void()> onBack);

 signals:
  // A new list has been shown.
  void listShown();

 private:
  void buildUi();
  void refreshLook();
  void onSearchText(const QString& text);
  // Searches the trimmed query under a new sequence number.
  void search(const QString& query);
  void showList(std::vector<SessionRow> rows, const QString& query);
  void showListPage();
  void syncListSelection();
  void showDetail();
  void paneDeleted(const QString& sessionId);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace talvoren
