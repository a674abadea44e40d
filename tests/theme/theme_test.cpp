/*
 * Pins the theme's values. Tests build a Theme for each brightness and compare its scheme roles,
 * named colours, status colours and text styles against fixed tables. They then check how fonts
 * scale with a factor, which font families come from the resources, and whether painted glyphs
 * differ by weight and shape; the painting checks draw text into an offscreen image and add up the
 * darkness of each pixel. The AppTheme tests go through the shared singleton: applying a theme
 * changes the application palette and font, refreshes widgets marked with a text style, emits
 * changed for a real change but not for a repeat, and can lay a snapshot of the old look over a
 * window while fading.
 */
#include "theme/theme.h"

#include "data/prefs/display_settings.h"
#include "widgets/theme_fixture.h"

#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QStyle>

using namespace talvoren;

namespace {

// One row of the colour table. A pointer to member picks the ColorScheme field, so one loop can
// read every role from both built themes; role only labels a failure.
struct RoleCase {
  const char* role;
  QColor ColorScheme::*member;
  QRgb light;
  QRgb dark;
};

// Expected values are compared through QColor::rgba, so alpha must match too. Several roles share
// the same values, yet each row is checked on its own, so a role that stops following its partner
// still fails.
const RoleCase kRoles[] = {
    {"primary", &ColorScheme::primary, 0xFF9A4A2E, 0xFFD98C68},
    {"onPrimary", &ColorScheme::onPrimary, 0xFFFFF8F3, 0xFF1B1210},
    {"primaryContainer", &ColorScheme::primaryContainer, 0xFFEFDDD1, 0xFF3A281F},
    {"onPrimaryContainer", &ColorScheme::onPrimaryContainer, 0xFF7A3822, 0xFFE8A987},
    {"secondary", &ColorScheme::secondary, 0xFF1B1815, 0xFFEFE7DA},
    {"onSecondary", &ColorScheme::onSecondary, 0xFFF7F2E9, 0xFF12100E},
    {"secondaryContainer", &ColorScheme::secondaryContainer, 0xFFE6DFD1, 0xFF0E0C0B},
    {"onSecondaryContainer", &ColorScheme::onSecondaryContainer, 0xFF1B1815, 0xFFEFE7DA},
    {"tertiary", &ColorScheme::tertiary, 0xFF7A3822, 0xFFE8A987},
    {"onTertiary", &ColorScheme::onTertiary, 0xFFFFF8F3, 0xFF1B1210},
    {"tertiaryContainer", &ColorScheme::tertiaryContainer, 0xFFEFDDD1, 0xFF3A281F},
    {"onTertiaryContainer", &ColorScheme::onTertiaryContainer, 0xFF7A3822, 0xFFE8A987},
    {"error", &ColorScheme::error, 0xFF8C2F22, 0xFFE88C7C},
    {"onError", &ColorScheme::onError, 0xFFFFF6F4, 0xFF12100E},
    {"errorContainer", &ColorScheme::errorContainer, 0xFFEFDDD1, 0xFF3A281F},
    {"onErrorContainer", &ColorScheme::onErrorContainer, 0xFF8C2F22, 0xFFE88C7C},
    {"surface", &ColorScheme::surface, 0xFFF7F2E9, 0xFF1A1714},
    {"onSurface", &ColorScheme::onSurface, 0xFF1B1815, 0xFFEFE7DA},
    {"surfaceContainerLowest", &ColorScheme::surfaceContainerLowest, 0xFFEDE7DC, 0xFF12100E},
    {"surfaceContainerLow", &ColorScheme::surfaceContainerLow, 0xFFE6DFD1, 0xFF0E0C0B},
    {"surfaceContainerHigh", &ColorScheme::surfaceContainerHigh, 0xFFFFFBF3, 0xFF221E1A},
    {"surfaceContainerHighest", &ColorScheme::surfaceContainerHighest, 0xFFFFFBF3, 0xFF221E1A},
    {"onSurfaceVariant", &ColorScheme::onSurfaceVariant, 0xFF5A5248, 0xFFB6AB9B},
    {"outline", &ColorScheme::outline, 0xFFC4B69E, 0xFF474036},
    {"outlineVariant", &ColorScheme::outlineVariant, 0xFFDCD1BE, 0xFF322C25},
};

// buildTheme runs once per brightness and each role is compared in both. EXPECT keeps going after
// a mismatch, so the streamed role name and brightness tell which of the many rows failed.
TEST(ThemeColours, SchemeRolesForBothBrightnesses) {
  const Theme light = buildTheme(Brightness::light);
  const Theme dark = buildTheme(Brightness::dark);
  EXPECT_EQ(light.scheme.brightness, Brightness::light);
  EXPECT_EQ(dark.scheme.brightness, Brightness::dark);
  for (const RoleCase& c : kRoles) {
    EXPECT_EQ((light.scheme.*c.member).rgba(), c.light) << c.role << " light";
    EXPECT_EQ((dark.scheme.*c.member).rgba(), c.dark) << c.role << " dark";
  }
}

TEST(ThemeColours, NamedColoursForBothBrightnesses) {
  const struct {
    const char* name;
    QColor NamedColors::*member;
    QRgb light;
    QRgb dark;
  } cases[] = {
      {"accent", &NamedColors::accent, 0xFF9A4A2E, 0xFFD98C68},
      {"ink", &NamedColors::ink, 0xFF1B1815, 0xFFEFE7DA},
      {"line", &NamedColors::line, 0xFFDCD1BE, 0xFF322C25},
      {"secondaryInk", &NamedColors::secondaryInk, 0xFF5A5248, 0xFFB6AB9B},
      {"fieldFill", &NamedColors::fieldFill, 0xFFE6DFD1, 0xFF0E0C0B},
      {"tertiaryInk", &NamedColors::tertiaryInk, 0xFF6E6558, 0xFF8E8477},
  };
  const Theme light = buildTheme(Brightness::light);
  const Theme dark = buildTheme(Brightness::dark);
  for (const auto& c : cases) {
    EXPECT_EQ((light.colors.*c.member).rgba(), c.light) << c.name << " light";
    EXPECT_EQ((dark.colors.*c.member).rgba(), c.dark) << c.name << " dark";
  }
  // inkTertiary derives the value from a scheme alone, so it must agree with the tertiaryInk row
  // above for both brightnesses.
  EXPECT_EQ(VellumColors::inkTertiary(light.scheme).rgba(), 0xFF6E6558u);
  EXPECT_EQ(VellumColors::inkTertiary(dark.scheme).rgba(), 0xFF8E8477u);
}

// statusColor matches codes exactly: only waiting, hold and ended get colours of their own. Any
// other code, including the capitalised spelling and an unknown one, falls back to the colour of
// active.
TEST(ThemeColours, StatusColoursWithActiveForEveryOtherCode) {
  const struct {
    const char* code;
    QRgb light;
    QRgb dark;
  } cases[] = {
      {"waiting", 0xFF6B4A12, 0xFFDCAE63}, {"hold", 0xFF4A433A, 0xFFB6AB9B}, {"ended", 0xFF8C2F22, 0xFFE88C7C},
      {"active", 0xFF2F5137, 0xFF8CC49B},  {"", 0xFF2F5137, 0xFF8CC49B},     {"Waiting", 0xFF2F5137, 0xFF8CC49B},
      {"closed", 0xFF2F5137, 0xFF8CC49B},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(statusColor(QString::fromLatin1(c.code), Brightness::light).rgba(), c.light) << c.code;
    EXPECT_EQ(statusColor(QString::fromLatin1(c.code), Brightness::dark).rgba(), c.dark) << c.code;
  }
}

// Each role is checked in both brightnesses because a style's colour must come from the theme
// being built. Secondary rows must carry that theme's secondaryInk and the rest its ink, so a
// style with a hard-coded colour fails in one of the two.
TEST(ThemeText, TheProgramsOwnStyles) {
  const struct {
    TextRole role;
    double size;
    int weight;
    double letterSpacing;
    double height;
    bool secondary;  // secondary ink instead of ink
  } cases[] = {
      {TextRole::displaySmall, 32, 700, -0.64, 1.3, false}, {TextRole::titleLarge, 20, 600, -0.2, 1.4, false},
      {TextRole::bodyLarge, 16, 400, 0.5, 1.8, false},      {TextRole::bodyMedium, 15, 400, 0.25, 1.7, false},
      {TextRole::bodySmall, 15, 400, 0.4, 1.5, true},       {TextRole::labelLarge, 15, 600, 0.1, 1.7, false},
      {TextRole::labelSmall, 15, 700, 1.4, 1.4, true},
  };
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    const Theme theme = buildTheme(b);
    for (const auto& c : cases) {
      const TextStyle& s = theme.style(c.role);
      const int index = static_cast<int>(c.role);
      EXPECT_EQ(s.size, c.size) << index;
      EXPECT_EQ(s.weight, c.weight) << index;
      EXPECT_DOUBLE_EQ(s.letterSpacing, c.letterSpacing) << index;
      EXPECT_DOUBLE_EQ(s.height, c.height) << index;
      EXPECT_EQ(s.color, c.secondary ? theme.colors.secondaryInk : theme.colors.ink) << index;
    }
    // Component text that the views see most.
    EXPECT_EQ(theme.style(TextRole::dialogTitle).size, 20);
    EXPECT_EQ(theme.style(TextRole::dialogTitle).weight, 700);
    EXPECT_DOUBLE_EQ(theme.style(TextRole::dialogTitle).letterSpacing, -0.38);
    EXPECT_DOUBLE_EQ(theme.style(TextRole::dialogContent).height, 1.75);
    EXPECT_EQ(theme.style(TextRole::fieldHint).color, theme.colors.tertiaryInk);
    // Snack bar text takes onSecondary straight from the scheme, not one of the named inks.
    EXPECT_EQ(theme.style(TextRole::snackBarContent).color, theme.scheme.onSecondary);
    EXPECT_EQ(theme.style(TextRole::railLabelSelected).weight, 700);
    EXPECT_EQ(theme.style(TextRole::railLabelUnselected).color, theme.colors.secondaryInk);
  }
}

// font multiplies both the size and the letter spacing by the scale, and both the pixel size and
// the line height come out as whole pixels. For example, displaySmall at 1.25 is 32 × 1.25 = 40
// pixels, and its line is 40 × 1.3 = 52.
TEST(ThemeText, FontsScaleSizeAndSpacingAndFixTheLineHeight) {
  const Theme theme = buildTheme(Brightness::light);
  const struct {
    TextRole role;
    double scale;
    int pixelSize;
    int lineHeight;
  } cases[] = {
      {TextRole::bodyMedium, 1.0, 15, 26},   // 15 x 1.7 = 25.5
      {TextRole::bodyMedium, 1.12, 17, 29},  // 16.8; 28.56
      {TextRole::bodyMedium, 1.25, 19, 32},  // 18.75; 31.875
      {TextRole::bodyLarge, 1.0, 16, 29},    // 28.8
      {TextRole::displaySmall, 1.25, 40, 52},
  };
  for (const auto& c : cases) {
    const QFont font = theme.font(c.role, c.scale);
    EXPECT_EQ(font.pixelSize(), c.pixelSize) << c.scale;
    EXPECT_EQ(theme.lineHeight(c.role, c.scale), c.lineHeight) << c.scale;
    EXPECT_EQ(font.letterSpacingType(), QFont::AbsoluteSpacing);
    // Spacing is absolute, in pixels, so it must grow with the text; it is compared within 0.02
    // rather than exactly.
    EXPECT_NEAR(font.letterSpacing(), theme.style(c.role).letterSpacing * c.scale, 0.02);
    EXPECT_EQ(font.weight(), theme.style(c.role).weight);
  }
}

// loadFallbackFont registers the bundled fallback from the resources and returns its family name.
// The test requires that family in the font database, the four weights of the main face as
// resource files, and the licence text beside them.
TEST(ThemeText, PretendardFromTheAssetsWithTheBundledNanumGothicBehind) {
  const QString fallback = loadFallbackFont();
  EXPECT_TRUE(QFile::exists(QStringLiteral(":/assets/fonts/NanumGothic-Regular.ttf")));
  EXPECT_EQ(fallback, QStringLiteral("NanumGothic"));
  EXPECT_TRUE(QFontDatabase::families().contains(fallback));
  for (const char* face : {"Regular", "Medium", "SemiBold", "Bold"})
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/assets/fonts/pretendard/Pretendard-%1.otf").arg(QLatin1String(face))))
        << face;
  QFile licence(QStringLiteral(":/assets/fonts/pretendard/LICENSE.txt"));
  ASSERT_TRUE(licence.open(QIODevice::ReadOnly));
  EXPECT_TRUE(licence.readAll().contains("SIL Open Font License, Version 1.1"));

  // Theme fonts list the main family first and the fallback second. QFontInfo reports the family
  // actually resolved, so the main face must really load rather than be substituted.
  const QFont font = buildTheme(Brightness::dark).font(TextRole::bodyLarge);
  EXPECT_EQ(font.families(), (QStringList{QStringLiteral("Pretendard"), fallback}));
  EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Pretendard"));
}

// The ink of `text` set in the theme's font at `weight`: the summed darkness
// of black text on white.
double inkOf(const QString& text, int weight) {
  // The size is fixed at 48 pixels whatever the role, so two calls with the same text differ only
  // in weight.
  QFont font = buildTheme(Brightness::light).font(TextRole::bodyMedium);
  font.setPixelSize(48);
  font.setWeight(static_cast<QFont::Weight>(weight));
  QImage image(320, 96, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    // The painter lives in its own scope, so it has ended and finished drawing before the pixels
    // are read.
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignCenter, text);
  }
  // Darkness is 255 minus the grey level: white adds nothing and solid black adds 255 per pixel,
  // so the total grows with stroke thickness.
  double ink = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ink += 255 - qGray(image.pixel(x, y));
  return ink;
}

// For each pair the same text is drawn at both weights, and the heavier total must beat the
// lighter by more than 8 percent. The samples are Hangul, Latin and a mixed line.
TEST(ThemeText, EachWeightOfTheTypeScaleIsVisiblyHeavierInBothScripts) {
  // Regular body, the 600 of buttons and large titles, the 700 of dialog titles.
  const struct {
    const char* text;
    int lighter, heavier;
  } cases[] = {{"가나", 400, 600}, {"Ag", 400, 600}, {"가나", 600, 700}, {"Ag", 600, 700}, {"가나 Ag", 400, 500}};
  for (const auto& c : cases) {
    const double lighter = inkOf(QString::fromUtf8(c.text), c.lighter);
    const double heavier = inkOf(QString::fromUtf8(c.text), c.heavier);
    EXPECT_GT(heavier, lighter * 1.08) << c.text << " " << c.lighter << " against " << c.heavier;
  }
}

TEST(ThemeText, ABackslashIsDrawnAsABackslashNotAWonSign) {
  // A backslash runs from the top left to the bottom right: the ink of its
  // upper half lies left of the ink of its lower half. A won sign is upright.
  QFont font = buildTheme(Brightness::light).font(TextRole::bodyMedium);
  font.setPixelSize(96);
  QImage image(160, 160, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("\\"));
  }
  // top starts past the last row and bottom before the first, so after the scan they bound the
  // rows holding any pixel darker than mid grey. If nothing was drawn they stay crossed, and the
  // assertion stops the test before dividing by zero ink.
  int top = image.height(), bottom = -1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 128) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  ASSERT_LT(top, bottom);
  // centreX is the ink-weighted mean column of rows from up to to. Each pixel counts by its
  // darkness, so antialiased edges pull less than solid strokes.
  auto centreX = [&image](int from, int to) {
    double sum = 0, weight = 0;
    for (int y = from; y < to; ++y)
      for (int x = 0; x < image.width(); ++x) {
        const double ink = 255 - qGray(image.pixel(x, y));
        sum += ink * x;
        weight += ink;
      }
    return sum / weight;
  };
  // The glyph's rows are split at their midpoint. The lower half's centre must lie more than 10
  // pixels right of the upper half's, which a stroke leaning right as it goes down does and an
  // upright glyph does not.
  const int middle = (top + bottom) / 2;
  EXPECT_LT(centreX(top, middle) + 10, centreX(middle, bottom + 1));
}

// Uses ThemedTest because these tests change the application-wide theme through AppTheme's
// singleton.
class AppThemeTest : public talvoren::test::ThemedTest {};

// setTextStyle marks the label with a role, and a later applyTheme rewrites the font and palette
// of marked widgets in place. bodySmall is 15 pixels at 1.0, and 15 × 1.25 = 18.75 gives 19 pixels
// after the switch to dark at 1.25.
TEST_F(AppThemeTest, ApplyRefreshesAMarkedWidgetInPlace) {
  applyTheme(Brightness::light, 1.0);
  QLabel label(QStringLiteral("caption"));
  AppTheme::setTextStyle(&label, TextRole::bodySmall);
  EXPECT_EQ(label.font().pixelSize(), 15);
  EXPECT_EQ(label.palette().color(QPalette::WindowText), buildTheme(Brightness::light).colors.secondaryInk);

  // The connection is tied to context, so it is dropped when the test returns, and the lambda's
  // reference to the local count never outlives it.
  int changes = 0;
  QObject context;
  QObject::connect(&AppTheme::instance(), &AppTheme::changed, &context, [&changes] { ++changes; });
  applyTheme(Brightness::dark, 1.25);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(label.font().pixelSize(), 19);
  EXPECT_EQ(label.palette().color(QPalette::WindowText), buildTheme(Brightness::dark).colors.secondaryInk);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), buildTheme(Brightness::dark).scheme.surfaceContainerLowest);
  // 15 × 1.25 = 18.75, rounded to 19.
  EXPECT_EQ(QApplication::font().pixelSize(), 19);  // body medium at 1.25

  applyTheme(Brightness::dark, 1.25);  // nothing new
  EXPECT_EQ(changes, 1);
}

// apply with its last argument true lays a child label named themeFade over the shown window,
// holding a pixmap taken before the change. The label ignores mouse events so clicks still reach
// the window, and the palette beneath it is already the new one.
TEST_F(AppThemeTest, AnAnimatedChangeFadesFromASnapshotOfTheOldLook) {
  applyTheme(Brightness::light);
  QWidget window;
  window.resize(120, 80);
  window.show();
  AppTheme::instance().apply(*qApp, Brightness::dark, 1.0, true);
  auto* veil = window.findChild<QLabel*>(QStringLiteral("themeFade"));
  ASSERT_NE(veil, nullptr);
  EXPECT_TRUE(veil->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(veil->geometry(), window.rect());
  // The snapshot's corner still shows the light window colour, so it was grabbed before the
  // palette changed.
  const QImage old = veil->pixmap().toImage();
  EXPECT_EQ(QColor(old.pixel(5, 5)), buildTheme(Brightness::light).scheme.surfaceContainerLowest);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), buildTheme(Brightness::dark).scheme.surfaceContainerLowest);
}

// apply without brightness or scale reads both from DisplaySettings. The expectation is therefore
// computed from the settings rather than fixed, since another test may have changed them.
TEST_F(AppThemeTest, FollowsTheDisplaySettingsNotTheSystem) {
  // The settings' defaults (light, 1.0) unless a test of this run changed them.
  DisplaySettings& settings = DisplaySettings::instance();
  AppTheme::instance().apply(*qApp);
  EXPECT_EQ(AppTheme::instance().brightness(), settings.dark() ? Brightness::dark : Brightness::light);
  EXPECT_EQ(AppTheme::instance().scale(), settings.scale());
}

// install sets the application style and a non-empty style sheet. The tooltip delay is read back
// through QStyle::styleHint, so the installed style must answer that hint with
// metrics::kToolTipDelayMs.
TEST_F(AppThemeTest, InstallSetsTheStyleWithTheTooltipDelay) {
  AppTheme::instance().install(*qApp);
  EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), metrics::kToolTipDelayMs);
  EXPECT_FALSE(qApp->styleSheet().isEmpty());
}

}  // namespace
