#include "screens/records/session_detail.h"

// Placeholder until the detail pane lands.

namespace talvoren {

struct SessionDetailPane::State {};

SessionDetailPane::SessionDetailPane(std::shared_ptr<RecordsServices> services, QString sessionId,
                                     std::function<void()> onDeleted, RecordingPlayer::EngineFactory makeEngine,
                                     QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      sessionId_(std::move(sessionId)),
      onDeleted_(std::move(onDeleted)),
      makeEngine_(std::move(makeEngine)),
      state_(std::make_unique<State>()) {}
SessionDetailPane::~SessionDetailPane() = default;
bool SessionDetailPane::isLoading() const { return true; }
bool SessionDetailPane::isDirty() const { return false; }
RecordingPlayer* SessionDetailPane::player() const { return nullptr; }
void SessionDetailPane::disposePlayer() {}

}  // namespace talvoren
