/*
 * Builds a ScrimDialog body holding an optional intro label and a column of text buttons, one per
 * entry, inside a scroll area. Each button's click ends the dialog through done with that entry's
 * index, so the result code is the row number. The buttons are also kept in entryButtons_ in list
 * order. A focusChanged hook keeps the scroll area on whichever entry has the keyboard.
 */
#include "widgets/choice_dialog.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "widgets/themed_label.h"

namespace talvoren {

ChoiceDialog::ChoiceDialog(QWidget* anchor, const QString& title, const QStringList& entries, const QString& intro)
    : ScrimDialog(anchor), entries_(entries) {
  setTitle(title);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  if (!intro.isEmpty()) {
    intro_ = new ThemedLabel(intro, TextRole::bodySmall, body);
    intro_->setObjectName(QStringLiteral("choiceIntro"));
    column->addWidget(intro_);
    column->addSpacing(8);
  }
  // A long list (many snapshots) scrolls inside the card.
  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(2);
  for (int i = 0; i < entries.size(); ++i) {
    auto* entry = new QPushButton(entries.at(i), list);
    entry->setObjectName(QStringLiteral("choiceEntry"));
    AppTheme::setButtonKind(entry, ButtonKind::text);
    entry->setAutoDefault(false);
    entry->setStyleSheet(QStringLiteral("text-align: left;"));
    rows->addWidget(entry);
    entryButtons_.append(entry);
    // i is captured by value, so each button reports its own position: the first entry finishes
    // the dialog with 0.
    connect(entry, &QPushButton::clicked, this, [this, i] { done(i); });
  }
  auto* scroll = new QScrollArea;
  // Tab goes from entry to entry; the area itself is no stop (it would show
  // no focus), and it follows the entry the keyboard is on.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidget(list);
  // A resizable widget takes the viewport's width, so the entry buttons span the card.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Both the area and its viewport's child are made transparent so the card's background shows
  // through.
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  scroll->viewport()->setAutoFillBackground(false);
  // Up to six rows at 46 pixels are shown without scrolling: 3 entries ask for 138, and ten
  // entries ask for 276 and scroll the rest.
  scroll->setMinimumHeight(std::min<int>(static_cast<int>(entries.size()), 6) * 46);
  scroll->setMaximumHeight(360);
  // With scroll as the context object, the connection is dropped when the scroll area is
  // destroyed.
  connect(qApp, &QApplication::focusChanged, scroll, [scroll, list](QWidget*, QWidget* now) {
    if (now && list->isAncestorOf(now)) scroll->ensureWidgetVisible(now);
  });
  column->addWidget(scroll);
  setBody(body);
  setContentWidth(kWidth);
}

// Empty when no intro was given, because intro_ then stays null.
QString ChoiceDialog::intro() const { return intro_ ? intro_->text() : QString(); }

}  // namespace talvoren
