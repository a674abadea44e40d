#include "screens/support/file_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>

#include <functional>

#include "support/test_support.h"

using namespace talvoren;
using namespace talvoren::test;

namespace {

// Acts on the save dialog once it is open, as the user would.
void whenDialogOpens(std::function<void(QFileDialog*)> act) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    timer->stop();
    timer->deleteLater();
    act(dialog);
  });
  timer->start(10);
}

}  // namespace

TEST(SaveLocation, OffersOneFilterAndTheSuggestedNameAndAddsTheExtension) {
  const struct {
    QString typed;
    QString answer;
  } cases[] = {{"chosen", "chosen.png"}, {"chosen.png", "chosen.png"}};
  for (const auto& c : cases) {
    TempDir dir;
    QStringList filters;
    QString proposed;
    whenDialogOpens([&](QFileDialog* dialog) {
      filters = dialog->nameFilters();
      proposed = QFileInfo(dialog->selectedFiles().value(0)).fileName();
      dialog->setDirectory(dir.path());
      dialog->selectFile(dir.file(c.typed));
      QMetaObject::invokeMethod(dialog, "accept");
    });
    const std::optional<QString> path =
        pickSaveLocation(nullptr, QStringLiteral("genogram_Kim.png"), QStringLiteral("PNG"), QStringLiteral("png"));
    EXPECT_EQ(filters, QStringList{"PNG (*.png)"});
    EXPECT_EQ(proposed, QStringLiteral("genogram_Kim.png"));
    ASSERT_TRUE(path.has_value()) << c.typed.toStdString();
    EXPECT_EQ(QFileInfo(*path).fileName(), c.answer);
  }
}

TEST(SaveLocation, CancellingGivesNone) {
  QString proposed;
  whenDialogOpens([&](QFileDialog* dialog) {
    proposed = QFileInfo(dialog->selectedFiles().value(0)).fileName();
    dialog->reject();
  });
  EXPECT_EQ(pickWavSaveLocation(QStringLiteral("session_s1")), std::nullopt);
  EXPECT_EQ(proposed, QStringLiteral("session_s1.wav"));
}
