#pragma once

// One audio player of the media engine: a libmpv handle behind a small
// interface, so the recording player's state machine can be driven by a
// scripted fake in tests.
//
// The engine's events are drained on the thread that created the player (the
// user-interface thread) and reported as the signals below; the engine's own
// threads never touch a QObject.

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

namespace talvoren {

// A command or property the engine refused; what() is the engine's text.
class MediaPlayerError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class MediaPlayer : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~MediaPlayer() override = default;

  // A player on libmpv, configured for audio only with the start-up's audio
  // output choice. Throws MediaPlayerError when the engine cannot start.
  static std::unique_ptr<MediaPlayer> create();
  // Engine options set after the usual ones, so they win: a benchmark's
  // "ao" "pcm" with its "ao-pcm-file", for instance. (Not an overload of
  // create(): `&MediaPlayer::create` must stay unambiguous as a factory.)
  using EngineOptions = QList<QPair<QString, QString>>;
  static std::unique_ptr<MediaPlayer> createWithOptions(const EngineOptions& extraOptions);
  // Lets `player` go without waiting for its engine: it emits nothing more
  // from here on, and the engine's own threads are ended on a worker of the
  // global pool (ending libmpv takes some tens of milliseconds). The file it
  // played may stay open a little longer: a caller about to remove that
  // file deletes the player instead.
  static void endInBackground(std::unique_ptr<MediaPlayer> player);

  // Loads the file and starts playing it. Throws when the engine refuses the
  // command; a file it cannot play is reported through errorOccurred.
  virtual void open(const QString& path) = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  // Ignored before a file is loaded.
  virtual void seek(qint64 positionMs) = 0;
  // The engine's normal 0..100 volume (on the engine's own curve, see
  // engineVolumeForGain).
  virtual void setVolume(double volume) = 0;
  // Sets a raw engine property from its text form; throws when refused.
  virtual void setRawProperty(const QString& name, const QString& value) = 0;
  // A raw engine property as text; empty when it cannot be read.
  virtual QString rawProperty(const QString& name) const = 0;

 signals:
  void positionChanged(qint64 ms);
  void durationChanged(qint64 ms);
  // A file is loaded, not paused and not at its end.
  void playingChanged(bool playing);
  void completedChanged(bool completed);
  void errorOccurred(const QString& text);

 protected:
  // What of the player's ending may wait, taken out of it: none when
  // nothing does. The player is deleted at once after it.
  virtual std::function<void()> takeSlowEnding() { return {}; }
};

// The engine's "volume" that plays at `gainPercent` of the recording's level
// (100 unchanged, 150 one and a half times the amplitude). The engine's
// volume is cubic: its amplitude factor is (volume / 100)^3, so 150 handed
// on as it stands would play 3.4 times as loud and clip.
double engineVolumeForGain(double gainPercent);

}  // namespace talvoren
