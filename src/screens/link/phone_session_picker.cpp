/*
 * Shows the phone's sessions in a searchable picker. Each change to the trimmed query rebuilds the
 * model from sessions_, and shown_ records, row by row, which entry of sessions_ each visible row
 * came from. A click or activation on a row is resolved through shown_ in pickRow, which stores
 * the entry and answers kPicked. When nothing matches, the stack shows the empty label instead of
 * the list. pickPhoneSession creates the dialog, passes its answer to the caller and puts the
 * focus in the search field.
 */
#include "screens/link/phone_session_picker.h"

#include <QAction>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPixmap>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "texts/app_strings.h"
#include "theme/glyphs.h"
#include "theme/theme.h"
#include "widgets/accessible.h"
#include "widgets/list_tile_delegate.h"
#include "widgets/list_views.h"
#include "widgets/themed_label.h"

namespace talvoren {
namespace {

constexpr int kIconSize = 20;
constexpr int kRowIconSize = 22;
// Room for a row's icon and the gap to its text, on each side.
constexpr int kIconLane = kRowIconSize + 12;
// Each item also carries its index into sessions_ under this role.
constexpr int kSourceRole = Qt::UserRole + 1;


// A list tile with a sound-wave mark before the text, a download mark after
// it, and a thin rule below every row but the last.
class SessionTileDelegate : public ListTileDelegate {
 public:
  using ListTileDelegate::ListTileDelegate;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The extra height is the divider strip, so the rule fits below the tile's own content; for
    // example, a base hint of 300 x 56 becomes 368 x (56 + thickness).
    return ListTileDelegate::sizeHint(option, index) + QSize(2 * kIconLane, metrics::kDividerThickness);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const Theme& theme = AppTheme::instance().theme();
    // The last row gets no rule below it.
    const bool last = index.row() + 1 >= index.model()->rowCount();
    QRect row = option.rect;
    // From here on, `row` excludes the divider strip at the bottom of the item's rect.
    row.setBottom(option.rect.bottom() - metrics::kDividerThickness);
    paintTileBackground(*painter, option, row);
    QStyleOptionViewItem text(option);
    // The background, with its hover and selected look, was already painted over the whole row.
    // The text pass gets those states cleared, and the rect narrowed to between the two lanes.
    text.state &= ~(QStyle::State_Selected | QStyle::State_MouseOver);
    text.rect = row.adjusted(kIconLane, 0, -kIconLane, 0);
    ListTileDelegate::paint(painter, text, index);

    // Centres the icons vertically: a 56-pixel row puts their top 17 pixels below the row's top.
    const int top = row.top() + (row.height() - kRowIconSize) / 2;
    paintGlyph(*painter, Glyph::soundWave, QRectF(row.left() + kPaddingH, top, kRowIconSize, kRowIconSize),
               theme.colors.secondaryInk, false);
    paintGlyph(*painter, Glyph::download,
               QRectF(row.right() - kPaddingH - kRowIconSize, top, kRowIconSize, kRowIconSize),
               theme.colors.secondaryInk, false);
    if (!last)
      painter->fillRect(QRect(option.rect.left(), row.bottom() + 1, option.rect.width(), metrics::kDividerThickness),
                        theme.colors.line);
  }
};

}  // namespace

PhoneSessionPicker::PhoneSessionPicker(QWidget* anchor, QList<PhoneSessionEntry> sessions)
    : ScrimDialog(anchor), sessions_(std::move(sessions)) {
  setObjectName(QStringLiteral("phoneSessionPicker"));
  setTitle(S::importFromPhone());
  setContentWidth(kContentWidth);

  auto* body = new QWidget;
  body->setFixedSize(kContentWidth, kContentHeight);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);

  search_ = new QLineEdit(body);
  search_->setObjectName(QStringLiteral("phoneSessionSearch"));
  search_->setPlaceholderText(S::searchPhoneHint());
  search_->setAccessibleName(S::searchPhoneHint());
  // Added with an empty icon; recolour fills it in below and again on every theme change.
  QAction* searchMark = search_->addAction(QIcon(), QLineEdit::LeadingPosition);
  // The icon buttons of a field are named by their actions' texts.
  searchMark->setText(S::searchPhoneHint());
  QAction* clear = search_->addAction(QIcon(), QLineEdit::TrailingPosition);
  clear->setObjectName(QStringLiteral("clearPhoneSearch"));
  clear->setToolTip(S::clearAction());
  clear->setText(S::clearAction());
  clear->setVisible(false);
  connect(clear, &QAction::triggered, this, [this] { search_->clear(); });
  connect(search_, &QLineEdit::textChanged, this, &PhoneSessionPicker::queryChanged);
  // This is connected after queryChanged, so query_ is already the trimmed text when it runs. Text
  // made only of spaces therefore keeps the clear button hidden.
  connect(search_, &QLineEdit::textChanged, clear, [this, clear] { clear->setVisible(!query_.isEmpty()); });
  layout->addWidget(search_);

  stack_ = new QStackedWidget(body);
  list_ = new ListView;
  list_->setObjectName(QStringLiteral("phoneSessionList"));
  model_ = new QStandardItemModel(list_);
  list_->setModel(model_);
  list_->setItemDelegate(new SessionTileDelegate(list_));
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setMouseTracking(true);
  list_->setFrameShape(QFrame::NoFrame);
  // Both clicked and activated can fire for the same row; the isFinished check in pickRow keeps
  // the second from answering again.
  connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) { pickRow(index.row()); });
  connect(list_, &QListView::activated, this, [this](const QModelIndex& index) { pickRow(index.row()); });
  empty_ = new ThemedLabel(S::noSearchResult(), TextRole::fieldHint);
  empty_->setObjectName(QStringLiteral("phoneSessionEmpty"));
  empty_->setAlignment(Qt::AlignCenter);
  stack_->addWidget(list_);
  stack_->addWidget(empty_);
  layout->addWidget(stack_, 1);
  setBody(body);
  addAction(S::cancel(), ButtonKind::text, kCanceled);

  // Connected with the picker as context, so theme changes stop reaching the actions once the
  // picker is destroyed.
  const auto recolour = [searchMark, clear] {
    const Theme& theme = AppTheme::instance().theme();
    searchMark->setIcon(glyphIcon(Glyph::search, theme.colors.tertiaryInk, false, kIconSize));
    clear->setIcon(glyphIcon(Glyph::clear, theme.colors.secondaryInk, false, kIconSize));
  };
  recolour();
  connect(&AppTheme::instance(), &AppTheme::changed, this, recolour);
  // Fills the list before the dialog is shown.
  rebuild();
}

QList<PhoneSessionEntry> PhoneSessionPicker::shownEntries() const {
  QList<PhoneSessionEntry> out;
  for (int i : shown_) out << sessions_.at(i);
  return out;
}

void PhoneSessionPicker::pickRow(int row) {
  // Rejects rows outside the shown list, such as -1 from an invalid index, and any tap after the
  // dialog has already answered.
  if (row < 0 || row >= shown_.size() || isFinished()) return;
  picked_ = sessions_.at(shown_.at(row));
  done(kPicked);
}

void PhoneSessionPicker::queryChanged(const QString& text) {
  query_ = text.trimmed();
  rebuild();
}

void PhoneSessionPicker::rebuild() {
  shown_.clear();
  // Items and shown_ are rebuilt together, so model row n always maps to sessions_[shown_[n]].
  model_->clear();
  for (int i = 0; i < sessions_.size(); ++i) {
    const PhoneSessionEntry& entry = sessions_.at(i);
    if (!phoneSessionMatches(entry, query_)) continue;
    auto* item = new QStandardItem(phoneSessionTitle(entry));
    item->setData(phoneSessionSubtitle(entry), ListTileDelegate::SubtitleRole);
    item->setData(accessibleRowText(phoneSessionTitle(entry), phoneSessionSubtitle(entry)), Qt::AccessibleTextRole);
    item->setData(i, kSourceRole);
    item->setToolTip(phoneSessionTitle(entry));
    model_->appendRow(item);
    shown_ << i;
  }
  // The cast gives both branches of the conditional one pointer type.
  stack_->setCurrentWidget(shown_.isEmpty() ? static_cast<QWidget*>(empty_) : list_);
}

PhoneSessionPicker* pickPhoneSession(QWidget* context, const QList<PhoneSessionEntry>& sessions,
                                     std::function<void(std::optional<PhoneSessionEntry>)> done) {
  auto* picker = new PhoneSessionPicker(context, sessions);
  // picked() is read only for kPicked; every other answer passes std::nullopt.
  QObject::connect(picker, &ScrimDialog::finished, picker, [picker, done = std::move(done)](int answer) {
    if (done) done(answer == PhoneSessionPicker::kPicked ? picker->picked() : std::nullopt);
  });
  picker->open();
  // The search field, not the first action, takes the keys at once.
  if (!picker->isFinished()) picker->searchField()->setFocus(Qt::OtherFocusReason);
  return picker;
}

}  // namespace talvoren
