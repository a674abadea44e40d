#pragma once

// A stand-in for the desktop: set answers for the open and save dialogs and
// a record of every question and every folder shown. No real dialog or file
// manager is ever started.

#include <QString>
#include <QStringList>

#include <optional>

#include "screens/support/desktop_services.h"

namespace talvoren::test {

struct RecordingDesktop {
  struct SaveQuestion {
    QString suggestedName;
    QString filterLabel;
    QString extension;
  };
  struct OpenQuestion {
    QString typeLabel;
    QString extension;
  };

  std::optional<QString> openAnswer;
  std::optional<QString> saveAnswer;
  QList<OpenQuestion> opens;
  QList<SaveQuestion> saves;
  QStringList shownFolders;

  // Services that answer from and record into this object, which must
  // outlive them.
  DesktopServices services() {
    DesktopServices s;
    s.pickOpenFile = [this](QWidget*, const QString& label, const QString& extension) {
      opens.append({label, extension});
      return openAnswer;
    };
    s.pickSaveLocation = [this](QWidget*, const QString& name, const QString& label, const QString& extension) {
      saves.append({name, label, extension});
      return saveAnswer;
    };
    s.showFolder = [this](const QString& folder) { shownFolders << folder; };
    return s;
  }
};

}  // namespace talvoren::test
