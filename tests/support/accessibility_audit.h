#pragma once

// What a screen reader gets of a screen, checked the way a person who relies
// on one would meet it: every control has a role and a name, every text its
// content, every dialog its title.

#include <QStringList>

class QWidget;

namespace talvoren::test {

// Walks the QAccessible tree under `root` (the widget's own interface and all its
// descendants through QAccessibleInterface::child) and returns one line per problem:
// a visible interactive object (button, check box, radio, toggle, edit, combo, slider,
// spin box, list/tree item, page tab, menu item, link) without a role or a name; a text
// object (StaticText, Heading, Label-like roles) without its text; a dialog (window with
// the Dialog role, or an in-app ScrimDialog) without its title as its name. Each line
// names the object's role, class and a path of names so that a failure points at it.
//
// Beyond those: a focusable object of no particular role (a plain "client" or
// "pane") has no role, a focusable scroll area has a name, nothing inside a
// dialog is a frame; a painted widget that is a leaf of no particular role
// is the empty "filler" a screen reader skips; a painted text (ThemedLabel,
// StyledText) or a widget with a `text` property shows a text that its
// interface must carry.
QStringList accessibilityProblems(QWidget* root);

}  // namespace talvoren::test
