#pragma once

// The Case notes destination: the list of clients on the left and the chart
// of the selected client on the right. The list is read when the view starts
// and after every write; a spinner fills the view until the first answer,
// and later reads keep the old list on screen until the new one arrives.
// Every read carries a sequence number, so an older answer never replaces a
// newer one.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "screens/clients/clients_services.h"

class QListView;
class QPushButton;

namespace talvoren {

class ClientChart;

class ClientsView : public QWidget {
  Q_OBJECT

 public:
  struct Args {
    std::shared_ptr<ClientsServices> services;
    // Opens a session in Records; the client is the one to come back to.
    std::function<void(const QString& sessionId, const std::optional<QString>& fromClientId)> onOpenSession;
    std::optional<QString> initialClientId;
    // The chart section to show for that client (9 coming back from a session).
    std::optional<int> initialSection;
  };

  static constexpr int kListWidth = 280;
  static constexpr int kListLeastWidth = 216;
  static constexpr int kChartKeepWidth = 640;
  static constexpr int kTitleToolTipDelayMs = 600;

  explicit ClientsView(Args args, QWidget* parent = nullptr);
  ~ClientsView() override;

  const std::vector<ClientRow>& clients() const;
  bool listLoaded() const;
  const std::optional<QString>& selectedId() const;
  void select(const QString& clientId);
  // The chart on the right, or none while no listed client is selected.
  ClientChart* chart() const;
  QListView* list() const;
  QPushButton* addButton() const;

  // Reads the list again.
  void reload();
  // "Add client": the dialog, then the new client selected.
  void addClient();
  // Hands the chart's pending genogram change to its save at once.
  void flushPendingSaves();

 signals:
  // A list has been shown (the first or a newer one).
  void listShown();
  void chartChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildUi();
  void refreshLook();
  void showList(std::vector<ClientRow> rows);
  void showChart();
  void syncListSelection();

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace talvoren
