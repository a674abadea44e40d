/*
 * Builds the account card inside a themed frame: a painted account mark and title, an intro, a
 * not-configured line, one sign-in/sign-out button and an e-mail line. refresh() derives the
 * button's text, icon and enabled state, and both lines' visibility, from the AuthController. It
 * runs at construction and on every auth or theme change. press() signs out when signed in, and
 * otherwise opens the login dialog over the card.
 */
#include "screens/account/account_card.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "data/auth/auth_controller.h"
#include "screens/account/login_dialog.h"
#include "texts/app_strings.h"
#include "theme/glyphs.h"
#include "theme/theme.h"
#include "widgets/accessible.h"
#include "widgets/themed_label.h"

namespace talvoren {

namespace {

constexpr int kPadding = 16;
constexpr int kIconSize = 24;
constexpr int kButtonIconSize = 18;

// The account mark in the primary colour, following the theme.
class AccountMark : public QWidget {
 public:
  explicit AccountMark(QWidget* parent) : QWidget(parent) {
    setFixedSize(kIconSize, kIconSize);
    // A picture beside the card's title, which says what it is.
    setAccessibleTraits(this, {QAccessible::Graphic, {}});
    // The glyph colour is read at paint time, so a theme change needs only a repaint.
    connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintGlyph(painter, Glyph::account, QRectF(rect()), AppTheme::instance().theme().scheme.primary, false);
  }
};

// A line with the space above it, shown or hidden as a whole.
QWidget* spacedLine(ThemedLabel* label, int above) {
  // The box is created without a parent; adding it to a layout reparents it together with its
  // label.
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, above, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(label);
  return box;
}

QIcon buttonIcon(Glyph glyph) {
  const Theme& theme = AppTheme::instance().theme();
  QIcon icon = glyphIcon(glyph, theme.colors.ink, false, kButtonIconSize);
  QColor disabled = theme.scheme.onSurface;
  // Disabled icons use the surface text colour at 38% opacity, the same ink the login dialog uses
  // for disabled controls.
  disabled.setAlphaF(0.38);
  addIconPixmaps(icon, glyphPath(glyph, false), disabled, kButtonIconSize, QIcon::Disabled);
  return icon;
}

}  // namespace

// The controller is held by reference, so it must outlive the card.
AccountCard::AccountCard(AuthController& auth, QWidget* parent) : QWidget(parent), auth_(auth) {
  setObjectName(QStringLiteral("accountCard"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* frame = new QFrame(this);
  AppTheme::setSurface(frame, Surface::card);
  outer->addWidget(frame);

  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(0);

  auto* head = new QHBoxLayout;
  head->setContentsMargins(0, 0, 0, 0);
  head->setSpacing(8);
  head->addWidget(new AccountMark(frame), 0, Qt::AlignVCenter);
  auto* title = new ThemedLabel(S::accountTitle(), TextRole::titleMedium, frame);
  title->setObjectName(QStringLiteral("accountTitle"));
  head->addWidget(title, 1, Qt::AlignVCenter);
  column->addLayout(head);

  column->addSpacing(8);
  auto* intro = new ThemedLabel(S::accountIntro(), TextRole::bodySmall, frame);
  intro->setObjectName(QStringLiteral("accountIntro"));
  column->addWidget(intro);

  notConfigured_ = new ThemedLabel(S::accountNotConfigured(), TextRole::bodySmall);
  notConfigured_->setObjectName(QStringLiteral("accountNotConfigured"));
  notConfiguredBox_ = spacedLine(notConfigured_, 8);
  column->addWidget(notConfiguredBox_);

  column->addSpacing(16);
  button_ = new QPushButton(frame);
  button_->setObjectName(QStringLiteral("accountSignIn"));
  AppTheme::setButtonKind(button_, ButtonKind::outlined);
  button_->setIconSize(QSize(kButtonIconSize, kButtonIconSize));
  column->addWidget(button_, 0, Qt::AlignLeft);
  connect(button_, &QPushButton::clicked, this, &AccountCard::press);

  email_ = new ThemedLabel(QString(), TextRole::bodySmall);
  email_->setObjectName(QStringLiteral("accountEmail"));
  emailBox_ = spacedLine(email_, 8);
  column->addWidget(emailBox_);

  // refresh() also rebuilds the button icon, so a theme change recolours it; the direct call below
  // sets the initial state.
  connect(&auth_, &AuthController::changed, this, &AccountCard::refresh);
  connect(&AppTheme::instance(), &AppTheme::changed, this, &AccountCard::refresh);
  refresh();
}

AccountCard::~AccountCard() = default;

void AccountCard::refresh() {
  const bool signedIn = auth_.signedIn();
  button_->setText(signedIn ? S::logOut() : S::logIn());
  button_->setIcon(buttonIcon(signedIn ? Glyph::logOut : Glyph::logIn));
  // Signing out needs no service; signing in does.
  button_->setEnabled(signedIn || auth_.configured());
  // Shown whenever the service is not configured, whether signed in or not.
  notConfiguredBox_->setVisible(!auth_.configured());
  // session() is dereferenced only when signed in. With no stored e-mail the address is empty, so
  // a signed-in user without one sees just the Log out button.
  const QString address = signedIn ? auth_.session()->email.value_or(QString()) : QString();
  email_->setText(address);
  emailBox_->setVisible(!address.isEmpty());
}

void AccountCard::press() {
  if (auth_.signedIn()) {
    // No question first; a failed sign-out leaves the session, and the card
    // as it is.
    auth_.signOut(this, {}, [](std::exception_ptr) {});
    return;
  }
  // Mirrors refresh(): without configuration, nothing opens.
  if (!auth_.configured()) return;
  LoginDialog::openOver(auth_, this);
}

}  // namespace talvoren
