#include "screens/records/sessions_view.h"

// Placeholder until the view lands.

namespace talvoren {

struct SessionsView::State {
  std::vector<SessionRow> sessions;
  std::optional<QString> selected;
};

SessionsView::SessionsView(Args, QWidget* parent) : QWidget(parent), state_(std::make_unique<State>()) {}
SessionsView::~SessionsView() = default;
const std::vector<SessionRow>& SessionsView::sessions() const { return state_->sessions; }
bool SessionsView::listLoaded() const { return false; }
const std::optional<QString>& SessionsView::selectedId() const { return state_->selected; }
void SessionsView::select(const QString&) {}
QLineEdit* SessionsView::searchField() const { return nullptr; }
SessionDetailPane* SessionsView::pane() const { return nullptr; }
void SessionsView::disposePlayers() {}

}  // namespace talvoren
