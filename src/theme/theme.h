#pragma once

// The application's look: the light and dark colour schemes, the named
// colours, the text styles, the shapes and sizes of the common controls, and
// the client-status colours. `buildTheme` gives the values for one
// brightness; `AppTheme` puts them in force for the whole application (Fusion
// style, palette, one generated style sheet, fonts) and refreshes every widget
// in place when the display settings change.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QStringList>

#include <array>

class QApplication;
class QPushButton;
class QWidget;

namespace talvoren {

enum class Brightness { light, dark };

// The Material colour roles the views draw with. Roles without a value of
// their own are derived the toolkit's usual way (surfaceContainer, surfaceDim
// and surfaceBright from surface, inverseSurface from onSurface,
// onInverseSurface from surface, inversePrimary from onPrimary, surfaceTint
// from primary, shadow and scrim black).
struct ColorScheme {
  Brightness brightness = Brightness::light;
  QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
  QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
  QColor error, onError, errorContainer, onErrorContainer;
  QColor surface, onSurface;
  QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh, surfaceContainerHighest;
  QColor surfaceDim, surfaceBright;
  QColor onSurfaceVariant, outline, outlineVariant;
  QColor inverseSurface, onInverseSurface, inversePrimary, surfaceTint, shadow, scrim;
};

// The six colours the theme uses besides the scheme.
struct NamedColors {
  QColor accent;        // border of a focused input field
  QColor ink;           // text, outlined buttons, chips, list tiles
  QColor line;          // dividers and borders
  QColor secondaryInk;  // small text, subtitles, unselected rail items
  QColor fieldFill;     // input fields and chips
  QColor tertiaryInk;   // hints, empty-list lines, small captions
};

struct VellumColors {
  // The tertiary ink for a scheme's brightness.
  static QColor inkTertiary(const ColorScheme& scheme);
};

// The type scale, then the text of the themed components.
enum class TextRole {
  displayLarge,
  displayMedium,
  displaySmall,
  headlineLarge,
  headlineMedium,
  headlineSmall,
  titleLarge,
  titleMedium,
  titleSmall,
  bodyLarge,
  bodyMedium,
  bodySmall,
  labelLarge,
  labelMedium,
  labelSmall,
  dialogTitle,
  dialogContent,
  snackBarContent,
  snackBarAction,
  fieldHint,
  chipLabel,
  chipSelectedLabel,
  segmentLabel,
  listTitle,
  listSubtitle,
  railLabelSelected,
  railLabelUnselected,
};
inline constexpr int kTextRoleCount = static_cast<int>(TextRole::railLabelUnselected) + 1;

// One text style in logical pixels before the text scale. `height` is the
// line height as a multiple of the size; 0 keeps the font's own spacing.
struct TextStyle {
  QColor color;
  double size = 14;
  int weight = 400;  // 100 to 900
  double letterSpacing = 0;
  double height = 0;
};

// Shapes and sizes of the common controls, in logical pixels.
namespace metrics {
inline constexpr int kButtonMinHeight = 44;
inline constexpr int kControlRadius = 6;  // buttons, fields, chips, segments
inline constexpr int kCardRadius = 10;
inline constexpr int kDialogRadius = 10;
inline constexpr int kSnackBarRadius = 8;
inline constexpr int kFieldPaddingH = 12;
inline constexpr int kFieldPaddingV = 10;
inline constexpr int kFocusedBorderWidth = 2;
inline constexpr int kChipPaddingH = 12;
inline constexpr int kChipPaddingV = 6;
inline constexpr int kSegmentPaddingH = 8;
inline constexpr int kSegmentHeight = 40;
inline constexpr int kListTileMinHeight = 44;
inline constexpr int kListTileMinPaddingV = 11;
inline constexpr int kDividerThickness = 1;
inline constexpr int kToolTipDelayMs = 400;
inline constexpr int kThemeAnimationMs = 200;
}  // namespace metrics

struct Theme {
  Brightness brightness = Brightness::light;
  ColorScheme scheme;
  NamedColors colors;
  std::array<TextStyle, kTextRoleCount> text{};

  const TextStyle& style(TextRole role) const { return text[static_cast<std::size_t>(role)]; }

  // The font of a style at a text scale: the theme's families, the size and
  // the letter spacing multiplied by the scale, the style's weight.
  QFont font(TextRole role, double scale = 1.0) const;
  // The line height in pixels at a text scale (size x scale x height,
  // rounded); for a style without a height, the font's line spacing.
  int lineHeight(TextRole role, double scale = 1.0) const;

  QPalette palette() const;
  // The one style sheet of the application: colours, borders, corner radii,
  // paddings and minimum sizes. Fonts are set in code, never here.
  QString styleSheet() const;
};

// The complete theme for one brightness.
Theme buildTheme(Brightness brightness);

// The colour of a client status; any code other than "waiting", "hold" and
// "ended" gets the "active" colour.
QColor statusColor(const QString& status, Brightness brightness);

// The families every text is set in: Pretendard, whose faces the program
// carries in its assets and registers at start, then the bundled NanumGothic
// for the few characters Pretendard draws no glyph for.
QStringList themeFontFamilies();
// Registers the bundled NanumGothic face (once) and returns its family.
QString loadFallbackFont();

enum class ButtonKind { filled, outlined, text, danger, chip, segment };
enum class SegmentPosition { only, first, middle, last };
enum class Surface { card, dialog };

// The theme in force. It follows `DisplaySettings`: brightness from its dark
// flag, every text multiplied by its scale; the system's dark mode and text
// size are never consulted. Widgets that paint themselves read it and listen
// to changed(); widgets marked through the helpers below are refreshed in
// place by apply().
class AppTheme : public QObject {
  Q_OBJECT

 public:
  static AppTheme& instance();

  const Theme& theme() const { return theme_; }
  Brightness brightness() const { return theme_.brightness; }
  double scale() const { return scale_; }
  QFont font(TextRole role) const { return theme_.font(role, scale_); }
  int lineHeight(TextRole role) const { return theme_.lineHeight(role, scale_); }
  QColor color(TextRole role) const { return theme_.style(role).color; }

  // One-time set-up at start: the bundled faces, the Fusion style, the first
  // apply(), and a re-apply (animated) on every DisplaySettings change.
  // Later calls do nothing.
  void install(QApplication& app);

  // Rebuilds the theme from DisplaySettings and puts it in force: palette,
  // style sheet and per-class fonts of the application, then the fonts and
  // colours of every marked widget, then changed(). Does nothing when the
  // brightness and scale are those already in force. With `animated`, every
  // shown window cross-fades from its old look over 200 ms.
  void apply(QApplication& app, bool animated = false);
  // The same with the values given instead of read from DisplaySettings.
  void apply(QApplication& app, Brightness brightness, double scale, bool animated = false);

  // Sets a widget's font and text colour from a style and keeps them in step
  // with later theme changes.
  static void setTextStyle(QWidget* widget, TextRole role);
  // Gives a button one of the themed looks (an unmarked button is outlined).
  static void setButtonKind(QPushButton* button, ButtonKind kind);
  static void setSegmentPosition(QPushButton* button, SegmentPosition position);
  // Paints a plain QFrame as a card or a dialog surface.
  static void setSurface(QWidget* widget, Surface surface);

 signals:
  void changed();

 private:
  AppTheme();
  static void refreshWidget(QWidget* widget);

  Theme theme_;
  double scale_ = 1.0;
  bool applied_ = false;
  bool installed_ = false;
};

}  // namespace talvoren
