/*
 * Drives GenogramView through real events: canvas presses and moves, button clicks, keys and the
 * accessibility interface. After each it checks the document, selection, connect mode, dirty flag,
 * autosave status and exported files. The fixture builds a window and gives the view a counting
 * clock, short save and retry delays, a stub file chooser and a SaveDouble as its save callback,
 * so the timing, order and overlap of saves can be read back from the recorded calls.
 * GenogramKeyboardTest adds a three-person document with focus tabbed onto the canvas for the
 * keyboard and accessibility cases.
 */
#include "screens/genogram/genogram_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include "data/genogram/genogram_render.h"
#include "data/report/pdf_tools.h"
#include "screens/genogram/genogram_canvas.h"
#include "screens/genogram/genogram_edits.h"
#include "support/accessibility_audit.h"
#include "support/event_wait.h"
#include "support/key_press.h"
#include "support/test_support.h"
#include "texts/app_strings.h"
#include "widgets/scrim_dialog.h"
#include "widgets/snack_bar.h"
#include "widgets/theme_fixture.h"
#include "widgets/themed_label.h"

using namespace talvoren;
using namespace talvoren::test;

namespace {

// The host's save callback: records every call with the time it came, and
// answers it from the event loop (as the database thread's answer would),
// fails it, or holds it until the test lets it go.
class SaveDouble : public QObject {
 public:
  // succeed and fail answer on a later turn of the event loop; hold leaves the call open until the
  // test calls answer itself.
  enum class Mode { succeed, fail, hold };
  // One handed-over save: the text, the milliseconds since the double was built, the view's
  // completion callback, and whether it has been answered.
  struct Call {
    QString json;
    qint64 atMs = 0;
    std::function<void(bool)> done;
    bool answered = false;
  };

  SaveDouble() { clock_.start(); }

  Mode mode = Mode::succeed;
  QList<Call> calls;
  // open counts calls not yet answered and maxOpen keeps its peak, so a maxOpen of 1 shows that no
  // two saves ran at once.
  int open = 0;
  int maxOpen = 0;

  std::function<void(const QString&, std::function<void(bool)>)> callback() {
    return [this](const QString& json, std::function<void(bool)> done) {
      // Recorded before any answer, so waitUntil sees a held call at once.
      calls.append({json, clock_.elapsed(), done, false});
      maxOpen = std::max(maxOpen, ++open);
      if (mode == Mode::hold) return;
      // The index is captured, not a reference, because later appends may move the list's storage.
      const int index = static_cast<int>(calls.size()) - 1;
      const bool ok = mode == Mode::succeed;
      // With this as context the posted answer is dropped if the double is gone, and done only
      // runs after onSave has returned, as an answer from another thread would.
      QTimer::singleShot(0, this, [this, index, ok] { answer(index, ok); });
    };
  }

  void answer(int index, bool ok) {
    Call& call = calls[index];
    // A call is answered once, so a queued answer and a manual one cannot both run done or push
    // open below zero.
    if (call.answered) return;
    call.answered = true;
    --open;
    // done runs last, after open is lowered, so a view that starts its next save from inside done
    // still counts at most one open call.
    call.done(ok);
  }

 private:
  QElapsedTimer clock_;
};

class GenogramViewTest : public ThemedTest {
 protected:
  void SetUp() override {
    ThemedTest::SetUp();
    applyTheme(Brightness::light);
    // 1100 by 760 with zero margins, so the view fills the window and the canvas geometry is the
    // same in every test.
    window_ = std::make_unique<QWidget>();
    window_->resize(1100, 760);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
  }
  void TearDown() override {
    // Destroying the window destroys the view while the double, a later-destroyed member, still
    // exists, so a closing view's last save is recorded. The pump then delivers queued answers and
    // deferred deletions before the theme is torn down.
    window_.reset();
    pumpEvents(10);
    ThemedTest::TearDown();
  }

  GenogramView::Options options(const std::optional<QString>& json = std::nullopt) {
    GenogramView::Options o;
    // A client name holding /, : and ? exercises the character replacement in the export file
    // names.
    o.clientName = QStringLiteral("Kim/Lee: A?");
    o.genogramJson = json;
    o.onSave = saves.callback();
    // Records each request as name|label|ext and answers with chosenPath; left empty, it acts as a
    // cancelled chooser.
    o.pickSaveLocation = [this](QWidget*, const QString& name, const QString& label, const QString& ext)
        -> std::optional<QString> {
      chooserCalls << (name + u'|' + label + u'|' + ext);
      return chosenPath;
    };
    // Each call returns the next microsecond count, so the first new person's id is
    // g1718000000000001.
    o.nowMicros = [this] { return ++clock; };
    // Short delays keep the autosave tests fast: a save 60 ms after a change, and retries starting
    // 80 ms after a failure.
    o.saveDelayMs = 60;
    o.retryFirstMs = 80;
    o.retryMaxMs = 1000;
    return o;
  }

  GenogramView* make(GenogramView::Options o) {
    // The window owns the view through its layout; tests that need a second view delete the first
    // by hand.
    view = new GenogramView(std::move(o), window_.get());
    window_->layout()->addWidget(view);
    window_->show();
    // Pumping lets the layout size the canvas before any event is sent to it.
    pumpEvents(20);
    return view;
  }
  GenogramView* make(const std::optional<QString>& json = std::nullopt) { return make(options(json)); }

  template <class T = QWidget>
  T* child(const char* name) const {
    // Looks the child up by object name; a missing name gives nullptr.
    return view->findChild<T*>(QString::fromLatin1(name));
  }
  // The topmost open ScrimDialog over the view, or nullptr when none is open.
  ScrimDialog* dialog() const { return ScrimDialog::topmost(view); }

  // The point of the canvas at document position (x, y).
  QPoint at(double x, double y) const { return QPointF(x, y).toPoint(); }
  QPoint centreOf(const QString& id) const {
    const GenoPerson* p = view->document().personById(id);
    // The id must exist, since the person is used without a null check.
    return at(p->x, p->y);
  }

  // A press at `from`, moves by `by` in `steps` steps, a release: real mouse
  // events on the canvas.
  void drag(QPoint from, QPoint by, int steps = 1) {
    QWidget* canvas = view->canvas();
    sendMouse(canvas, QEvent::MouseButtonPress, from);
    // Whole-pixel steps: by × i / steps ends exactly on from + by; for (3000, 10) in 6 steps the
    // first move is to from + (500, 2).
    for (int i = 1; i <= steps; ++i) sendMouse(canvas, QEvent::MouseMove, from + by * i / steps);
    sendMouse(canvas, QEvent::MouseButtonRelease, from + by);
  }
  void tap(const QString& id) { click(view->canvas(), centreOf(id)); }

  // Persons p0, p1 and so on in list order, all male and unrelated, with the numbers written into
  // the JSON as given.
  static QString personsJson(const QList<QPointF>& at) {
    QStringList people;
    for (int i = 0; i < at.size(); ++i)
      people << QStringLiteral(R"({"id":"p%1","g":"male","x":%2,"y":%3})").arg(i).arg(at[i].x()).arg(at[i].y());
    return QStringLiteral(R"({"people":[%1],"relations":[]})").arg(people.join(u','));
  }

  // The snack now showing, or empty when there is none.
  QString snack() const { return SnackBarHost::of(window_.get())->currentText(); }

  std::unique_ptr<QWidget> window_;
  GenogramView* view = nullptr;
  SaveDouble saves;
  QStringList chooserCalls;
  std::optional<QString> chosenPath;
  // Start value for nowMicros; the first new person's id is this value plus one.
  qint64 clock = 1718000000000000;
};

}  // namespace

// ---- Taps and drags ----

TEST_F(GenogramViewTest, AMovementUpToTheSlopIsATapAndBeyondItADrag) {
  // The cases probe just inside and just past kTapSlop on each axis, and diagonally.
  const int slop = GenogramCanvas::kTapSlop;
  const struct {
    QPoint by;
    bool tap;
  } cases[] = {{{0, 0}, true},          {{slop, 0}, true},      {{0, -slop}, true},     {{2, -2}, true},
               {{slop + 1, 0}, false},  {{0, slop + 1}, false}, {{3, -2}, false},       {{-40, 25}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.by.x() << "," << c.by.y());
    // Each case gets its own view, so a dialog, selection or move from one case does not carry
    // into the next.
    make(personsJson({{300, 300}}));
    drag(centreOf("p0"), c.by);
    const GenoPerson& p = view->document().people[0];
    // A tap opens the edit dialog and selects the person without moving it. Anything past the slop
    // moves the person by the full offset, opens no dialog, selects nobody and marks the document
    // dirty.
    if (c.tap) {
      ASSERT_NE(dialog(), nullptr);
      EXPECT_EQ(dialog()->objectName(), QStringLiteral("genoPersonDialog"));
      EXPECT_EQ(view->selectedId(), QStringLiteral("p0"));
      EXPECT_EQ(QPointF(p.x, p.y), QPointF(300, 300));
      EXPECT_FALSE(view->isDirty());
      dialog()->done(ScrimDialog::kNoAnswer);
    } else {
      EXPECT_EQ(dialog(), nullptr);
      EXPECT_EQ(view->selectedId(), std::nullopt);
      EXPECT_EQ(QPointF(p.x, p.y), QPointF(300 + c.by.x(), 300 + c.by.y()));
      EXPECT_TRUE(view->isDirty());
    }
    // Deleted by hand so the next case's make leaves one view in the window.
    delete view;
    pumpEvents(5);
  }
}

TEST_F(GenogramViewTest, TouchAreasCoverTheSymbolAndTextAndALaterPersonLiesOnTop) {
  make(personsJson({{200, 200}, {240, 200}}));
  GenogramCanvas* canvas = view->canvas();
  // For a person at (200, 200), the point 33 px left and up hits, while 33.5 px left misses; 50.5
  // px below still hits, while 51.5 px misses.
  EXPECT_EQ(canvas->personAt({200 - 33, 200 - 33}), QStringLiteral("p0"));
  EXPECT_EQ(canvas->personAt({200 - 33.5, 200}), std::nullopt);
  EXPECT_EQ(canvas->personAt({200, 200 + 50.5}), QStringLiteral("p0"));
  EXPECT_EQ(canvas->personAt({200, 200 + 51.5}), std::nullopt);
  // Both areas hold x = 220; the later person wins.
  EXPECT_EQ(canvas->personAt({220, 200}), QStringLiteral("p1"));
  // A press outside every area starts nothing.
  drag(at(600, 600), {50, 0});
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_FALSE(view->isDirty());
}

// The canvas keeps relation outlines between paints. Its output is compared with a drawing made
// from scratch three times: after loading, again from the kept outlines, and after a drag has
// changed some of them.
TEST_F(GenogramViewTest, TheCanvasDrawsKeptCurvesAsAFreshDrawingWouldAfterEveryChange) {
  make(QStringLiteral(R"({"people":[{"id":"a","g":"male","x":120,"y":90},{"id":"b","g":"female","x":300,"y":110},)"
                      R"({"id":"c","g":"unknown","x":210,"y":300},{"id":"d","g":"female","x":420,"y":320}],)"
                      R"("relations":[{"a":"a","b":"b","t":"marriage"},{"a":"a","b":"c","t":"close"},)"
                      R"({"a":"b","b":"c","t":"fused"},{"a":"c","b":"d","t":"conflict"},{"a":"b","b":"d","t":"cutoff"},)"
                      R"({"a":"a","b":"c","t":"conflict"}]})"));
  GenogramCanvas* canvas = view->canvas();
  // The reference: the document painted through QPainterGenogramSink onto a white image the size
  // of the canvas.
  auto fresh = [&] {
    QImage image(canvas->size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QPainterGenogramSink sink(painter);
    paintGenogram(view->document(), sink);
    painter.end();
    return image;
  };
  auto shown = [&] {
    canvas->invalidate();
    // Converted to RGB32 because QImage equality also compares formats, and the reference is
    // RGB32.
    return canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
  };
  EXPECT_EQ(shown(), fresh());
  EXPECT_EQ(shown(), fresh());  // from the kept outlines
  drag(centreOf(QStringLiteral("c")), {40, -30}, 2);  // three curves move, two stay
  EXPECT_EQ(shown(), fresh());
}

// The new person starts at slot 0, (120, 90). The drag by (−500, −500) stops at (31, 31), and a
// drag of (3000, 10) from there reaches (3031, 41). The canvas then widens to 3031 + 280, while
// its height stays the viewport's, so the horizontal bar gets a range.
TEST_F(GenogramViewTest, DragsStopAt31AndGrowTheCanvasToTheRight) {
  make();
  view->addPerson(Geno::Female);
  const QString id = view->document().people[0].id;
  drag(centreOf(id), {-500, -500}, 5);
  EXPECT_EQ(QPointF(view->document().people[0].x, view->document().people[0].y), QPointF(31, 31));

  drag(centreOf(id), {3000, 10}, 6);
  const GenoPerson& p = view->document().people[0];
  EXPECT_EQ(QPointF(p.x, p.y), QPointF(3031, 41));
  EXPECT_EQ(view->canvas()->width(), 3031 + 280);
  EXPECT_EQ(view->canvas()->height(), view->scrollArea()->viewport()->height());
  EXPECT_GT(view->scrollArea()->horizontalScrollBar()->maximum(), 0);
}

// In connect mode a drag neither moves the person nor counts as the first pick.
TEST_F(GenogramViewTest, InConnectModeDragsMoveNothingAndAreNoTaps) {
  make(personsJson({{300, 300}}));
  view->setConnectMode(true);
  drag(centreOf("p0"), {80, 0}, 4);
  EXPECT_EQ(view->document().people[0].x, 300);
  EXPECT_EQ(view->pendingId(), std::nullopt);
  EXPECT_FALSE(view->isDirty());
}

// A person at 1e9 caps the canvas at kGenoCanvasMaxSide. With both bars always shown, scrolling to
// the end brings the canvas's far corner to the viewport's corner, and the pixel read there is
// blank white.
TEST_F(GenogramViewTest, TheCanvasScrollsBothWaysEvenForAbsurdPositions) {
  make(personsJson({{1e9, 1e9}, {120, 90}}));
  QScrollArea* area = view->scrollArea();
  EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(area->widget(), view->canvas());
  EXPECT_EQ(view->canvas()->size(), QSize(kGenoCanvasMaxSide, kGenoCanvasMaxSide));
  area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  EXPECT_EQ(view->canvas()->mapTo(area->viewport(), QPoint(kGenoCanvasMaxSide, kGenoCanvasMaxSide)),
            QPoint(area->viewport()->width(), area->viewport()->height()));
  const QImage shown = grabImage(area->viewport());
  EXPECT_EQ(QColor(shown.pixel(10, 10)), QColor(Qt::white));
  area->horizontalScrollBar()->setValue(0);
  area->verticalScrollBar()->setValue(0);
  // The ordinary person still takes taps.
  tap(QStringLiteral("p1"));
  ASSERT_NE(dialog(), nullptr);
}

// ---- Persons ----

TEST_F(GenogramViewTest, NewPersonsTakeTheNextSlotAndDeletingFreesNone) {
  // Seven persons fill slots 0 to 6, so the next male goes to slot 7, (280, 250), with an id built
  // from the first clock value.
  QList<QPointF> seven;
  for (int i = 0; i < 7; ++i) seven << genogramSlot(i);
  make(personsJson(seven));
  child<QPushButton>("addMaleButton")->click();
  const GenoPerson& added = view->document().people.last();
  EXPECT_EQ(QPointF(added.x, added.y), QPointF(280, 250));
  EXPECT_EQ(added.gender, Geno::Male);
  EXPECT_EQ(added.id, QStringLiteral("g1718000000000001"));

  tap(QStringLiteral("p0"));
  ASSERT_NE(dialog(), nullptr);
  dialog()->findChild<QPushButton*>(QStringLiteral("deletePersonButton"))->click();
  // Deleting p0 leaves seven, yet the next two persons go to slots 8 and 9: the slot keeps
  // counting past deleted persons instead of following the current count.
  EXPECT_EQ(view->document().people.size(), 7);
  child<QPushButton>("addFemaleButton")->click();
  child<QPushButton>("addOtherButton")->click();
  ASSERT_EQ(view->document().people.size(), 9);
  EXPECT_EQ(QPointF(view->document().people[7].x, view->document().people[7].y), genogramSlot(8));
  EXPECT_EQ(view->document().people[8].gender, Geno::Unknown);
  EXPECT_EQ(QPointF(view->document().people[8].x, view->document().people[8].y), genogramSlot(9));
}

TEST_F(GenogramViewTest, TheEditDialogChangesThePersonOnlyOnSave) {
  make(QStringLiteral(R"({"people":[{"id":"a","g":"male","label":"Dad","index":true,"x":100,"y":100},)"
                      R"({"id":"b","g":"unknown","note":"old","x":300,"y":100}],"relations":[]})"));
  tap(QStringLiteral("b"));
  ScrimDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->title(), S::genoEditPerson());
  auto* name = d->findChild<QLineEdit*>(QStringLiteral("nameField"));
  // The name field has focus as the dialog opens; of the three gender chips the third is checked
  // for unknown, and clicking the second gives female.
  EXPECT_TRUE(name->hasFocus());
  name->setText(QStringLiteral("  Mother  "));
  d->findChild<QLineEdit*>(QStringLiteral("birthField"))->setText(QStringLiteral(" 1962"));
  d->findChild<QPlainTextEdit*>(QStringLiteral("noteField"))->setPlainText(QStringLiteral("first\nsecond\n"));
  const QList<QPushButton*> chips = d->findChildren<QPushButton*>(QStringLiteral("genderChip"));
  ASSERT_EQ(chips.size(), 3);
  EXPECT_TRUE(chips[2]->isChecked());
  chips[1]->click();
  d->findChild<QCheckBox*>(QStringLiteral("indexBox"))->setChecked(true);
  d->findChild<QCheckBox*>(QStringLiteral("drugsBox"))->setChecked(true);
  // Only Save writes back: the texts are trimmed, and index set on b clears it on a.
  d->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();

  const GenoPerson& b = view->document().people[1];
  EXPECT_EQ(b.label, QStringLiteral("Mother"));
  EXPECT_EQ(b.birth, QStringLiteral("1962"));
  EXPECT_EQ(b.note, QStringLiteral("first\nsecond"));
  EXPECT_EQ(b.gender, Geno::Female);
  EXPECT_TRUE(b.index && b.drugs);
  EXPECT_FALSE(view->document().people[0].index);
  EXPECT_EQ(view->selectedId(), QStringLiteral("b"));
  EXPECT_TRUE(view->isDirty());

  // Cancel, Escape and a tap on the scrim change nothing.
  const GenogramData before = view->document();
  for (int way = 0; way < 3; ++way) {
    tap(QStringLiteral("a"));
    ASSERT_NE(dialog(), nullptr);
    dialog()->findChild<QLineEdit*>(QStringLiteral("nameField"))->setText(QStringLiteral("changed"));
    if (way == 0) dialog()->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    if (way == 1) {
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(dialog(), &escape);
    }
    // A click at (2, 2) lands on the scrim around the dialog. The tapped person stays selected
    // whichever way the dialog closes.
    if (way == 2) click(dialog(), QPoint(2, 2));
    EXPECT_EQ(dialog(), nullptr) << way;
    EXPECT_EQ(view->document(), before) << way;
    EXPECT_EQ(view->selectedId(), QStringLiteral("a"));
  }
}

TEST_F(GenogramViewTest, DeletingThePersonTakesItsRelationsAndTheSelection) {
  make(QStringLiteral(R"({"people":[{"id":"a","g":"male","x":100,"y":100},{"id":"b","g":"female","x":300,"y":100},)"
                      R"({"id":"c","g":"female","x":200,"y":300}],)"
                      R"("relations":[{"a":"a","b":"b","t":"marriage"},{"a":"b","b":"c","t":"child"},)"
                      R"({"a":"c","b":"a","t":"conflict"}]})"));
  tap(QStringLiteral("a"));
  dialog()->findChild<QPushButton*>(QStringLiteral("deletePersonButton"))->click();
  // Deleting a drops the two relations naming it and clears the selection; the remaining child
  // relation is listed by gender, since neither end has a label.
  EXPECT_EQ(view->document().people.size(), 2);
  ASSERT_EQ(view->document().relations.size(), 1);
  EXPECT_EQ(view->document().relations[0], (GenoRelation{"b", "c", RelType::Child}));
  EXPECT_EQ(view->selectedId(), std::nullopt);

  child<QPushButton>("relationsButton")->click();
  const QList<ThemedLabel*> rows = dialog()->findChildren<ThemedLabel*>(QStringLiteral("relationText"));
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0]->text(), u"Female  —  Parent–child  —  Female"_qs);
}

// ---- Connect mode and relations ----

TEST_F(GenogramViewTest, ConnectModeWalksThroughPendingAndThePicker) {
  // The chip shows the mode and, while a first person is pending, asks for the second; the hint
  // text follows the mode.
  make(personsJson({{100, 100}, {300, 100}}));
  auto* chip = child<QPushButton>("connectChip");
  auto* hint = child<ThemedLabel>("genoHint");
  EXPECT_EQ(hint->text(), S::genoHint());
  chip->click();
  EXPECT_TRUE(view->connectMode());
  EXPECT_TRUE(chip->isChecked());
  EXPECT_EQ(hint->text(), S::genoConnectHint());

  tap(QStringLiteral("p0"));
  EXPECT_EQ(view->pendingId(), QStringLiteral("p0"));
  EXPECT_EQ(chip->text(), S::genoPickSecond());
  tap(QStringLiteral("p0"));
  EXPECT_TRUE(view->connectMode());
  EXPECT_EQ(view->pendingId(), std::nullopt);
  EXPECT_EQ(chip->text(), S::genoConnect());
  EXPECT_EQ(dialog(), nullptr);

  // The chip clears a pending person.
  tap(QStringLiteral("p0"));
  // Off and on again.
  chip->click();
  chip->click();
  EXPECT_TRUE(view->connectMode());
  EXPECT_EQ(view->pendingId(), std::nullopt);

  // A then B: off at once, and still off when the picker is cancelled.
  tap(QStringLiteral("p0"));
  tap(QStringLiteral("p1"));
  EXPECT_FALSE(view->connectMode());
  EXPECT_FALSE(chip->isChecked());
  EXPECT_EQ(hint->text(), S::genoHint());
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialog()->title(), S::genoPickRelation());
  QStringList options;
  for (auto* o : dialog()->findChildren<QPushButton*>(QStringLiteral("relationOption"))) options << o->text();
  // The picker lists the couple types, then parent–child, then the emotional types; the indexes
  // clicked below depend on this order, 2 for Divorce and 0 for Marriage.
  EXPECT_EQ(options, (QStringList{"Marriage", "Separation", "Divorce", "Remarriage", "Cohabiting", u"Parent–child"_qs,
                                  "Close", "Conflict", "Cutoff", "Fused"}));
  dialog()->done(ScrimDialog::kNoAnswer);
  EXPECT_FALSE(view->connectMode());
  EXPECT_TRUE(view->document().relations.isEmpty());
  // A cancelled picker adds nothing, so the document does not become dirty.
  EXPECT_FALSE(view->isDirty());

  // Chosen: the relation runs from the first pick to the second.
  chip->click();
  tap(QStringLiteral("p1"));
  tap(QStringLiteral("p0"));
  dialog()->findChildren<QPushButton*>(QStringLiteral("relationOption"))[2]->click();
  ASSERT_EQ(view->document().relations.size(), 1);
  EXPECT_EQ(view->document().relations[0], (GenoRelation{"p1", "p0", RelType::Divorce}));
  EXPECT_TRUE(view->isDirty());
  // Marriage for the pair in the other order replaces the divorce.
  chip->click();
  tap(QStringLiteral("p0"));
  tap(QStringLiteral("p1"));
  dialog()->findChildren<QPushButton*>(QStringLiteral("relationOption"))[0]->click();
  ASSERT_EQ(view->document().relations.size(), 1);
  EXPECT_EQ(view->document().relations[0], (GenoRelation{"p0", "p1", RelType::Marriage}));
}

TEST_F(GenogramViewTest, TheRelationListNamesTheEndsAndDeletesRows) {
  make(QStringLiteral(R"({"people":[{"id":"a","g":"male","label":"<b>Kim</b>","x":100,"y":100},)"
                      R"({"id":"b","g":"female","x":300,"y":100}],)"
                      R"("relations":[{"a":"a","b":"b","t":"marriage"},{"a":"b","b":"gone","t":"close"},)"
                      R"({"a":"a","b":"b","t":"conflict"}]})"));
  child<QPushButton>("relationsButton")->click();
  ScrimDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->title(), S::genoManageRel());
  auto texts = [&] {
    QStringList out;
    for (auto* l : d->findChildren<ThemedLabel*>(QStringLiteral("relationText"))) out << l->text();
    return out;
  };
  // Rows follow relation order; a label is shown verbatim, and the end naming no person shows ?.
  EXPECT_EQ(texts(), (QStringList{u"<b>Kim</b>  —  Marriage  —  Female"_qs, u"Female  —  Close  —  ?"_qs,
                                  u"<b>Kim</b>  —  Conflict  —  Female"_qs}));
  QList<QToolButton*> deletes = d->findChildren<QToolButton*>(QStringLiteral("deleteRelationButton"));
  ASSERT_EQ(deletes.size(), 3);
  EXPECT_EQ(deletes[0]->toolTip(), QStringLiteral("Delete relationship"));

  // Deleting the middle row removes only that relation and keeps the others in order.
  deletes[1]->click();
  pumpEvents(10);
  EXPECT_EQ(view->document().relations.size(), 2);
  EXPECT_EQ(view->document().relations[1].type, RelType::Conflict);
  EXPECT_TRUE(view->isDirty());
  EXPECT_EQ(texts(), (QStringList{u"<b>Kim</b>  —  Marriage  —  Female"_qs, u"<b>Kim</b>  —  Conflict  —  Female"_qs}));
  for (int i = 0; i < 2; ++i) {
    // The buttons are looked up again on each pass, since the list changes after every delete.
    d->findChildren<QToolButton*>(QStringLiteral("deleteRelationButton")).first()->click();
    pumpEvents(10);
  }
  EXPECT_TRUE(view->document().relations.isEmpty());
  // With no relations left, the list shows the noRelations label instead of rows.
  auto* none = d->findChild<ThemedLabel*>(QStringLiteral("noRelations"));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->text(), S::genoNoRelations());
  d->findChild<QPushButton*>(QStringLiteral("closeButton"))->click();
  EXPECT_EQ(dialog(), nullptr);
}

// ---- Autosave ----

TEST_F(GenogramViewTest, ADragSavesOnceAfterThePointerRests) {
  // The status turns to saving at once and no save goes out during the drag. Exactly one call
  // follows, carrying the final document with x = 300 + 120 = 420.
  make(personsJson({{300, 300}}));
  EXPECT_EQ(view->statusText(), S::genoSaved());
  drag(centreOf("p0"), {120, 40}, 12);
  EXPECT_EQ(view->statusText(), S::genoSaving());
  EXPECT_TRUE(saves.calls.isEmpty());
  ASSERT_TRUE(waitUntil([&] { return view->statusText() == S::genoSaved(); }, 3000));
  ASSERT_EQ(saves.calls.size(), 1);
  EXPECT_EQ(saves.calls[0].json, view->document().encode());
  EXPECT_EQ(GenogramData::decode(saves.calls[0].json).people[0].x, 420);
  EXPECT_FALSE(view->isDirty());
  EXPECT_FALSE(view->isSaving());
}

TEST_F(GenogramViewTest, AChangeDuringASaveGoesToTheNextOneAndSavesNeverOverlap) {
  make();
  // The first save is held open. The second change then waits past its own 60 ms delay without a
  // second call, and it goes out only once the first is answered.
  saves.mode = SaveDouble::Mode::hold;
  view->addPerson(Geno::Male);
  ASSERT_TRUE(waitUntil([&] { return saves.calls.size() == 1; }, 3000));
  const QString first = saves.calls[0].json;
  EXPECT_EQ(GenogramData::decode(first).people.size(), 1);
  view->addPerson(Geno::Female);
  // The held save's text was taken before it waited.
  EXPECT_EQ(saves.calls[0].json, first);
  pumpEvents(200);  // the new change's delay passes while the first save runs
  EXPECT_EQ(saves.calls.size(), 1);
  EXPECT_EQ(view->statusText(), S::genoSaving());
  saves.mode = SaveDouble::Mode::succeed;
  // The mode is switched first, so the save that follows is answered normally.
  saves.answer(0, true);
  ASSERT_TRUE(waitUntil([&] { return saves.calls.size() == 2 && view->statusText() == S::genoSaved(); }, 3000));
  EXPECT_EQ(GenogramData::decode(saves.calls[1].json).people.size(), 2);
  EXPECT_EQ(saves.maxOpen, 1);
}

TEST_F(GenogramViewTest, AFailedSaveStaysUnsavedAndIsRetriedWithGrowingPauses) {
  make();
  // Every save fails: the first try plus two retries make three calls with the same text. The
  // document stays dirty, the status stays on saving and no snack appears.
  saves.mode = SaveDouble::Mode::fail;
  view->addPerson(Geno::Male);
  ASSERT_TRUE(waitUntil([&] { return saves.calls.size() == 3; }, 5000));
  EXPECT_EQ(view->statusText(), S::genoSaving());
  EXPECT_TRUE(view->isDirty());
  EXPECT_EQ(snack(), QString());
  // 80 ms after the first failure, 160 after the second (the autosave
  // timer is a coarse one, which may fire up to 5 % early).
  EXPECT_GE(saves.calls[1].atMs - saves.calls[0].atMs, 76);
  EXPECT_GE(saves.calls[2].atMs - saves.calls[1].atMs, 152);
  EXPECT_EQ(saves.calls[2].json, saves.calls[0].json);
  EXPECT_EQ(saves.maxOpen, 1);

  saves.mode = SaveDouble::Mode::succeed;
  // Once a retry succeeds, the status shows saved and no further calls follow.
  ASSERT_TRUE(waitUntil([&] { return view->statusText() == S::genoSaved(); }, 5000));
  EXPECT_FALSE(view->isDirty());
  const qsizetype count = saves.calls.size();
  pumpEvents(400);
  EXPECT_EQ(saves.calls.size(), count);
}

TEST_F(GenogramViewTest, AnOnSaveThatThrowsCountsAsAFailedSave) {
  GenogramView::Options o = options();
  int calls = 0;
  // The exception is handled as a failed save, so a retry makes a second call.
  o.onSave = [&calls](const QString&, std::function<void(bool)>) {
    ++calls;
    throw std::runtime_error("closed");
  };
  make(std::move(o));
  view->addPerson(Geno::Male);
  ASSERT_TRUE(waitUntil([&] { return calls == 2; }, 3000));
  EXPECT_TRUE(view->isDirty());
  EXPECT_EQ(view->statusText(), S::genoSaving());
}

TEST_F(GenogramViewTest, FlushHandsAPendingChangeOverAtOnce) {
  GenogramView::Options o = options();
  // A 60 s delay keeps autosave out of the way, so every call here comes from a flush.
  o.saveDelayMs = 60000;
  make(std::move(o));
  // Nothing has changed yet, so the flush sends nothing.
  view->flushPendingSave();
  EXPECT_TRUE(saves.calls.isEmpty());

  view->addPerson(Geno::Male);
  view->flushPendingSave();
  ASSERT_EQ(saves.calls.size(), 1);
  EXPECT_EQ(saves.calls[0].json, view->document().encode());
  EXPECT_FALSE(view->isDirty());
  // Nothing is new since the last save, so there is no second call.
  view->flushPendingSave();
  EXPECT_EQ(saves.calls.size(), 1);

  // Beside a save still running: the newer text goes at once too.
  saves.mode = SaveDouble::Mode::hold;
  // Lets the first call's queued answer, already fixed as success, arrive before hold applies to
  // later calls.
  pumpEvents(10);
  view->addPerson(Geno::Female);
  view->flushPendingSave();
  view->addPerson(Geno::Unknown);
  view->flushPendingSave();
  // Two flushes during a held save each send at once, so unlike autosave a flush does not wait for
  // the open save; the third call carries all three persons.
  ASSERT_EQ(saves.calls.size(), 3);
  EXPECT_EQ(GenogramData::decode(saves.calls[2].json).people.size(), 3);
}

TEST_F(GenogramViewTest, AFailedSaveIsStillHandedOverByTheFlush) {
  GenogramView::Options o = options();
  // A retry 60 s away cannot come during the test, so the second call can only be the flush's.
  o.retryFirstMs = 60000;
  make(std::move(o));
  saves.mode = SaveDouble::Mode::fail;
  view->addPerson(Geno::Male);
  // Waits until the failed answer has arrived, so no save is open when the flush runs.
  ASSERT_TRUE(waitUntil([&] { return saves.calls.size() == 1 && saves.open == 0; }, 3000));
  EXPECT_TRUE(view->isDirty());
  saves.mode = SaveDouble::Mode::succeed;
  view->flushPendingSave();
  ASSERT_EQ(saves.calls.size(), 2);
  EXPECT_EQ(saves.calls[1].json, saves.calls[0].json);
}

TEST_F(GenogramViewTest, ClosingWithinTheDelayStillHandsTheChangeOver) {
  make();
  view->addPerson(Geno::Female);
  const QString text = view->document().encode();
  // Deleting the view inside the save delay hands the change over at once, with the exact current
  // text.
  delete view;
  ASSERT_EQ(saves.calls.size(), 1);
  EXPECT_EQ(saves.calls[0].json, text);
  // Its answer reaches nobody and breaks nothing.
  pumpEvents(100);

  // Closed with nothing changed: no save.
  make();
  delete view;
  EXPECT_EQ(saves.calls.size(), 1);
}

TEST_F(GenogramViewTest, ClosingTheEditorClosesItsDialogsWithoutAnAnswer) {
  make(personsJson({{100, 100}, {300, 100}}));
  tap(QStringLiteral("p0"));
  ASSERT_NE(dialog(), nullptr);
  QPointer<ScrimDialog> edit = dialog();
  delete view;
  // The dialog may be deleted or only finished; either way nothing stays open over the window, and
  // with no change there is nothing to save.
  EXPECT_TRUE(edit.isNull() || edit->isFinished());
  EXPECT_EQ(ScrimDialog::topmost(window_.get()), nullptr);
  pumpEvents(20);
  EXPECT_TRUE(saves.calls.isEmpty());
}

TEST_F(GenogramViewTest, AnUnreadableTextOpensEmptyAndIsOnlyOverwrittenByAChange) {
  // An x given as a string makes the text unreadable, so the view opens empty. It does not write
  // the empty document back over the stored text; only a real change is saved.
  make(QStringLiteral(R"({"people":[{"id":"p","x":"10","y":20}]})"));
  EXPECT_TRUE(view->document().people.isEmpty());
  pumpEvents(200);
  EXPECT_TRUE(saves.calls.isEmpty());
  view->addPerson(Geno::Male);
  ASSERT_TRUE(waitUntil([&] { return saves.calls.size() == 1; }, 3000));
  EXPECT_EQ(GenogramData::decode(saves.calls[0].json).people.size(), 1);
}

// ---- Export ----

TEST_F(GenogramViewTest, ExportingAnEmptyGenogramOnlySaysSo) {
  // With no persons, both export buttons only show the empty message and never open the chooser.
  make();
  child<QPushButton>("exportImageButton")->click();
  EXPECT_EQ(snack(), S::genoEmpty());
  // Dismissed so that the second message is read fresh.
  SnackBarHost::of(view)->dismissCurrent();
  child<QPushButton>("exportPdfButton")->click();
  EXPECT_EQ(snack(), S::genoEmpty());
  EXPECT_TRUE(chooserCalls.isEmpty());
}

// chosenPath is unset, so the stub chooser answers as if cancelled.
TEST_F(GenogramViewTest, CancellingTheChooserEndsWithoutAMessage) {
  make(personsJson({{120, 90}}));
  bool ended = false;
  QObject::connect(view, &GenogramView::exportEnded, view, [&] { ended = true; });
  child<QPushButton>("exportImageButton")->click();
  ASSERT_TRUE(waitUntil([&] { return ended; }, 10000));
  // The suggested name is genogramFileName of the client with .png added.
  EXPECT_EQ(chooserCalls, (QStringList{u"genogram_Kim_Lee_ A_.png|PNG|png"_qs}));
  EXPECT_EQ(snack(), QString());
  EXPECT_FALSE(view->isExporting());
}

TEST_F(GenogramViewTest, ThePngExportWritesTheRenderedImage) {
  TempDir dir;
  chosenPath = dir.file("out.png");
  writeAll(*chosenPath, "old");
  make(personsJson({{120, 90}, {400, 300}}));
  QString written;
  QObject::connect(view, &GenogramView::exported, view, [&](const QString& p) { written = p; });
  child<QPushButton>("exportImageButton")->click();
  // Export runs in the background: it is still going right after the click.
  EXPECT_TRUE(view->isExporting());
  ASSERT_TRUE(waitUntil([&] { return !written.isEmpty(); }, 10000));
  EXPECT_EQ(written, *chosenPath);
  // The old file's content is replaced by the bytes renderGenogramImage gives for the same
  // document, and nothing else is left in the folder.
  EXPECT_EQ(readAll(*chosenPath), renderGenogramImage(view->document()).value());
  EXPECT_EQ(snack(), S::genoExported());
  EXPECT_EQ(filesBelow(dir.path()), QStringList{"out.png"});
}

TEST_F(GenogramViewTest, ThePdfExportWritesOneLandscapePageWithTheTitle) {
  TempDir dir;
  chosenPath = dir.file("out.pdf");
  make(personsJson({{120, 90}, {400, 300}}));
  QString written;
  QObject::connect(view, &GenogramView::exported, view, [&](const QString& p) { written = p; });
  child<QPushButton>("exportPdfButton")->click();
  ASSERT_TRUE(waitUntil([&] { return !written.isEmpty(); }, 20000));
  EXPECT_EQ(chooserCalls, (QStringList{u"genogram_Kim_Lee_ A_.pdf|PDF|pdf"_qs}));
  EXPECT_EQ(snack(), S::genoExported());
  const QList<QSizeF> pages = pdfPageSizes(*chosenPath);
  ASSERT_EQ(pages.size(), 1);
  // 841.89 by 595.28 points is an A4 page in landscape.
  EXPECT_NEAR(pages[0].width(), 841.89, 0.01);
  EXPECT_NEAR(pages[0].height(), 595.28, 0.01);
  // The title carries the client name unchanged, not the file-name form.
  EXPECT_TRUE(pdfText(*chosenPath).contains(u"Genogram · Kim/Lee: A?"_qs));
  EXPECT_EQ(filesBelow(dir.path()), QStringList{"out.pdf"});
}

// Each write failure, in both formats, ends with exportEnded, no snack, no file left behind and
// the blocking folder untouched.
TEST_F(GenogramViewTest, AFailedWriteEndsSilentlyWithoutAPartialFile) {
  TempDir dir;
  const struct {
    const char* name;
    QString path;
  } cases[] = {
      {"a missing folder", dir.file("missing/out")},
      // The rename over a folder fails after the bytes are written beside it.
      {"a folder in the way", dir.file("taken")},
  };
  // A folder under the very name the second case writes to.
  QDir().mkpath(dir.file("taken"));
  for (const auto& c : cases) {
    for (const char* button : {"exportImageButton", "exportPdfButton"}) {
      SCOPED_TRACE(std::string(c.name) + " " + button);
      chosenPath = c.path;
      make(personsJson({{120, 90}}));
      bool ended = false;
      QObject::connect(view, &GenogramView::exportEnded, view, [&] { ended = true; });
      child<QPushButton>(button)->click();
      ASSERT_TRUE(waitUntil([&] { return ended; }, 20000));
      EXPECT_EQ(snack(), QString());
      EXPECT_EQ(filesBelow(dir.path()), QStringList());
      EXPECT_TRUE(QFileInfo(dir.file("taken")).isDir());
      delete view;
    }
  }
}

// ---- The keyboard and assistive technology ----

namespace {

class GenogramKeyboardTest : public GenogramViewTest {
 protected:
  // Three persons, the canvas reached by Tab from the control before it.
  void makeAndTabIn() {
    make(QStringLiteral(R"({"people":[{"id":"a","g":"male","label":"Father","birth":"1950","x":200,"y":200},)"
                        R"({"id":"b","g":"female","index":true,"x":400,"y":200},)"
                        R"({"id":"c","g":"unknown","x":300,"y":400}],)"
                        R"("relations":[{"a":"a","b":"b","t":"marriage"}]})"));
    // Key events go to the active window, so the window is made active before tabbing.
    QApplication::setActiveWindow(window_.get());
    child<QPushButton>("exportPdfButton")->setFocus(Qt::OtherFocusReason);
    // The canvas is at most four Tab stops after the PDF button; the loop stops as soon as it has
    // focus.
    for (int i = 0; i < 4 && QApplication::focusWidget() != view->canvas(); ++i) pressOnFocus(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), view->canvas());
  }
  // The canvas's accessibility interface, whose children are the persons.
  QAccessibleInterface* canvasInterface() const { return QAccessible::queryAccessibleInterface(view->canvas()); }
};

}  // namespace

// Inside the canvas, Tab moves between persons in document order and leaves after the last, and
// Shift+Tab enters at the last. Home and End jump to the first and last person.
TEST_F(GenogramKeyboardTest, TabWalksThePersonsInOrderThenLeavesTheCanvas) {
  makeAndTabIn();
  GenogramCanvas* canvas = view->canvas();
  EXPECT_EQ(canvas->focusedId(), QStringLiteral("a"));
  pressOnFocus(Qt::Key_Tab);
  EXPECT_EQ(canvas->focusedId(), QStringLiteral("b"));
  pressOnFocus(Qt::Key_Tab);
  EXPECT_EQ(canvas->focusedId(), QStringLiteral("c"));
  pressOnFocus(Qt::Key_Tab);
  EXPECT_NE(QApplication::focusWidget(), canvas);
  // Back in from behind: the last person first.
  pressOnFocus(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), canvas);
  EXPECT_EQ(canvas->focusedId(), QStringLiteral("c"));
  pressOnFocus(Qt::Key_Home);
  EXPECT_EQ(canvas->focusedId(), QStringLiteral("a"));
  pressOnFocus(Qt::Key_End);
  EXPECT_EQ(canvas->focusedId(), QStringLiteral("c"));
  pressOnFocus(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(canvas->focusedId(), QStringLiteral("b"));
  // Assistive technology follows the keyboard.
  QAccessibleInterface* tree = canvasInterface();
  // b is child 1 in document order, and it holds the accessible focus as well.
  EXPECT_EQ(tree->focusChild(), tree->child(1));
  EXPECT_TRUE(tree->child(1)->state().focused);
}

TEST_F(GenogramKeyboardTest, ArrowsMoveTheFocusedPersonAsADragDoes) {
  makeAndTabIn();
  pressOnFocus(Qt::Key_Right);
  pressOnFocus(Qt::Key_Right);
  pressOnFocus(Qt::Key_Down);
  pressOnFocus(Qt::Key_Left, Qt::ShiftModifier);
  const GenoPerson* a = view->document().personById(QStringLiteral("a"));
  // Right twice and Down once take big steps, and Shift+Left takes one fine step back; the saved x
  // comes to 219.
  EXPECT_EQ(QPointF(a->x, a->y), QPointF(200 + 2 * GenogramCanvas::kKeyStep - GenogramCanvas::kFineKeyStep,
                                         200 + GenogramCanvas::kKeyStep));
  EXPECT_TRUE(view->isDirty());
  ASSERT_TRUE(waitUntil([&] { return !saves.calls.isEmpty(); }, 2000));
  EXPECT_EQ(GenogramData::decode(saves.calls.last().json).personById(QStringLiteral("a"))->x, 219);
  // Held at the edge as a drag is.
  for (int i = 0; i < 30; ++i) pressOnFocus(Qt::Key_Up);
  // Thirty Up presses reach the floor of 31.
  EXPECT_EQ(view->document().personById(QStringLiteral("a"))->y, 31);
  // In connect mode nobody moves.
  view->setConnectMode(true);
  // x stays at 219.
  pressOnFocus(Qt::Key_Right);
  EXPECT_EQ(view->document().personById(QStringLiteral("a"))->x, 219);
}

TEST_F(GenogramKeyboardTest, EnterEditsThePersonAndDeleteRemovesItWithItsRelations) {
  makeAndTabIn();
  // Return on the focused person a acts as a tap on it.
  pressOnFocus(Qt::Key_Return);
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialog()->objectName(), QStringLiteral("genoPersonDialog"));
  EXPECT_EQ(view->selectedId(), QStringLiteral("a"));
  dialog()->done(ScrimDialog::kNoAnswer);
  pumpEvents(5);
  // The keyboard is back on the same person.
  EXPECT_EQ(QApplication::focusWidget(), view->canvas());
  EXPECT_EQ(view->canvas()->focusedId(), QStringLiteral("a"));

  // Delete removes a together with the marriage naming it.
  pressOnFocus(Qt::Key_Delete);
  EXPECT_EQ(view->document().personById(QStringLiteral("a")), nullptr);
  EXPECT_TRUE(view->document().relations.isEmpty());
  EXPECT_EQ(view->selectedId(), std::nullopt);
  EXPECT_TRUE(view->isDirty());
  // The next person takes its place under the keyboard; the last one gone
  // leaves the canvas itself focused.
  EXPECT_EQ(view->canvas()->focusedId(), QStringLiteral("b"));
  // End focuses c, the last person; once it is deleted focus falls back to b, since nothing
  // follows.
  pressOnFocus(Qt::Key_End);
  pressOnFocus(Qt::Key_Delete);
  EXPECT_EQ(view->canvas()->focusedId(), QStringLiteral("b"));
  pressOnFocus(Qt::Key_Delete);
  // With the last person gone no person is focused, but the canvas keeps keyboard focus.
  EXPECT_EQ(view->canvas()->focusedId(), std::nullopt);
  EXPECT_TRUE(view->document().people.isEmpty());
  EXPECT_EQ(QApplication::focusWidget(), view->canvas());
}

TEST_F(GenogramKeyboardTest, InConnectModeEnterPicksThePairAsTapsDo) {
  makeAndTabIn();
  view->setConnectMode(true);
  // Space picks a as the first person; two Tabs reach c, and Return completes the pair, opening
  // the picker and turning the mode off.
  pressOnFocus(Qt::Key_Space);
  EXPECT_EQ(view->pendingId(), QStringLiteral("a"));
  pressOnFocus(Qt::Key_Tab);
  pressOnFocus(Qt::Key_Tab);
  pressOnFocus(Qt::Key_Return);
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialog()->objectName(), QStringLiteral("genoRelationPicker"));
  EXPECT_FALSE(view->connectMode());
}

// The ring marks keyboard focus only: b is ringed, a is not, and a mouse click on empty canvas
// removes it.
TEST_F(GenogramKeyboardTest, TheFocusedPersonIsRingedInThePrimaryColour) {
  makeAndTabIn();
  pressOnFocus(Qt::Key_Tab);  // on b
  const QImage shot = grabImage(view->canvas());
  const QRectF b = GenogramCanvas::touchArea(400, 200);
  const QRectF a = GenogramCanvas::touchArea(200, 200);
  const QColor primary = theme().scheme.primary;
  // Looks within b's touch area grown by 4 px on each side.
  EXPECT_TRUE(hasColour(shot, b.adjusted(-4, -4, 4, 4).toAlignedRect(), primary, 10));
  EXPECT_FALSE(hasColour(shot, a.adjusted(-4, -4, 4, 4).toAlignedRect(), primary, 10));
  // A click shows no ring.
  click(view->canvas(), QPoint(700, 500));
  EXPECT_FALSE(hasColour(grabImage(view->canvas()), b.adjusted(-4, -4, 4, 4).toAlignedRect(), primary, 10));
}

TEST_F(GenogramKeyboardTest, EachPersonIsAChildWithItsNameAndDetails) {
  makeAndTabIn();
  QAccessibleInterface* tree = canvasInterface();
  EXPECT_EQ(tree->role(), QAccessible::Canvas);
  EXPECT_EQ(tree->text(QAccessible::Name), S::a11yGenogramCanvas());
  EXPECT_EQ(tree->text(QAccessible::Description), S::a11yGenogramKeys());
  ASSERT_EQ(tree->childCount(), 3);
  // Each person is named by its label, or else by its gender. Here a's description starts with its
  // gender because a label names it, b's starts with the index note, and c, with nothing to add,
  // has none. simplified() collapses the double spaces around the dash, since descriptions use
  // single spaces.
  const struct {
    QString name;
    QString details;
  } expected[] = {
      {u"Father"_qs, u"Male · Birth year 1950 · Father  —  Marriage  —  Female"_qs.simplified()},
      {u"Female"_qs, u"Index person (client) · Father  —  Marriage  —  Female"_qs.simplified()},
      {u"Unknown"_qs, QString()},
  };
  for (int i = 0; i < 3; ++i) {
    QAccessibleInterface* person = tree->child(i);
    EXPECT_EQ(person->role(), QAccessible::Button);
    EXPECT_EQ(person->text(QAccessible::Name), expected[i].name);
    EXPECT_EQ(person->text(QAccessible::Description), expected[i].details);
    EXPECT_EQ(tree->indexOfChild(person), i);
  }
  // Pressing a person is a tap: the edit dialog.
  tree->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  // The press acts as a tap: c is selected and its edit dialog opens.
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(view->selectedId(), QStringLiteral("c"));
  dialog()->done(ScrimDialog::kNoAnswer);
  pumpEvents(5);
  // A person gone is a child gone.
  view->removePerson(QStringLiteral("b"));
  // Removing b leaves two children, with c now at index 1.
  EXPECT_EQ(tree->childCount(), 2);
  EXPECT_EQ(tree->child(1)->text(QAccessible::Name), u"Unknown"_qs);
}

// Audits the editor, the edit dialog, the relation list and the relation picker, first in English
// and then in Korean; the view is deleted at the end of each pass so the next one starts fresh.
TEST_F(GenogramKeyboardTest, TheEditorAndItsDialogsPassTheAuditInBothLanguages) {
  for (bool korean : {false, true}) {
    SCOPED_TRACE(korean ? "ko" : "en");
    S::setKo(korean);
    makeAndTabIn();
    EXPECT_EQ(accessibilityProblems(window_.get()), QStringList{});
    pressOnFocus(Qt::Key_Return);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(accessibilityProblems(window_.get()), QStringList{});
    EXPECT_EQ(QAccessible::queryAccessibleInterface(dialog()->findChild<QLineEdit*>(QStringLiteral("nameField")))
                  ->text(QAccessible::Name),
              S::genoNameRole());
    dialog()->done(ScrimDialog::kNoAnswer);
    pumpEvents(5);
    child<QPushButton>("relationsButton")->click();
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(accessibilityProblems(window_.get()), QStringList{});
    dialog()->done(ScrimDialog::kNoAnswer);
    pumpEvents(5);
    // Outside connect mode tapPerson opens the edit dialog, which is closed at once; in connect
    // mode, two calls open the picker.
    view->tapPerson(QStringLiteral("a"));
    dialog()->done(ScrimDialog::kNoAnswer);
    view->setConnectMode(true);
    view->tapPerson(QStringLiteral("a"));
    view->tapPerson(QStringLiteral("b"));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->objectName(), QStringLiteral("genoRelationPicker"));
    EXPECT_EQ(accessibilityProblems(window_.get()), QStringList{});
    dialog()->done(ScrimDialog::kNoAnswer);
    pumpEvents(5);
    delete view;
    pumpEvents(5);
  }
}

TEST_F(GenogramKeyboardTest, DeletingARelationByKeyboardKeepsTheKeyboardInTheList) {
  make(QStringLiteral(R"({"people":[{"id":"a","g":"male","x":100,"y":100},{"id":"b","g":"female","x":300,"y":100}],)"
                      R"("relations":[{"a":"a","b":"b","t":"marriage"},{"a":"a","b":"b","t":"conflict"}]})"));
  QApplication::setActiveWindow(window_.get());
  child<QPushButton>("relationsButton")->click();
  ScrimDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  QList<QToolButton*> deletes = d->findChildren<QToolButton*>(QStringLiteral("deleteRelationButton"));
  ASSERT_EQ(deletes.size(), 2);
  EXPECT_EQ(deletes[1]->accessibleDescription(), u"Male  —  Conflict  —  Female"_qs);
  // Each delete button's accessible description is its row's text. After Space deletes the first
  // row, focus lands on the remaining row's button, and after the last delete it stays inside the
  // dialog.
  deletes[0]->setFocus(Qt::TabFocusReason);
  pressOnFocus(Qt::Key_Space);
  pumpEvents(10);
  ASSERT_EQ(view->document().relations.size(), 1);
  auto* focused = qobject_cast<QToolButton*>(QApplication::focusWidget());
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->objectName(), QStringLiteral("deleteRelationButton"));
  EXPECT_EQ(focused->accessibleDescription(), u"Male  —  Conflict  —  Female"_qs);
  pressOnFocus(Qt::Key_Space);
  pumpEvents(10);
  EXPECT_TRUE(view->document().relations.isEmpty());
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_TRUE(d->isAncestorOf(QApplication::focusWidget()));
}
