#pragma once

// The work the receiving flows wait for: finding the phone and downloading
// from it over USB, the local-network receive server, and the merge with its
// two snapshots. Each step runs on a worker (the merge on the workspace's
// database thread) and answers on the user-interface thread through `done`
// or `failed`, only while `context` still exists. The standard set drives
// the real link, receive server and merger; tests give it 127.0.0.1
// addresses and short limits through the options, or replace a single step.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "data/link/receive_server.h"
#include "data/link/session_merger.h"
#include "data/link/usb_link.h"
#include "data/workspace/library_dao.h"

namespace talvoren {

// A running local-network receiver as the flow holds it: its pairing links
// (IPv4 first) and the way to stop it. Stopping never blocks.
struct WirelessSession {
  QStringList links;
  std::function<void()> stop;
};

// Ends a transfer still running; after the transfer has ended it does nothing.
using CancelTransfer = std::function<void()>;

struct PhoneLinkSteps {
  template <class T>
  using Done = std::function<void(T)>;
  using Failed = std::function<void(std::exception_ptr)>;
  using Received = std::function<void(QString zipPath, std::shared_ptr<ReceivedKeys> keys)>;

  // The phone's base address over USB, or none when no candidate answers.
  std::function<CancelTransfer(QObject* context, Done<std::optional<QString>> done)> discover;
  // The whole backup into the private received-files folder; `progress`
  // calls arrive on the user-interface thread.
  std::function<CancelTransfer(QObject* context, const QString& base, UsbProgress progress, Done<QString> done,
                               Failed failed)>
      download;
  std::function<CancelTransfer(QObject* context, const QString& base, Done<QList<PhoneSessionEntry>> done,
                               Failed failed)>
      listSessions;
  // One session's bundle; a picked entry without a text "id" fails here.
  std::function<CancelTransfer(QObject* context, const QString& base, const PhoneSessionEntry& entry,
                               Done<QString> done, Failed failed)>
      downloadSession;

  // Starts a receiver whose accepted uploads reach `received` on the
  // user-interface thread, every one of them: the flow takes the first.
  std::function<void(QObject* context, Received received, Done<WirelessSession> done, Failed failed)> startWireless;

  // "premerge" snapshot, the merge, "postmerge" snapshot, on the database
  // thread of `dao`'s database. `keys` are the local network's header keys
  // (none over USB); they are cleared once the merge has ended.
  std::function<void(QObject* context, std::shared_ptr<LibraryDao> dao, const QString& workspaceDir,
                     const QString& file, std::shared_ptr<ReceivedKeys> keys, Done<MergeCounts> done,
                     Failed failed)>
      mergeBackup;
  // The same for a single-session bundle; answers the session's id.
  std::function<void(QObject* context, std::shared_ptr<LibraryDao> dao, const QString& workspaceDir,
                     const QString& file, Done<QString> done, Failed failed)>
      mergeBundle;

  // After a successful merge: removes the received zip, whichever way it
  // came. The workspace and its "premerge" and "postmerge" snapshots hold
  // what it brought, while the zip itself is a whole phone backup (keys and
  // recordings) that nothing else would ever remove. On the pool.
  std::function<void(const QString& file)> discardMerged;
  // After a declined or failed merge: the received zip stays, owner-only.
  // On the pool.
  std::function<void(const QString& file)> keepReceived;
};

// Where the standard steps reach the phone.
struct PhoneLinkOptions {
  UsbLinkOptions usb;
  WirelessReceiverOptions wireless;
};

PhoneLinkSteps standardPhoneLinkSteps(PhoneLinkOptions options = {});

}  // namespace talvoren
