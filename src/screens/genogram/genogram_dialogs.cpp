/*
 * Builds the genogram editor's three dialogs and hands each dialog's finished answer code to the
 * caller's callback. The person dialog fills its widgets from the person's values. When finished
 * fires, it reads every widget back into a GenoPersonEdit, whatever the answer, and maps the code
 * to save, remove or cancel. The picker uses each option's index in kRelTypes as its answer code
 * and maps the code back to a type. The relation list keeps no copy of the document:
 * RelationListBody reads it through the document callback on each build and rebuilds its rows
 * after every click on a delete button.
 */
#include "screens/genogram/genogram_dialogs.h"

#include <QAbstractTextDocumentLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <optional>

#include "texts/app_strings.h"
#include "theme/glyphs.h"
#include "theme/theme.h"
#include "widgets/accessible.h"
#include "widgets/scrim_dialog.h"
#include "widgets/themed_label.h"

namespace talvoren {
namespace {

// The person dialog's answer codes, given to addAction and received by finished. Any code other
// than 1 or 2 is read as cancel.
enum Answer { kCancel = 0, kSave = 1, kRemove = 2 };

constexpr int kFieldGap = 12;
constexpr int kNoteMaxLines = 3;
constexpr int kListIconSize = 20;

// Reads the current theme on each call, so calling it again after a theme change gives the new
// colour, as an #AARRGGBB string for a style sheet.
QString errorInk() { return AppTheme::instance().theme().scheme.error.name(QColor::HexArgb); }

// A caption above a field, in the small label style.
QWidget* labelled(const QString& caption, QWidget* field, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  auto* label = new ThemedLabel(caption, TextRole::labelMedium, box);
  label->setColor(AppTheme::instance().theme().colors.secondaryInk);
  layout->addWidget(label);
  // Reparents the field into the box, so callers may create the field without a parent, as the
  // name, birth and note fields are.
  field->setParent(box);
  // The caption is painted, not a buddy label: the field carries it itself.
  field->setAccessibleName(caption);
  layout->addWidget(field);
  return box;
}

// The note field: one line, growing with its text to at most three.
class NoteField : public QPlainTextEdit {
 public:
  // Tab moves to the next field instead of typing a tab. Beyond three lines the vertical scroll
  // bar appears rather than the field growing further.
  NoteField(const QString& text, QWidget* parent) : QPlainTextEdit(text, parent) {
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Refits the height whenever the text's layout size changes, so typing or wrapping a line
    // grows the field.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitLines(); });
    fitLines();
  }

 private:
  void fitLines() {
    // The plain-text layout counts lines (wrapped ones included) as its height.
    const int lines = std::clamp(static_cast<int>(document()->documentLayout()->documentSize().height()), 1,
                                 kNoteMaxLines);
    // The fixed height covers the padding, the focused border width and the document margin, each
    // on both sides. Only the line count varies.
    const int frame = 2 * (metrics::kFieldPaddingV + metrics::kFocusedBorderWidth) +
                      static_cast<int>(2 * document()->documentMargin());
    const int height = lines * fontMetrics().lineSpacing() + frame;
    // Returns early when both the current height and the minimum already match, so an unchanged
    // line count does not set the fixed height again.
    if (height == this->height() && minimumHeight() == height) return;
    // The dialog's card is fitted again on its own.
    setFixedHeight(height);
  }

};

}  // namespace

// The finished handler captures person by copy through [=], so the fallback gender stays valid
// after the caller's reference goes away.
ScrimDialog* openGenoPersonDialog(QWidget* anchor, const GenoPerson& person,
                                  std::function<void(GenoPersonAnswer, const GenoPersonEdit&)> done) {
  auto* dialog = new ScrimDialog(anchor);
  dialog->setObjectName(QStringLiteral("genoPersonDialog"));
  dialog->setTitle(S::genoEditPerson());

  auto* body = new QWidget;
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The working gender lives in the exclusive chip group.
  auto* chips = new QHBoxLayout();
  chips->setContentsMargins(0, 0, 0, 0);
  chips->setSpacing(0);
  // Each chip's id is its Geno value cast to int, so checkedId() maps straight back to a gender
  // when the dialog finishes.
  auto* group = new QButtonGroup(body);
  group->setExclusive(true);
  const std::pair<Geno, QString> genders[] = {
      {Geno::Male, S::genoMale()}, {Geno::Female, S::genoFemale()}, {Geno::Unknown, S::genoOther()}};
  for (const auto& [gender, text] : genders) {
    auto* chip = new QPushButton(text, body);
    chip->setObjectName(QStringLiteral("genderChip"));
    AppTheme::setButtonKind(chip, ButtonKind::chip);
    chip->setCheckable(true);
    // Only the chip matching the person's gender starts checked. If none matches, checkedId() is
    // -1 and the handler keeps the old gender.
    chip->setChecked(gender == person.gender);
    group->addButton(chip, static_cast<int>(gender));
    chips->addWidget(chip);
    chips->addSpacing(8);
  }
  makeRadioGroup(group);
  chips->addStretch(1);
  layout->addLayout(chips);
  layout->addSpacing(kFieldGap);

  auto* name = new QLineEdit(person.label);
  name->setObjectName(QStringLiteral("nameField"));
  layout->addWidget(labelled(S::genoNameRole(), name, body));
  layout->addSpacing(kFieldGap);
  auto* birth = new QLineEdit(person.birth);
  birth->setObjectName(QStringLiteral("birthField"));
  layout->addWidget(labelled(S::genoBirthYear(), birth, body));
  layout->addSpacing(kFieldGap);
  auto* note = new NoteField(person.note, nullptr);
  note->setObjectName(QStringLiteral("noteField"));
  layout->addWidget(labelled(S::genoNote(), note, body));
  layout->addSpacing(4);

  // Each check box goes straight into the outer layout with no spacing between them. The lambda
  // captures by reference and is used only in this function.
  auto flag = [&](const QString& text, bool on, const char* objectName) {
    auto* box = new QCheckBox(text, body);
    box->setObjectName(QString::fromLatin1(objectName));
    box->setChecked(on);
    box->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box);
    return box;
  };
  QCheckBox* index = flag(S::genoIndexPerson(), person.index, "indexBox");
  QCheckBox* deceased = flag(S::genoDeceased(), person.deceased, "deceasedBox");
  QCheckBox* alcohol = flag(S::genoAlcohol(), person.alcohol, "alcoholBox");
  QCheckBox* drugs = flag(S::genoDrugs(), person.drugs, "drugsBox");
  dialog->setBody(body);
  dialog->setContentWidth(kGenoEditDialogWidth);

  // Remove carries answer code 2, so the callback gets GenoPersonAnswer::remove along with the
  // working values.
  QPushButton* remove = dialog->addAction(S::genoDeletePerson(), ButtonKind::text, kRemove);
  remove->setObjectName(QStringLiteral("deletePersonButton"));
  auto tint = [remove] { remove->setStyleSheet(QStringLiteral("color: %1;").arg(errorInk())); };
  tint();
  // Reapplies the error tint on each theme change. The connection is tied to the button and ends
  // with it.
  QObject::connect(&AppTheme::instance(), &AppTheme::changed, remove, tint);
  dialog->addAction(S::cancel(), ButtonKind::text, kCancel)->setObjectName(QStringLiteral("cancelButton"));
  QPushButton* save = dialog->addAction(S::saveAction(), ButtonKind::filled, kSave);
  save->setObjectName(QStringLiteral("saveButton"));
  dialog->setDefaultAction(save);

  // The handler reads the widgets only when finished fires, so they must still exist then. It is
  // tied to the dialog, so it disconnects once the dialog is destroyed.
  QObject::connect(dialog, &ScrimDialog::finished, dialog, [=, done = std::move(done)](int answer) {
    GenoPersonEdit edit;
    // Falls back to the person's stored gender when no chip is checked (checkedId() is -1).
    edit.gender = group->checkedId() >= 0 ? static_cast<Geno>(group->checkedId()) : person.gender;
    edit.label = name->text();
    edit.birth = birth->text();
    edit.note = note->toPlainText();
    edit.index = index->isChecked();
    edit.deceased = deceased->isChecked();
    edit.alcohol = alcohol->isChecked();
    edit.drugs = drugs->isChecked();
    const GenoPersonAnswer outcome = answer == kSave     ? GenoPersonAnswer::save
                                     : answer == kRemove ? GenoPersonAnswer::remove
                                                         : GenoPersonAnswer::cancel;
    // An empty callback is skipped, so the dialog can be opened without one.
    if (done) done(outcome, edit);
  });
  dialog->open();
  name->setFocus(Qt::OtherFocusReason);
  return dialog;
}

ScrimDialog* openGenoRelationPicker(QWidget* anchor, std::function<void(std::optional<RelType>)> done) {
  auto* dialog = new ScrimDialog(anchor);
  dialog->setObjectName(QStringLiteral("genoRelationPicker"));
  dialog->setTitle(S::genoPickRelation());
  auto* body = new QWidget;
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Each option's answer code is its index in kRelTypes. Clicking the third option finishes the
  // dialog with 2, which maps back to kRelTypes[2].
  for (std::size_t i = 0; i < kRelTypes.size(); ++i) {
    auto* option = new QPushButton(relLabel(kRelTypes[i]), body);
    option->setObjectName(QStringLiteral("relationOption"));
    AppTheme::setButtonKind(option, ButtonKind::text);
    option->setStyleSheet(QStringLiteral("text-align: left; padding: 4px 12px; min-height: 32px;"));
    const int answer = static_cast<int>(i);
    QObject::connect(option, &QPushButton::clicked, dialog, [dialog, answer] { dialog->done(answer); });
    layout->addWidget(option);
  }
  dialog->setBody(body);
  QObject::connect(dialog, &ScrimDialog::finished, dialog, [done = std::move(done)](int answer) {
    std::optional<RelType> type;
    // Only codes within kRelTypes map to a type. Any other code, for example -1, gives the
    // callback no type.
    if (answer >= 0 && answer < static_cast<int>(kRelTypes.size())) type = kRelTypes[static_cast<std::size_t>(answer)];
    if (done) done(type);
  });
  dialog->open();
  return dialog;
}

namespace {

// The relation list's body, rebuilt from the document after each removal.
class RelationListBody : public QWidget {
 public:
  // The first build passes no focus row, so opening the list leaves the keyboard focus where the
  // dialog puts it.
  RelationListBody(std::function<const GenogramData&()> document, std::function<void(int)> remove)
      : document_(std::move(document)), remove_(std::move(remove)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    rebuild();
  }

 private:
  // `focusRow`: the row whose delete button takes the keyboard afterwards
  // (the one after a removed row, or the last); none leaves the focus alone.
  void rebuild(std::optional<int> focusRow = std::nullopt) {
    // Deleting the previous content also deletes the button that was clicked, which is why the
    // delete handler queues this rebuild instead of calling it. On the first build content_ is
    // null and the delete does nothing.
    delete content_;
    content_ = new QWidget(this);
    layout()->addWidget(content_);
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Read fresh on each build, so the rows always show the document after the latest removal.
    const GenogramData& data = document_();
    if (data.relations.isEmpty()) {
      auto* none = new ThemedLabel(S::genoNoRelations(), TextRole::bodyMedium, content_);
      none->setObjectName(QStringLiteral("noRelations"));
      layout->addSpacing(8);
      layout->addWidget(none);
      layout->addSpacing(8);
    } else {
      auto* scroll = new QScrollArea(content_);
      scroll->setObjectName(QStringLiteral("relationScroll"));
      scroll->setFocusPolicy(Qt::NoFocus);  // Tab goes from row button to row button
      scroll->setWidgetResizable(true);
      scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      scroll->setFrameShape(QFrame::NoFrame);
      // The rows sit on the dialog's own surface.
      scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
      auto* rows = new QWidget;
      rows->setObjectName(QStringLiteral("relationRows"));
      auto* rowLayout = new QVBoxLayout(rows);
      rowLayout->setContentsMargins(0, 0, 0, 0);
      rowLayout->setSpacing(0);
      const QColor error = AppTheme::instance().theme().scheme.error;
      QList<QToolButton*> deleteButtons;
      for (int i = 0; i < data.relations.size(); ++i) {
        auto* row = new QWidget(rows);
        row->setObjectName(QStringLiteral("relationRow"));
        row->setMinimumHeight(40);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        auto* text = new ThemedLabel(genogramRelationText(data, data.relations[i]), TextRole::bodyMedium, row);
        text->setObjectName(QStringLiteral("relationText"));
        h->addWidget(text, 1, Qt::AlignVCenter);
        auto* del = new QToolButton(row);
        del->setObjectName(QStringLiteral("deleteRelationButton"));
        del->setAutoRaise(true);
        del->setIcon(glyphIcon(Glyph::trash, error, false, kListIconSize));
        del->setIconSize(QSize(kListIconSize, kListIconSize));
        setIconButtonText(del, S::genoDeleteRelation());
        // Every row's button has the same name: the row says which relation.
        del->setAccessibleDescription(text->text());
        del->setCursor(Qt::PointingHandCursor);
        // A copy of the relation this row shows, compared again at click time before anything is
        // removed.
        const GenoRelation shown = data.relations[i];
        // Captures the row index and the copied relation, so the check below works from the row's
        // own values.
        connect(del, &QToolButton::clicked, this, [this, i, shown] {
          // The row's index still names the relation it shows: nothing else
          // edits the document while this dialog covers the window.
          if (i < document_().relations.size() && document_().relations[i] == shown) remove_(i);
          // Queued so the clicked button is not destroyed inside its own click handler. Rebuilding
          // with i puts the focus on the row that now sits at that index.
          QMetaObject::invokeMethod(this, [this, i] { rebuild(i); }, Qt::QueuedConnection);
        });
        h->addWidget(del, 0, Qt::AlignVCenter);
        rowLayout->addWidget(row);
        deleteButtons.append(del);
      }
      rowLayout->addStretch(1);
      scroll->setWidget(rows);
      // The scroll area is as tall as its rows up to kGenoRelationListMaxHeight (360). Past that
      // it scrolls.
      scroll->setFixedHeight(std::min(rows->sizeHint().height(), kGenoRelationListMaxHeight));
      layout->addWidget(scroll);
      if (focusRow) {
        // Clamps the focus row to the last button. Removing row 2 of three leaves two buttons, so
        // min(2, 1) = 1 focuses the new last row. This branch only runs with at least one row, so
        // the index is never negative.
        QToolButton* next = deleteButtons.value(std::min(*focusRow, static_cast<int>(deleteButtons.size()) - 1));
        next->setFocus(Qt::TabFocusReason);
        scroll->ensureWidgetVisible(next);
      }
    }
    // The last relation went with its button: the keyboard goes on from the dialog's actions.
    if (focusRow && data.relations.isEmpty()) focusNextPrevChild(true);
  }

  std::function<const GenogramData&()> document_;
  std::function<void(int)> remove_;
  QWidget* content_ = nullptr;
};

}  // namespace

// Close is the only action and has answer code 0. Removals reach the document one by one as they
// are clicked, so the dialog has no result callback.
ScrimDialog* openGenoRelationList(QWidget* anchor, std::function<const GenogramData&()> document,
                                  std::function<void(int index)> remove) {
  auto* dialog = new ScrimDialog(anchor);
  dialog->setObjectName(QStringLiteral("genoRelationList"));
  dialog->setTitle(S::genoManageRel());
  dialog->setBody(new RelationListBody(std::move(document), std::move(remove)));
  dialog->setContentWidth(kGenoRelationListWidth);
  QPushButton* close = dialog->addAction(S::close(), ButtonKind::text, 0);
  close->setObjectName(QStringLiteral("closeButton"));
  dialog->setDefaultAction(close);
  dialog->open();
  return dialog;
}

}  // namespace talvoren
