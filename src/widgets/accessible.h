#pragma once

// What assistive technology (Narrator, NVDA, JAWS through UI Automation, Orca
// through AT-SPI) is told about the widgets that paint themselves. A stock
// QWidget is an empty "filler" there: these give it a role and its texts,
// read afresh each time they are asked for, so that they follow the widget.

#include <QAccessible>
#include <QString>

#include "theme/theme.h"

#include <functional>

class QAbstractButton;
class QWidget;

namespace talvoren {

struct AccessibleTraits {
  QAccessible::Role role = QAccessible::StaticText;
  std::function<QString()> name;
  // Read after the name; none: the widget's accessible description or tool tip.
  std::function<QString()> description = {};
  // A value read with the name ("12", "3 in 12 weeks"); none: no value.
  std::function<QString()> value = {};
};

// Gives `widget` its role and texts. Meant for a widget's constructor, before
// anything has asked for its interface; a later call replaces the texts but
// not an interface already made. An accessible name set on the widget still
// wins over `traits.name`.
void setAccessibleTraits(QWidget* widget, AccessibleTraits traits);

// Tells assistive technology that the name of `widget` has changed.
void notifyTextChanged(QWidget* widget);

// The role of a text in `role`'s style: the title styles are headings.
QAccessible::Role accessibleTextRole(TextRole role);

// What a screen reader reads for a list row, as the model's
// Qt::AccessibleTextRole: the title, then the subtitle when there is one (a
// list view reads only the display role otherwise, and a list tile's
// subtitle is painted from a role of its own).
QString accessibleRowText(const QString& title, const QString& subtitle);

// An icon-only button's tool tip and its accessible name, one text: a screen
// reader reads the tool tip as a description only.
void setIconButtonText(QAbstractButton* button, const QString& text);

// Tells assistive technology that `widget` has just appeared or changed its
// text and is to be read out now, as a live region would be: a snack bar, an
// error line. Nothing happens while the widget is hidden.
void announce(QWidget* widget);

// Installs the factory of the interfaces above (once; later calls do nothing).
void installAccessibleInterfaces();

// Sends `event` to assistive technology: every event the program raises
// itself goes through here.
void sendAccessibleEvent(QAccessibleEvent& event);
// Sees every event sendAccessibleEvent() sends, also where no assistive
// technology listens (the offscreen platform has no bridge to listen at);
// answers the watcher it replaces.
using AccessibleEventWatcher = std::function<void(QAccessibleEvent&)>;
AccessibleEventWatcher setAccessibleEventWatcher(AccessibleEventWatcher watcher);

}  // namespace talvoren
