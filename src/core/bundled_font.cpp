/*
 * Hands out Qt resource paths and bytes for the bundled fonts, and registers faces with
 * QFontDatabase. Every path getter first calls registerBundledAssets, so the static library's
 * resources are in place before anything opens them. The family getters register their faces once
 * per process through function-local statics. When registration yields no family name, they fall
 * back to a fixed one.
 */
#include "core/bundled_font.h"

#include <QFile>
#include <QFontDatabase>

// Resources of a static library are registered by hand, outside any namespace.
static void registerBundledAssets() {
  Q_INIT_RESOURCE(assets);
  Q_INIT_RESOURCE(fallback_fonts);
}

namespace talvoren {

QString bundledFontResource() {
  registerBundledAssets();
  return QStringLiteral(":/assets/fonts/NanumGothic-Regular.ttf");
}

QStringList fallbackFontResources() {
  registerBundledAssets();
  // The build lists the faces in their lookup order.
  static const QString folder = QStringLiteral(":/assets/fonts/fallback/");
  QFile order(folder + QStringLiteral("fallback_faces.txt"));
  QStringList faces;
  // A missing order list gives an empty list. Blank lines are skipped, and each name is trimmed
  // and prefixed with the folder, e.g. "A.ttf" becomes ":/assets/fonts/fallback/A.ttf".
  if (!order.open(QIODevice::ReadOnly)) return faces;
  for (const QByteArray& line : order.readAll().split('\n'))
    if (!line.trimmed().isEmpty()) faces << folder + QString::fromUtf8(line.trimmed());
  return faces;
}

QString emojiTextTwinResource() {
  registerBundledAssets();
  return QStringLiteral(":/assets/fonts/fallback/NotoColorEmoji-Text.ttf");
}

QString emojiColourResource() {
  registerBundledAssets();
  return QStringLiteral(":/assets/fonts/fallback/NotoColorEmoji.ttf");
}

QByteArray bundledFontBytes() {
  QFile resource(bundledFontResource());
  return resource.open(QIODevice::ReadOnly) ? resource.readAll() : QByteArray();
}

namespace {

QString registeredFamily(const QString& resource) {
  const int id = QFontDatabase::addApplicationFont(resource);
  // A negative id means Qt refused the font, and that gives an empty name, as does a font with no
  // families.
  const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList{};
  return families.isEmpty() ? QString() : families.first();
}

}  // namespace

QString bundledFontFamily() {
  static const QString family = [] {
    const QString registered = registeredFamily(bundledFontResource());
    return registered.isEmpty() ? QStringLiteral("NanumGothic") : registered;
  }();
  return family;
}

QString themeFontFamily() {
  static const QString family = [] {
    registerBundledAssets();
    QString first;
    // All four weights are registered so that Qt can match them by weight. The family is taken
    // from the first face that registers with a name.
    for (const char* face : {"Regular", "Medium", "SemiBold", "Bold"}) {
      const QString registered =
          registeredFamily(QStringLiteral(":/assets/fonts/pretendard/Pretendard-%1.otf").arg(QLatin1String(face)));
      if (first.isEmpty()) first = registered;
    }
    return first.isEmpty() ? QStringLiteral("Pretendard") : first;
  }();
  return family;
}

}  // namespace talvoren
