/*
 * Keeps a set of session ids with anonymous speakers, as an ordered list plus a set for lookups,
 * both changed together under the lock. The file holds one id per line in list order. load()
 * decodes on any thread and replaces both containers on the object's thread; toggle adds or
 * removes one id, emits, and writes the whole list.
 */
#include "data/prefs/speaker_anonym.h"

namespace talvoren {

SpeakerAnonym::SpeakerAnonym(QObject* parent) : Preference(parent) {}

SpeakerAnonym& SpeakerAnonym::instance() {
  static SpeakerAnonym* anonym = [] {
    auto* created = new SpeakerAnonym;
    moveToApplicationThread(created);
    return created;
  }();
  return *anonym;
}

bool SpeakerAnonym::isOn(const QString& sessionId) const {
  std::lock_guard lock(mutex_);
  return members_.contains(sessionId);
}

QStringList SpeakerAnonym::ids() const {
  std::lock_guard lock(mutex_);
  return order_;
}

// Lines are trimmed, and empty or repeated ones are dropped while first order is kept: "a\n
// b\na\n\n" gives ["a", "b"].
QStringList SpeakerAnonym::decode(const QByteArray& bytes) {
  QStringList ids;
  QSet<QString> seen;
  const QStringList pieces = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
  for (const QString& piece : pieces) {
    const QString id = piece.trimmed();
    if (id.isEmpty() || seen.contains(id)) continue;
    seen.insert(id);
    ids.append(id);
  }
  return ids;
}

QByteArray SpeakerAnonym::encode(const QStringList& ids) { return ids.join(QLatin1Char('\n')).toUtf8(); }

void SpeakerAnonym::load() {
  const std::optional<QByteArray> bytes = readPreferenceFile(preferenceFilePath(QString::fromLatin1(kFileName)));
  // A missing or unreadable file keeps the current ids but still emits changed().
  if (!bytes) {
    runOnOwnThread([this] { emit changed(); });
    return;
  }
  const QStringList ids = decode(*bytes);
  runOnOwnThread([this, ids] {
    {
      std::lock_guard lock(mutex_);
      order_ = ids;
      members_ = QSet<QString>(ids.begin(), ids.end());
    }
    emit changed();
  });
}

void SpeakerAnonym::toggle(const QString& sessionId) {
  QStringList snapshot;
  {
    std::lock_guard lock(mutex_);
    // remove returns true only when the id was present, so one call decides between removing and
    // adding.
    if (members_.remove(sessionId))
      order_.removeOne(sessionId);
    else {
      members_.insert(sessionId);
      order_.append(sessionId);
    }
    // The list is copied under the lock so that encoding and writing happen without it.
    snapshot = order_;
  }
  emit changed();
  // The ids are joined with no trailing newline; decode reads the same list back.
  write(QString::fromLatin1(kFileName), encode(snapshot));
}

}  // namespace talvoren
