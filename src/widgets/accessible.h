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
class QButtonGroup;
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

// The buttons of `group`, one choice among a few (a status, a style, a
// format, a language), as a screen reader knows them: radio buttons, the
// chosen one checked. The group is one stop for Tab, on the chosen button
// (on the first while none is chosen); the arrow keys move the choice.
void makeRadioGroup(QButtonGroup* group);

// Tells assistive technology that `widget` has just appeared or changed its
// text and is to be read out now, as a live region would be: a snack bar, an
// error line. Its accessible name is read once, and the focus stays where it
// is. Nothing happens while the widget is hidden.
void announce(QWidget* widget);
// Has `text` read out once by a screen reader, from the window of `near`,
// without moving the focus: a message that has no widget of its own.
void announceText(QWidget* near, const QString& text);
// The object of `widget`'s window that the reader is given the announced
// texts through: a notification, shown for a few seconds with the last text
// as its name; null before the first announcement.
QWidget* announcerOf(QWidget* widget);

// Runs `change` without telling assistive technology of anything it does to
// `object`: a move the program makes, not the user (playback advancing a
// slider, a line loaded into an editor), that a screen reader would read out.
void withoutAccessibleEvents(const QObject* object, const std::function<void()>& change);

// Gives `object` a new accessible interface, under a new identity: a screen
// reader then takes the next focus event for it as focus on another object
// and reads it whole (one editor that moves from line to line is read
// again on each line; a focus event for the object it already has is not).
void renewAccessibleIdentity(QObject* object);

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
