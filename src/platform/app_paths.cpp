/*
 * Resolves the per-user folders. When setRoots has stored a non-empty override for a folder, that
 * override wins; otherwise the system location is returned. All overrides live in one
 * mutex-guarded struct read by every accessor.
 */
#include "platform/app_paths.h"

#include <QDir>
#include <QStandardPaths>

#include <mutex>

namespace talvoren {
namespace {

struct Roots {
  QString support, documents, temporary, configuration;
};

std::mutex& rootsMutex() {
  static std::mutex m;
  return m;
}
Roots& roots() {
  static Roots r;
  return r;
}

// The pointer to member picks which override to check; the lock is released before QStandardPaths
// is asked.
QString pick(QString Roots::*member, QStandardPaths::StandardLocation location) {
  {
    std::lock_guard lock(rootsMutex());
    const QString& overridden = roots().*member;
    if (!overridden.isEmpty()) return overridden;
  }
  return QStandardPaths::writableLocation(location);
}

}  // namespace

QString AppPaths::applicationSupport() { return pick(&Roots::support, QStandardPaths::AppDataLocation); }
QString AppPaths::documents() { return pick(&Roots::documents, QStandardPaths::DocumentsLocation); }
// Falls back to QDir::tempPath rather than a QStandardPaths location.
QString AppPaths::temporary() {
  {
    std::lock_guard lock(rootsMutex());
    if (!roots().temporary.isEmpty()) return roots().temporary;
  }
  return QDir::tempPath();
}
QString AppPaths::configuration() { return pick(&Roots::configuration, QStandardPaths::GenericConfigLocation); }

void AppPaths::setRoots(const QString& support, const QString& documents, const QString& temporary,
                        const QString& configuration) {
  std::lock_guard lock(rootsMutex());
  // All four overrides are replaced together, so an empty argument clears that override.
  roots() = Roots{support, documents, temporary, configuration};
}

void AppPaths::resetRoots() { setRoots({}, {}, {}, {}); }

}  // namespace talvoren
