#pragma once

// Whether client names are shown in full instead of masked, kept in
// "name_reveal" ("1" or "0") in the application-support folder.

#include "data/prefs/preference_file.h"

namespace talvoren {

class NameReveal : public Preference {
  Q_OBJECT

 public:
  static constexpr const char* kFileName = "name_reveal";

  explicit NameReveal(QObject* parent = nullptr);

  // The one instance of the run, created on first use.
  static NameReveal& instance();

  bool revealed() const;

  // Reads the file, then emits changed() in every case; a missing or
  // unreadable file leaves the names masked. Safe to call on a worker.
  void load();

  // Flips the flag, emits changed(), then writes "1" or "0" in the background.
  void toggle();

  // True only when the trimmed content is exactly "1".
  static bool decode(const QByteArray& bytes);

 private:
  bool revealed_ = false;
};

// The client's name as shown under the name-reveal preference (masked until
// it loads); the text table's `displayName(name, revealed)` with its flag.
QString displayName(const QString& name);

}  // namespace talvoren
