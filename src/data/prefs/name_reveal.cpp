/*
 * Keeps one flag that says whether names are revealed, stored as "1" or "0". load() decodes on any
 * thread and applies on the object's thread; toggle flips the flag under the lock, then emits and
 * writes. The free displayName reads the singleton's flag.
 */
#include "data/prefs/name_reveal.h"

#include "texts/app_strings.h"

namespace talvoren {

NameReveal::NameReveal(QObject* parent) : Preference(parent) {}

NameReveal& NameReveal::instance() {
  static NameReveal* reveal = [] {
    auto* created = new NameReveal;
    moveToApplicationThread(created);
    return created;
  }();
  return *reveal;
}

bool NameReveal::revealed() const {
  std::lock_guard lock(mutex_);
  return revealed_;
}

// "1\n" and " 1 " give true; "0", "true" and "" give false.
bool NameReveal::decode(const QByteArray& bytes) { return QString::fromUtf8(bytes).trimmed() == QLatin1String("1"); }

void NameReveal::load() {
  const std::optional<QByteArray> bytes = readPreferenceFile(preferenceFilePath(QString::fromLatin1(kFileName)));
  // Unlike a failed display-settings load, a missing file here always resets the flag to false.
  const bool revealed = bytes && decode(*bytes);
  runOnOwnThread([this, revealed] {
    {
      std::lock_guard lock(mutex_);
      revealed_ = revealed;
    }
    emit changed();
  });
}

void NameReveal::toggle() {
  bool now;
  {
    std::lock_guard lock(mutex_);
    // The new value is captured under the lock, so the write stores exactly what this toggle set.
    now = revealed_ = !revealed_;
  }
  emit changed();
  write(QString::fromLatin1(kFileName), now ? QByteArrayLiteral("1") : QByteArrayLiteral("0"));
}

QString displayName(const QString& name) { return displayName(name, NameReveal::instance().revealed()); }

}  // namespace talvoren
