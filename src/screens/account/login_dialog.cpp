#include "screens/account/login_dialog.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

#include "data/auth/auth_controller.h"
#include "data/auth/desktop_oauth.h"
#include "texts/app_strings.h"
#include "theme/glyphs.h"
#include "theme/theme.h"
#include "widgets/accessible.h"
#include "widgets/divider.h"
#include "widgets/spinner.h"
#include "widgets/styled_text.h"
#include "widgets/themed_label.h"

namespace talvoren {

namespace {

constexpr int kSocialHeight = 44;
constexpr int kSocialIconSize = 22;
constexpr int kSpinnerSize = 18;
constexpr int kEyeIconSize = 20;
const QColor kKakaoBackground = QColor::fromRgba(0xFFFEE500);
const QColor kKakaoForeground = QColor::fromRgba(0xFF191600);

QColor disabledInk() {
  QColor colour = AppTheme::instance().theme().scheme.onSurface;
  colour.setAlphaF(0.38);
  return colour;
}

QColor mixed(const QColor& base, const QColor& ink, double amount) {
  return QColor::fromRgbF(base.redF() + (ink.redF() - base.redF()) * amount,
                          base.greenF() + (ink.greenF() - base.greenF()) * amount,
                          base.blueF() + (ink.blueF() - base.blueF()) * amount, 1.0);
}

// A colour as the style sheet reads it (alpha 0 to 255).
QString css(const QColor& colour) {
  if (colour.alpha() == 255) return colour.name(QColor::HexRgb);
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(colour.alpha());
}

// A provider's sign-in button: outlined with the theme's divider colour, its
// icon and semi-bold label in the provider's foreground (the theme's text
// colour when it has none) on the provider's background (or none). Disabled,
// it looks like any disabled outlined button.
class SocialButton : public QPushButton {
 public:
  SocialButton(const QString& label, Glyph glyph, bool filledGlyph, std::optional<QColor> background,
               std::optional<QColor> foreground, QWidget* parent)
      : QPushButton(label, parent),
        glyph_(glyph),
        filledGlyph_(filledGlyph),
        background_(background),
        foreground_(foreground) {
    setFixedHeight(kSocialHeight);
    setIconSize(QSize(kSocialIconSize, kSocialIconSize));
    setAutoDefault(false);
    connect(&AppTheme::instance(), &AppTheme::changed, this, &SocialButton::refresh);
    refresh();
  }

 private:
  void refresh() {
    const Theme& theme = AppTheme::instance().theme();
    const QColor ink = foreground_.value_or(theme.colors.ink);
    const QColor line = theme.colors.line;
    QString sheet;
    if (background_) {
      sheet = QStringLiteral("QPushButton { background-color: %1; }"
                             " QPushButton:hover { background-color: %2; }"
                             " QPushButton:pressed { background-color: %3; }")
                  .arg(css(*background_), css(mixed(*background_, ink, 0.08)), css(mixed(*background_, ink, 0.12)));
    } else {
      QColor hover = ink, press = ink;
      hover.setAlphaF(0.08);
      press.setAlphaF(0.12);
      sheet = QStringLiteral("QPushButton { background-color: transparent; }"
                             " QPushButton:hover { background-color: %1; }"
                             " QPushButton:pressed { background-color: %2; }")
                  .arg(css(hover), css(press));
    }
    // The box's own border is 1 pixel; the content keeps the rest.
    sheet += QStringLiteral(" QPushButton { color: %1; border: 1px solid %2; border-radius: %3px; padding: 0px 16px;"
                            " min-height: %5px; max-height: %5px; }"
                            " QPushButton:disabled { color: %4; background-color: transparent; border-color: %2; }")
                 .arg(css(ink), css(line))
                 .arg(metrics::kControlRadius)
                 .arg(css(disabledInk()))
                 .arg(kSocialHeight - 2);
    setStyleSheet(sheet);
    // A new sheet drops the sizes the previous one set.
    setFixedHeight(kSocialHeight);

    QFont font = AppTheme::instance().font(TextRole::labelLarge);
    font.setWeight(QFont::DemiBold);
    setFont(font);

    QIcon icon = glyphIcon(glyph_, ink, filledGlyph_, kSocialIconSize);
    addIconPixmaps(icon, glyphPath(glyph_, filledGlyph_), disabledInk(), kSocialIconSize, QIcon::Disabled);
    setIcon(icon);
  }

  Glyph glyph_;
  bool filledGlyph_;
  std::optional<QColor> background_;
  std::optional<QColor> foreground_;
};

// A line with the space above it, shown or hidden as a whole.
QWidget* spacedLine(QWidget* line, int above) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, above, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(line);
  return box;
}

QWidget* orRow() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(new Divider(Qt::Horizontal, row), 1, Qt::AlignVCenter);
  auto* label = new ThemedLabel(S::loginOr(), TextRole::bodySmall, row);
  label->setWordWrap(false);
  layout->addWidget(label, 0, Qt::AlignVCenter);
  layout->addWidget(new Divider(Qt::Horizontal, row), 1, Qt::AlignVCenter);
  return row;
}

}  // namespace

LoginDialog::LoginDialog(AuthController& auth, QWidget* anchor) : ScrimDialog(anchor), auth_(auth) {
  setObjectName(QStringLiteral("loginDialog"));
  setTitle(S::logIn());

  auto* body = new QWidget;
  body_ = body;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* emailCaption = new ThemedLabel(S::loginEmailHint(), TextRole::labelLarge, body);
  column->addWidget(emailCaption);
  column->addSpacing(6);
  email_ = new QLineEdit(body);
  email_->setObjectName(QStringLiteral("emailField"));
  email_->setAccessibleName(S::loginEmailHint());
  email_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
  column->addWidget(email_);

  column->addSpacing(12);
  auto* passwordCaption = new ThemedLabel(S::loginPasswordHint(), TextRole::labelLarge, body);
  column->addWidget(passwordCaption);
  column->addSpacing(6);
  password_ = new QLineEdit(body);
  password_->setObjectName(QStringLiteral("passwordField"));
  password_->setAccessibleName(S::loginPasswordHint());
  password_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
  eye_ = password_->addAction(QIcon(), QLineEdit::TrailingPosition);
  eye_->setObjectName(QStringLiteral("passwordVisibility"));
  connect(eye_, &QAction::triggered, this, [this] {
    obscure_ = !obscure_;
    refreshEye();
  });
  // The eye takes no focus, as in every field: Alt+F8 in the field does
  // what it does (eventFilter), the key of the system's own password fields.
  column->addWidget(password_);

  error_ = new ThemedLabel(QString(), TextRole::bodySmall);
  error_->setObjectName(QStringLiteral("errorLine"));
  errorBox_ = spacedLine(error_, 8);
  column->addWidget(errorBox_);
  info_ = new ThemedLabel(QString(), TextRole::bodySmall);
  info_->setObjectName(QStringLiteral("infoLine"));
  infoBox_ = spacedLine(info_, 8);
  column->addWidget(infoBox_);

  column->addSpacing(16);
  signIn_ = new QPushButton(S::logIn(), body);
  signIn_->setObjectName(QStringLiteral("signInButton"));
  // Also while its text gives way to the spinner.
  signIn_->setAccessibleName(S::logIn());
  AppTheme::setButtonKind(signIn_, ButtonKind::filled);
  signIn_->setAutoDefault(false);
  auto* inButton = new QHBoxLayout(signIn_);
  inButton->setContentsMargins(0, 0, 0, 0);
  spinner_ = new Spinner(signIn_, kSpinnerSize, 2);
  spinner_->setObjectName(QStringLiteral("signInSpinner"));
  spinner_->setFixedSize(kSpinnerSize, kSpinnerSize);
  spinner_->hide();
  inButton->addWidget(spinner_, 0, Qt::AlignCenter);
  connect(signIn_, &QPushButton::clicked, this, &LoginDialog::passwordLogin);
  // Enter in either field signs in.
  setDefaultAction(signIn_);
  column->addWidget(signIn_);

  column->addSpacing(12);
  column->addWidget(orRow());

  column->addSpacing(12);
  google_ = new SocialButton(S::loginWithGoogle(), Glyph::googleMark, false, std::nullopt, std::nullopt, body);
  google_->setObjectName(QStringLiteral("googleButton"));
  connect(google_, &QPushButton::clicked, this, [this] { socialLogin(QStringLiteral("google")); });
  column->addWidget(google_);

  column->addSpacing(8);
  kakao_ = new SocialButton(S::loginWithKakao(), Glyph::chatBubble, true, kKakaoBackground, kKakaoForeground, body);
  kakao_->setObjectName(QStringLiteral("kakaoButton"));
  connect(kakao_, &QPushButton::clicked, this, [this] { socialLogin(QStringLiteral("kakao")); });
  column->addWidget(kakao_);

  column->addSpacing(12);
  TextLook noteLook;
  noteLook.role = TextRole::bodySmall;
  noteLook.height = 1.4;
  auto* note = new StyledText(S::loginSignupWebNote(), noteLook, body);
  note->setObjectName(QStringLiteral("signupNote"));
  column->addWidget(note);

  setBody(body);
  setContentWidth(kContentWidth);
  // Answer 0; the listener is closed by finished() below, as for every way out.
  cancel_ = addAction(S::cancel(), ButtonKind::text, 0);
  cancel_->setObjectName(QStringLiteral("cancelButton"));

  // Whatever closes the dialog also ends a browser sign-in's wait for the
  // browser: nobody is left to take its code.
  // A password sign-in's later answer is dropped the same way.
  endOnFinish_ = connect(this, &ScrimDialog::finished, this, [this] { endSignIn(); });
  connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
    refreshColours();
    refreshEye();
  });
  refreshColours();
  refreshEye();
  setState(false, QString(), QString());
}

LoginDialog::~LoginDialog() {
  // The base's destructor tells the unfinished dialog's listeners that it
  // closed; by then this part of it is gone, so it ends the sign-in here.
  disconnect(endOnFinish_);
  // Only a dialog still open when its window goes away: a finished one has
  // closed its listener already, and the one running now may be a newer
  // dialog's.
  if (!isFinished()) endSignIn();
}

void LoginDialog::endSignIn() {
  DesktopOAuth::cancel();
  auth_.cancelSignIn();
}

LoginDialog* LoginDialog::openOver(AuthController& auth, QWidget* anchor) {
  auto* dialog = new LoginDialog(auth, anchor);
  dialog->open();
  if (!dialog->isFinished()) dialog->email_->setFocus(Qt::OtherFocusReason);
  return dialog;
}

bool LoginDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == password_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_F8 && key->modifiers() == Qt::AltModifier) {
      eye_->trigger();
      return true;
    }
  }
  // The window closed or hidden under the dialog: minimising is spontaneous
  // and leaves it open.
  if (watched == parentWidget() && event->type() == QEvent::Hide && !event->spontaneous() && !isFinished())
    done(kNoAnswer);
  return ScrimDialog::eventFilter(watched, event);
}

void LoginDialog::passwordLogin() {
  if (busy_ || isFinished()) return;
  const QString email = email_->text().trimmed();
  // The password exactly as typed: spaces around it belong to it.
  const QString password = password_->text();
  if (email.isEmpty() || password.isEmpty()) return;
  setState(true, QString(), QString());
  QPointer<LoginDialog> self(this);
  auth_.signInWithPassword(
      email, password, this,
      [self] {
        if (self && !self->isFinished()) self->done(kSignedIn);
      },
      [self](std::exception_ptr) {
        // Whatever the cause, one line; the cause may name the service's
        // answer and is never shown.
        if (self && !self->isFinished()) self->setState(false, S::loginFailed(), QString());
      });
}

void LoginDialog::socialLogin(const QString& provider) {
  if (busy_ || isFinished()) return;
  setState(true, QString(), S::oauthWaiting());
  QPointer<LoginDialog> self(this);
  auth_.signInWithSocial(
      provider, this,
      [self](bool signedIn) {
        if (!self || self->isFinished()) return;
        if (signedIn)
          self->done(kSignedIn);
        else
          self->setState(false, S::oauthCanceled(), QString());
      },
      [self](std::exception_ptr) {
        if (self && !self->isFinished()) self->setState(false, S::loginFailed(), QString());
      });
}

void LoginDialog::setState(bool busy, const QString& error, const QString& info) {
  busy_ = busy;
  errorText_ = error;
  infoText_ = info;
  // The control with the focus is not disabled (the focus would jump to the
  // next one, Cancel, and a screen reader with it): it stays, read-only or
  // doing nothing while busy, and the error is read to it.
  const QWidget* focused = QApplication::focusWidget();
  for (QWidget* w : {static_cast<QWidget*>(email_), static_cast<QWidget*>(password_),
                     static_cast<QWidget*>(signIn_), static_cast<QWidget*>(google_), static_cast<QWidget*>(kakao_)}) {
    const bool keep = busy && w == focused;
    w->setEnabled(!busy || keep);
    if (auto* field = qobject_cast<QLineEdit*>(w)) field->setReadOnly(keep);
  }
  error_->setText(error);
  errorBox_->setVisible(!error.isEmpty());
  info_->setText(info);
  infoBox_->setVisible(!info.isEmpty());
  // The spinner only for the password sign-in; a browser sign-in says what
  // it waits for in the information line instead.
  const bool spinning = busy && info.isEmpty();
  signIn_->setText(spinning ? QString() : S::logIn());
  spinner_->setVisible(spinning);
  // The lines change the card's height: drop the heights the layouts keep,
  // so the card is fitted again.
  body_->layout()->invalidate();
  body_->updateGeometry();
  // The lines are read out as they appear, wherever the focus is.
  if (!error.isEmpty()) announce(error_);
  if (!info.isEmpty()) announce(info_);
}

void LoginDialog::refreshEye() {
  password_->setEchoMode(obscure_ ? QLineEdit::Password : QLineEdit::Normal);
  const Glyph glyph = obscure_ ? Glyph::visibilityOff : Glyph::visibility;
  const QColor ink = AppTheme::instance().theme().colors.secondaryInk;
  eye_->setIcon(glyphIcon(glyph, ink, false, kEyeIconSize));
  const QString action = obscure_ ? S::a11yShowPassword() : S::a11yHidePassword();
  eye_->setText(action);
  eye_->setToolTip(action + QStringLiteral(" (Alt+F8)"));
}

void LoginDialog::refreshColours() { error_->setColor(AppTheme::instance().theme().scheme.error); }

}  // namespace talvoren
