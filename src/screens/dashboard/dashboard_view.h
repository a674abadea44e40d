#pragma once

// The Dashboard: today's date and encouragement, the ways to bring data in
// while no workspace is open, and with one open its three counts, the
// twelve-week activity line, the appointments of the next seven days and the
// most recent clients. It only reads the workspace, through LibraryDao.
//
// The window keeps one view while the Dashboard stays chosen and hands it
// every new workspace and busy state in place. A new LibraryDao object
// starts a new load (the counts, then the clients, on the workspace's
// database thread); the same object keeps the finished one. Only the newest
// load is shown: a result of an older one that arrives later is dropped.

#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "data/workspace/library_dao.h"
#include "data/workspace/local_workspace.h"

class QPushButton;
class QTimer;
class QVBoxLayout;

namespace talvoren {

class StyledText;

// What one load reads.
struct DashboardData {
  LibraryStats stats;
  std::vector<ClientRow> clients;
};

// The standard load: the counts, then the clients.
DashboardData loadDashboard(const LibraryDao& dao);

class DashboardView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRecentClients = 6;
  // Appointment tiles built with the section, enough to fill its first
  // frame; the rest follow in slices of at most kTileSliceMs each, so a
  // long week never holds the window for a whole frame.
  static constexpr int kFirstTiles = 8;
  static constexpr int kTileSliceMs = 4;

  struct Args {
    std::shared_ptr<LibraryDao> dao;
    std::optional<ImportedBackup> backup;
    bool busy = false;
    std::function<void()> onReceive;
    std::function<void()> onOpenFile;
    std::function<void()> onStartLocal;
    std::function<void()> onOpenClients;
    // The load's work, run on the database thread of the LibraryDao's
    // workspace; empty means loadDashboard. Tests slow or fail it here.
    std::function<DashboardData(const LibraryDao&)> load;
  };

  enum class LoadState { none, running, finished, failed };

  explicit DashboardView(Args args, QWidget* parent = nullptr);
  ~DashboardView() override;

  // Another workspace (or none): a new LibraryDao object reloads; the same
  // one only takes the new backup's details.
  void setWorkspace(std::shared_ptr<LibraryDao> dao, const std::optional<ImportedBackup>& backup);
  void setBusy(bool busy);
  bool busy() const { return busy_; }

  const std::shared_ptr<LibraryDao>& dao() const { return dao_; }
  LoadState loadState() const { return state_; }
  const std::optional<DashboardData>& data() const { return data_; }
  // The clients the upcoming panel lists, as last drawn.
  const std::vector<ClientRow>& upcoming() const { return upcoming_; }
  // Every upcoming client has its tile.
  bool tilesComplete() const { return tilesBuilt_ >= upcoming_.size(); }

 signals:
  // The data section has been drawn again (a load began, ended or failed).
  void rendered();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void reload();
  void refreshHeader();
  void renderBody();
  QWidget* buildImportCard();
  QWidget* buildDataSection();
  QWidget* buildMetric(const QString& name, const QString& label, const QString& value, bool highlight);
  QWidget* buildActivityCard(const std::vector<qint64>& counts);
  QWidget* buildPanel(const QString& name, const QString& title, QWidget* content);
  QWidget* buildEmptyLine(const QString& name, const QString& text);
  QWidget* buildAppointmentTile(const ClientRow& client, const QDateTime& now);
  // Adds the next appointment tiles of the newest section for at most
  // `budgetMs` (at least one); the tile timer stops once all are built.
  void buildTiles(int budgetMs);
  QWidget* buildClientTile(const ClientRow& client);
  QWidget* buildImportedInfo();
  void openClients();

  std::shared_ptr<LibraryDao> dao_;
  QString backupId_;
  bool backupIsLocal_ = true;
  std::optional<QDateTime> backupCreatedAt_;
  bool busy_ = false;
  std::function<void()> onReceive_;
  std::function<void()> onOpenFile_;
  std::function<void()> onStartLocal_;
  std::function<void()> onOpenClients_;
  std::function<DashboardData(const LibraryDao&)> load_;

  LoadState state_ = LoadState::none;
  std::optional<DashboardData> data_;
  std::vector<ClientRow> upcoming_;
  quint64 loadSerial_ = 0;  // raised by every reload; only the newest load's answer is taken
  std::size_t tilesBuilt_ = 0;
  QDateTime tilesNow_;  // the time the section's tiles are labelled against
  QPointer<QWidget> upcomingList_;
  QTimer* tileTimer_ = nullptr;  // builds the newest section's remaining tiles

  StyledText* date_ = nullptr;
  StyledText* encouragement_ = nullptr;
  QPushButton* openClientsButton_ = nullptr;
  QVBoxLayout* bodyLayout_ = nullptr;
  QPointer<QWidget> body_;
  std::vector<QPointer<QPushButton>> importButtons_;
};

}  // namespace talvoren
