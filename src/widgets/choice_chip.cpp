#include "widgets/choice_chip.h"

#include "theme/glyphs.h"
#include "theme/theme.h"
#include "widgets/disabled_fade.h"

namespace talvoren {

ChoiceChip::ChoiceChip(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  AppTheme::setButtonKind(this, ButtonKind::chip);
  setAutoDefault(false);
  setIconSize(QSize(kCheckSize, kCheckSize));
  connect(this, &QPushButton::toggled, this, [this] { refreshIcon(); });
  connect(&AppTheme::instance(), &AppTheme::changed, this, [this] { refreshIcon(); });
  refreshIcon();
}

void ChoiceChip::nextCheckState() {
  if (!isChecked()) setChecked(true);
}

void ChoiceChip::refreshIcon() {
  if (!isChecked()) {
    setIcon(QIcon());
    return;
  }
  // The mark takes the chosen label's colour, which the style sheet keeps
  // while the chip is disabled too.
  setIcon(glyphIcon(Glyph::check, AppTheme::instance().theme().scheme.onSecondary, false, kCheckSize));
}

void ChoiceChip::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  fadeWhenDisabled(this, event);
}

}  // namespace talvoren
