#pragma once

// The sessions whose transcript speakers are shown under generic names,
// kept in "speaker_anonym" (one session id per line) in the
// application-support folder.

#include "data/prefs/preference_file.h"

#include <QSet>
#include <QStringList>

namespace talvoren {

class SpeakerAnonym : public Preference {
  Q_OBJECT

 public:
  static constexpr const char* kFileName = "speaker_anonym";

  explicit SpeakerAnonym(QObject* parent = nullptr);

  // The one instance of the run, created on first use.
  static SpeakerAnonym& instance();

  bool isOn(const QString& sessionId) const;
  // The ids in insertion order.
  QStringList ids() const;

  // When the file exists, replaces the set with its ids; then emits
  // changed() in every case. Safe to call on a worker.
  void load();

  // Removes the id when present, else adds it at the end; emits changed(),
  // then writes the whole set in the background.
  void toggle(const QString& sessionId);

  // The ids of a file: split at line feeds, each trimmed, empty ones dropped,
  // repeats kept once.
  static QStringList decode(const QByteArray& bytes);
  // The ids joined by single line feeds, none after the last.
  static QByteArray encode(const QStringList& ids);

 private:
  QStringList order_;
  QSet<QString> members_;
};

}  // namespace talvoren
