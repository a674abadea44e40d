/*
 * Maps chart sections to ClientRow columns and ClientFieldUpdate fields, and builds the standard
 * ClientsServices, whose calls each wrap one LibraryDao method in runOnDatabase on the dao's
 * database. Each lambda holds the dao and database by shared pointer and copies its arguments, so
 * a call already asked for keeps its workspace and inputs until it has run. The observe wrapper
 * reports each call's name as its work starts.
 */
#include "screens/clients/clients_services.h"

#include "core/delta_codec.h"
#include "db/async.h"

namespace talvoren {

// Sections 1 to 6 map one to one; every other number falls to the counseling plan, so 0 or 8 would
// silently address section 7's field.
std::optional<QString>& sectionField(ClientFieldUpdate& fields, int section) {
  switch (section) {
    case 1:
      return fields.personalInfo;
    case 2:
      return fields.familyRelations;
    case 3:
      return fields.socialRelations;
    case 4:
      return fields.developmentalHistory;
    case 5:
      return fields.impressionObservation;
    case 6:
      return fields.intakeMemo;
    default:
      return fields.counselingPlan;
  }
}

// Same numbering and the same fallback to counselingPlan as sectionField, read-only on a row.
const std::optional<QString>& sectionColumn(const ClientRow& row, int section) {
  switch (section) {
    case 1:
      return row.personalInfo;
    case 2:
      return row.familyRelations;
    case 3:
      return row.socialRelations;
    case 4:
      return row.developmentalHistory;
    case 5:
      return row.impressionObservation;
    case 6:
      return row.intakeMemo;
    default:
      return row.counselingPlan;
  }
}

ClientsServices ClientsServices::standard(std::shared_ptr<LibraryDao> dao,
                                          std::function<void(const char*)> observeWork) {
  // An empty observeWork turns observe into a no-op, so standard() needs no observer.
  auto observe = [observeWork](const char* call) {
    if (observeWork) observeWork(call);
  };
  const std::shared_ptr<AppDatabase> db = dao->db();

  ClientsServices s;
  s.dao = dao;
  s.observeWork = observeWork;
  s.listClients = [db, dao, observe](QObject* context, Done<std::vector<ClientRow>> done, Failed failed) {
    runOnDatabase(
        context, db,
        [dao, observe] {
          observe("listClients");
          return dao->clients();
        },
        std::move(done), std::move(failed));
  };
  s.createClient = [db, dao, observe](QObject* context, const std::optional<QString>& type, const QString& name,
                                      Done<QString> done, Failed failed) {
    runOnDatabase(
        context, db,
        [dao, observe, type, name] {
          observe("createClient");
          return dao->createClient(type, name);
        },
        std::move(done), std::move(failed));
  };
  s.updateClient = [db, dao, observe](QObject* context, const QString& clientId, const ClientFieldUpdate& fields,
                                      DoneVoid done, Failed failed) {
    runOnDatabase(
        context, db,
        [dao, observe, clientId, fields] {
          observe("updateClient");
          dao->updateClientFields(clientId, fields);
        },
        std::move(done), std::move(failed));
  };
  s.saveChart = [db, dao, observe](QObject* context, const QString& clientId, const ChartSave& save, DoneVoid done,
                                   Failed failed) {
    runOnDatabase(
        context, db,
        [dao, observe, clientId, save] {
          observe("saveChart");
          // The chart's fields are copied first; each unopened section then overwrites its column,
          // so for the same section the text as read wins over anything the chart put there.
          ClientFieldUpdate fields = save.fields;
          // A section nobody opened goes back as it was read; only a text
          // from before rich text takes the stored form.
          for (const auto& [section, stored] : save.unopened)
            sectionField(fields, section) = DeltaCodec::storeUnread(stored);
          dao->updateClientFields(clientId, fields);
        },
        std::move(done), std::move(failed));
  };
  s.deleteClient = [db, dao, observe](QObject* context, const QString& clientId, DoneVoid done, Failed failed) {
    runOnDatabase(
        context, db,
        [dao, observe, clientId] {
          observe("deleteClient");
          dao->deleteClient(clientId);
        },
        std::move(done), std::move(failed));
  };
  s.clientSessions = [db, dao, observe](QObject* context, const QString& clientId, Done<std::vector<Session>> done,
                                        Failed failed) {
    runOnDatabase(
        context, db,
        [dao, observe, clientId] {
          observe("clientSessions");
          return dao->clientSessions(clientId);
        },
        std::move(done), std::move(failed));
  };
  return s;
}

}  // namespace talvoren
