/*
 * Builds the program's light and dark looks from fixed colour schemes and a text-style table, and
 * installs them on a QApplication. buildTheme joins a scheme, its named colours and the text table
 * into a Theme, whose palette(), styleSheet(), font() and lineHeight() turn those roles into Qt
 * palettes, style sheets and fonts. AppTheme keeps the current Theme as a singleton: install()
 * must be called once with the application to set the proxy style, the focus ring and the first
 * look, after which every DisplaySettings change re-applies it with a fade of the old windows.
 * Widgets opt into role-based fonts and colours through a dynamic property that refreshWidget
 * reads, and buttons and frames select style-sheet rules through the variant, segment and surface
 * properties. TalvorenStyle wraps Fusion to adjust tooltips, focus rings, check boxes, combo
 * arrows, the date picker and the file dialog.
 */
#include "theme/theme.h"

#include "core/bundled_font.h"

#include "data/prefs/display_settings.h"
#include "theme/check_indicator.h"
#include "theme/focus_ring.h"
#include "theme/glyphs.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTextCharFormat>
#include <QToolButton>
#include <QTreeView>

#include <cmath>

// The bundled font lives in the resources of the core library; a static
// library's resources are registered by hand.
namespace talvoren {
namespace {

// A scroll bar's width (its handle 2 pixels narrower on each side).
constexpr int kScrollBarThickness = 10;
// Name of the dynamic property that holds a widget's TextRole as an int; setTextStyle and
// setButtonKind write it and refreshWidget reads it, skipping any widget that lacks it.
constexpr char kTextRoleProperty[] = "talvorenTextRole";

// QRgb keeps alpha in the top byte, so every literal here written as 0xFF followed by six digits
// yields a fully opaque colour.
QColor argb(QRgb value) { return QColor::fromRgba(value); }

// The scheme plus the roles it derives from the given ones.
ColorScheme completeScheme(ColorScheme s) {
  // Fills the roles that are copies or swaps of ones already set, so surface, onSurface, onPrimary
  // and primary must be assigned before this runs; both scheme builders call it last. The inverse
  // pair swaps surface and onSurface, and that pair is what tooltips use in palette() and
  // styleSheet().
  s.surfaceContainer = s.surface;
  s.surfaceDim = s.surface;
  s.surfaceBright = s.surface;
  s.inverseSurface = s.onSurface;
  s.onInverseSurface = s.surface;
  s.inversePrimary = s.onPrimary;
  s.surfaceTint = s.primary;
  s.shadow = QColor(0, 0, 0);
  s.scrim = QColor(0, 0, 0);
  return s;
}

// Fixed light values; completeScheme then derives the remaining roles from them.
ColorScheme lightScheme() {
  ColorScheme s;
  s.brightness = Brightness::light;
  s.primary = argb(0xFF9A4A2E);
  s.onPrimary = argb(0xFFFFF8F3);
  s.primaryContainer = argb(0xFFEFDDD1);
  s.onPrimaryContainer = argb(0xFF7A3822);
  s.secondary = argb(0xFF1B1815);
  s.onSecondary = argb(0xFFF7F2E9);
  s.secondaryContainer = argb(0xFFE6DFD1);
  s.onSecondaryContainer = argb(0xFF1B1815);
  s.tertiary = argb(0xFF7A3822);
  s.onTertiary = argb(0xFFFFF8F3);
  s.tertiaryContainer = argb(0xFFEFDDD1);
  s.onTertiaryContainer = argb(0xFF7A3822);
  s.error = argb(0xFF8C2F22);
  s.onError = argb(0xFFFFF6F4);
  s.errorContainer = argb(0xFFEFDDD1);
  s.onErrorContainer = argb(0xFF8C2F22);
  s.surface = argb(0xFFF7F2E9);
  s.onSurface = argb(0xFF1B1815);
  s.surfaceContainerLowest = argb(0xFFEDE7DC);
  s.surfaceContainerLow = argb(0xFFE6DFD1);
  s.surfaceContainerHigh = argb(0xFFFFFBF3);
  s.surfaceContainerHighest = argb(0xFFFFFBF3);
  s.onSurfaceVariant = argb(0xFF5A5248);
  s.outline = argb(0xFFC4B69E);
  s.outlineVariant = argb(0xFFDCD1BE);
  return completeScheme(s);
}

// Assigns the same roles as lightScheme, in the same order; the dark brightness set here is copied
// into Theme::brightness by make and compared by AppTheme::apply.
ColorScheme darkScheme() {
  ColorScheme s;
  s.brightness = Brightness::dark;
  s.primary = argb(0xFFD98C68);
  s.onPrimary = argb(0xFF1B1210);
  s.primaryContainer = argb(0xFF3A281F);
  s.onPrimaryContainer = argb(0xFFE8A987);
  s.secondary = argb(0xFFEFE7DA);
  s.onSecondary = argb(0xFF12100E);
  s.secondaryContainer = argb(0xFF0E0C0B);
  s.onSecondaryContainer = argb(0xFFEFE7DA);
  s.tertiary = argb(0xFFE8A987);
  s.onTertiary = argb(0xFF1B1210);
  s.tertiaryContainer = argb(0xFF3A281F);
  s.onTertiaryContainer = argb(0xFFE8A987);
  s.error = argb(0xFFE88C7C);
  s.onError = argb(0xFF12100E);
  s.errorContainer = argb(0xFF3A281F);
  s.onErrorContainer = argb(0xFFE88C7C);
  s.surface = argb(0xFF1A1714);
  s.onSurface = argb(0xFFEFE7DA);
  s.surfaceContainerLowest = argb(0xFF12100E);
  s.surfaceContainerLow = argb(0xFF0E0C0B);
  s.surfaceContainerHigh = argb(0xFF221E1A);
  s.surfaceContainerHighest = argb(0xFF221E1A);
  s.onSurfaceVariant = argb(0xFFB6AB9B);
  s.outline = argb(0xFF474036);
  s.outlineVariant = argb(0xFF322C25);
  return completeScheme(s);
}

NamedColors namedColors(Brightness brightness) {
  // The six values fill NamedColors' members in their declaration order, so reordering those
  // members changes which colour each name receives. The last value of each set equals what
  // VellumColors::inkTertiary returns for that brightness; change both to keep them equal.
  if (brightness == Brightness::light)
    return {argb(0xFF9A4A2E), argb(0xFF1B1815), argb(0xFFDCD1BE),
            argb(0xFF5A5248), argb(0xFFE6DFD1), argb(0xFF6E6558)};
  return {argb(0xFFD98C68), argb(0xFFEFE7DA), argb(0xFF322C25), argb(0xFFB6AB9B), argb(0xFF0E0C0B), argb(0xFF8E8477)};
}

using TextTable = std::array<TextStyle, kTextRoleCount>;

// The role's enumerator value is the array index, so every TextRole passed here must be less than
// kTextRoleCount.
void put(TextTable& table, TextRole role, TextStyle style) { table[static_cast<std::size_t>(role)] = style; }

// The text styles: the Material 3 type scale in the theme's font, with the
// styles the views rely on replaced by the program's own (a value the
// program does not give keeps the type scale's).
TextTable text(const ColorScheme& scheme, const NamedColors& c) {
  // Each entry is colour, pixel size, weight, letter spacing and line-height factor. The factor
  // multiplies the pixel size: displayLarge at scale 1 gets lround(57 × 64/57) = 64-pixel lines.
  // The first group is tinted with onSurface, the later ones with the named inks.
  const QColor base = scheme.onSurface;
  TextTable t{};
  put(t, TextRole::displayLarge, {base, 57, 400, -0.25, 64.0 / 57});
  put(t, TextRole::displayMedium, {base, 45, 400, 0, 52.0 / 45});
  put(t, TextRole::headlineLarge, {base, 32, 400, 0, 40.0 / 32});
  put(t, TextRole::headlineMedium, {base, 28, 400, 0, 36.0 / 28});
  put(t, TextRole::headlineSmall, {base, 24, 400, 0, 32.0 / 24});
  put(t, TextRole::titleMedium, {base, 16, 500, 0.15, 24.0 / 16});
  put(t, TextRole::titleSmall, {base, 14, 500, 0.1, 20.0 / 14});
  put(t, TextRole::labelMedium, {base, 12, 500, 0.5, 16.0 / 12});

  // From here the colours come from NamedColors, so these roles follow ink, secondaryInk and
  // tertiaryInk rather than onSurface.
  put(t, TextRole::displaySmall, {c.ink, 32, 700, -0.64, 1.3});
  put(t, TextRole::titleLarge, {c.ink, 20, 600, -0.2, 1.4});
  put(t, TextRole::bodyLarge, {c.ink, 16, 400, 0.5, 1.8});
  put(t, TextRole::bodyMedium, {c.ink, 15, 400, 0.25, 1.7});
  put(t, TextRole::bodySmall, {c.secondaryInk, 15, 400, 0.4, 1.5});
  put(t, TextRole::labelLarge, {c.ink, 15, 600, 0.1, 1.7});
  put(t, TextRole::labelSmall, {c.secondaryInk, 15, 700, 1.4, 1.4});

  // A factor of 0 makes Theme::lineHeight fall back to the font's own line spacing instead of a
  // fixed multiple.
  put(t, TextRole::dialogTitle, {c.ink, 20, 700, -0.38, 0});
  put(t, TextRole::dialogContent, {c.ink, 15, 400, 0, 1.75});
  put(t, TextRole::snackBarContent, {scheme.onSecondary, 15, 400, 0, 0});
  put(t, TextRole::snackBarAction, {scheme.primary, 15, 600, 0, 0});
  put(t, TextRole::fieldHint, {c.tertiaryInk, 15, 400, 0, 0});
  put(t, TextRole::chipLabel, {c.ink, 15, 600, 0, 0});
  // chipSelectedLabel uses onSecondary, matching the checked chip rule in styleSheet(), which
  // fills with secondary.
  put(t, TextRole::chipSelectedLabel, {scheme.onSecondary, 15, 600, 0, 0});
  put(t, TextRole::segmentLabel, {c.ink, 15, 600, 0, 1.2});
  put(t, TextRole::listTitle, {c.ink, 16, 400, 0, 0});
  put(t, TextRole::listSubtitle, {c.secondaryInk, 15, 400, 0, 0});
  put(t, TextRole::railLabelSelected, {c.ink, 15, 700, 0, 0});
  put(t, TextRole::railLabelUnselected, {c.secondaryInk, 15, 400, 0, 0});
  return t;
}

Theme make(const ColorScheme& scheme, const NamedColors& colors) {
  // The text table is always derived from the same scheme and colours stored beside it, and the
  // theme's brightness is the scheme's.
  Theme theme;
  theme.brightness = scheme.brightness;
  theme.scheme = scheme;
  theme.colors = colors;
  theme.text = text(scheme, colors);
  return theme;
}

// `colour` over `base` at `opacity`, as an opaque colour.
QColor over(const QColor& base, const QColor& colour, double opacity) {
  // Per-channel linear blend that ignores both alphas and returns an opaque colour. Example: base
  // red 200, colour red 0, opacity 0.38 gives lround(200 − 200 × 0.38) = 124. Used where the style
  // sheet needs a solid hover or pressed fill rather than a translucent overlay.
  auto mix = [opacity](int b, int c) { return static_cast<int>(std::lround(b + (c - b) * opacity)); };
  return QColor(mix(base.red(), colour.red()), mix(base.green(), colour.green()), mix(base.blue(), colour.blue()));
}

QString css(const QColor& colour) {
  // Opaque colours become #rrggbb; anything else becomes rgba() with alpha as a 0–255 integer,
  // e.g. withAlpha(ink, 0.08) yields alpha 20.
  if (colour.alpha() == 255) return colour.name(QColor::HexRgb);
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(colour.red())
      .arg(colour.green())
      .arg(colour.blue())
      .arg(colour.alpha());
}

QColor withAlpha(QColor colour, double opacity) {
  // Replaces the alpha rather than scaling it, so any alpha the input had is discarded.
  colour.setAlphaF(static_cast<float>(opacity));
  return colour;
}

// A chevron pointing left or right, as the date picker's month arrows.
QIcon chevronIcon(bool right, const QColor& colour) {
  // The right chevron's tip is at x 16 and the left one's at x 8, each spanning y 6 to 18; the two
  // segments are united into one path before being outlined.
  const QPainterPath stroke = right ? linePath({10, 6}, {16, 12}).united(linePath({16, 12}, {10, 18}))
                                    : linePath({14, 6}, {8, 12}).united(linePath({8, 12}, {14, 18}));
  QIcon icon;
  addIconPixmaps(icon, strokedOutline(stroke, 2), colour, 20);
  return icon;
}

// The date picker in the theme's roles: the chosen day comes from the style
// sheet's selection colours, the rest is set on the widget.
void polishCalendar(QCalendarWidget* calendar) {
  // Reads the singleton's current theme, so the formats reflect the theme at the time the widget
  // is polished. The bold underlined format is put on the date that is current when this runs.
  const Theme& theme = AppTheme::instance().theme();
  const ColorScheme& s = theme.scheme;
  QTextCharFormat header;
  header.setForeground(theme.colors.secondaryInk);
  calendar->setHeaderTextFormat(header);
  QTextCharFormat weekday;
  weekday.setForeground(theme.colors.ink);
  QTextCharFormat weekend;
  weekend.setForeground(s.tertiary);
  // Qt::DayOfWeek runs from Monday = 1 to Sunday = 7, so this loop covers the whole week, giving
  // Saturday and Sunday the tertiary colour.
  for (int day = Qt::Monday; day <= Qt::Sunday; ++day)
    calendar->setWeekdayTextFormat(static_cast<Qt::DayOfWeek>(day),
                                   day == Qt::Saturday || day == Qt::Sunday ? weekend : weekday);
  QTextCharFormat today;
  today.setForeground(s.primary);
  today.setFontWeight(QFont::Bold);
  today.setFontUnderline(true);
  calendar->setDateTextFormat(QDate::currentDate(), today);
  // In a right-to-left layout the previous-month button sits on the right, so it gets the
  // right-pointing chevron and the next-month button the left one.
  const bool rtl = calendar->isRightToLeft();
  // These are the object names of the toolkit's own navigation buttons; if either is not found it
  // keeps its default icon.
  if (auto* previous = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_prevmonth")))
    previous->setIcon(chevronIcon(rtl, theme.colors.ink));
  if (auto* next = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_nextmonth")))
    next->setIcon(chevronIcon(!rtl, theme.colors.ink));
}

// The file dialog's detail view: the name takes the room the theme's larger
// text needs, the other columns fit their contents. Set once the dialog has
// finished building itself (it polishes its views half-way through).
void polishFileDetails(QTreeView* details) {
  // Queued so the lambda runs from the event loop after the dialog finishes building; because
  // details is the context object, the call is dropped if the view is destroyed first.
  QMetaObject::invokeMethod(
      details,
      [details] {
        QHeaderView* header = details->header();
        // With no model or no columns yet there are no sections to size, so nothing is set and
        // there is no later retry.
        if (!header->model() || header->count() == 0) return;
        header->setMinimumSectionSize(96);
        header->setStretchLastSection(false);
        // Column 0 absorbs spare width; with the last-section stretch turned off, the remaining
        // columns take only what their contents need.
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
          header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
      },
      Qt::QueuedConnection);
}

// Keeps the Fusion look but shows tooltips after 400 ms, draws a combo box's
// arrow as a bare chevron on the field's fill, gives the toolkit's check
// boxes the look of CheckBox, puts the focus ring outside the control, and
// dresses the date picker and the file dialog in the theme.
class TalvorenStyle : public QProxyStyle {
 public:
  // If Fusion cannot be created the factory returns null and QProxyStyle uses the default style as
  // its base; otherwise the proxy owns the Fusion instance.
  TalvorenStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_ToolTip_WakeUpDelay) return metrics::kToolTipDelayMs;
    // The ring is painted as a ring; no mask is needed under it.
    if (hint == SH_FocusFrame_Mask) return 0;
    // Keeps the focus frame above its widget in stacking order, so the ring drawn in the frame's
    // margins is not covered by the control.
    if (hint == SH_FocusFrame_AboveWidget) return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    // The focus frame is enlarged by ring width plus gap on every side; drawControl paints the
    // ring in that margin, leaving the gap between ring and control.
    if (metric == PM_FocusFrameHMargin || metric == PM_FocusFrameVMargin) return FocusRing::kWidth + FocusRing::kGap;
    // The layout reserves exactly the square that paintCheckIndicator fills, and the label starts
    // kCheckIndicatorGap after it.
    if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) return kCheckIndicatorSize;
    if (metric == PM_CheckBoxLabelSpacing) return kCheckIndicatorGap;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
  void polish(QWidget* widget) override {
    // The base polish runs first so these adjustments are made on top of Fusion's.
    QProxyStyle::polish(widget);
    if (auto* calendar = qobject_cast<QCalendarWidget*>(widget)) polishCalendar(calendar);
    auto* view = qobject_cast<QTreeView*>(widget);
    // "treeView" is the object name of the file dialog's detail view; checking the window type
    // leaves other tree views with that name alone.
    if (view && view->objectName() == QLatin1String("treeView") && qobject_cast<QFileDialog*>(view->window()))
      polishFileDetails(view);
  }
  using QProxyStyle::polish;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    if (element == CE_FocusFrame) {
      // option->rect covers the control plus the margins from pixelMetric. The rectangle is inset
      // by half the pen so the whole stroke stays inside it (a width of 2 gives a 1-pixel inset),
      // and the radius is the control's radius plus gap plus that half, so the ring's corners stay
      // a constant distance from the control's. save/restore keeps the pen and antialiasing from
      // leaking into later drawing.
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing);
      painter->setPen(QPen(AppTheme::instance().theme().scheme.primary, FocusRing::kWidth));
      painter->setBrush(Qt::NoBrush);
      const double half = FocusRing::kWidth / 2.0;
      const double radius = metrics::kControlRadius + FocusRing::kGap + half;
      painter->drawRoundedRect(QRectF(option->rect).adjusted(half, half, -half, -half), radius, radius);
      painter->restore();
      return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_IndicatorArrowDown && widget && widget->inherits("QComboBox")) {
      // The style sheet puts the arrow on a bevelled button; cover it with
      // the field's fill so only the chevron shows.
      QStyleOptionComboBox box;
      // initFrom copies only the widget's state and rect; asking the widget's own style means any
      // style-sheet geometry for the arrow sub-control is used, so the fill covers the button the
      // sheet drew.
      box.initFrom(widget);
      box.subControls = SC_All;
      const QRect button = widget->style()->subControlRect(CC_ComboBox, &box, SC_ComboBoxArrow, widget);
      painter->fillRect(button, AppTheme::instance().theme().colors.fieldFill);
      // A 9-pixel-wide chevron, 4.5 pixels tall, centred on the arrow's rect and stroked in the
      // option's ButtonText colour, so it follows the widget's palette, including its disabled
      // colour.
      const QPointF c = QRectF(option->rect).center();
      QPainterPath chevron;
      chevron.moveTo(c + QPointF(-4.5, -2));
      chevron.lineTo(c + QPointF(0, 2.5));
      chevron.lineTo(c + QPointF(4.5, -2));
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing);
      QPen pen(option->palette.color(QPalette::ButtonText), 1.6);
      pen.setCapStyle(Qt::RoundCap);
      pen.setJoinStyle(Qt::RoundJoin);
      painter->setPen(pen);
      painter->setBrush(Qt::NoBrush);
      painter->drawPath(chevron);
      painter->restore();
      return;
    }
    if (element == PE_IndicatorCheckBox) {
      // Only State_On counts as checked; the square drawn is option->rect, whose size comes from
      // PM_IndicatorWidth and PM_IndicatorHeight above.
      paintCheckIndicator(*painter, QRectF(option->rect), option->state & State_On, option->state & State_Enabled);
      return;
    }
    // A button's focus is the ring outside it (FocusRing), never a rectangle inside.
    if (element == PE_FrameFocusRect && widget && widget->inherits("QAbstractButton")) return;
    // Focus rectangles of widgets other than buttons still come from the base style.
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }
};

void repolish(QWidget* widget) {
  // Qt style sheets do not re-evaluate when a dynamic property changes, so unpolishing and
  // polishing again makes the variant, segment and surface selectors match the new value; update()
  // schedules the repaint.
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
  widget->update();
}

}  // namespace

QColor VellumColors::inkTertiary(const ColorScheme& scheme) {
  // Returns the same values as the last entry of namedColors for each brightness.
  return scheme.brightness == Brightness::light ? argb(0xFF6E6558) : argb(0xFF8E8477);
}

Theme buildTheme(Brightness brightness) {
  // Any brightness other than light gets the dark scheme; namedColors makes the same split.
  const ColorScheme scheme = brightness == Brightness::light ? lightScheme() : darkScheme();
  return make(scheme, namedColors(brightness));
}

QColor statusColor(const QString& status, Brightness brightness) {
  // Matches exact, case-sensitive strings; any other status, including an empty one, gets the last
  // colour pair.
  const bool light = brightness == Brightness::light;
  if (status == QLatin1String("waiting")) return argb(light ? 0xFF6B4A12 : 0xFFDCAE63);
  if (status == QLatin1String("hold")) return argb(light ? 0xFF4A433A : 0xFFB6AB9B);
  if (status == QLatin1String("ended")) return argb(light ? 0xFF8C2F22 : 0xFFE88C7C);
  return argb(light ? 0xFF2F5137 : 0xFF8CC49B);
}

QString loadFallbackFont() { return bundledFontFamily(); }

QStringList themeFontFamilies() {
  // The static local is built once, on the first call, with thread-safe initialisation guaranteed
  // by the language; install() calls this before any fonts are built.
  static const QStringList families = [] {
    // The bundled faces are registered before the first text is measured.
    return QStringList{themeFontFamily(), loadFallbackFont()};
  }();
  return families;
}

QFont Theme::font(TextRole role, double scale) const {
  // The family list puts the theme font first and the bundled face second as fallback for glyphs
  // it lacks. Pixel size is rounded and kept at least 1: bodyMedium at scale 1.25 gives
  // lround(18.75) = 19, and any size × scale below 0.5 still gives 1. Letter spacing is scaled in
  // absolute pixels, and the style's weight number is cast straight to QFont::Weight.
  const TextStyle& s = style(role);
  QFont font;
  const QStringList families = themeFontFamilies();
  font.setFamily(families.first());
  font.setFamilies(families);
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(s.size * scale))));
  font.setWeight(static_cast<QFont::Weight>(s.weight));
  font.setLetterSpacing(QFont::AbsoluteSpacing, s.letterSpacing * scale);
  return font;
}

int Theme::lineHeight(TextRole role, double scale) const {
  // A non-zero factor multiplies the unrounded scaled size: bodyMedium at 1.25 gives lround(15 ×
  // 1.25 × 1.7) = lround(31.875) = 32. A factor of 0 uses the scaled font's line spacing instead.
  const TextStyle& s = style(role);
  if (s.height > 0) return static_cast<int>(std::lround(s.size * scale * s.height));
  return QFontMetrics(font(role, scale)).lineSpacing();
}

QPalette Theme::palette() const {
  const ColorScheme& s = scheme;
  const NamedColors& c = colors;
  QPalette p;
  // Dimmed text is blended onto the window colour and stays opaque: 38% of onSurface over
  // surfaceContainerLowest.
  const QColor disabledText = over(s.surfaceContainerLowest, s.onSurface, 0.38);
  // Sets one colour in all three groups, so inactive and disabled widgets match active ones except
  // for the text roles overridden at the end.
  auto both = [&p](QPalette::ColorRole role, const QColor& colour) {
    p.setColor(QPalette::Active, role, colour);
    p.setColor(QPalette::Inactive, role, colour);
    p.setColor(QPalette::Disabled, role, colour);
  };
  both(QPalette::Window, s.surfaceContainerLowest);
  both(QPalette::WindowText, c.ink);
  both(QPalette::Base, s.surfaceContainerHigh);
  both(QPalette::AlternateBase, s.surfaceContainerLow);
  both(QPalette::Text, c.ink);
  both(QPalette::PlaceholderText, c.tertiaryInk);
  both(QPalette::Button, s.surfaceContainerHigh);
  both(QPalette::ButtonText, c.ink);
  both(QPalette::BrightText, s.onError);
  both(QPalette::Highlight, s.primaryContainer);
  both(QPalette::HighlightedText, c.ink);
  both(QPalette::ToolTipBase, s.inverseSurface);
  both(QPalette::ToolTipText, s.onInverseSurface);
  both(QPalette::Link, s.primary);
  both(QPalette::LinkVisited, s.tertiary);
  both(QPalette::Light, s.surfaceContainerHighest);
  both(QPalette::Midlight, s.outlineVariant);
  both(QPalette::Mid, s.outline);
  both(QPalette::Dark, s.onSurfaceVariant);
  both(QPalette::Shadow, s.shadow);
  // Must run after the both() calls, which write the Disabled group too; swapping the order would
  // put full-strength ink back on disabled text.
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabledText);
  return p;
}

QString Theme::styleSheet() const {
  using namespace metrics;
  // Each rule is appended as one line. The result depends only on scheme and colours, so the same
  // theme always yields the same string, which AppTheme::apply relies on when comparing it with
  // the application's current sheet.
  const ColorScheme& s = scheme;
  const NamedColors& c = colors;
  // Disabled states use onSurface at 12% and 38% opacity, letting the surface beneath show
  // through, unlike the opaque disabled text in palette().
  const QColor disabledFill = withAlpha(s.onSurface, 0.12);
  const QColor disabledInk = withAlpha(s.onSurface, 0.38);
  QString q;
  auto rule = [&q](const QString& selector, const QString& body) { q += selector + QStringLiteral(" { ") + body + QStringLiteral(" }\n"); };
  const QString radius = QStringLiteral("border-radius: %1px;").arg(kControlRadius);
  // The box's own border is 1 pixel; the content keeps the rest of 44.
  const QString buttonHeight = QStringLiteral("min-height: %1px;").arg(kButtonMinHeight - 2);

  rule(QStringLiteral("QMainWindow"), QStringLiteral("background-color: %1;").arg(css(s.surfaceContainerLowest)));
  rule(QStringLiteral("QDialog"), QStringLiteral("background-color: %1;").arg(css(s.surfaceContainerHigh)));
  rule(QStringLiteral("QToolTip"), QStringLiteral("color: %1; background-color: %2; border: 0px; border-radius: 4px; "
                                                  "padding: 4px 8px;")
                                       .arg(css(s.onInverseSurface), css(s.inverseSurface)));

  // Buttons: outlined unless marked otherwise.
  rule(QStringLiteral("QPushButton"),
       QStringLiteral("color: %1; background-color: transparent; border: 1px solid %1; %2 padding: 0px 16px; %3")
           .arg(css(c.ink), radius, buttonHeight));
  // Hover and pressed overlays are translucent ink, so they tint whatever lies behind the
  // transparent outlined button.
  rule(QStringLiteral("QPushButton:hover"), QStringLiteral("background-color: %1;").arg(css(withAlpha(c.ink, 0.08))));
  rule(QStringLiteral("QPushButton:pressed"), QStringLiteral("background-color: %1;").arg(css(withAlpha(c.ink, 0.12))));
  // The disabled border uses the 12% fill colour, so the outline fades further than the label.
  rule(QStringLiteral("QPushButton:disabled"),
       QStringLiteral("color: %1; border-color: %2; background-color: transparent;").arg(css(disabledInk), css(disabledFill)));

  // Hover and pressed fills are opaque blends of ink over fill, e.g. 8% of onSecondary over
  // secondary. The border always matches the fill, so a filled button keeps the same 1-pixel
  // border box, and thus the same size, as an outlined one.
  auto filled = [&](const QString& kind, const QColor& fill, const QColor& ink) {
    const QString sel = QStringLiteral("QPushButton[variant=\"%1\"]").arg(kind);
    rule(sel, QStringLiteral("color: %1; background-color: %2; border: 1px solid %2;").arg(css(ink), css(fill)));
    rule(sel + QStringLiteral(":hover"), QStringLiteral("background-color: %1; border-color: %1;").arg(css(over(fill, ink, 0.08))));
    rule(sel + QStringLiteral(":pressed"), QStringLiteral("background-color: %1; border-color: %1;").arg(css(over(fill, ink, 0.12))));
    rule(sel + QStringLiteral(":disabled"),
         QStringLiteral("color: %1; background-color: %2; border-color: transparent;").arg(css(disabledInk), css(disabledFill)));
  };
  // Only filled and danger get these rules; the "outlined" variant has no rule of its own and uses
  // the plain QPushButton look above.
  filled(QStringLiteral("filled"), s.secondary, s.onSecondary);
  filled(QStringLiteral("danger"), s.error, s.onError);

  const QString textSel = QStringLiteral("QPushButton[variant=\"text\"]");
  // A transparent 1-pixel border keeps text buttons the same height as outlined ones while showing
  // no line; the 12-pixel side padding replaces the generic 16.
  rule(textSel, QStringLiteral("color: %1; background-color: transparent; border: 1px solid transparent; padding: 0px 12px;")
                    .arg(css(s.onPrimaryContainer)));
  rule(textSel + QStringLiteral(":hover"), QStringLiteral("background-color: %1;").arg(css(withAlpha(s.onPrimaryContainer, 0.08))));
  rule(textSel + QStringLiteral(":pressed"), QStringLiteral("background-color: %1;").arg(css(withAlpha(s.onPrimaryContainer, 0.12))));
  rule(textSel + QStringLiteral(":disabled"), QStringLiteral("color: %1; background-color: transparent;").arg(css(disabledInk)));

  // Chips: field fill, a line border, secondary when selected.
  const QString chipSel = QStringLiteral("QPushButton[variant=\"chip\"]");
  // min-height 0 lifts the generic button's minimum, so a chip's height comes from its padding and
  // font.
  rule(chipSel, QStringLiteral("color: %1; background-color: %2; border: 1px solid %3; %4 padding: %5px %6px; min-height: 0px;")
                    .arg(css(c.ink), css(c.fieldFill), css(c.line), radius)
                    .arg(kChipPaddingV)
                    .arg(kChipPaddingH));
  rule(chipSel + QStringLiteral(":hover"), QStringLiteral("background-color: %1;").arg(css(over(c.fieldFill, c.ink, 0.08))));
  // setButtonKind makes chips checkable, so :checked selects the secondary fill.
  rule(chipSel + QStringLiteral(":checked"),
       QStringLiteral("color: %1; background-color: %2; border-color: %2;").arg(css(s.onSecondary), css(s.secondary)));
  rule(chipSel + QStringLiteral(":checked:hover"),
       QStringLiteral("background-color: %1;").arg(css(over(s.secondary, s.onSecondary, 0.08))));

  // Segmented buttons: a row of checkable buttons sharing one outline.
  const QString segSel = QStringLiteral("QPushButton[variant=\"segment\"]");
  // Every segment starts square; the rules below round only the outer corners and remove the left
  // border of every segment after the first, so neighbours share one 1-pixel line. The minimum
  // height subtracts both borders from kSegmentHeight.
  rule(segSel, QStringLiteral("color: %1; background-color: transparent; border: 1px solid %2; border-radius: 0px; "
                              "padding: 0px %3px; min-height: %4px;")
                   .arg(css(c.ink), css(c.line))
                   .arg(kSegmentPaddingH)
                   .arg(kSegmentHeight - 2));
  rule(segSel + QStringLiteral(":hover"), QStringLiteral("background-color: %1;").arg(css(withAlpha(c.ink, 0.08))));
  rule(segSel + QStringLiteral(":checked"),
       QStringLiteral("color: %1; background-color: %2;").arg(css(s.onSecondary), css(s.secondary)));
  // "only" appears in both corner rules, so a lone segment is rounded on both sides.
  rule(segSel + QStringLiteral("[segment=\"first\"], ") + segSel + QStringLiteral("[segment=\"only\"]"),
       QStringLiteral("border-top-left-radius: %1px; border-bottom-left-radius: %1px;").arg(kControlRadius));
  rule(segSel + QStringLiteral("[segment=\"last\"], ") + segSel + QStringLiteral("[segment=\"only\"]"),
       QStringLiteral("border-top-right-radius: %1px; border-bottom-right-radius: %1px;").arg(kControlRadius));
  rule(segSel + QStringLiteral("[segment=\"middle\"], ") + segSel + QStringLiteral("[segment=\"last\"]"),
       QStringLiteral("border-left: 0px;"));

  // Input fields: dense, filled, line border, accent border when focused.
  const QString fields = QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit, QAbstractSpinBox, QComboBox");
  // Selected text keeps the ink colour on primaryContainer, as in the palette.
  rule(fields, QStringLiteral("color: %1; background-color: %2; border: 1px solid %3; %4 padding: %5px %6px; "
                              "selection-background-color: %7; selection-color: %1;")
                   .arg(css(c.ink), css(c.fieldFill), css(c.line), radius)
                   .arg(kFieldPaddingV)
                   .arg(kFieldPaddingH)
                   .arg(css(s.primaryContainer)));
  // The thicker focused border would push the content inward, so each padding shrinks by the extra
  // width: a 2-pixel border takes 1 from each padding, and the text stays where it was.
  rule(QStringLiteral("QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QAbstractSpinBox:focus, QComboBox:focus"),
       QStringLiteral("border: %1px solid %2; padding: %3px %4px;")
           .arg(kFocusedBorderWidth)
           .arg(css(c.accent))
           .arg(kFieldPaddingV - (kFocusedBorderWidth - 1))
           .arg(kFieldPaddingH - (kFocusedBorderWidth - 1)));
  // Only the text colour changes when disabled; fill and border stay as in the enabled rule.
  rule(QStringLiteral("QLineEdit:disabled, QTextEdit:disabled, QPlainTextEdit:disabled, QAbstractSpinBox:disabled, "
                      "QComboBox:disabled"),
       QStringLiteral("color: %1;").arg(css(disabledInk)));
  // Gives the combo box popup its own fill and border; with two type selectors it outweighs the
  // single-type list rule below.
  rule(QStringLiteral("QComboBox QAbstractItemView"),
       QStringLiteral("background-color: %1; color: %2; border: 1px solid %3; selection-background-color: %4; "
                      "selection-color: %2;")
           .arg(css(s.surfaceContainerHigh), css(c.ink), css(c.line), css(s.primaryContainer)));

  // Cards and dialog surfaces.
  rule(QStringLiteral("QFrame[surface=\"card\"]"), QStringLiteral("background-color: %1; border: 1px solid %2; border-radius: %3px;")
                                                       .arg(css(s.surfaceContainerHigh), css(c.line))
                                                       .arg(kCardRadius));
  // Card and dialog fills show only on widgets with WA_StyledBackground, which setSurface sets
  // along with the property.
  rule(QStringLiteral("QFrame[surface=\"dialog\"]"),
       QStringLiteral("background-color: %1; border: 0px; border-radius: %2px;").arg(css(s.surfaceContainerHigh)).arg(kDialogRadius));

  // Lists: tiles on the surface they sit on, primaryContainer when selected.
  rule(QStringLiteral("QListView, QTreeView, QTableView"),
       QStringLiteral("background-color: transparent; border: 0px; outline: 0px; color: %1;").arg(css(c.ink)));
  // Items keep the palette's selection colours (ink on primaryContainer);
  // list tiles with their paddings are drawn by ListTileDelegate.
  rule(QStringLiteral("QHeaderView::section"),
       QStringLiteral("background-color: transparent; color: %1; border: 0px; border-bottom: 1px solid %2; padding: 6px 8px;")
           .arg(css(c.secondaryInk), css(c.line)));

  // Menu item hover uses the same 8% ink overlay as buttons.
  rule(QStringLiteral("QMenu"), QStringLiteral("background-color: %1; color: %2; border: 1px solid %3; padding: 4px 0px;")
                                    .arg(css(s.surfaceContainerHigh), css(c.ink), css(c.line)));
  rule(QStringLiteral("QMenu::item"), QStringLiteral("padding: 8px 16px;"));
  rule(QStringLiteral("QMenu::item:selected"), QStringLiteral("background-color: %1;").arg(css(withAlpha(c.ink, 0.08))));
  rule(QStringLiteral("QMenu::separator"), QStringLiteral("height: 1px; background-color: %1; margin: 4px 0px;").arg(css(c.line)));

  rule(QStringLiteral("QScrollArea"), QStringLiteral("background-color: transparent; border: 0px;"));

  // Scroll bars: a thin rounded handle on what lies under it, no arrow buttons.
  rule(QStringLiteral("QScrollBar:vertical"),
       QStringLiteral("background: transparent; border: 0px; margin: 0px; width: %1px;").arg(kScrollBarThickness));
  rule(QStringLiteral("QScrollBar:horizontal"),
       QStringLiteral("background: transparent; border: 0px; margin: 0px; height: %1px;").arg(kScrollBarThickness));
  // kScrollBarThickness 10 less a 2-pixel margin on each side leaves a 6-pixel handle; a radius of
  // 10 / 2 − 2 = 3 rounds its ends fully.
  rule(QStringLiteral("QScrollBar::handle"),
       QStringLiteral("background: %1; border-radius: %2px; margin: 2px;")
           .arg(css(c.tertiaryInk))
           .arg(kScrollBarThickness / 2 - 2));
  // A minimum length keeps the handle large enough to grab on long content.
  rule(QStringLiteral("QScrollBar::handle:vertical"), QStringLiteral("min-height: 32px;"));
  rule(QStringLiteral("QScrollBar::handle:horizontal"), QStringLiteral("min-width: 32px;"));
  rule(QStringLiteral("QScrollBar::handle:hover, QScrollBar::handle:pressed"),
       QStringLiteral("background: %1;").arg(css(s.onSurfaceVariant)));
  // Zero-sized add-line and sub-line remove the arrow buttons, and page areas without a background
  // let the surface show through.
  rule(QStringLiteral("QScrollBar::add-line, QScrollBar::sub-line"),
       QStringLiteral("border: 0px; background: none; width: 0px; height: 0px;"));
  rule(QStringLiteral("QScrollBar::add-page, QScrollBar::sub-page"), QStringLiteral("background: none;"));

  // Sliders: a thin rounded track, the part before the handle and the round
  // handle in the primary colour.
  rule(QStringLiteral("QSlider:horizontal"), QStringLiteral("min-height: 20px; background: transparent;"));
  // Groove and add-page share the outline colour so the part after the handle matches the track,
  // while sub-page repaints the part before it in primary.
  rule(QStringLiteral("QSlider::groove:horizontal"),
       QStringLiteral("height: 4px; border: 0px; border-radius: 2px; background: %1;").arg(css(s.outline)));
  rule(QStringLiteral("QSlider::sub-page:horizontal"),
       QStringLiteral("height: 4px; border: 0px; border-radius: 2px; background: %1;").arg(css(s.primary)));
  rule(QStringLiteral("QSlider::add-page:horizontal"),
       QStringLiteral("height: 4px; border: 0px; border-radius: 2px; background: %1;").arg(css(s.outline)));
  // A 14-pixel handle on a 4-pixel groove needs a margin of −(14 − 4) / 2 = −5 above and below to
  // sit centred; a radius of 7, half its width, makes it round.
  rule(QStringLiteral("QSlider::handle:horizontal"),
       QStringLiteral("width: 14px; height: 14px; margin: -5px 0px; border: 0px; border-radius: 7px; background: %1;")
           .arg(css(s.primary)));
  // Hover and pressed use an opaque 12% blend of onPrimary over primary.
  rule(QStringLiteral("QSlider::handle:horizontal:hover, QSlider::handle:horizontal:pressed"),
       QStringLiteral("background: %1;").arg(css(over(s.primary, s.onPrimary, 0.12))));
  rule(QStringLiteral("QSlider::sub-page:horizontal:disabled, QSlider::handle:horizontal:disabled"),
       QStringLiteral("background: %1;").arg(css(disabledInk)));
  rule(QStringLiteral("QSlider::add-page:horizontal:disabled, QSlider::groove:horizontal:disabled"),
       QStringLiteral("background: %1;").arg(css(disabledFill)));

  // The date picker: day cells on the surface, the chosen day in the primary
  // roles, a flat navigation bar (today and the weekends: TalvorenStyle).
  rule(QStringLiteral("QCalendarWidget QWidget#qt_calendar_navigationbar"),
       QStringLiteral("background-color: %1; border: 0px;").arg(css(s.surface)));
  // The navigation bar's month, year and arrow buttons; the menu arrow on them is hidden by the
  // next rules.
  rule(QStringLiteral("QCalendarWidget QToolButton"),
       QStringLiteral("color: %1; background-color: transparent; border: 0px; %2 padding: 6px 10px;")
           .arg(css(c.ink), radius));
  rule(QStringLiteral("QCalendarWidget QToolButton:hover"),
       QStringLiteral("background-color: %1;").arg(css(withAlpha(c.ink, 0.08))));
  rule(QStringLiteral("QCalendarWidget QToolButton::menu-indicator"), QStringLiteral("image: none; width: 0px;"));
  // An alternate colour equal to the base removes row striping; the chosen day takes primary and
  // onPrimary through the selection colours, and outline 0 hides the focus frame on the grid.
  rule(QStringLiteral("QCalendarWidget QAbstractItemView"),
       QStringLiteral("background-color: %1; alternate-background-color: %1; color: %2; "
                      "selection-background-color: %3; selection-color: %4; outline: 0px;")
           .arg(css(s.surface), css(c.ink), css(s.primary), css(s.onPrimary)));
  // The toolkit draws the neighbouring months' days in the view's disabled
  // text colour: the tertiary ink, so the shown month reads as one block.
  rule(QStringLiteral("QCalendarWidget QAbstractItemView:disabled"), QStringLiteral("color: %1;").arg(css(c.tertiaryInk)));
  // Keeps the year spin box compact against the generic field padding.
  rule(QStringLiteral("QCalendarWidget QSpinBox"), QStringLiteral("padding: 2px 6px;"));

  // The file dialog: room for the places' names and for each row of the list.
  rule(QStringLiteral("QFileDialog"), QStringLiteral("min-width: 860px; min-height: 540px;"));
  // Widths and row padding for the sidebar and the list and detail views; the detail view's
  // columns are arranged by polishFileDetails.
  rule(QStringLiteral("QFileDialog QListView#sidebar"), QStringLiteral("min-width: 150px;"));
  rule(QStringLiteral("QFileDialog QTreeView::item, QFileDialog QListView#listView::item"),
       QStringLiteral("padding: 3px 0px;"));
  return q;
}

// Starts with the light theme so theme() is usable before install() runs.
AppTheme::AppTheme() : theme_(buildTheme(Brightness::light)) {}

AppTheme& AppTheme::instance() {
  // Created on the first call and never deleted, so the reference stays valid during shutdown.
  static AppTheme* theme = new AppTheme;
  return *theme;
}

void AppTheme::install(QApplication& app) {
  // installed_ makes any later call a no-op, even with a different application object.
  if (installed_) return;
  installed_ = true;
  // Builds the font family list now, before the style and fonts are set.
  themeFontFamilies();
  // QApplication takes ownership of the style. It is set before FocusRing and the first apply so
  // every widget polished from here on goes through TalvorenStyle.
  app.setStyle(new TalvorenStyle);
  FocusRing::install(app);
  apply(app);
  // Each settings change re-applies with the fade. The lambda keeps a reference to app, so the
  // application must outlive this connection, which ends when this singleton or DisplaySettings is
  // destroyed.
  connect(&DisplaySettings::instance(), &DisplaySettings::changed, this, [this, &app] { apply(app, true); });
}

void AppTheme::apply(QApplication& app, bool animated) {
  // Maps the dark flag to a brightness and passes the current scale through.
  const DisplaySettings& settings = DisplaySettings::instance();
  apply(app, settings.dark() ? Brightness::dark : Brightness::light, settings.scale(), animated);
}

void AppTheme::apply(QApplication& app, Brightness brightness, double scale, bool animated) {
  // Skips work only when nothing changed: same brightness and scale, and the application's sheet
  // still equals the one this theme generates. If other code replaced the sheet, the theme is
  // applied again.
  if (applied_ && brightness == theme_.brightness && scale == scale_ && app.styleSheet() == theme_.styleSheet()) return;

  // Snapshots of the shown windows, faded out over the new look.
  QList<QPair<QPointer<QWidget>, QPixmap>> before;
  // Snapshots are taken only for animated re-applies and before anything changes, so each pixmap
  // shows the old look. Only visible, non-minimised plain windows and dialogs are captured;
  // QPointer lets a window deleted during the refresh below be skipped.
  if (animated && applied_) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible() || window->isMinimized()) continue;
      if (!(window->windowType() == Qt::Window || window->windowType() == Qt::Dialog)) continue;
      before.append({QPointer<QWidget>(window), window->grab()});
    }
  }

  // theme_ and scale_ are replaced before the fonts below are built.
  theme_ = buildTheme(brightness);
  scale_ = scale;
  applied_ = true;

  // Palette first, then the application font, then per-class fonts that override it for buttons,
  // fields and tooltips; a font set for a class name also reaches that class's subclasses.
  app.setPalette(theme_.palette());
  QApplication::setFont(font(TextRole::bodyMedium));
  const QFont buttons = font(TextRole::labelLarge);
  for (const char* cls : {"QPushButton", "QToolButton", "QTabBar", "QHeaderView"}) QApplication::setFont(buttons, cls);
  const QFont fields = font(TextRole::bodyLarge);
  for (const char* cls : {"QLineEdit", "QTextEdit", "QPlainTextEdit", "QAbstractSpinBox", "QComboBox", "QAbstractItemView",
                          "QMenu"})
    QApplication::setFont(fields, cls);
  // QTipLabel is the class of the toolkit's tooltip label.
  QApplication::setFont(font(TextRole::bodySmall), "QTipLabel");
  // Setting the sheet repolishes the application's widgets, so it comes after the palette and
  // fonts.
  app.setStyleSheet(theme_.styleSheet());

  // Widgets carrying the text-role property have fonts set on themselves, which application fonts
  // do not override, so they are refreshed here; every other widget returns at once.
  for (QWidget* widget : QApplication::allWidgets()) refreshWidget(widget);
  // Emitted after every widget is refreshed, so listeners see the new theme.
  emit changed();

  for (const auto& [window, shot] : before) {
    if (!window) continue;
    // A label parented to the window shows the old snapshot over the new look, ignores the mouse
    // and is raised above other children. Its opacity effect and the animation are owned by it, so
    // deleting the veil when the fade ends frees all three.
    auto* veil = new QLabel(window);
    veil->setObjectName(QStringLiteral("themeFade"));
    veil->setAttribute(Qt::WA_TransparentForMouseEvents);
    veil->setPixmap(shot);
    veil->setGeometry(window->rect());
    auto* opacity = new QGraphicsOpacityEffect(veil);
    opacity->setOpacity(1.0);
    veil->setGraphicsEffect(opacity);
    veil->show();
    veil->raise();
    auto* fade = new QPropertyAnimation(opacity, "opacity", veil);
    fade->setDuration(metrics::kThemeAnimationMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, veil, &QObject::deleteLater);
    fade->start();
  }
}

void AppTheme::refreshWidget(QWidget* widget) {
  // Reads the role stored by setTextStyle or setButtonKind; a widget without it is left untouched.
  const QVariant role = widget->property(kTextRoleProperty);
  if (!role.isValid()) return;
  const auto textRole = static_cast<TextRole>(role.toInt());
  const AppTheme& theme = instance();
  // Font and the Active and Inactive text colours come from the role; the Disabled group is kept
  // as the widget had it, so disabled widgets keep their dimmed text.
  widget->setFont(theme.font(textRole));
  QPalette palette = widget->palette();
  const QColor colour = theme.color(textRole);
  for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Active, r, colour);
    palette.setColor(QPalette::Inactive, r, colour);
  }
  widget->setPalette(palette);
}

void AppTheme::setTextStyle(QWidget* widget, TextRole role) {
  // Stores the role first so later theme applies refresh the widget again, then refreshes it at
  // once.
  widget->setProperty(kTextRoleProperty, static_cast<int>(role));
  refreshWidget(widget);
}

void AppTheme::setButtonKind(QPushButton* button, ButtonKind kind) {
  // The names must follow ButtonKind's enumerator order, since the enum's value is the index.
  static constexpr const char* names[] = {"filled", "outlined", "text", "danger", "chip", "segment"};
  button->setProperty("variant", QString::fromLatin1(names[static_cast<int>(kind)]));
  if (kind == ButtonKind::chip || kind == ButtonKind::segment) {
    // Checkable so the :checked chip and segment rules apply.
    button->setCheckable(true);
    // The label colour comes from the style sheet (it changes when checked);
    // the font is the chip's or segment's.
    button->setProperty(kTextRoleProperty,
                        static_cast<int>(kind == ButtonKind::chip ? TextRole::chipLabel : TextRole::segmentLabel));
    // Sets the font immediately; because the role property is set, later theme applies reset it
    // through refreshWidget.
    button->setFont(instance().font(kind == ButtonKind::chip ? TextRole::chipLabel : TextRole::segmentLabel));
  }
  repolish(button);
}

void AppTheme::setSegmentPosition(QPushButton* button, SegmentPosition position) {
  // The names must follow SegmentPosition's enumerator order, since the enum's value is the index.
  static constexpr const char* names[] = {"only", "first", "middle", "last"};
  button->setProperty("segment", QString::fromLatin1(names[static_cast<int>(position)]));
  repolish(button);
}

void AppTheme::setSurface(QWidget* widget, Surface surface) {
  widget->setProperty("surface", QString::fromLatin1(surface == Surface::card ? "card" : "dialog"));
  // Without WA_StyledBackground a plain widget does not paint the style sheet's background, border
  // or radius. Any value other than card is stored as dialog.
  widget->setAttribute(Qt::WA_StyledBackground);
  repolish(widget);
}

}  // namespace talvoren
