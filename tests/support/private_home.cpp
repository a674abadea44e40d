/*
 * Makes a private temporary folder and points HOME, the XDG folders and TMPDIR at subfolders of
 * it, remembering each variable's previous value or its absence. The destructor puts those values
 * back and then deletes the folder with everything in it.
 */
#include "support/private_home.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

namespace talvoren::test {

PrivateHome::PrivateHome() {
  QTemporaryDir made(QDir::tempPath() + QStringLiteral("/talvoren_home_XXXXXX"));
  if (!made.isValid()) throw std::runtime_error("cannot create a private home folder");
  // Auto-removal is off so that the folder outlives the local QTemporaryDir; the destructor
  // removes it instead.
  made.setAutoRemove(false);
  root_ = made.path();
  const QString home = root_ + QStringLiteral("/home");
  const std::pair<const char*, QString> folders[] = {
      {"HOME", home},
      {"XDG_CONFIG_HOME", home + QStringLiteral("/.config")},
      {"XDG_DATA_HOME", home + QStringLiteral("/.local/share")},
      {"XDG_STATE_HOME", home + QStringLiteral("/.local/state")},
      {"XDG_CACHE_HOME", home + QStringLiteral("/.cache")},
      {"XDG_RUNTIME_DIR", root_ + QStringLiteral("/runtime")},
      {"TMPDIR", root_ + QStringLiteral("/tmp")},
  };
  for (const auto& [name, folder] : folders) {
    if (!QDir().mkpath(folder)) throw std::runtime_error("cannot create " + folder.toStdString());
    // An unset variable is saved as nullopt, so the destructor unsets it rather than leaving it
    // set to an empty value.
    saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt);
    qputenv(name, QFile::encodeName(folder));
  }
  // The toolkit refuses a runtime folder that others may enter.
  QFile::setPermissions(root_ + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

PrivateHome::~PrivateHome() {
  for (const auto& [name, value] : saved_) {
    if (value)
      qputenv(name.constData(), *value);
    else
      qunsetenv(name.constData());
  }
  QDir(root_).removeRecursively();
}

}  // namespace talvoren::test
