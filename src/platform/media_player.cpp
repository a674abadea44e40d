#include "platform/media_player.h"

#include <QByteArray>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include <mpv/client.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "platform/media_engine.h"

namespace talvoren {
namespace {

// Reply ids of the observed properties.
enum Observed : uint64_t { kTimePos = 1, kDuration, kPause, kEofReached };

// Audio only, nothing of the user's own mpv set-up (configuration, scripts,
// key bindings, terminal output), and a player that stays on the finished
// file instead of unloading it, so the position can be sought back to the
// start.
const char* const kOptions[][2] = {
    {"vid", "no"},    {"audio-display", "no"}, {"idle", "yes"}, {"keep-open", "yes"},
    {"config", "no"}, {"load-scripts", "no"},  {"ytdl", "no"},  {"input-default-bindings", "no"},
    {"osc", "no"},    {"terminal", "no"},
};

QString engineText(int rc) { return QString::fromUtf8(mpv_error_string(rc)); }

class MpvPlayer final : public MediaPlayer {
 public:
  explicit MpvPlayer(const EngineOptions& extraOptions);
  ~MpvPlayer() override;

  void open(const QString& path) override;
  void play() override { setFlag("pause", false); }
  void pause() override { setFlag("pause", true); }
  void seek(qint64 positionMs) override;
  void setVolume(double volume) override;
  void setRawProperty(const QString& name, const QString& value) override;
  QString rawProperty(const QString& name) const override;

 protected:
  std::function<void()> takeSlowEnding() override;

 private:
  // Runs on libmpv's threads: nothing but posting the drain.
  static void wakeup(void* context);
  // On this object's thread: every pending event, until there is none.
  void drain();
  // Handles one event; answers false when this object was deleted by a
  // receiver of a signal it emitted.
  bool handle(const mpv_event& event);
  bool propertyChanged(uint64_t id, const mpv_event_property& property);
  bool updatePlaying();

  void setOption(const char* name, const char* value, bool mayBeMissing);
  void setFlag(const char* name, bool on);

  mpv_handle* mpv_ = nullptr;
  std::atomic<bool> drainPosted_{false};
  bool loaded_ = false;
  bool paused_ = false;
  bool atEnd_ = false;
  bool playing_ = false;
};

MpvPlayer::MpvPlayer(const EngineOptions& extraOptions) {
  mpv_ = mpv_create();
  if (!mpv_) throw MediaPlayerError("The media engine (libmpv) could not be created.");
  try {
    // An option of a part this libmpv was built without (the on-screen
    // controller without Lua) has nothing to switch off.
    for (const auto& option : kOptions) setOption(option[0], option[1], true);
    const QByteArray ao = MediaEngine::audioOutput().toUtf8();
    if (!ao.isEmpty()) setOption("ao", ao.constData(), false);
    for (const auto& [name, value] : extraOptions)
      setOption(name.toUtf8().constData(), value.toUtf8().constData(), false);
    const int rc = mpv_initialize(mpv_);
    if (rc < 0)
      throw MediaPlayerError("The media engine (libmpv) could not be initialised: " + engineText(rc).toStdString());
    mpv_observe_property(mpv_, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv_, kDuration, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv_, kPause, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv_, kEofReached, "eof-reached", MPV_FORMAT_FLAG);
  } catch (...) {
    mpv_terminate_destroy(mpv_);
    throw;
  }
  mpv_set_wakeup_callback(mpv_, &MpvPlayer::wakeup, this);
}

MpvPlayer::~MpvPlayer() {
  if (const std::function<void()> ending = takeSlowEnding()) ending();
}

std::function<void()> MpvPlayer::takeSlowEnding() {
  if (!mpv_) return {};
  // libmpv runs the callback under the lock this call takes, so once it
  // returns no engine thread can post to this object any more; a drain
  // already posted dies with the object.
  mpv_set_wakeup_callback(mpv_, nullptr, nullptr);
  mpv_handle* mpv = std::exchange(mpv_, nullptr);
  return [mpv] { mpv_terminate_destroy(mpv); };
}

void MpvPlayer::setOption(const char* name, const char* value, bool mayBeMissing) {
  const int rc = mpv_set_option_string(mpv_, name, value);
  if (rc < 0 && !(mayBeMissing && rc == MPV_ERROR_OPTION_NOT_FOUND))
    throw MediaPlayerError(std::string("The media engine refused the option ") + name + ": " + mpv_error_string(rc));
}

void MpvPlayer::setFlag(const char* name, bool on) {
  int flag = on ? 1 : 0;
  const int rc = mpv_set_property(mpv_, name, MPV_FORMAT_FLAG, &flag);
  if (rc < 0) throw MediaPlayerError((QString::fromUtf8(name) + ": " + engineText(rc)).toStdString());
}

void MpvPlayer::open(const QString& path) {
  // A file URL, percent-encoded, so no character of the path (a space, a
  // Hangul name, "%" or "#") is read as mpv's own syntax.
  const QByteArray url = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toUtf8();
  setFlag("pause", false);
  const char* args[] = {"loadfile", url.constData(), nullptr};
  const int rc = mpv_command(mpv_, args);
  if (rc < 0) throw MediaPlayerError(("loadfile: " + engineText(rc)).toStdString());
}

void MpvPlayer::seek(qint64 positionMs) {
  if (!loaded_) return;
  const QByteArray seconds = QByteArray::number(static_cast<double>(std::max<qint64>(0, positionMs)) / 1000.0, 'f', 3);
  const char* args[] = {"seek", seconds.constData(), "absolute+exact", nullptr};
  const int rc = mpv_command_async(mpv_, 0, args);
  if (rc < 0) throw MediaPlayerError(("seek: " + engineText(rc)).toStdString());
}

void MpvPlayer::setVolume(double volume) {
  double value = std::clamp(volume, 0.0, 100.0);
  const int rc = mpv_set_property(mpv_, "volume", MPV_FORMAT_DOUBLE, &value);
  if (rc < 0) throw MediaPlayerError(("volume: " + engineText(rc)).toStdString());
}

void MpvPlayer::setRawProperty(const QString& name, const QString& value) {
  const int rc = mpv_set_property_string(mpv_, name.toUtf8().constData(), value.toUtf8().constData());
  if (rc < 0) throw MediaPlayerError((name + ": " + engineText(rc)).toStdString());
}

QString MpvPlayer::rawProperty(const QString& name) const {
  char* text = mpv_get_property_string(mpv_, name.toUtf8().constData());
  if (!text) return {};
  QString value = QString::fromUtf8(text);
  mpv_free(text);
  return value;
}

void MpvPlayer::wakeup(void* context) {
  auto* self = static_cast<MpvPlayer*>(context);
  if (self->drainPosted_.exchange(true)) return;
  QMetaObject::invokeMethod(self, &MpvPlayer::drain, Qt::QueuedConnection);
}

void MpvPlayer::drain() {
  drainPosted_.store(false);
  while (mpv_) {
    const mpv_event* event = mpv_wait_event(mpv_, 0);
    if (event->event_id == MPV_EVENT_NONE) return;
    if (!handle(*event)) return;
  }
}

bool MpvPlayer::handle(const mpv_event& event) {
  switch (event.event_id) {
    case MPV_EVENT_START_FILE:
      loaded_ = false;
      return updatePlaying();
    case MPV_EVENT_FILE_LOADED:
      loaded_ = true;
      return updatePlaying();
    case MPV_EVENT_END_FILE: {
      loaded_ = false;
      const auto* end = static_cast<const mpv_event_end_file*>(event.data);
      const bool failed = end && end->reason == MPV_END_FILE_REASON_ERROR;
      const QString text = failed ? engineText(end->error) : QString();
      if (!updatePlaying()) return false;
      if (!failed) return true;
      QPointer<MpvPlayer> self(this);
      emit errorOccurred(text);
      return !self.isNull();
    }
    case MPV_EVENT_PROPERTY_CHANGE:
      return propertyChanged(event.reply_userdata, *static_cast<const mpv_event_property*>(event.data));
    default:
      return true;
  }
}

bool MpvPlayer::propertyChanged(uint64_t id, const mpv_event_property& property) {
  QPointer<MpvPlayer> self(this);
  const bool isDouble = property.format == MPV_FORMAT_DOUBLE && property.data;
  const bool isFlag = property.format == MPV_FORMAT_FLAG && property.data;
  const double number = isDouble ? *static_cast<const double*>(property.data) : 0.0;
  const bool flag = isFlag && *static_cast<const int*>(property.data) != 0;
  switch (id) {
    case kTimePos:
      if (isDouble && std::isfinite(number)) emit positionChanged(std::llround(std::max(0.0, number) * 1000.0));
      return !self.isNull();
    case kDuration:
      if (isDouble && std::isfinite(number)) emit durationChanged(std::llround(std::max(0.0, number) * 1000.0));
      return !self.isNull();
    case kPause:
      if (!isFlag) return true;
      paused_ = flag;
      return updatePlaying();
    case kEofReached:
      // Unavailable (no file) counts as not at the end.
      if (flag == atEnd_) return true;
      atEnd_ = flag;
      if (!updatePlaying()) return false;
      emit completedChanged(flag);
      return !self.isNull();
    default:
      return true;
  }
}

bool MpvPlayer::updatePlaying() {
  // mpv reports "pause" false while nothing is loaded, and keeps a finished
  // file open: neither is playback.
  const bool playing = loaded_ && !paused_ && !atEnd_;
  if (playing == playing_) return true;
  playing_ = playing;
  QPointer<MpvPlayer> self(this);
  emit playingChanged(playing);
  return !self.isNull();
}

}  // namespace

double engineVolumeForGain(double gainPercent) { return 100.0 * std::cbrt(std::max(0.0, gainPercent) / 100.0); }

void MediaPlayer::endInBackground(std::unique_ptr<MediaPlayer> player) {
  if (!player) return;
  std::function<void()> ending = player->takeSlowEnding();
  player.reset();
  // The application waits for the global pool before it ends.
  if (ending) QThreadPool::globalInstance()->start(std::move(ending));
}

std::unique_ptr<MediaPlayer> MediaPlayer::create() { return std::make_unique<MpvPlayer>(EngineOptions{}); }

std::unique_ptr<MediaPlayer> MediaPlayer::createWithOptions(const EngineOptions& extraOptions) {
  return std::make_unique<MpvPlayer>(extraOptions);
}

}  // namespace talvoren
