#pragma once

// The chart of one client: a header with the name and the chart's actions,
// the list of the ten sections and the section shown beside it. The chart
// keeps its edits in memory and writes them when Save is pressed; a rename
// is written at once, and the genogram saves itself through the editor's
// autosave. A chart lives for one client: selecting another client makes a
// new one, and the old one's unsaved edits go with it.
//
// Save takes the overview's values when it is pressed and encodes the
// rich-text sections a few milliseconds at a time, each as it stands then
// (a section still being read is waited for). An edit made after the press
// is not marked saved by it: the chart stays changed and the next Save
// stores the edit; a Save pressed while one runs follows once it has answered.
//
// A long section is read into its document on a worker the first time it is
// shown; meanwhile its page shows the title and a spinner, and the editor
// takes the document once it is read.
//
// The genogram editor is made each time its section is shown, from the
// newest genogram text this workspace handed to a save (see GenogramTexts),
// else from the row. Before the section or the client changes, and when the
// window asks (flushPendingSave), a change the editor has not handed over
// yet is handed over at once, bound to this chart's workspace.

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "data/workspace/library_dao.h"
#include "screens/clients/clients_services.h"

class QLabel;
class QListWidget;
class QPushButton;
class QStackedLayout;
class QTextDocument;
class QToolButton;

namespace talvoren {

class Avatar;
class ChartOverview;
class ChartSessions;
class GenogramView;
class RichTextSection;
class StatusBadge;

class ClientChart : public QWidget {
  Q_OBJECT

 public:
  enum Section {
    Overview = 0,
    PersonalInfo,
    Family,
    Social,
    Development,
    Impression,
    Intake,
    Plan,
    Genogram,
    Sessions,
  };
  static constexpr int kSectionCount = 10;
  static constexpr int kSectionListWidth = 184;
  static constexpr int kSectionListLeastWidth = 136;
  static constexpr int kSectionKeepWidth = 460;

  struct Args {
    std::shared_ptr<ClientsServices> services;
    ClientRow client;
    // Reads the client list again (after every successful write).
    std::function<void()> onClientChanged;
    // Opens a session in Records, coming back to this client.
    std::function<void(const QString& sessionId)> onOpenSession;
    // Reads the list again and clears the selection.
    std::function<void()> onDeleted;
    std::optional<int> initialSection;
  };

  // The label of a section in the section list.
  static QString sectionLabel(int section);
  // The title shown above a rich-text section (1 to 7).
  static QString sectionTitle(int section);
  static bool isRichText(int section) { return section >= PersonalInfo && section <= Plan; }

  explicit ClientChart(Args args, QWidget* parent = nullptr);
  ~ClientChart() override;

  QString clientId() const;
  // The row the list last gave; the edited fields keep the chart's values.
  const ClientRow& client() const;
  void setClient(const ClientRow& row);

  int section() const;
  void showSection(int section);

  bool isDirty() const;
  bool isSaving() const;
  const QString& status() const;
  const std::optional<QDateTime>& nextAppointment() const;
  const QString& realName() const;
  // The rich-text document of a section (1 to 7), read from its column the
  // first time it is asked for.
  QTextDocument* document(int section);
  bool documentRead(int section) const;
  // The section's stored text is being read on a worker.
  bool isReading(int section) const;

  // The user's actions.
  void save();
  void rename();
  void requestDelete();
  void chooseStatus(const QString& status);
  void pickAppointment();
  // Opens the report export dialog for this client.
  void openExport();
  void setAppointment(const std::optional<QDateTime>& appointment);

  // Hands the genogram editor's pending change to its save at once, and
  // sends a pressed Save whose sections are still being encoded.
  void flushPendingSave();

  ChartOverview* overview() const;
  RichTextSection* richTextSection(int section) const;
  GenogramView* genogramView() const;
  ChartSessions* sessionsPage() const;
  QListWidget* sectionList() const;
  QPushButton* saveButton() const;
  QPushButton* deleteButton() const;
  QPushButton* exportButton() const;
  QToolButton* revealButton() const;
  QToolButton* renameButton() const;
  QLabel* nameLabel() const;
  QLabel* detailLabel() const;

  // The clock of the appointment picker's range; tests set it.
  void setClock(std::function<QDateTime()> now);

 signals:
  // A Save has answered: stored, or failed.
  void saveFinished(bool ok);
  void sectionShown(int section);

 private:
  struct State;

  void buildUi();
  QWidget* buildHeader();
  void refreshHeader();
  void refreshLook();
  void fitHeaderActions();
  void refreshSaveButton();
  void markChanged();
  void leaveSection();
  QWidget* makePage(int section);
  // The section's editor page, or the page that waits for its text.
  QWidget* richPage(int section);
  void startReading(int section);
  void adoptDocument(int section, std::unique_ptr<QTextDocument> doc);
  void collectFields(ClientFieldUpdate& fields) const;
  // store() of the section's document when nothing changed it since.
  const QString* encodedSection(int section) const;
  void collectSections(bool atOnce = false);
  void send(const ChartSave& payload, quint64 taken);
  GenogramView* makeGenogramView();
  void applyBodySize();
  void snack(const QString& text);

  std::unique_ptr<State> state_;
};

}  // namespace talvoren
