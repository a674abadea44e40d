/*
 * Builds the std::runtime_error text of a FileSystemError. When the path is empty the text is the
 * message alone; otherwise it is the message followed by ", path = '<path>'".
 */
#include "platform/errors.h"

namespace talvoren {
namespace {

std::string describe(const QString& message, const QString& path) {
  if (path.isEmpty()) return message.toStdString();
  return (message + QStringLiteral(", path = '") + path + u'\'').toStdString();
}

}  // namespace

FileSystemError::FileSystemError(const QString& message, const QString& path, int systemError)
    : std::runtime_error(describe(message, path)), message_(message), path_(path), systemError_(systemError) {}

}  // namespace talvoren
