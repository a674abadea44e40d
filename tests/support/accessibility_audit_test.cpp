// The audit on small stock trees: what it finds, what it lets pass, and
// that a failure line points at the object.

#include "support/accessibility_audit.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

using talvoren::test::accessibilityProblems;

namespace {

// Something that paints and tells assistive technology nothing.
class PaintedBlob : public QWidget {
 public:
  using QWidget::QWidget;
  QSize sizeHint() const override { return {20, 20}; }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::red); }
};

class AccessibilityAuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.setObjectName(QStringLiteral("root"));
    new QVBoxLayout(&root_);
  }
  template <typename W>
  W* add(W* widget) {
    root_.layout()->addWidget(widget);
    return widget;
  }
  QStringList problems() {
    root_.show();
    return accessibilityProblems(&root_);
  }
  QWidget root_;
};

TEST_F(AccessibilityAuditTest, NamedControlsAndTextsPass) {
  add(new QPushButton(QStringLiteral("Save")));
  auto* icon = add(new QPushButton);
  icon->setAccessibleName(QStringLiteral("Turn on dark mode"));
  add(new QLabel(QStringLiteral("Name")));
  add(new QLabel);  // shows nothing, so there is nothing to read
  add(new QLineEdit)->setAccessibleName(QStringLiteral("Name"));
  EXPECT_EQ(problems(), QStringList{});
}

TEST_F(AccessibilityAuditTest, AnIconButtonWithOnlyATooltipHasNoName) {
  auto* icon = add(new QPushButton);
  icon->setToolTip(QStringLiteral("Turn on dark mode"));
  const QStringList found = problems();
  ASSERT_EQ(found.size(), 1) << found.join('\n').toStdString();
  EXPECT_TRUE(found[0].startsWith(QStringLiteral("a control without a name (Button, QPushButton)"))) << found[0].toStdString();
}

TEST_F(AccessibilityAuditTest, AFieldBesideALabelThatIsNotItsBuddyHasNoName) {
  add(new QLabel(QStringLiteral("Name")));
  add(new QLineEdit);
  const QStringList found = problems();
  ASSERT_EQ(found.size(), 1) << found.join('\n').toStdString();
  EXPECT_TRUE(found[0].contains(QStringLiteral("EditableText, QLineEdit"))) << found[0].toStdString();
}

TEST_F(AccessibilityAuditTest, APaintedLeafAndAFocusableBlobHaveNoRole) {
  add(new PaintedBlob);
  auto* focusable = add(new PaintedBlob);
  focusable->setFocusPolicy(Qt::StrongFocus);
  const QStringList found = problems();
  ASSERT_EQ(found.size(), 2) << found.join('\n').toStdString();
  EXPECT_TRUE(found[0].startsWith(QStringLiteral("a painted object without a role"))) << found[0].toStdString();
  EXPECT_TRUE(found[1].startsWith(QStringLiteral("a focusable object without a role"))) << found[1].toStdString();
}

TEST_F(AccessibilityAuditTest, ATextWhoseNameDoesNotMatchWhatItShows) {
  auto* label = add(new QLabel(QStringLiteral("Saved.")));
  label->setAccessibleName(QStringLiteral("Loading"));
  const QStringList found = problems();
  ASSERT_EQ(found.size(), 1) << found.join('\n').toStdString();
  EXPECT_TRUE(found[0].contains(QStringLiteral("shows \"Saved.\""))) << found[0].toStdString();
}

TEST_F(AccessibilityAuditTest, HiddenObjectsAreNotChecked) {
  auto* box = add(new QWidget);
  new QVBoxLayout(box);
  box->layout()->addWidget(new QPushButton);
  box->hide();
  add(new QPushButton)->hide();
  EXPECT_EQ(problems(), QStringList{});
}

TEST_F(AccessibilityAuditTest, AHiddenRootIsAProblemNotAPass) {
  EXPECT_EQ(accessibilityProblems(&root_).size(), 1);
  EXPECT_EQ(accessibilityProblems(nullptr).size(), 1);
}

TEST_F(AccessibilityAuditTest, TheLinePointsAtTheObjectThroughItsAncestorsNames) {
  auto* group = add(new QWidget);
  group->setAccessibleName(QStringLiteral("Account"));
  new QVBoxLayout(group);
  group->layout()->addWidget(new QPushButton);
  const QStringList found = problems();
  ASSERT_EQ(found.size(), 1) << found.join('\n').toStdString();
  EXPECT_TRUE(found[0].contains(QStringLiteral("\"Account\" / [Button]"))) << found[0].toStdString();
}

TEST_F(AccessibilityAuditTest, ADialogIsNamedByItsTitle) {
  QDialog dialog;
  dialog.setWindowTitle(QStringLiteral("Delete?"));
  dialog.show();
  EXPECT_EQ(accessibilityProblems(&dialog), QStringList{});
  dialog.setAccessibleName(QStringLiteral("Dialog"));
  const QStringList found = accessibilityProblems(&dialog);
  ASSERT_EQ(found.size(), 1) << found.join('\n').toStdString();
  EXPECT_TRUE(found[0].contains(QStringLiteral("not by its title \"Delete?\""))) << found[0].toStdString();
}

}  // namespace
