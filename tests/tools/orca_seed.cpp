// Writes a phone backup for trying the window with a screen reader: two
// clients, and for the first one a session with half a minute of recording
// and a short transcript of both speakers. Open it with "Open file".
//
// usage: talvoren_orca_seed OUT.zip

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>

#include "support/phone_backup_builder.h"

using namespace talvoren;
using namespace talvoren::test;

namespace {

struct Line {
  const char* speaker;
  qint64 startMs;
  const char* text;
};

constexpr Line kLines[] = {
    {"counselor", 0, "Good morning. How was your week?"},
    {"client", 4000, "It was hard. I could not sleep much."},
    {"counselor", 9000, "What kept you awake?"},
    {"client", 13000, "Work, mostly. And my brother called."},
    {"counselor", 19000, "Let us start there today."},
};

constexpr int kChunks = 10;
constexpr qint64 kChunkBytes = 96000;  // three seconds at 16 kHz, one channel, 16 bits

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.zip\n", argv[0]);
    return 2;
  }
  try {
    QTemporaryDir scratch;
    PhoneBackupBuilder backup(scratch.path());
    backup.clients.push_back(phoneClient(QStringLiteral("c1"), QStringLiteral("Jamie Rivers")));
    backup.clients.push_back(phoneClient(QStringLiteral("c2"), QStringLiteral("김하늘")));
    PhoneSession session = phoneSession(QStringLiteral("s1"), QStringLiteral("c1"), kChunks, kChunkBytes);
    session.row.name = QStringLiteral("Intake");
    session.row.status = QStringLiteral("completed");  // the Records view lists completed sessions
    session.row.durationMs = kChunks * kChunkBytes * 1000 / (16000 * 2);
    session.segments.clear();
    qint64 index = 0;
    for (const Line& line : kLines) {
      Segment s;
      s.idx = index++;
      s.speakerLabel = QString::fromLatin1(line.speaker);
      s.startMs = line.startMs;
      s.endMs = line.startMs + 3500;
      s.content = QString::fromLatin1(line.text);
      session.segments.push_back(s);
    }
    backup.sessions.push_back(std::move(session));
    backup.write(QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[1])));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "talvoren_orca_seed: %s\n", e.what());
    return 1;
  }
  return 0;
}
