#pragma once

// Handing calls from one thread to another object's thread through Qt's
// queue (a queued invocation).

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <mutex>
#include <type_traits>

// The thread-sanitizer build on Linux (the Windows syntax check compiles
// with the same macros but without the sanitizer's headers).
#if defined(TALVOREN_TSAN) && __has_include(<sanitizer/tsan_interface.h>)
#define TALVOREN_TSAN_HANDOFFS 1
#include <sanitizer/tsan_interface.h>
#endif

namespace talvoren {

namespace detail {

// A call queued to another thread through Qt. Qt queues it under its own
// locks, which the thread sanitizer (scripts/test.sh --tsan) cannot see, since
// Qt is not built with it; this tells it that what the handing thread did
// before is seen where the call runs or goes. Each copy or move is a hand-off
// of its own, made at its own address; in other builds this is the call and
// nothing more. (The pool's tasks: core/tsan_future_handoff.cpp.)
template <class Call>
class HandedOver {
 public:
  explicit HandedOver(Call call) : call_(std::move(call)) { released(); }
  // Qt moves the call again on the receiving thread before it runs it.
  HandedOver(HandedOver&& other) noexcept(std::is_nothrow_move_constructible_v<Call>)
      : call_(std::move(other.taken())) {
    released();
  }
  HandedOver(const HandedOver& other)
    requires std::is_copy_constructible_v<Call>
      : call_(const_cast<HandedOver&>(other).taken()) {
    released();
  }
  HandedOver& operator=(const HandedOver&) = delete;
  HandedOver& operator=(HandedOver&&) = delete;
  ~HandedOver() { acquired(); }

  decltype(auto) operator()() {
    acquired();
    // The posting thread may be the one that frees the call afterwards.
    struct Ran {
      HandedOver* call;
      ~Ran() { call->released(); }
    } ran{this};
    return call_();
  }

 private:
  Call& taken() {
    acquired();
    return call_;
  }
#ifdef TALVOREN_TSAN_HANDOFFS
  void released() { __tsan_release(this); }
  void acquired() { __tsan_acquire(this); }
#else
  void released() {}
  void acquired() {}
#endif
  Call call_;
};

}  // namespace detail

// Queues `call` to run on `target`'s thread. The caller makes sure that
// `target` is not destroyed meanwhile (Qt drops what is queued to an object
// as it goes); from another thread, PostTarget does that.
template <class Call>
void postToThreadOf(QObject* target, Call call) {
  QMetaObject::invokeMethod(target, detail::HandedOver(std::move(call)), Qt::QueuedConnection);
}

// Hands calls from any thread to the thread of `context`, and drops them once
// `context` is gone. A QPointer checked on a worker is not enough: the
// object's own thread may delete it between the check and the post. Here the
// target is forgotten under a lock as it is destroyed, and posting holds the
// lock. Made on the context's thread while it lives; copies share the target.
class PostTarget {
 public:
  explicit PostTarget(QObject* context);

  template <class Call>
  void post(Call call) const {
    std::lock_guard lock(target_->mutex);
    if (target_->context) postToThreadOf(target_->context, std::move(call));
  }

 private:
  struct Target {
    std::mutex mutex;
    QObject* context = nullptr;
  };
  std::shared_ptr<Target> target_;
};

}  // namespace talvoren
