/*
 * FakeMediaPlayer appends each call to `calls` before it can throw the error set for it, so a
 * refused call still shows in the log; with echo, a call that does not throw then emits
 * playingChanged. The factory's closure makes one fake per request, runs prepare on it and keeps a
 * QPointer to it. That pointer turns null when the owning widget deletes the fake.
 */
#include "support/fake_media_player.h"

#include <algorithm>

namespace talvoren::test {

// Recorded calls and kept properties stay as they are.
void FakeMediaPlayer::clearFailures() {
  openError_.reset();
  playError_.reset();
  pauseError_.reset();
  setVolumeError_.reset();
  rawErrors_.clear();
}

void FakeMediaPlayer::maybeThrow(const std::optional<QString>& error) const {
  if (error) throw MediaPlayerError(error->toStdString());
}

// A failing open throws before the echo, so it reports nothing.
void FakeMediaPlayer::open(const QString& path) {
  calls.push_back({QStringLiteral("open"), path, {}});
  maybeThrow(openError_);
  if (echo) reportPlaying(true);
}

void FakeMediaPlayer::play() {
  calls.push_back({QStringLiteral("play"), {}, {}});
  maybeThrow(playError_);
  if (echo) reportPlaying(true);
}

void FakeMediaPlayer::pause() {
  calls.push_back({QStringLiteral("pause"), {}, {}});
  maybeThrow(pauseError_);
  if (echo) reportPlaying(false);
}

// Seek has no failure to set and never throws.
void FakeMediaPlayer::seek(qint64 positionMs) {
  calls.push_back({QStringLiteral("seek"), QString::number(positionMs), {}});
}

void FakeMediaPlayer::setVolume(double volume) {
  calls.push_back({QStringLiteral("setVolume"), QString::number(volume), {}});
  maybeThrow(setVolumeError_);
}

void FakeMediaPlayer::setRawProperty(const QString& name, const QString& value) {
  calls.push_back({QStringLiteral("setRawProperty"), name, value});
  // A refused value is not stored, so rawProperty keeps giving the previous one.
  if (rawErrors_.contains(name)) throw MediaPlayerError(rawErrors_.value(name).toStdString());
  properties[name] = value;
}

// For setRawProperty("volume", "150") the line is "setRawProperty volume=150"; any other call with
// an empty argument logs only its name.
QStringList FakeMediaPlayer::log() const {
  QStringList lines;
  for (const Call& c : calls) {
    if (c.name == QLatin1String("setRawProperty"))
      lines << c.name + ' ' + c.arg + '=' + c.value;
    else
      lines << (c.arg.isEmpty() ? c.name : c.name + ' ' + c.arg);
  }
  return lines;
}

int FakeMediaPlayer::count(const QString& name) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.name == name; }));
}

std::vector<FakeMediaPlayer::Call> FakeMediaPlayer::callsNamed(const QString& name) const {
  std::vector<Call> out;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(out), [&](const Call& c) { return c.name == name; });
  return out;
}

std::function<std::unique_ptr<MediaPlayer>()> FakeMediaPlayerFactory::factory() {
  return [this]() -> std::unique_ptr<MediaPlayer> {
    // A creation error throws before any fake exists, so created() does not count it. prepare runs
    // before the fake is recorded.
    if (createError) throw MediaPlayerError(createError->toStdString());
    auto fake = std::make_unique<FakeMediaPlayer>();
    if (prepare) prepare(*fake);
    made_.emplace_back(fake.get());
    return fake;
  };
}

int FakeMediaPlayerFactory::alive() const {
  return static_cast<int>(
      std::count_if(made_.begin(), made_.end(), [](const QPointer<FakeMediaPlayer>& p) { return !p.isNull(); }));
}

}  // namespace talvoren::test
