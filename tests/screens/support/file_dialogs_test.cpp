#include "screens/support/file_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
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

// Shows `folder` in the dialog and, once its view has loaded that folder,
// types `name` into the file name field as the user would and presses Save.
// Acting any earlier races the dialog: its view's late load of the folder it
// opened in may put the proposed name back into the field. A dialog that
// never gets there is cancelled, so the test fails instead of waiting.
void typeNameAndSave(QFileDialog* dialog, const QString& folder, const QString& name) {
  auto* model = dialog->findChild<QFileSystemModel*>();
  auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (!model || !field) {
    ADD_FAILURE() << "the save dialog has no folder view or file name field";
    dialog->reject();
    return;
  }
  QObject::connect(model, &QFileSystemModel::directoryLoaded, dialog, [=](const QString& loaded) {
    if (QFileInfo(loaded) != QFileInfo(folder)) return;
    field->setText(name);
    QMetaObject::invokeMethod(dialog, "accept");  // at once, with nothing in between
  });
  QTimer::singleShot(30000, dialog, [dialog] {
    ADD_FAILURE() << "the save dialog never loaded the chosen folder";
    dialog->reject();
  });
  dialog->setDirectory(folder);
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
      typeNameAndSave(dialog, dir.path(), c.typed);
    });
    const std::optional<QString> path =
        pickSaveLocation(nullptr, QStringLiteral("genogram_Kim.png"), QStringLiteral("PNG"), QStringLiteral("png"));
    EXPECT_EQ(filters, QStringList{"PNG (*.png)"});
    EXPECT_EQ(proposed, QStringLiteral("genogram_Kim.png"));
    ASSERT_TRUE(path.has_value()) << c.typed.toStdString();
    EXPECT_EQ(QFileInfo(*path).fileName(), c.answer);
    EXPECT_EQ(QFileInfo(QFileInfo(*path).absolutePath()), QFileInfo(dir.path()));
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
