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
//
// And QProcess: Qt starts a program with clone(CLONE_VM | CLONE_VFORK), a
// child that runs in this process's memory until it execs. The sanitizer's
// own clone handling then takes the child for a forked process and rewrites,
// in the memory it shares with the parent, the parent's record of its
// threads and locks: after the first program a test starts, locks taken on
// both sides no longer order what they guard, and correct code is reported.
// Here such a clone is made a fork (which the sanitizer follows) and its
// pidfd, if asked for, is opened after it; Qt starts programs this way itself
// where pidfds are missing.
#include "core/thread_handoff.h"

#ifdef TALVOREN_TSAN_HANDOFFS

#include <QFutureInterfaceBase>

#include <dlfcn.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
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

#ifdef __linux__

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
  va_list more;
  va_start(more, arg);
  auto* parentTid = va_arg(more, pid_t*);
  void* tls = va_arg(more, void*);
  auto* childTid = va_arg(more, pid_t*);
  va_end(more);
  constexpr int kExitSignal = 0xff;
  constexpr int kSpawn = CLONE_VM | CLONE_VFORK;
  if ((flags & kSpawn) != kSpawn || (flags & ~(kSpawn | CLONE_PIDFD | kExitSignal)) != 0 ||
      (flags & kExitSignal) != SIGCHLD) {
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto own = qtsOwn<Clone>("clone");
    return own(fn, stack, flags, arg, parentTid, tls, childTid);
  }
  const pid_t child = fork();
  if (child == 0) _exit(fn(arg));
  if (child < 0) return -1;
  if (flags & CLONE_PIDFD) {
    const long pidfd = syscall(SYS_pidfd_open, child, 0);
    if (pidfd < 0) {
      const int error = errno;
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      errno = error;
      return -1;
    }
    *reinterpret_cast<int*>(parentTid) = static_cast<int>(pidfd);
  }
  return child;
}

#endif

#endif
