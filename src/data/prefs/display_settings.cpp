/*
 * Holds the dark-theme flag and the text scale under the base class's mutex, and persists both as
 * one small JSON file. A setter changes the value under the lock, emits changed() after releasing
 * it, then hands the whole encoded file to the background writer. load() may run on any thread: it
 * reads and decodes there, then applies the result on the object's thread. decode reads "dark"
 * before "scale" and stops at a wrongly typed "dark", so a file can set the flag alone or set
 * nothing.
 */
#include "data/prefs/display_settings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLocale>

namespace talvoren {

DisplaySettings::DisplaySettings(QObject* parent) : Preference(parent) {}

// The lambda runs once, on the first call from any thread; moving the object lets changed() be
// emitted on the user-interface thread even when a worker created it.
DisplaySettings& DisplaySettings::instance() {
  // Never destroyed: a write still running at exit keeps a valid object.
  static DisplaySettings* settings = [] {
    auto* created = new DisplaySettings;
    moveToApplicationThread(created);
    return created;
  }();
  return *settings;
}

bool DisplaySettings::dark() const {
  std::lock_guard lock(mutex_);
  return dark_;
}

double DisplaySettings::scale() const {
  std::lock_guard lock(mutex_);
  return scale_;
}

// Exact comparison holds because encode writes the shortest round-trip text: 1.12 is written as
// "1.12" and parses back to the same double.
bool DisplaySettings::isAllowedScale(double scale) { return scale == 1.0 || scale == 1.12 || scale == 1.25; }

DisplaySettings::Stored DisplaySettings::decode(const QByteArray& bytes) {
  Stored stored;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return stored;
  const QJsonObject object = document.object();

  const QJsonValue dark = object.value(QStringLiteral("dark"));
  // A missing or null "dark" means off; any other type returns with nothing set, so "scale" is
  // never read.
  if (dark.isUndefined() || dark.isNull())
    stored.dark = false;
  else if (dark.isBool())
    stored.dark = dark.toBool();
  else
    return stored;

  const QJsonValue scale = object.value(QStringLiteral("scale"));
  // A "scale" that is not a number, such as the text "1.25", leaves the scale unset; a number
  // outside the allowed three, such as 1.5, becomes 1.0.
  if (scale.isUndefined() || scale.isNull())
    stored.scale = 1.0;
  else if (scale.isDouble())
    stored.scale = isAllowedScale(scale.toDouble()) ? scale.toDouble() : 1.0;
  return stored;
}

QByteArray DisplaySettings::encode(bool dark, double scale) {
  // The shortest form of 1.0 is "1", which gets ".0" appended to give "1.0"; "1.25" already has
  // its point and is left as it is.
  QString number = QString::number(scale, 'g', QLocale::FloatingPointShortest);
  if (!number.contains(QLatin1Char('.')) && !number.contains(QLatin1Char('e'))) number += QStringLiteral(".0");
  return QByteArrayLiteral("{\"dark\":") + (dark ? "true" : "false") + ",\"scale\":" + number.toLatin1() + "}";
}

void DisplaySettings::load() {
  const std::optional<QByteArray> bytes = readPreferenceFile(preferenceFilePath(QString::fromLatin1(kFileName)));
  // An unreadable file yields an empty Stored, which keeps the current values, though changed() is
  // still emitted.
  const Stored stored = bytes ? decode(*bytes) : Stored{};
  runOnOwnThread([this, stored] {
    {
      std::lock_guard lock(mutex_);
      // Only the fields that decode set overwrite the held values.
      if (stored.dark) dark_ = *stored.dark;
      if (stored.scale) scale_ = *stored.scale;
    }
    emit changed();
  });
}

void DisplaySettings::setDark(bool dark) {
  {
    std::lock_guard lock(mutex_);
    if (dark_ == dark) return;
    dark_ = dark;
  }
  // Emitting after the lock is released lets slots call dark() without locking the non-recursive
  // mutex a second time.
  emit changed();
  save();
}

void DisplaySettings::toggleDark() { setDark(!dark()); }

void DisplaySettings::setScale(double scale) {
  if (!isAllowedScale(scale)) return;
  {
    std::lock_guard lock(mutex_);
    if (scale_ == scale) return;
    scale_ = scale;
  }
  emit changed();
  save();
}

// Both values are read when save is called, so every write holds the complete current state.
void DisplaySettings::save() { write(QString::fromLatin1(kFileName), encode(dark(), scale())); }

}  // namespace talvoren
