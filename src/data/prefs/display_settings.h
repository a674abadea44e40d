#pragma once

// The display preferences: dark theme and text scale, kept in
// "display_settings.json" in the application-support folder.

#include "data/prefs/preference_file.h"

#include <QByteArray>

#include <optional>

namespace talvoren {

class DisplaySettings : public Preference {
  Q_OBJECT

 public:
  static constexpr const char* kFileName = "display_settings.json";

  // What a stored file sets, in the order it is applied: a wrong "scale"
  // after a valid "dark" still sets the dark flag.
  struct Stored {
    std::optional<bool> dark;
    std::optional<double> scale;
  };

  explicit DisplaySettings(QObject* parent = nullptr);

  // The one instance of the run, created on first use.
  static DisplaySettings& instance();

  bool dark() const;
  double scale() const;

  // 1.0, 1.12 and 1.25 are the only scales ever held.
  static bool isAllowedScale(double scale);

  // Reads the file and applies it, then emits changed() in every case.
  // Safe to call on a worker: the values are applied and the signal is
  // emitted on the object's thread.
  void load();

  // Each of these, when it changes a value, stores it, emits changed() and
  // hands the file to the background writer. An equal value does nothing;
  // setScale also ignores any value that is not an allowed scale.
  void setDark(bool dark);
  void toggleDark();
  void setScale(double scale);

  // The file's content: compact JSON, "dark" then "scale", the scale always
  // with its fraction ({"dark":false,"scale":1.0}).
  static QByteArray encode(bool dark, double scale);
  // What a file's content sets; nothing for invalid JSON or a non-object.
  static Stored decode(const QByteArray& bytes);

 private:
  void save();

  bool dark_ = false;
  double scale_ = 1.0;
};

}  // namespace talvoren
