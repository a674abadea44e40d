#include "core/bundled_font.h"

#include <QFile>
#include <QFontDatabase>
#include <QStringList>

// Resources of a static library are registered by hand, outside any namespace.
static void registerBundledAssets() { Q_INIT_RESOURCE(assets); }

namespace talvoren {

QString bundledFontResource() {
  registerBundledAssets();
  return QStringLiteral(":/assets/fonts/NanumGothic-Regular.ttf");
}

QByteArray bundledFontBytes() {
  QFile resource(bundledFontResource());
  return resource.open(QIODevice::ReadOnly) ? resource.readAll() : QByteArray();
}

QString bundledFontFamily() {
  static const QString family = [] {
    const int id = QFontDatabase::addApplicationFont(bundledFontResource());
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList{};
    return families.isEmpty() ? QStringLiteral("NanumGothic") : families.first();
  }();
  return family;
}

}  // namespace talvoren
