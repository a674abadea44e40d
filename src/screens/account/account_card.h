#pragma once

// The Account category's card: whether the user is signed in to the hosted
// account, a button to sign in (through the login dialog) or out, and the
// signed-in e-mail address. It follows the controller's changes while it
// lives. While the account service's address or key is missing, signing in
// is not offered; a stored session still shows and can be signed out.

#include <QWidget>

class QPushButton;

namespace talvoren {

class AuthController;
class ThemedLabel;

class AccountCard : public QWidget {
  Q_OBJECT

 public:
  explicit AccountCard(AuthController& auth, QWidget* parent = nullptr);
  ~AccountCard() override;

  // For tests: the log-in / log-out button, the address line and the line
  // saying signing in is not set up.
  QPushButton* signInButton() const { return button_; }
  ThemedLabel* emailLine() const { return email_; }
  ThemedLabel* notConfiguredLine() const { return notConfigured_; }

 private:
  void refresh();
  void press();

  AuthController& auth_;
  QPushButton* button_ = nullptr;
  ThemedLabel* notConfigured_ = nullptr;
  QWidget* notConfiguredBox_ = nullptr;
  ThemedLabel* email_ = nullptr;
  QWidget* emailBox_ = nullptr;
};

}  // namespace talvoren
