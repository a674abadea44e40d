#pragma once

// A scripted stand-in for the media engine's player, for the widgets that
// play recordings. It does nothing by itself: every call is recorded, the
// raw properties set are kept and read back, a call can be told to throw
// MediaPlayerError, and the test reports what the engine would (position,
// length, playing, completion, errors) through the report* helpers.
//
//   FakeMediaPlayerFactory engines;
//   engines.prepare = [](FakeMediaPlayer& f) { f.failRaw("volume", "refused"); };
//   RecordingPlayer player(loader, 0, nullptr, engines.factory());
//   FakeMediaPlayer* fake = engines.last();
//   ... fake->reportPlaying(true); EXPECT_EQ(fake->count("open"), 1);
//
// With `echo` set, open and play report playing true and pause reports
// false, as a real engine would shortly afterwards.

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/media_player.h"

namespace talvoren::test {

class FakeMediaPlayer : public MediaPlayer {
 public:
  // One call: "open" (path), "play", "pause", "seek" (milliseconds),
  // "setVolume" (the value), "setRawProperty" (name, value).
  struct Call {
    QString name;
    QString arg;
    QString value;
    bool operator==(const Call&) const = default;
  };

  std::vector<Call> calls;
  // Values set through setRawProperty; refused ones are not kept.
  QMap<QString, QString> properties;
  bool echo = false;

  // Makes the call throw MediaPlayerError(text) (after recording it).
  void failOpen(const QString& text) { openError_ = text; }
  void failPlay(const QString& text) { playError_ = text; }
  void failPause(const QString& text) { pauseError_ = text; }
  void failSetVolume(const QString& text) { setVolumeError_ = text; }
  void failRaw(const QString& name, const QString& text) { rawErrors_[name] = text; }
  void clearFailures();

  void open(const QString& path) override;
  void play() override;
  void pause() override;
  void seek(qint64 positionMs) override;
  void setVolume(double volume) override;
  void setRawProperty(const QString& name, const QString& value) override;
  QString rawProperty(const QString& name) const override { return properties.value(name); }

  // What the engine would report.
  void reportPosition(qint64 ms) { emit positionChanged(ms); }
  void reportDuration(qint64 ms) { emit durationChanged(ms); }
  void reportPlaying(bool playing) { emit playingChanged(playing); }
  void reportCompleted(bool completed) { emit completedChanged(completed); }
  void reportError(const QString& text) { emit errorOccurred(text); }

  // The calls' names in order, one per call ("setRawProperty volume=150"
  // for raw properties, "seek 0", "setVolume 100", "open <path>").
  QStringList log() const;
  int count(const QString& name) const;
  std::vector<Call> callsNamed(const QString& name) const;

 private:
  void maybeThrow(const std::optional<QString>& error) const;

  std::optional<QString> openError_, playError_, pauseError_, setVolumeError_;
  QMap<QString, QString> rawErrors_;
};

// Hands a fresh fake to each player that asks and keeps a guarded pointer
// to every one, so a test reaches the fake the widget owns and sees when the
// widget has deleted it. Must outlive the factories it hands out.
class FakeMediaPlayerFactory {
 public:
  // Run on each new fake before it is handed out.
  std::function<void(FakeMediaPlayer&)> prepare;
  // Make the next creations throw MediaPlayerError(text) instead.
  std::optional<QString> createError;

  std::function<std::unique_ptr<MediaPlayer>()> factory();

  int created() const { return static_cast<int>(made_.size()); }
  // The newest fake; null once its owner deleted it (or before any).
  FakeMediaPlayer* last() const { return made_.empty() ? nullptr : made_.back().data(); }
  // How many of the fakes handed out still exist.
  int alive() const;

 private:
  std::vector<QPointer<FakeMediaPlayer>> made_;
};

}  // namespace talvoren::test
