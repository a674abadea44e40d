#include "screens/support/file_dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTimer>

#include <functional>

#include "platform/app_paths.h"
#include "screens/shell/casewick_app.h"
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

// The folder the dialog that `open` shows starts in; the dialog is cancelled.
QString startFolderOf(const std::function<void()>& open) {
  QString folder;
  whenDialogOpens([&](QFileDialog* dialog) {
    folder = dialog->directory().absolutePath();
    dialog->reject();
  });
  open();
  return folder;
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

TEST(FileDialogs, OpenInTheDocumentsFolderThenInTheFolderLastUsed) {
  TempDir root;
  pointFoldersAt(root);
  const QString documents = root.file(QStringLiteral("documents"));
  const QString elsewhere = root.file(QStringLiteral("usb"));
  QDir().mkpath(documents);
  QDir().mkpath(elsewhere);
  ASSERT_NE(QDir::currentPath(), documents);

  // The first dialog of the run opens in the documents folder, never in the
  // process's working folder; the file is saved elsewhere.
  QString openedIn;
  whenDialogOpens([&](QFileDialog* dialog) {
    openedIn = dialog->directory().absolutePath();
    dialog->setDirectory(elsewhere);
    dialog->selectFile(QDir(elsewhere).filePath(QStringLiteral("report.pdf")));
    QMetaObject::invokeMethod(dialog, "accept");
  });
  ASSERT_TRUE(pickSaveLocation(nullptr, QStringLiteral("report.pdf"), QStringLiteral("PDF"), QStringLiteral("pdf")));
  EXPECT_EQ(openedIn, documents);

  // The next one, open or save, starts where the last file went.
  EXPECT_EQ(startFolderOf([] { pickOpenFile(nullptr, QStringLiteral("backup"), QStringLiteral("zip")); }), elsewhere);
  EXPECT_EQ(startFolderOf([] { pickWavSaveLocation(QStringLiteral("session_s1")); }), elsewhere);

  // A folder that has gone since gives way to the documents folder again.
  QDir(elsewhere).removeRecursively();
  EXPECT_EQ(startFolderOf([] { pickOpenFile(nullptr, QStringLiteral("backup"), QStringLiteral("zip")); }), documents);
  AppPaths::resetRoots();
}

TEST(FileDialogs, AKoreanRunsSaveDialogSpeaksKorean) {
  const struct {
    QLocale locale;
    QString saveButton;
    QString cancelButton;
  } cases[] = {
      {QLocale(QLocale::Korean, QLocale::SouthKorea), QStringLiteral("저장(&S)"), QStringLiteral("취소")},
      {QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("&Save"), QStringLiteral("Cancel")},
  };
  for (const auto& c : cases) {
    const bool translated = loadToolkitTranslations(*qApp, c.locale);
    if (c.locale.language() == QLocale::Korean) EXPECT_TRUE(translated) << "the toolkit's Korean texts are installed";
    QStringList buttons;
    whenDialogOpens([&](QFileDialog* dialog) {
      auto* box = dialog->findChild<QDialogButtonBox*>();
      if (box)
        for (QAbstractButton* b : box->buttons()) buttons << b->text();
      dialog->reject();
    });
    pickWavSaveLocation(QStringLiteral("session_s1"));
    EXPECT_TRUE(buttons.contains(c.saveButton)) << buttons.join(u'|').toStdString();
    EXPECT_TRUE(buttons.contains(c.cancelButton)) << buttons.join(u'|').toStdString();
  }
}
