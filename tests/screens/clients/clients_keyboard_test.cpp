// The clients view and the chart as a screen reader and the keyboard meet
// them: rows read with their type, count and status, icon buttons and fields
// named, the rich-text toolbar reached by Tab and its formats by their keys.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QFocusFrame>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>

#include "core/delta_codec.h"
#include "screens/clients/chart_overview.h"
#include "screens/clients/client_dialogs.h"
#include "screens/clients/rich_text_editor.h"
#include "screens/clients/clients_fixture.h"
#include "widgets/theme_fixture.h"

using namespace talvoren;
using talvoren::test::pumpEvents;
using talvoren::test::waitUntil;

namespace {

QString nameOf(QWidget* widget) { return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name); }

class ClientsAccess : public talvoren::test::ClientsFixture {
 protected:
  // Kim's chart, the window active so that the focus moves as a person moves it.
  ClientChart* kimsChart() {
    addClient(QStringLiteral("c1"), QStringLiteral("Kim Haneul"), [](ClientsCompanion& row) {
      row.counselingType = givenText(QStringLiteral("Couple"));
      row.status = QStringLiteral("waiting");
    });
    addSession(QStringLiteral("s1"), QStringLiteral("c1"), QDateTime(QDate(2026, 3, 1), QTime(9, 0)), std::nullopt, 60000);
    addSession(QStringLiteral("s2"), QStringLiteral("c1"), QDateTime(QDate(2026, 3, 8), QTime(9, 0)), std::nullopt, 60000);
    ClientChart* chart = openChart(QStringLiteral("c1"));
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    pumpEvents(20);
    return chart;
  }
  RichTextEditor* planEditor(ClientChart* chart) {
    chart->showSection(ClientChart::Plan);
    return chart->richTextSection(ClientChart::Plan)->editor();
  }
  static QWidget* focused() { return QApplication::focusWidget(); }
};

}  // namespace

TEST_F(ClientsAccess, ClientRowsReadWithTheirTypeCountAndStatus) {
  for (const bool korean : {false, true}) {
    S::setKo(korean);
    const QString tag = korean ? QStringLiteral("ko") : QStringLiteral("en");
    addClient(tag + QStringLiteral("1"), QStringLiteral("Kim Haneul"), [](ClientsCompanion& row) {
      row.counselingType = givenText(QStringLiteral("Couple"));
      row.status = QStringLiteral("hold");
    });
    addClient(tag + QStringLiteral("2"), QStringLiteral("Park Minjun"));
    addSession(tag + QStringLiteral("s1"), tag + QStringLiteral("1"), QDateTime(QDate(2026, 3, 1), QTime(9, 0)),
               std::nullopt, 60000);
    makeView();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view->list());
    QStringList names;
    for (int i = 0; i < list->childCount(); ++i) names << list->child(i)->text(QAccessible::Name);
    const QString kim = displayName(QStringLiteral("Kim Haneul"), false) + QStringLiteral(", Couple · 1") +
                        S::sessionCountSuffix() + QStringLiteral(", ") + clientStatusLabel(QStringLiteral("hold"));
    const QString park = displayName(QStringLiteral("Park Minjun"), false) + QStringLiteral(", 0") +
                         S::sessionCountSuffix() + QStringLiteral(", ") + clientStatusLabel(QStringLiteral("active"));
    EXPECT_TRUE(names.contains(kim)) << names.join(u'|').toStdString();
    EXPECT_TRUE(names.contains(park)) << names.join(u'|').toStdString();
    delete view.data();
  }
}

TEST_F(ClientsAccess, TheChartHeadersIconButtonsAreNamedByTheirToolTips) {
  ClientChart* chart = kimsChart();
  ASSERT_TRUE(chart);
  EXPECT_EQ(nameOf(chart->revealButton()), S::showFullName());
  EXPECT_EQ(nameOf(chart->renameButton()), S::editName());
  NameReveal::instance().toggle();
  // The eye is a switch under one name: its state says the names are shown.
  ASSERT_TRUE(waitUntil([&] {
    return QAccessible::queryAccessibleInterface(chart->revealButton())->state().checked;
  }));
  EXPECT_EQ(nameOf(chart->revealButton()), S::showFullName());
  EXPECT_EQ(chart->revealButton()->toolTip(), S::hideFullName());
  NameReveal::instance().toggle();
  ASSERT_TRUE(waitUntil([&] {
    return !QAccessible::queryAccessibleInterface(chart->revealButton())->state().checked;
  }));
  // Too narrow for their labels, the actions keep their names.
  window->resize(700, 820);
  pumpEvents(50);
  ASSERT_TRUE(chart->saveButton()->text().isEmpty());
  EXPECT_EQ(nameOf(chart->exportButton()), S::exportReport());
  EXPECT_EQ(nameOf(chart->deleteButton()), S::deleteClientAction());
  EXPECT_EQ(nameOf(chart->saveButton()), S::saveAction());
}

TEST_F(ClientsAccess, FieldsAreNamedByTheirLabelsInBothLanguages) {
  for (const bool korean : {false, true}) {
    S::setKo(korean);
    ChartOverview overview(QStringLiteral("active"), std::nullopt, QString(), QString());
    EXPECT_EQ(nameOf(overview.chiefField()), S::cChief());
    EXPECT_EQ(nameOf(overview.tagsField()), S::cTags());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(overview.chip(QStringLiteral("hold")))->text(QAccessible::Description),
              S::cStatus());

    ScrimDialog* add = openAddClientDialog(window.get(), {});
    auto* name = add->findChild<QLineEdit*>(QStringLiteral("clientNameField"));
    auto* type = add->findChild<QLineEdit*>(QStringLiteral("clientTypeField"));
    EXPECT_EQ(nameOf(name), S::clientName());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(name)->text(QAccessible::Description), S::clientNameMultiHint());
    EXPECT_EQ(nameOf(type), S::cType());
    add->done(ScrimDialog::kNoAnswer);

    ScrimDialog* rename = openRenameDialog(window.get(), QStringLiteral("Kim"), {});
    EXPECT_EQ(nameOf(rename->findChild<QLineEdit*>(QStringLiteral("renameField"))), S::clientName());
    rename->done(ScrimDialog::kNoAnswer);
    pumpEvents(20);
  }
}

// Ctrl+B, Ctrl+I and Ctrl+U in the text, and the usual keys for the other
// formats, store what the toolbar's buttons store.
TEST_F(ClientsAccess, TheFormatKeysInTheEditorStoreWhatTheToolbarStores) {
  ClientChart* chart = kimsChart();
  RichTextEditor* editor = planEditor(chart);
  RichTextToolbar* bar = chart->richTextSection(ClientChart::Plan)->toolbar();
  editor->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(editor, QStringLiteral("Goal"));
  editor->selectAll();
  QTest::keyClick(editor, Qt::Key_B, Qt::ControlModifier);
  QTest::keyClick(editor, Qt::Key_U, Qt::ControlModifier);
  QTest::keyClick(editor, Qt::Key_I, Qt::ControlModifier);
  EXPECT_TRUE(bar->italicButton()->isChecked());
  QTest::keyClick(editor, Qt::Key_I, Qt::ControlModifier);  // and off again
  EXPECT_FALSE(bar->italicButton()->isChecked());
  // Normal, one size up.
  QTest::keyClick(editor, Qt::Key_Greater, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(editor, Qt::Key_Greater, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(editor, Qt::Key_Less, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(editor, Qt::Key_Asterisk, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(editor, Qt::Key_BracketRight, Qt::ControlModifier);
  QTest::keyClick(editor, Qt::Key_BracketRight, Qt::ControlModifier);
  QTest::keyClick(editor, Qt::Key_BracketLeft, Qt::ControlModifier);
  EXPECT_TRUE(editor->hasFocus());
  EXPECT_EQ(editor->toPlainText(), QStringLiteral("Goal"));  // no key typed a character
  ASSERT_TRUE(saveAndWait(chart));
  const QString expected = QStringLiteral(
      "[{\"insert\":\"Goal\",\"attributes\":{\"bold\":true,\"underline\":true,\"size\":\"large\"}},"
      "{\"insert\":\"\\n\",\"attributes\":{\"list\":\"bullet\",\"indent\":1}}]");
  const QString written = stored(QStringLiteral("c1"))->counselingPlan.value_or(QString());
  EXPECT_EQ(QJsonDocument::fromJson(written.toUtf8()), QJsonDocument::fromJson(expected.toUtf8()))
      << written.toStdString();
}

// Tab types a tab in the text; Ctrl+Tab leaves forwards and Ctrl+Shift+Tab
// backwards, to the toolbar just above.
TEST_F(ClientsAccess, TabTypesATabAndCtrlTabLeavesTheSection) {
  ClientChart* chart = kimsChart();
  RichTextEditor* editor = planEditor(chart);
  RichTextToolbar* bar = chart->richTextSection(ClientChart::Plan)->toolbar();
  editor->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(waitUntil([&] { return editor->hasFocus(); }));
  QTest::keyClick(editor, Qt::Key_Tab);
  EXPECT_TRUE(editor->hasFocus());
  EXPECT_EQ(editor->toPlainText(), QStringLiteral("\t"));

  QTest::keyClick(editor, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_FALSE(editor->hasFocus());
  EXPECT_NE(focused(), nullptr);
  EXPECT_EQ(editor->toPlainText(), QStringLiteral("\t"));

  editor->setFocus(Qt::TabFocusReason);
  QTest::keyClick(editor, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(focused(), bar->outdentButton());
  EXPECT_EQ(editor->toPlainText(), QStringLiteral("\t"));
}

// The toolbar comes before the text in the Tab order, as on screen; every
// control is named by its tool tip and ringed when reached; Alt+F10 goes to
// the toolbar from the text and Escape comes back.
TEST_F(ClientsAccess, TheToolbarIsReachedByTabAndAltF10) {
  ClientChart* chart = kimsChart();
  RichTextEditor* editor = planEditor(chart);
  RichTextToolbar* bar = chart->richTextSection(ClientChart::Plan)->toolbar();
  // The text is named by its section's title.
  EXPECT_EQ(nameOf(editor), editor->placeholderText());
  EXPECT_FALSE(nameOf(editor).isEmpty());

  const QList<QWidget*> controls{bar->sizeBox(),    bar->boldButton(),   bar->italicButton(), bar->underlineButton(),
                                 bar->bulletButton(), bar->indentButton(), bar->outdentButton()};
  const QStringList names{S::rtFontSize(), S::rtBold(),   S::rtItalic(), S::rtUnderline(),
                          S::rtBulletList(), S::rtIndent(), S::rtOutdent()};
  bar->sizeBox()->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(waitUntil([&] { return bar->sizeBox()->hasFocus(); }));
  for (int i = 0; i < controls.size(); ++i) {
    SCOPED_TRACE(names.at(i).toStdString());
    EXPECT_EQ(focused(), controls.at(i));
    if (qobject_cast<QComboBox*>(controls.at(i))) {
      // The toolkit names a combo box by its value on Linux and by its own
      // name elsewhere; the description carries the name on both.
      EXPECT_EQ(controls.at(i)->accessibleName(), names.at(i));
      EXPECT_EQ(QAccessible::queryAccessibleInterface(controls.at(i))->text(QAccessible::Description), names.at(i));
    } else {
      EXPECT_EQ(nameOf(controls.at(i)), names.at(i));
    }
    if (auto* tool = qobject_cast<QToolButton*>(controls.at(i))) {
      auto* ring = window->findChild<QFocusFrame*>(QStringLiteral("focusRing"));
      ASSERT_NE(ring, nullptr);
      EXPECT_EQ(ring->widget(), tool);
    }
    QTest::keyClick(focused(), Qt::Key_Tab);
  }
  EXPECT_EQ(focused(), editor);

  // Space on a reached button formats the selection and goes back to the text.
  QTest::keyClicks(editor, QStringLiteral("Aim"));
  editor->selectAll();
  QTest::keyClick(editor, Qt::Key_F10, Qt::AltModifier);
  EXPECT_EQ(focused(), bar->sizeBox());
  QTest::keyClick(focused(), Qt::Key_Tab);
  EXPECT_EQ(focused(), bar->boldButton());
  QTest::keyClick(focused(), Qt::Key_Space);
  EXPECT_TRUE(bar->boldButton()->isChecked());
  EXPECT_EQ(focused(), editor);
  EXPECT_TRUE(DeltaCodec::isBold(editor->textCursor().charFormat()));
  bar->boldButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(bar->boldButton(), Qt::Key_Escape);
  EXPECT_EQ(focused(), editor);
}

// Reached from the keyboard, the current row of each list is drawn with the
// theme's ring colour; a click draws none.
TEST_F(ClientsAccess, TheFocusedRowOfTheClientAndSectionListsIsDrawn) {
  ClientChart* chart = kimsChart();
  const QColor ring = AppTheme::instance().theme().scheme.primary;
  for (QAbstractItemView* list : {static_cast<QAbstractItemView*>(view->list()),
                                  static_cast<QAbstractItemView*>(chart->sectionList())}) {
    SCOPED_TRACE(list->objectName().toStdString());
    const QModelIndex current = list->model()->index(0, 0);
    list->setCurrentIndex(current);
    // Reached with Tab from the control before it.
    QWidget* before = list->previousInFocusChain();
    while (before && (!(before->focusPolicy() & Qt::TabFocus) || !before->isEnabled() || !before->isVisible()))
      before = before->previousInFocusChain();
    ASSERT_NE(before, nullptr);
    before->setFocus(Qt::TabFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_TRUE(list->hasFocus()) << (focused() ? focused()->objectName().toStdString() : "none");
    pumpEvents(20);
    const QRect row = list->visualRect(current);
    const QImage image = list->viewport()->grab().toImage();
    const QRect leftEdge(row.left(), row.center().y() - 2, 3, 4);
    EXPECT_TRUE(talvoren::test::hasColour(image, leftEdge, ring, 10));
  }
}
