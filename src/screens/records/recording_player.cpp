/*
 * A compact player for one recording: a play button, a position slider in milliseconds, a time
 * text, a volume slider and an error line. The recording is fetched lazily: the first press runs
 * the loader, which answers once with a path or an error. The path is then opened in the
 * MediaPlayer engine. Engine signals set playing_, positionMs_, durationMs_ and atEnd_, then call
 * refresh or refreshPosition, which push that state into the widgets. settingSliders_ marks slider
 * changes made by code, so the valueChanged handlers ignore them. The shared alive_ flag, cleared
 * when the engine is let go, drops loader answers that come late.
 */
#include "screens/records/recording_player.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <exception>

#include "db/async.h"
#include "texts/app_strings.h"
#include "texts/app_strings_access.h"
#include "theme/focus_ring.h"
#include "theme/glyphs.h"
#include "theme/theme.h"
#include "widgets/accessible.h"
#include "widgets/readable_slider.h"
#include "widgets/spinner.h"

namespace talvoren {
namespace {

// The button's side in pixels; the spinner and the glyph are centred inside it.
constexpr int kButtonSize = 40;
constexpr int kSpinnerSize = 18;
constexpr int kIconSize = 24;
constexpr int kVolumeSliderWidth = 110;

// The colour is taken by value, so the caller's colour keeps its alpha.
QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(static_cast<float>(alpha));
  return colour;
}

// A filled tonal icon button: a round secondary container with the play or
// pause glyph, or a small spinner while the recording is prepared.
class PlayButton : public QAbstractButton {
 public:
  // Tab focus only: a mouse press does not take the focus from the sliders.
  explicit PlayButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(kButtonSize, kButtonSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    spinner_ = new Spinner(this, kSpinnerSize, 2);
    spinner_->setObjectName(QStringLiteral("playSpinner"));
    // Centres the spinner: (40 − 18) / 2 = 11 pixels from each edge.
    spinner_->move((kButtonSize - kSpinnerSize) / 2, (kButtonSize - kSpinnerSize) / 2);
    spinner_->hide();
    // The spinner's colour is set here and again on every theme change, because the spinner does
    // not follow the theme by itself.
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
      spinner_->setColor(AppTheme::instance().theme().scheme.onSecondaryContainer);
      update();
    });
    spinner_->setColor(AppTheme::instance().theme().scheme.onSecondaryContainer);
  }

  Spinner* spinner() const { return spinner_; }

  void setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    setProperty("busy", busy);
    update();
  }
  bool isBusy() const { return busy_; }

  // Publishes the glyph as a "glyph" property; any glyph other than pause reads as "play".
  void setGlyph(Glyph glyph) {
    if (glyph == glyph_) return;
    glyph_ = glyph;
    setProperty("glyph", glyph == Glyph::pause ? QStringLiteral("pause") : QStringLiteral("play"));
    update();
  }

  QSize sizeHint() const override { return {kButtonSize, kButtonSize}; }

 protected:
  void focusInEvent(QFocusEvent* event) override {
    // Any focus reason but a mouse press, such as Tab, counts as keyboard focus, and only keyboard
    // focus draws the ring.
    keyboardFocus_ = event->reason() != Qt::MouseFocusReason;
    QAbstractButton::focusInEvent(event);
  }
  void focusOutEvent(QFocusEvent* event) override {
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
  }

  void paintEvent(QPaintEvent*) override {
    const ColorScheme& s = AppTheme::instance().theme().scheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Busy is painted like disabled, though the button itself stays enabled.
    const bool enabled = isEnabled() && !busy_;
    QColor fill = enabled ? s.secondaryContainer : withAlpha(s.onSurface, 0.12);
    painter.setBrush(fill);
    painter.drawEllipse(rect());
    // A state overlay on top of the container: 0.08 alpha when hovered, 0.12 when pressed.
    if (enabled && (isDown() || underMouse())) {
      painter.setBrush(withAlpha(s.onSecondaryContainer, isDown() ? 0.12 : 0.08));
      painter.drawEllipse(rect());
    }
    if (hasKeyboardFocus()) {
      // The theme's ring, drawn inside the round button (a sibling frame
      // would be a rounded square around a circle).
      const double half = FocusRing::kWidth / 2.0;
      painter.setPen(QPen(s.primary, FocusRing::kWidth));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(QRectF(rect()).adjusted(half, half, -half, -half));
      painter.setPen(Qt::NoPen);
    }
    // While the spinner shows, it takes the glyph's place.
    if (!spinner_->isHidden()) return;
    const QColor ink = enabled ? s.onSecondaryContainer : withAlpha(s.onSurface, 0.38);
    // Centres the 24-pixel glyph: (40 − 24) / 2 = 8 pixels inset.
    const double inset = (kButtonSize - kIconSize) / 2.0;
    paintGlyph(painter, glyph_, QRectF(inset, inset, kIconSize, kIconSize), ink, true);
  }

 private:
  Spinner* spinner_ = nullptr;
  Glyph glyph_ = Glyph::pause;  // differs from the first setGlyph
  bool keyboardFocus_ = false;
  bool busy_ = false;

 public:
  bool hasKeyboardFocus() const { return hasFocus() && keyboardFocus_; }
};

class VolumeIcon : public QWidget {
 public:
  explicit VolumeIcon(QWidget* parent) : QWidget(parent) {
    setFixedSize(kIconSize, kIconSize);
    // A picture beside the slider that names the volume itself.
    setAccessibleTraits(this, {QAccessible::Graphic, [] { return SA::playbackVolume(); }});
    connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintGlyph(painter, Glyph::volume, rect(), AppTheme::instance().theme().colors.secondaryInk, true);
  }
};

// Clamps milliseconds into the slider's int range: a negative value gives 0, and anything past
// INT_MAX (about 24.8 days) gives INT_MAX.
int sliderValue(qint64 ms) { return static_cast<int>(std::clamp<qint64>(ms, 0, INT_MAX)); }

}  // namespace

// A negative initial duration is clamped to 0. durationMs_ starts from it until the engine reports
// a real length.
RecordingPlayer::RecordingPlayer(Loader loader, qint64 initialDurationMs, QWidget* parent, EngineFactory makeEngine)
    : QWidget(parent),
      loader_(std::move(loader)),
      initialDurationMs_(std::max<qint64>(0, initialDurationMs)),
      durationMs_(initialDurationMs_),
      alive_(std::make_shared<bool>(true)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  column->addLayout(row);

  auto* button = new PlayButton(this);
  button->setObjectName(QStringLiteral("playButton"));
  button->setGlyph(Glyph::play);
  playButton_ = button;
  spinner_ = button->spinner();
  row->addWidget(playButton_);

  positionSlider_ = new ReadableSlider(Qt::Horizontal, this);
  positionSlider_->setObjectName(QStringLiteral("positionSlider"));
  positionSlider_->setAccessibleName(SA::playbackPosition());
  // Slider values are milliseconds, so the steps are seek distances.
  positionSlider_->setSingleStep(kSeekStepMs);
  positionSlider_->setPageStep(kSeekPageMs);
  positionSlider_->setValueText(
      [this](int value) { return SA::playbackPositionValue(value, shownDurationMs()); });
  FocusRing::request(positionSlider_);
  row->addWidget(positionSlider_, 1);

  timeText_ = new QLabel(this);
  timeText_->setObjectName(QStringLiteral("timeText"));
  AppTheme::setTextStyle(timeText_, TextRole::labelMedium);
  row->addWidget(timeText_);

  row->addSpacing(4);
  row->addWidget(new VolumeIcon(this));
  volumeSlider_ = new ReadableSlider(Qt::Horizontal, this);
  volumeSlider_->setObjectName(QStringLiteral("volumeSlider"));
  volumeSlider_->setAccessibleName(SA::playbackVolume());
  volumeSlider_->setRange(0, kMaxVolume);
  volumeSlider_->setSingleStep(kVolumeStep);
  volumeSlider_->setPageStep(kVolumePage);
  volumeSlider_->setValueText([](int value) { return SA::volumePercent(value); });
  FocusRing::request(volumeSlider_);
  volumeSlider_->setFixedWidth(kVolumeSliderWidth);
  row->addWidget(volumeSlider_);

  errorLine_ = new QLabel(this);
  errorLine_->setObjectName(QStringLiteral("errorLine"));
  errorLine_->setWordWrap(true);
  errorLine_->setTextFormat(Qt::PlainText);
  errorLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  AppTheme::setTextStyle(errorLine_, TextRole::bodySmall);
  applyErrorColour();
  column->addWidget(errorLine_);
  // The theme refreshes marked labels to their style's colour first.
  connect(&AppTheme::instance(), &AppTheme::changed, this, &RecordingPlayer::applyErrorColour);

  connect(playButton_, &QAbstractButton::clicked, this, &RecordingPlayer::toggle);
  // While the thumb is held, engine updates leave it alone. Releasing it shows the engine's
  // position again.
  connect(positionSlider_, &QSlider::sliderPressed, this, [this] { sliderHeld_ = true; });
  connect(positionSlider_, &QSlider::sliderReleased, this, [this] {
    sliderHeld_ = false;
    refreshPosition();
  });
  // Every user change seeks, drags included, but the shown position does not change during a drag.
  connect(positionSlider_, &QSlider::valueChanged, this, [this](int value) {
    if (settingSliders_) return;
    seekTo(value);
    if (sliderHeld_) return;
    // A key or a click on the track: the shown position follows at once
    // once a file is open, and stays at what plays before that.
    if (opened_) positionMs_ = value;
    refreshPosition();
  });
  connect(volumeSlider_, &QSlider::valueChanged, this, [this](int value) {
    if (!settingSliders_) setVolumeValue(value);
  });

  // A failing engine factory leaves engine_ null. The error is shown, and refresh disables the
  // button.
  try {
    if (makeEngine) engine_ = makeEngine();
  } catch (...) {
    error_ = exceptionText(std::current_exception());
  }
  if (engine_) listen();
  refresh();
}

RecordingPlayer::~RecordingPlayer() { dispose(); }

void RecordingPlayer::listen() {
  MediaPlayer* engine = engine_.get();
  // Engine signals arrive only while connected; letEngineGo cuts them off.
  connect(engine, &MediaPlayer::positionChanged, this, [this](qint64 ms) {
    // A finished file stays at its end in the engine; the player shows the
    // start, ready for the next press.
    if (atEnd_) return;
    // Negative positions are shown as 0.
    positionMs_ = std::max<qint64>(0, ms);
    refreshPosition();
  });
  connect(engine, &MediaPlayer::durationChanged, this, [this](qint64 ms) {
    // Zero or negative lengths are ignored, so shownDurationMs keeps falling back to the initial
    // duration.
    if (ms <= 0) return;
    durationMs_ = ms;
    refreshPosition();
  });
  connect(engine, &MediaPlayer::playingChanged, this, [this](bool playing) {
    playing_ = playing;
    refresh();
  });
  connect(engine, &MediaPlayer::completedChanged, this, [this](bool completed) {
    // On completion the shown position jumps to 0, and the guard in positionChanged keeps it there
    // while atEnd_ holds.
    atEnd_ = completed;
    if (!completed) return;
    positionMs_ = 0;
    refreshPosition();
  });
  connect(engine, &MediaPlayer::errorOccurred, this, &RecordingPlayer::showError);
}

void RecordingPlayer::dispose() { letEngineGo(false); }

void RecordingPlayer::disposeInBackground() { letEngineGo(true); }

// The flag is cleared first, so a loader answer still pending is dropped by runLoader's check.
void RecordingPlayer::letEngineGo(bool inBackground) {
  *alive_ = false;
  if (engine_) {
    // Disconnecting before the engine goes keeps its last signals from reaching this widget.
    disconnect(engine_.get(), nullptr, this, nullptr);
    // The engine's destructor clears its wakeup callback and ends libmpv
    // before the object goes; in the background only the ending waits.
    if (inBackground)
      MediaPlayer::endInBackground(std::move(engine_));
    else
      engine_.reset();
  }
  // The state is reset so that refresh shows a disabled, non-spinning play button.
  preparing_ = false;
  playing_ = false;
  refresh();
}

// Three cases: a playing file pauses, an opened file plays, and otherwise the loader runs. Presses
// while preparing are ignored.
void RecordingPlayer::toggle() {
  if (!engine_ || preparing_) return;
  // Engine refusals are shown, never thrown out of the button's slot.
  try {
    if (playing_) {
      engine_->pause();
      return;
    }
    if (opened_) {
      // Under keep-open, unpausing a finished file does nothing: go back to
      // the start first.
      if (atEnd_) engine_->seek(0);
      engine_->play();
      return;
    }
  } catch (...) {
    showError(exceptionText(std::current_exception()));
    return;
  }
  // Runs outside the try, because runLoader reports its own failures through loaderFailed.
  runLoader();
}

void RecordingPlayer::runLoader() {
  preparing_ = true;
  error_.clear();
  refresh();
  // Each run answers once; an answer after dispose or deletion is dropped.
  auto answered = std::make_shared<bool>(false);
  std::weak_ptr<bool> alive = alive_;
  QPointer<RecordingPlayer> self(this);
  // An answer counts only if the player is alive, not disposed and not yet answered.
  auto live = [alive, answered, self] {
    const std::shared_ptr<bool> flag = alive.lock();
    if (!flag || !*flag || !self || *answered) return false;
    *answered = true;
    return true;
  };
  auto done = [live, self](const QString& path) {
    if (live()) self->loaded(path);
  };
  auto failed = [live, self](const QString& error) {
    if (live()) self->loaderFailed(error);
  };
  // With no loader, the failure is reported at once, synchronously.
  if (!loader_) {
    failed(QStringLiteral("no recording loader"));
    return;
  }
  try {
    loader_(done, failed);
  } catch (...) {
    // If the loader answered before throwing, this report is dropped as a second answer.
    failed(exceptionText(std::current_exception()));
  }
}

void RecordingPlayer::loaded(const QString& path) {
  opened_ = true;
  preparing_ = false;
  refresh();
  try {
    engine_->open(path);
    try {
      // Raises the engine's volume ceiling to the value for kMaxVolume, so slider values above the
      // engine's default ceiling can be applied.
      engine_->setRawProperty(QStringLiteral("volume-max"), engineVolumeText(kMaxVolume));
    } catch (...) {
      // The volume then stays under the engine's own ceiling.
    }
    // Applies the slider's volume to the newly opened file.
    applyVolume(volume_);
  } catch (...) {
    preparing_ = false;
    showError(exceptionText(std::current_exception()));
  }
}

void RecordingPlayer::loaderFailed(const QString& error) {
  preparing_ = false;
  error_ = error;
  refresh();
}

void RecordingPlayer::setVolumeValue(int value) {
  // Out-of-range values are clamped: −5 gives 0.
  volume_ = std::clamp(value, 0, kMaxVolume);
  refresh();
  if (!engine_) return;
  try {
    applyVolume(volume_);
  } catch (...) {
    showError(exceptionText(std::current_exception()));
  }
}

void RecordingPlayer::seekTo(qint64 ms) {
  if (!engine_) return;
  try {
    // Negative targets seek to 0.
    engine_->seek(std::max<qint64>(0, ms));
  } catch (...) {
    // A refused seek leaves the position where it was.
  }
}

// For example, a durationMs_ of 0 shows initialDurationMs_.
qint64 RecordingPlayer::shownDurationMs() const { return durationMs_ >= 1 ? durationMs_ : initialDurationMs_; }

QString RecordingPlayer::engineVolumeText(int value) {
  // Two decimals keep the gain within 0.1 % of the slider's.
  return QString::number(engineVolumeForGain(value), 'f', 2);
}

// The raw property is tried first. If the engine refuses it, setVolume is used, capped at 100, and
// a throw from that reaches the caller's catch.
void RecordingPlayer::applyVolume(int value) {
  try {
    engine_->setRawProperty(QStringLiteral("volume"), engineVolumeText(value));
  } catch (...) {
    engine_->setVolume(std::min(engineVolumeForGain(value), 100.0));
  }
}

void RecordingPlayer::showError(const QString& text) {
  error_ = text;
  refresh();
}

void RecordingPlayer::applyErrorColour() {
  QPalette palette = errorLine_->palette();
  const QColor error = AppTheme::instance().theme().scheme.error;
  // Only the Active and Inactive groups are recoloured; the Disabled group keeps the style's
  // colour.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
    palette.setColor(group, QPalette::WindowText, error);
  errorLine_->setPalette(palette);
}

void RecordingPlayer::refresh() {
  auto* button = static_cast<PlayButton*>(playButton_);
  // While the recording is prepared the button looks disabled and ignores
  // presses, but keeps the focus: a disabled button would hand it on to the
  // position slider.
  button->setEnabled(engine_ != nullptr);
  button->setBusy(preparing_);
  spinner_->setVisible(preparing_);
  button->setGlyph(playing_ ? Glyph::pause : Glyph::play);
  // The accessible name names the action a press performs, not the current state.
  button->setAccessibleName(playing_ ? SA::pauseAction() : SA::playAction());
  button->setAccessibleDescription(preparing_ ? SA::preparingRecording() : QString());
  button->update();

  settingSliders_ = true;
  volumeSlider_->setValueQuietly(volume_);
  settingSliders_ = false;
  refreshPosition();

  const QString errorText = error_.isEmpty() ? QString() : S::playbackError() + QStringLiteral(": ") + error_;
  // Announced only when the text changes or the line was hidden, so refreshes with the same error
  // stay silent.
  const bool newError = !errorText.isEmpty() && (errorLine_->isHidden() || errorLine_->text() != errorText);
  errorLine_->setVisible(!error_.isEmpty());
  if (!error_.isEmpty()) errorLine_->setText(errorText);
  if (newError) announce(errorLine_);
}

void RecordingPlayer::refreshPosition() {
  const qint64 length = shownDurationMs();
  // Playback moves the thumb ten times a second: the reader is not told, and
  // reads the position when it asks.
  settingSliders_ = true;
  // With an unknown length the range is 0–1, never an empty 0–0 range.
  positionSlider_->setRangeQuietly(0, length > 0 ? sliderValue(length) : 1);
  // The user's thumb stays where the user holds it.
  if (!sliderHeld_) positionSlider_->setValueQuietly(sliderValue(positionMs_));
  settingSliders_ = false;
  timeText_->setText(formatMinutesSeconds(positionMs_) + QStringLiteral(" / ") + formatMinutesSeconds(length));
}

// 754000 ms gives "12:34" and 65000 gives "01:05". Minutes do not wrap at an hour: 3720000 ms
// gives "62:00".
QString formatMinutesSeconds(qint64 ms) {
  const qint64 minutes = ms / 60000;
  const qint64 seconds = (ms / 1000) % 60;
  return QStringLiteral("%1:%2").arg(minutes, 2, 10, QChar(u'0')).arg(seconds, 2, 10, QChar(u'0'));
}

}  // namespace talvoren
