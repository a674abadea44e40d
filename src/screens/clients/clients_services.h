#pragma once

// Everything the clients view and its charts call outside themselves. Each
// call answers later, on the user-interface thread, through `done` or
// `failed`, and only while `context` still exists; the work itself runs
// whether or not the context is still there, so a write once asked for is
// always made. The standard set runs every statement on the database thread
// of the workspace it was made for: a chart's writes stay bound to that
// workspace even after the window has switched to another one. Tests
// replace single calls to hold back or fail an answer.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "data/workspace/library_dao.h"

class QWidget;

namespace talvoren {

// The genogram texts handed to a save in this workspace, newest per client.
// A genogram section shown again before the client list has been read back
// starts from here, not from the older row it holds, so its next autosave
// never writes an older drawing over a newer one.
class GenogramTexts {
 public:
  void handed(const QString& clientId, const QString& json) { newest_.insert(clientId, json); }
  std::optional<QString> newest(const QString& clientId) const {
    const auto it = newest_.constFind(clientId);
    if (it == newest_.constEnd()) return std::nullopt;
    return *it;
  }
  void forget(const QString& clientId) { newest_.remove(clientId); }

 private:
  QHash<QString, QString> newest_;
};

// What Save writes. A rich-text section the chart never opened goes back as
// it was read (DeltaCodec::storeUnread), never decoded: its column text goes
// in `unopened`, keyed by its chart section (1 to 7).
struct ChartSave {
  ClientFieldUpdate fields;
  std::vector<std::pair<int, std::optional<QString>>> unopened;
};

// The rich-text column of a chart section (1 to 7) in a field update.
std::optional<QString>& sectionField(ClientFieldUpdate& fields, int section);
// The stored text of a chart section's column (1 to 7).
const std::optional<QString>& sectionColumn(const ClientRow& row, int section);

struct ClientsServices {
  template <class T>
  using Done = std::function<void(T)>;
  using DoneVoid = std::function<void()>;
  using Failed = std::function<void(std::exception_ptr)>;

  std::function<void(QObject* context, Done<std::vector<ClientRow>> done, Failed failed)> listClients;
  // Answers the new client's id.
  std::function<void(QObject* context, const std::optional<QString>& counselingType, const QString& realName,
                     Done<QString> done, Failed failed)>
      createClient;
  // Save, rename and the genogram's autosave.
  std::function<void(QObject* context, const QString& clientId, const ClientFieldUpdate& fields, DoneVoid done,
                     Failed failed)>
      updateClient;
  // Takes the "predelete" snapshot itself.
  std::function<void(QObject* context, const QString& clientId, DoneVoid done, Failed failed)> deleteClient;
  // The client's completed sessions, newest first.
  std::function<void(QObject* context, const QString& clientId, Done<std::vector<Session>> done, Failed failed)>
      clientSessions;
  // Save: `fields` as the chart gave them, then each section of `unopened`
  // (one the chart never decoded) as DeltaCodec::storeUnread gives it, where
  // the write runs, never on the user-interface thread.
  std::function<void(QObject* context, const QString& clientId, const ChartSave& save, DoneVoid done, Failed failed)>
      saveChart;

  // The genogram editor's save-file chooser and clock; empty ones leave the
  // editor's own.
  std::function<std::optional<QString>(QWidget*, const QString& suggestedName, const QString& filterLabel,
                                       const QString& extension)>
      pickSaveLocation;
  std::function<qint64()> nowMicros;

  // The client report export: the workspace it reads (set by standard()),
  // the genogram's renderer (empty: renderGenogramPngFromJson) and the
  // observer its steps report to (standard()'s `observeWork`). The save-file
  // chooser is `pickSaveLocation` above.
  std::shared_ptr<LibraryDao> dao;
  std::function<std::optional<QByteArray>(const std::optional<QString>& genogramJson)> renderGenogram;
  std::function<void(const char* step)> observeWork;
  // The editor's autosave pause.
  int genogramSaveDelayMs = 700;

  // Shared by every chart of this workspace (see GenogramTexts).
  std::shared_ptr<GenogramTexts> genogramTexts = std::make_shared<GenogramTexts>();

  // The calls of `dao`'s workspace. `observeWork`, when given, is called at
  // the start of every piece of work with the call's name, on the thread
  // that runs it (tests check that none runs on the user-interface thread).
  static ClientsServices standard(std::shared_ptr<LibraryDao> dao,
                                  std::function<void(const char* call)> observeWork = {});
};

}  // namespace talvoren
