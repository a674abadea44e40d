/*
 * The context's destroyed signal, connected directly, clears the shared context under the lock
 * post() takes, so later posts are dropped.
 */
#include "core/thread_handoff.h"

namespace talvoren {

PostTarget::PostTarget(QObject* context) : target_(std::make_shared<Target>()) {
  target_->context = context;
  if (!context) return;
  QObject::connect(
      context, &QObject::destroyed, context,
      [target = target_] {
        std::lock_guard lock(target->mutex);
        target->context = nullptr;
      },
      Qt::DirectConnection);
}

}  // namespace talvoren
