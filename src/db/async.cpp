/*
 * Gives the message of an exception held as std::exception_ptr, such as the one a failed async
 * work passes on.
 */
#include "db/async.h"

namespace talvoren {

QString exceptionText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
  // A null pointer rethrows nothing, so it yields empty text.
  return {};
}

}  // namespace talvoren
