#pragma once

// Runs blocking work away from the window's thread and comes back to it with
// the result: file, zip, crypto and network work on a worker of the global
// pool, database work on the workspace's database thread. The continuation
// runs only while `context` still exists, so a closed window is never
// touched.

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QtConcurrent>

#include "core/thread_handoff.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "db/database.h"

namespace talvoren {

namespace detail {

template <class Result>
struct Outcome {
  std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value{};
  std::exception_ptr error;
};

// The work wrapped so that it never throws: its value or its exception.
template <class Work>
auto captured(Work work) {
  using Result = std::invoke_result_t<Work>;
  return [work = std::move(work)]() mutable {
    auto outcome = std::make_shared<Outcome<Result>>();
    try {
      if constexpr (std::is_void_v<Result>) {
        work();
        outcome->value = true;
      } else {
        outcome->value.emplace(work());
      }
    } catch (...) {
      outcome->error = std::current_exception();
    }
    return outcome;
  };
}

// Calls `done` or `failed` on the UI thread once `future` is ready, only
// while `context` still exists.
template <class Result, class Done, class Failed>
void whenReady(QObject* context, QFuture<std::shared_ptr<Outcome<Result>>> future, Done done, Failed failed) {
  auto* watcher = new QFutureWatcher<std::shared_ptr<Outcome<Result>>>();
  QPointer<QObject> guard(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, guard, done, failed]() mutable {
    std::shared_ptr<Outcome<Result>> outcome = watcher->result();
    watcher->deleteLater();
    if (!guard) return;
    if (outcome->error) {
      failed(outcome->error);
      return;
    }
    if constexpr (std::is_void_v<Result>)
      done();
    else
      done(std::move(*outcome->value));
  });
  // If the context goes first, the watcher must still be freed.
  QObject::connect(context, &QObject::destroyed, watcher, [watcher] { watcher->deleteLater(); });
  watcher->setFuture(future);
}

}  // namespace detail

// File, zip, crypto and network work: on a thread of the global pool.
template <class Work, class Done, class Failed>
void runAsync(QObject* context, Work work, Done done, Failed failed) {
  using Result = std::invoke_result_t<Work>;
  detail::whenReady<Result>(context, QtConcurrent::run(detail::captured(std::move(work))), std::move(done),
                            std::move(failed));
}

// Database work: on the database's own thread, after whatever was queued
// there before it, so an older request's answer always arrives first.
template <class Work, class Done, class Failed>
void runOnDatabase(QObject* context, const std::shared_ptr<AppDatabase>& db, Work work, Done done, Failed failed) {
  using Result = std::invoke_result_t<Work>;
  detail::whenReady<Result>(context, db->thread().run(detail::captured(std::move(work))), std::move(done),
                            std::move(failed));
}

// Database work whose answer nobody waits for (a checkpoint); failures are
// swallowed.
template <class Work>
void postToDatabase(const std::shared_ptr<AppDatabase>& db, Work work) {
  db->thread().post([work = std::move(work)]() mutable {
    try {
      work();
    } catch (...) {
    }
  });
}

// Fire and forget: the work's failures are swallowed.
template <class Work>
void runDetached(Work work) {
  (void)QtConcurrent::run([work = std::move(work)]() mutable {
    try {
      work();
    } catch (...) {
    }
  });
}

// The text of an exception caught as exception_ptr.
QString exceptionText(const std::exception_ptr& error);

}  // namespace talvoren
