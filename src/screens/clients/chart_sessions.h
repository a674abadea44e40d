#pragma once

// The chart's Sessions section: the client's completed sessions, newest
// first, each opening in Records. The query starts when the page is made
// (the chart makes one each time the section is shown); a spinner stands
// until it answers, and stays when it fails.

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "db/rows.h"

class QStackedLayout;
class QVBoxLayout;

namespace talvoren {

struct ClientsServices;

// The subtitle of a session row: its start as "yyyy.MM.dd HH:mm", " · " and
// its duration in whole minutes, rounded down.
QString sessionRowSubtitle(const Session& session);
// Its title: the name, or S::untitled() when missing or empty.
QString sessionRowTitle(const Session& session);

class ChartSessions : public QWidget {
  Q_OBJECT

 public:
  ChartSessions(std::shared_ptr<ClientsServices> services, const QString& clientId,
                std::function<void(const QString& sessionId)> onOpen, QWidget* parent = nullptr);

  bool loaded() const { return loaded_; }
  const std::vector<Session>& sessions() const { return sessions_; }

 signals:
  void shown();

 private:
  void showSessions(std::vector<Session> sessions);

  std::function<void(const QString&)> onOpen_;
  QStackedLayout* stack_ = nullptr;
  QWidget* spinnerPage_ = nullptr;
  QWidget* emptyPage_ = nullptr;
  QWidget* listPage_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  std::vector<Session> sessions_;
  bool loaded_ = false;
};

}  // namespace talvoren
