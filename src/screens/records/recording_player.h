#pragma once

// The compact audio player at the top of the session detail. Nothing is
// decrypted until the first press of play: then the loader assembles the
// session's recording into a playback WAV and answers its path, and the
// player opens it. The volume slider is a linear gain in percent of the
// recording's level, up to three times it.
//
// From the keyboard the position slider seeks by 5 s with the arrow keys and
// by 30 s with Page Up and Page Down (Home and End: the start and the end);
// the volume moves by 10 % per arrow. A screen reader reads the position as
// "1:05 of 25:00" and the volume as "150 %".

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "platform/media_player.h"

class QAbstractButton;
class QLabel;

namespace talvoren {

class ReadableSlider;
class Spinner;

class RecordingPlayer : public QWidget {
  Q_OBJECT

 public:
  // Produces the path of the WAV to play. It calls exactly one of `done` and
  // `failed` later, on the user-interface thread; both are ignored once the
  // player is gone (they hold only a guarded pointer).
  using Loader = std::function<void(std::function<void(const QString& path)> done,
                                    std::function<void(const QString& error)> failed)>;
  using EngineFactory = std::function<std::unique_ptr<MediaPlayer>()>;

  static constexpr int kDefaultVolume = 150;
  static constexpr int kMaxVolume = 300;
  static constexpr int kSeekStepMs = 5000;
  static constexpr int kSeekPageMs = 30000;
  static constexpr int kVolumeStep = 10;
  static constexpr int kVolumePage = 50;

  RecordingPlayer(Loader loader, qint64 initialDurationMs, QWidget* parent = nullptr,
                  EngineFactory makeEngine = &MediaPlayer::create);
  ~RecordingPlayer() override;

  // Lets go of the engine and its file (cancelling its listeners first); the
  // player stays on screen but does nothing any more. Also run on deletion.
  void dispose();
  // The same without waiting for the engine to end (see
  // MediaPlayer::endInBackground): for a player that goes while its file stays.
  void disposeInBackground();

  // The play button.
  void toggle();
  // The volume slider moved to `value` (0..300).
  void setVolumeValue(int value);
  // The engine's "volume" property for the slider's `value`, as sent.
  static QString engineVolumeText(int value);
  // The position slider dragged to `ms`.
  void seekTo(qint64 ms);

  bool isOpened() const { return opened_; }
  bool isPreparing() const { return preparing_; }
  bool isPlaying() const { return playing_; }
  const QString& errorText() const { return error_; }
  qint64 positionMs() const { return positionMs_; }
  // The length shown: the engine's, else the initial one.
  qint64 shownDurationMs() const;
  int volume() const { return volume_; }
  // The engine player (none before creation failed or after dispose).
  MediaPlayer* engine() const { return engine_.get(); }

 private:
  void listen();
  void letEngineGo(bool inBackground);
  void runLoader();
  void loaded(const QString& path);
  void loaderFailed(const QString& error);
  void applyVolume(int value);
  void showError(const QString& text);
  void applyErrorColour();
  void refresh();
  void refreshPosition();

  Loader loader_;
  qint64 initialDurationMs_ = 0;
  std::unique_ptr<MediaPlayer> engine_;
  bool opened_ = false;
  bool preparing_ = false;
  bool playing_ = false;
  QString error_;
  int volume_ = kDefaultVolume;
  qint64 positionMs_ = 0;
  qint64 durationMs_ = 0;
  bool atEnd_ = false;  // the engine reported the end of the file
  bool sliderHeld_ = false;
  bool settingSliders_ = false;  // the sliders are moved by the player, not the user
  std::shared_ptr<bool> alive_;  // false once disposed; loader callbacks hold it weakly

  QAbstractButton* playButton_ = nullptr;
  Spinner* spinner_ = nullptr;
  ReadableSlider* positionSlider_ = nullptr;
  QLabel* timeText_ = nullptr;
  ReadableSlider* volumeSlider_ = nullptr;
  QLabel* errorLine_ = nullptr;
};

// "mm:ss": whole minutes (never wrapped at 60) and seconds, two digits each.
QString formatMinutesSeconds(qint64 ms);

}  // namespace talvoren
