/*
 * Builds the small dialogs of the receive flows: the USB or wireless choice, the tether help, the
 * workspace-switch question and the pairing dialog. Each open function creates a ScrimDialog over
 * the window and adds actions whose answers are the constants the flows compare against. It then
 * opens the dialog and returns it without waiting. The choice rows are text buttons that answer
 * through done() and redraw their drawn icons whenever the theme changes.
 */
#include "screens/link/receive_dialogs.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "texts/app_strings.h"
#include "widgets/qr_code.h"
#include "widgets/spinner.h"
#include "widgets/themed_label.h"

namespace talvoren {

namespace {

enum class RowIcon { cable, wifi };

// The two row icons, outlined on a 24 x 24 grid like the window's glyphs.
QIcon rowIcon(RowIcon kind, const QColor& colour) {
  const int size = 24;
  // Drawn at a fixed device pixel ratio of 2: a 48 x 48 pixel pixmap that counts as 24 x 24
  // logical pixels.
  const qreal dpr = 2.0;
  QPixmap pixmap(QSize(size, size) * dpr);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  if (kind == RowIcon::cable) {
    // A plug: the head with its two pins, the cable curling down from it.
    p.drawRoundedRect(QRectF(8, 5, 8, 7), 1.5, 1.5);
    p.drawLine(QPointF(10.5, 2.5), QPointF(10.5, 5));
    p.drawLine(QPointF(13.5, 2.5), QPointF(13.5, 5));
    QPainterPath cable;
    cable.moveTo(12, 12);
    cable.lineTo(12, 15);
    cable.cubicTo(12, 19, 6, 18, 6, 21.5);
    p.drawPath(cable);
  } else {
    // Three arcs over a dot.
    const QPointF centre(12, 19);
    for (int i = 0; i < 3; ++i) {
      // The radii are 4.5, 9 and 13.5 around (12, 19). Qt angles are in sixteenths of a degree, so
      // each arc runs from 45 to 135 degrees and opens upward. The largest reaches y = 5.5.
      const qreal r = 4.5 + 4.5 * i;
      p.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
    }
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    p.drawEllipse(centre, 1.6, 1.6);
  }
  p.end();
  return QIcon(pixmap);
}

// A full-width row of the choice dialog: icon and text, answering `answer`.
QPushButton* choiceRow(ScrimDialog* dialog, RowIcon icon, const QString& text, int answer, const QString& name) {
  auto* row = new QPushButton(text);
  row->setObjectName(name);
  AppTheme::setButtonKind(row, ButtonKind::text);
  row->setStyleSheet(QStringLiteral("text-align: left; padding-left: 12px;"));
  row->setIconSize(QSize(24, 24));
  auto paint = [row, icon] { row->setIcon(rowIcon(icon, AppTheme::instance().theme().colors.ink)); };
  paint();
  // The row is the context, so the connection ends when the row is destroyed.
  QObject::connect(&AppTheme::instance(), &AppTheme::changed, row, paint);
  // A click answers the row's own value through the dialog, closing it like any action.
  QObject::connect(row, &QPushButton::clicked, dialog, [dialog, answer] { dialog->done(answer); });
  return row;
}

}  // namespace

ScrimDialog* openReceiveChoice(QWidget* window) {
  auto* dialog = new ScrimDialog(window);
  dialog->setObjectName(QStringLiteral("receiveChoiceDialog"));
  dialog->setTitle(S::chooseReceiveTitle());
  auto* rows = new QWidget;
  auto* layout = new QVBoxLayout(rows);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->addWidget(choiceRow(dialog, RowIcon::cable, S::chooseUsb(), receive_choice::kUsb, QStringLiteral("chooseUsb")));
  layout->addWidget(
      choiceRow(dialog, RowIcon::wifi, S::chooseWireless(), receive_choice::kWireless, QStringLiteral("chooseWireless")));
  dialog->setBody(rows);
  dialog->setContentWidth(360);
  // Cancel answers kNoAnswer, the same as a tap beside the dialog.
  dialog->addAction(S::cancel(), ButtonKind::text, ScrimDialog::kNoAnswer);
  dialog->open();
  return dialog;
}

ScrimDialog* openTetherHelp(QWidget* window) {
  auto* dialog = new ScrimDialog(window);
  dialog->setObjectName(QStringLiteral("tetherHelpDialog"));
  dialog->setTitle(S::tetherHelpTitle());
  dialog->setMessage(S::tetherHelpBody());
  dialog->setContentWidth(440);
  dialog->addAction(S::close(), ButtonKind::text, 0);
  // Close answers 0, so only kTetherRetry tells the flow to start again.
  dialog->addAction(S::retry(), ButtonKind::filled, kTetherRetry);
  dialog->open();
  return dialog;
}

ScrimDialog* openSwitchQuestion(QWidget* window) {
  auto* dialog = new ScrimDialog(window);
  dialog->setObjectName(QStringLiteral("switchWorkspaceDialog"));
  dialog->setTitle(S::mergeNeedsWorkspaceTitle());
  dialog->setMessage(S::mergeNeedsWorkspaceBody());
  dialog->setContentWidth(440);
  dialog->addAction(S::cancel(), ButtonKind::text, 0);
  dialog->addAction(S::mergeSwitchWorkspace(), ButtonKind::filled, kSwitchToWorkspace);
  dialog->open();
  return dialog;
}

PairingDialog::PairingDialog(QWidget* window, const QStringList& links) : ScrimDialog(window) {
  setObjectName(QStringLiteral("pairingDialog"));
  setDismissible(false);
  setTitle(S::wifiReceiveTitle());
  auto* body = new QWidget;
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  auto* text = new ThemedLabel(S::wifiReceiveBody(), TextRole::dialogContent, body);
  text->setObjectName(QStringLiteral("pairingText"));
  text->setWordWrap(true);
  layout->addWidget(text);
  // With no links, no QR code is shown and shownLink_ stays empty.
  if (!links.isEmpty()) {
    // Only the first link is encoded; any further links are not shown.
    shownLink_ = links.first();
    auto* qr = new QrCodeView(body);
    qr->setObjectName(QStringLiteral("pairingQr"));
    qr->setText(shownLink_);
    qr->setFixedSize(kQrSide, kQrSide);
    layout->addWidget(qr, 0, Qt::AlignHCenter);
  }
  auto* waiting = new QWidget(body);
  auto* row = new QHBoxLayout(waiting);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  row->addWidget(new Spinner(waiting, 18, 2.5), 0, Qt::AlignVCenter);
  auto* line = new ThemedLabel(S::wifiReceiveWaiting(), TextRole::bodyMedium, waiting);
  line->setObjectName(QStringLiteral("pairingWaiting"));
  row->addWidget(line, 1, Qt::AlignVCenter);
  layout->addWidget(waiting);
  setBody(body);
  setContentWidth(kContentWidth);
  // A tap beside the dialog leaves it open; Escape cancels.
  setCancelAction(addAction(S::cancel(), ButtonKind::text, kNoAnswer));
}

}  // namespace talvoren
