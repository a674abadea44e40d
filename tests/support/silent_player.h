#pragma once

#include <atomic>

#include "platform/media_player.h"

namespace talvoren::test {

// A player that never reaches the media engine: the views under test (or
// measure) need a player, not the engine's start-up or its sound.
class SilentPlayer : public MediaPlayer {
 public:
  void open(const QString&) override {}
  void play() override {}
  void pause() override {}
  void seek(qint64) override {}
  void setVolume(double) override {}
  void setRawProperty(const QString&, const QString&) override {}
  QString rawProperty(const QString&) const override { return {}; }
};

// The same, counting how many are alive and how many were ever made: a view
// that lets its player go leaves none alive.
class CountedSilentPlayer : public SilentPlayer {
 public:
  static inline std::atomic<int> alive{0};
  static inline std::atomic<int> made{0};
  CountedSilentPlayer() {
    ++alive;
    ++made;
  }
  ~CountedSilentPlayer() override { --alive; }
};

}  // namespace talvoren::test
