#include "screens/records/recording_player.h"

// Placeholder until the player lands.

namespace talvoren {

RecordingPlayer::RecordingPlayer(Loader loader, qint64 initialDurationMs, QWidget* parent, EngineFactory)
    : QWidget(parent), loader_(std::move(loader)), initialDurationMs_(initialDurationMs) {}
RecordingPlayer::~RecordingPlayer() { dispose(); }
void RecordingPlayer::dispose() { engine_.reset(); }
void RecordingPlayer::toggle() {}
void RecordingPlayer::setVolumeValue(int value) { volume_ = value; }
void RecordingPlayer::seekTo(qint64) {}
qint64 RecordingPlayer::shownDurationMs() const { return durationMs_ >= 1 ? durationMs_ : initialDurationMs_; }
void RecordingPlayer::applyVolume(int) {}
void RecordingPlayer::refresh() {}

QString formatMinutesSeconds(qint64 ms) {
  const qint64 minutes = ms / 60000;
  const qint64 seconds = (ms / 1000) % 60;
  return QStringLiteral("%1:%2").arg(minutes, 2, 10, QChar(u'0')).arg(seconds, 2, 10, QChar(u'0'));
}

}  // namespace talvoren
