// The phone-session picker: a modal list over the window with a search field
// that has the focus; the filter follows the trimmed text, a tap on a row
// answers that entry, Cancel, a tap beside the card or Escape answer none.

#include "screens/link/phone_session_picker.h"

#include <QJsonDocument>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>

#include "support/event_wait.h"
#include "widgets/themed_label.h"
#include "widgets/list_tile_delegate.h"
#include "widgets/theme_fixture.h"

using namespace talvoren;
using talvoren::test::click;

namespace {

// Builds an entry from a JSON literal, so a test entry can leave a field out, leave it empty or
// set it to null. Malformed text gives a null document, whose object() is empty.
QJsonObject entry(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

// Each test gets a shown 900×700 window in the light theme to act as the picker's parent, three
// phone entries, and the record of every answer the picker's callback delivered.
class PhoneSessionPickerTest : public test::ThemedTest {
 protected:
  void SetUp() override {
    ThemedTest::SetUp();
    applyTheme(Brightness::light);
    window_ = std::make_unique<QWidget>();
    window_->resize(900, 700);
    window_->show();
    window_->activateWindow();
    // The three entries cover one with every field, one with an empty name and no duration, and
    // one with a null client and a duration one millisecond short of a minute.
    sessions_ = {
        entry(R"({"id": "s1", "name": "First intake", "client": "Kim Haneul", "startedAt": "2025-03-01T09:15:00",
                  "durationMs": 3000000})"),
        entry(R"({"id": "s2", "name": "", "client": "Park Bada"})"),
        entry(R"({"id": "s3", "name": "Follow-up", "client": null, "durationMs": 59999})"),
    };
  }

  // Every answer is appended, whether an entry or nullopt for none. This lets a test check that
  // exactly one answer came, and which one.
  PhoneSessionPicker* open() {
    return pickPhoneSession(window_.get(), sessions_, [this](std::optional<PhoneSessionEntry> picked) {
      answers_.push_back(std::move(picked));
    });
  }

  // Reads the display text of each row the list's model holds now, in row order. After filtering,
  // these are only the rows that still match.
  QStringList shownTitles(PhoneSessionPicker* picker) const {
    QStringList titles;
    QAbstractItemModel* model = picker->listView()->model();
    for (int r = 0; r < model->rowCount(); ++r) titles << model->index(r, 0).data().toString();
    return titles;
  }

  // The clear button is an action found on the search field by its object name. If no such action
  // exists, the result is null, and the caller asserts on that.
  static QAction* clearAction(PhoneSessionPicker* picker) {
    return picker->searchField()->findChild<QAction*>(QStringLiteral("clearPhoneSearch"));
  }

  std::unique_ptr<QWidget> window_;
  QList<PhoneSessionEntry> sessions_;
  // An empty vector means no answer yet, while a nullopt element means the picker answered none;
  // the tests tell these two cases apart.
  std::vector<std::optional<PhoneSessionEntry>> answers_;
};

TEST_F(PhoneSessionPickerTest, ShowsEveryEntryInThePhonesOrderWithTheSearchFieldFocused) {
  PhoneSessionPicker* picker = open();
  EXPECT_EQ(picker->title(), QStringLiteral("Import from phone"));
  EXPECT_EQ(ScrimDialog::topmost(window_.get()), picker);
  EXPECT_TRUE(test::waitUntil([picker] { return picker->searchField()->hasFocus(); }));
  EXPECT_EQ(picker->searchField()->placeholderText(), QStringLiteral("Search name or client"));
  ASSERT_EQ(picker->actions().size(), 1);
  EXPECT_EQ(picker->actions().first()->text(), QStringLiteral("Cancel"));
  // The list sits two parents down, inside the content area. That area's size must equal the
  // picker's fixed content constants.
  EXPECT_EQ(picker->listView()->parentWidget()->parentWidget()->size(),
            QSize(PhoneSessionPicker::kContentWidth, PhoneSessionPicker::kContentHeight));

  // Rows keep the order of the input. The entry with an empty name is titled "(Untitled)" rather
  // than being left blank.
  EXPECT_EQ(shownTitles(picker), (QStringList{"First intake", "(Untitled)", "Follow-up"}));
  QAbstractItemModel* model = picker->listView()->model();
  // The first subtitle joins the formatted start, the client and the duration with " · ". The
  // duration works out as 3000000 ms / 60000 = 50 min.
  EXPECT_EQ(model->index(0, 0).data(ListTileDelegate::SubtitleRole).toString(),
            QStringLiteral("2025.03.01 09:15 · Kim Haneul · 50 min"));
  // The second entry has no start and no duration, so its subtitle holds the client alone, with no
  // separators.
  EXPECT_EQ(model->index(1, 0).data(ListTileDelegate::SubtitleRole).toString(), QStringLiteral("Park Bada"));
  // The third entry has a null client and no start, so only the duration remains. 59999 ms shows
  // as "0 min", so minutes are truncated, not rounded.
  EXPECT_EQ(model->index(2, 0).data(ListTileDelegate::SubtitleRole).toString(), QStringLiteral("0 min"));
  EXPECT_TRUE(picker->listView()->isVisible());
  EXPECT_FALSE(picker->emptyLabel()->isVisible());
  // Ends the picker with no answer before the fixture's window is destroyed.
  picker->done(ScrimDialog::kNoAnswer);
}

TEST_F(PhoneSessionPickerTest, TheFilterFollowsTheTrimmedTextAndTheClearButton) {
  PhoneSessionPicker* picker = open();
  QLineEdit* field = picker->searchField();
  QAction* clear = clearAction(picker);
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(clear->toolTip(), QStringLiteral("Clear"));
  struct Step {
    const char* text;
    QStringList shown;
    bool clearShown;
  };
  // Each step sets the field's text, then checks four things: the trimmed query, the rows shown,
  // whether the clear button shows, and whether the "No results." label replaces the list.
  const Step steps[] = {
      {"   ", {"First intake", "(Untitled)", "Follow-up"}, false},
      {"  INTAKE ", {"First intake"}, true},
      {"park", {"(Untitled)"}, true},
      // The client counts as much as the name ("Haneul"); the shown
      // "(Untitled)" is no text to search.
      {"u", {"First intake", "Follow-up"}, true},
      {"untitled", {}, true},
      {"zzz", {}, true},
  };
  // setText alone refilters, without any key event. So the filter follows changes to the field's
  // text, not key presses.
  for (const Step& s : steps) {
    field->setText(QString::fromUtf8(s.text));
    EXPECT_EQ(picker->query(), QString::fromUtf8(s.text).trimmed());
    EXPECT_EQ(shownTitles(picker), s.shown) << s.text;
    // Text of spaces only leaves the clear button hidden, as the first step shows. So the button
    // follows the trimmed query, not the raw text.
    EXPECT_EQ(clear->isVisible(), s.clearShown) << s.text;
    EXPECT_EQ(picker->emptyLabel()->isVisible(), s.shown.isEmpty()) << s.text;
  }
  EXPECT_EQ(picker->emptyLabel()->text(), QStringLiteral("No results."));

  // Triggering the action empties both the field and the query, hides the button again and brings
  // all three rows back.
  clear->trigger();
  EXPECT_EQ(field->text(), QString());
  EXPECT_EQ(picker->query(), QString());
  EXPECT_FALSE(clear->isVisible());
  EXPECT_EQ(shownTitles(picker).size(), 3);
  picker->done(ScrimDialog::kNoAnswer);
}

TEST_F(PhoneSessionPickerTest, TappingARowAnswersItsEntryEvenWhenFiltered) {
  PhoneSessionPicker* picker = open();
  picker->searchField()->setText(QStringLiteral("follow"));
  QListView* list = picker->listView();
  // With "follow" typed, the only row left is the third entry, at filtered index 0. The click
  // lands at that row's centre in the viewport.
  const QRect row = list->visualRect(list->model()->index(0, 0));
  click(list->viewport(), row.center());
  ASSERT_EQ(answers_.size(), 1u);
  ASSERT_TRUE(answers_[0].has_value());
  // The answer is sessions_[2], not the first entry. So a row in the filtered list is mapped back
  // to its own source entry.
  EXPECT_EQ(*answers_[0], sessions_[2]);
  // Answering also closes the picker, so no dialog is left topmost over the window.
  EXPECT_EQ(ScrimDialog::topmost(window_.get()), nullptr);
}

TEST_F(PhoneSessionPickerTest, CancelATapBesideOrEscapeAnswerNone) {
  // Four ways to end the picker without picking. In windowGone, the parent window is destroyed
  // while the picker is still open.
  enum Way { cancel, scrim, escape, windowGone };
  for (Way way : {cancel, scrim, escape, windowGone}) {
    answers_.clear();
    if (!window_) {
      window_ = std::make_unique<QWidget>();
      window_->resize(900, 700);
      window_->show();
    }
    // A QPointer becomes null once the picker object is deleted. It does not dangle when the
    // picker goes away.
    QPointer<PhoneSessionPicker> picker = open();
    switch (way) {
      case cancel:
        picker->actions().first()->click();
        break;
      case scrim:
        // The picker spans the window as a scrim. The point (5, 5) lies in its corner, outside the
        // card, so the click counts as a tap beside the card.
        click(picker, QPoint(5, 5));
        break;
      case escape: {
        // Escape is sent to the search field, which holds the focus. So the key must reach the
        // dialog's handling from there.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(picker->searchField(), &press);
        break;
      }
      case windowGone:
        // Destroying the parent window alone must still deliver an answer of none to the callback.
        window_.reset();
        break;
    }
    // Each way must answer exactly once, neither staying silent nor answering twice.
    ASSERT_EQ(answers_.size(), 1u) << way;
    EXPECT_FALSE(answers_[0].has_value()) << way;
  }
}

}  // namespace
