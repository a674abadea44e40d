// Built into the thread-sanitizer build alone (scripts/test.sh --tsan).
//
// The tasks of Qt's pool (QtConcurrent::run) and the futures of the
// database thread's work go between threads inside Qt, which is not built
// with the sanitizer: a task made on one thread is started on a pool thread
// through Qt's own queue, and a wait that finds the work already finished
// only reads a word of Qt's. The sanitizer would see the other thread read
// what this one wrote with nothing ordering the two. These definitions stand
// in front of Qt's own (the program's calls reach them first), tell the
// sanitizer of each hand-off, and call Qt's:
// - reportStarted, the last the making thread does to a task before the
//   pool takes it, and reportFinished, the last the working thread does,
//   release what came before;
// - isCanceled, the first a pool thread asks of a task it runs, and
//   waitForFinished acquire it;
// - derefT, as a future, promise or task lets go of the results they share:
//   the last to let go frees them after everything the others did.
#include "core/thread_handoff.h"

#ifdef TALVOREN_TSAN_HANDOFFS

#include <QFutureInterfaceBase>

#include <dlfcn.h>

#include <cstdlib>

namespace {

template <class Fn>
Fn qtsOwn(const char* symbol) {
  auto* own = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, symbol));
  if (!own) std::abort();
  return own;
}

using Member = void (*)(QFutureInterfaceBase*);
using Query = bool (*)(const QFutureInterfaceBase*);

void* handOffOf(const QFutureInterfaceBase* future) { return &future->mutex(); }

}  // namespace

void QFutureInterfaceBase::reportStarted() {
  static const auto own = qtsOwn<Member>("_ZN20QFutureInterfaceBase13reportStartedEv");
  own(this);
  __tsan_release(handOffOf(this));
}

void QFutureInterfaceBase::reportFinished() {
  static const auto own = qtsOwn<Member>("_ZN20QFutureInterfaceBase14reportFinishedEv");
  __tsan_release(handOffOf(this));
  own(this);
}

bool QFutureInterfaceBase::isCanceled() const {
  static const auto own = qtsOwn<Query>("_ZNK20QFutureInterfaceBase10isCanceledEv");
  __tsan_acquire(handOffOf(this));
  return own(this);
}

bool QFutureInterfaceBase::derefT() const noexcept {
  static const auto own = qtsOwn<Query>("_ZNK20QFutureInterfaceBase6derefTEv");
  void* handOff = handOffOf(this);
  __tsan_release(handOff);
  const bool othersLeft = own(this);
  if (!othersLeft) __tsan_acquire(handOff);
  return othersLeft;
}

void QFutureInterfaceBase::waitForFinished() {
  static const auto own = qtsOwn<Member>("_ZN20QFutureInterfaceBase15waitForFinishedEv");
  // Also when the wait rethrows the work's exception.
  struct Acquire {
    const QFutureInterfaceBase* future;
    ~Acquire() { __tsan_acquire(handOffOf(future)); }
  } acquire{this};
  own(this);
}

#endif
