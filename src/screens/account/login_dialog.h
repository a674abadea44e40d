#pragma once

// The login dialog over a window: e-mail and password, or Google or Kakao
// through the default browser. It talks only to the AuthController it is
// given and closes itself once a sign-in has succeeded. However it closes
// (Cancel, Escape, a tap on the scrim, its window closing or going away), a
// browser sign-in's loopback listener is closed with it and a password
// sign-in's answer is dropped unstored; results that arrive after that are
// dropped.

#include <QString>

#include "widgets/scrim_dialog.h"

class QAction;
class QLineEdit;
class QPushButton;

namespace talvoren {

class AuthController;
class Spinner;
class ThemedLabel;

class LoginDialog : public ScrimDialog {
  Q_OBJECT

 public:
  static constexpr int kContentWidth = 360;
  // The answer of a dialog closed by a successful sign-in.
  static constexpr int kSignedIn = 1;

  LoginDialog(AuthController& auth, QWidget* anchor);
  ~LoginDialog() override;

  // Makes the dialog over `anchor`'s window, opens it and puts the cursor in
  // the e-mail field. The dialog deletes itself when it has finished.
  static LoginDialog* openOver(AuthController& auth, QWidget* anchor);

  // The e-mail and password sign-in, with the fields' texts.
  void passwordLogin();
  // The browser sign-in with "google" or "kakao".
  void socialLogin(const QString& provider);

  bool busy() const { return busy_; }

  // For tests.
  QLineEdit* emailField() const { return email_; }
  QLineEdit* passwordField() const { return password_; }
  QAction* obscureToggle() const { return eye_; }
  QPushButton* signInButton() const { return signIn_; }
  Spinner* signInSpinner() const { return spinner_; }
  QPushButton* googleButton() const { return google_; }
  QPushButton* kakaoButton() const { return kakao_; }
  QPushButton* cancelButton() const { return cancel_; }
  ThemedLabel* errorLine() const { return error_; }
  ThemedLabel* infoLine() const { return info_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Closes a browser sign-in's listener and drops a password sign-in's answer.
  void endSignIn();
  void setState(bool busy, const QString& error, const QString& info);
  void refreshEye();
  void refreshColours();

  AuthController& auth_;
  QMetaObject::Connection endOnFinish_;
  bool busy_ = false;
  bool obscure_ = true;
  QString errorText_;
  QString infoText_;

  QWidget* body_ = nullptr;
  QLineEdit* email_ = nullptr;
  QLineEdit* password_ = nullptr;
  QAction* eye_ = nullptr;
  ThemedLabel* error_ = nullptr;
  QWidget* errorBox_ = nullptr;
  ThemedLabel* info_ = nullptr;
  QWidget* infoBox_ = nullptr;
  QPushButton* signIn_ = nullptr;
  Spinner* spinner_ = nullptr;
  QPushButton* google_ = nullptr;
  QPushButton* kakao_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace talvoren
