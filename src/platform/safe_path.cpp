#include "platform/safe_path.h"

#include <QRegularExpression>

#include "platform/file_io.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace talvoren {
namespace {

bool isDriveSpec(const QString& component) {
  return component.size() >= 2 && component.at(1) == u':' && component.at(0).isLetter() &&
         component.at(0).unicode() < 128;
}

// The components of a relative name after normalisation, or none when the
// name is not a relative path that stays below its starting point.
std::optional<QStringList> relativeComponents(const QString& name) {
  if (name.isEmpty() || name.contains(QChar(u'\0'))) return std::nullopt;
  QString unified = name;
  unified.replace(u'\\', u'/');
  if (unified.startsWith(u'/')) return std::nullopt;
  const QStringList raw = unified.split(u'/');
  if (isDriveSpec(raw.first())) return std::nullopt;
  QStringList out;
  for (const QString& c : raw) {
    if (c.isEmpty() || c == u'.') continue;
    if (c == QStringLiteral("..")) {
      if (out.isEmpty()) return std::nullopt;
      out.removeLast();
      continue;
    }
    out << c;
  }
  if (out.isEmpty()) return std::nullopt;
  return out;
}

#ifdef Q_OS_WIN
// The path through its links (none when it does not exist), with "/" like
// every other path the program compares.
std::optional<QString> realPath(const QString& path) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(toFsPath(path), ec);
  if (ec) return std::nullopt;
  return QDir::fromNativeSeparators(fromFsPath(real));
}
#else
std::optional<QString> realPath(const QString& path) {
  char buf[PATH_MAX];
  const QByteArray native = nativePath(path);
  if (::realpath(native.constData(), buf) == nullptr) return std::nullopt;
  return QFile::decodeName(buf);
}
#endif

bool startsInside(const QString& path, const QString& folder) {
  if (folder == u'/') return path.size() > 1 && path.startsWith(u'/');
  return path.size() > folder.size() + 1 && path.startsWith(folder) && path.at(folder.size()) == u'/';
}

bool existsNoFollow(const QString& path, bool* isLink) {
#ifdef Q_OS_WIN
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::symlink_status(toFsPath(path), ec);
  if (ec || !std::filesystem::exists(st)) return false;
  *isLink = std::filesystem::is_symlink(st);
  return true;
#else
  struct stat st {};
  if (::lstat(nativePath(path).constData(), &st) != 0) return false;
  *isLink = S_ISLNK(st.st_mode);
  return true;
#endif
}

// The folder as the system sees it: the deepest existing part resolved
// through its links, the rest appended as written.
QString resolvedFolder(const QString& absoluteFolder) {
  QString existing = absoluteFolder;
  QStringList rest;
  while (true) {
    bool link = false;
    if (existsNoFollow(existing, &link)) {
      if (auto real = realPath(existing)) {
        QString out = *real;
        for (const QString& c : rest) out += (out.endsWith(u'/') ? QString() : QStringLiteral("/")) + c;
        return out;
      }
    }
    const int slash = existing.lastIndexOf(u'/');
    if (slash <= 0) return absoluteFolder;
    rest.prepend(existing.mid(slash + 1));
    existing = existing.left(slash);
  }
}

}  // namespace

std::optional<QString> safeJoin(const QString& folder, const QString& name) {
  if (folder.isEmpty() || folder.contains(QChar(u'\0'))) return std::nullopt;
  const auto components = relativeComponents(name);
  if (!components) return std::nullopt;

  const QString absoluteFolder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  const QString base = resolvedFolder(absoluteFolder);

  // Walk the part that exists; a link anywhere in it must land inside.
  QString current = base;
  for (qsizetype i = 0; i < components->size(); ++i) {
    const QString next = (current.endsWith(u'/') ? current : current + u'/') + components->at(i);
    bool link = false;
    if (!existsNoFollow(next, &link)) break;  // the rest does not exist yet
    if (!link) {
      current = next;
      continue;
    }
    const auto target = realPath(next);
    if (!target) return std::nullopt;  // dangling or looping link
    const bool last = i == components->size() - 1;
    if (!(startsInside(*target, base) || (!last && *target == base))) return std::nullopt;
    current = *target;
  }

  return (absoluteFolder.endsWith(u'/') ? absoluteFolder : absoluteFolder + u'/') + components->join(u'/');
}

bool isInsideFolder(const QString& folder, const QString& name) { return safeJoin(folder, name).has_value(); }

bool isPlainComponent(const QString& name) {
  if (name.isEmpty() || name == u'.' || name == QStringLiteral("..")) return false;
  for (QChar c : name)
    if (c == u'/' || c == u'\\' || c == QChar(u'\0')) return false;
#ifdef Q_OS_WIN
  if (!isWindowsFileName(name)) return false;
#endif
  return true;
}

bool isWindowsFileName(const QString& name) {
  if (name.isEmpty() || name.endsWith(u'.') || name.endsWith(u' ')) return false;
  for (QChar c : name)
    if (c.unicode() < 0x20 || QStringView(u"<>:\"/\\|?*").contains(c)) return false;
  // A device name stays a device with any extension: "nul.txt" too.
  static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\\..*)?$"),
                                         QRegularExpression::CaseInsensitiveOption);
  return !device.match(name).hasMatch();
}

}  // namespace talvoren
