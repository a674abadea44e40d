#pragma once

#include "platform/media_player.h"

namespace talvoren::bench {

// A player that never reaches the media engine: the benches measure the views,
// not the engine's start-up.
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

}  // namespace talvoren::bench
