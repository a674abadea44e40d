#pragma once

// The bilingual text table S and the small text helpers shared by the views,
// the phone link and the report builder: how a client's name is shown or
// masked, client status labels, the stored form of a client's tags and the
// labels of transcript speakers.

#include <QMap>
#include <QString>
#include <QStringList>

#include <span>

namespace talvoren {

// The program's version, as shown in the settings view and compared by the
// update check.
inline constexpr char kAppVersion[] = "1.0.6";

// Every text the user sees, as a Korean / English pair. Each member returns
// the Korean text when S::ko() is true and the English text otherwise.
class S {
 public:
  S() = delete;

  // True when the system locale's language is Korean. Read once, at the first
  // call, and fixed for the run unless setKo() is called (start-up, tests).
  static bool ko();
  static void setKo(bool ko);

  // One fixed member by name, for walking the whole table.
  struct FixedText {
    const char* name;
    QString (*text)();
  };
  // All members that take no argument and return one of two fixed texts.
  static std::span<const FixedText> fixedTexts();

  // ---- Members that take arguments or build their text from pieces ----

  // "12주간 N건" / "N in 12 weeks".
  static QString dashActivityTotal(int count);
  // The sparkline's counts as a screen reader reads them, oldest first.
  static QString a11yWeeklyCounts(const QList<qint64>& counts);
  // "N분" / "N min".
  static QString minutes(int wholeMinutes);
  static QString deleteClientMessage(int recordCount);
  static QString errBackupRecvFailed(int httpStatus);
  // A backup opened for viewing needs more room than its disk has left;
  // both sizes in MB (1,048,576 bytes), shown with one decimal.
  static QString errBackupNoSpace(double neededMb, double freeMb);
  static QString errListFailed(int httpStatus);
  // Snack bar after a merge: records added and, when any, records already present.
  static QString mergeResult(int added, int kept);
  // The whole result line: mergeResult, then, when any, the sessions that
  // came without the client their backup lacked, and the sessions left out,
  // with the place the received file is kept at.
  static QString mergeResultLine(int added, int kept, int withoutClient, int notMerged, const QString& keptFile);
  static QString mergeCanceledKeptFile(const QString& filePath);
  static QString reportExported(const QString& formatLabel);
  // Notice after a heal that could not open the newest data; names the folder
  // under "backups" where the unreadable files were preserved.
  static QString dbKeyMismatchBody(const QString& preservedFolderName);
  static QString updateAvailableBody(const QString& newVersion);
  static QString updateUpToDate();
  static QString updateCheckSub();
  static QString recGapShort(int total, int decoded);
  static QString recSavedWithNotes(int orphanCount, int shortCount);
  static QString recGapBody(int undecryptable, int total, int missing, int orphan, int shortCount, int decoded);
  // The automatic backups' row: `folder` is where they are written, shown
  // as this platform writes it.
  static QString autoBackupHint(const QString& folder);
  // Label of a snapshot's reason tag; an unknown tag is returned as it is.
  static QString snapshotKind(const QString& reason);

  // ---- Members with one fixed pair ----

  // Start-up failures and phone-backup import
  static QString dbKeyAdoptionFailedBody();
  static QString errBackupNoKeys();
  static QString errBackupEmptyKey();
  static QString errBackupNoDb();
  // A database from outside (a phone backup or bundle, a PC backup) that is
  // refused before it is read, or whose reading was stopped for its memory.
  static QString errForeignDbRefused();
  static QString errForeignDbTooLarge();
  // The media playback engine could not start; the error's text follows the body.
  static QString mediaEngineFailedTitle();
  static QString mediaEngineFailedBody();
  // A second start while another run of this user has the workspace.
  static QString alreadyRunning();

  // Recording assembly
  static QString recExportNoChunks();
  static QString recExportNoKey();
  static QString recExportNoAudio();
  static QString recExportBadKey();

  // Speaker labels
  static QString speakerClient();
  static QString speakerCounselor();

  // Delete confirmation
  static QString deleteContinue();
  static QString deleteFinalTitle();
  static QString deleteFinalMessage();
  static QString deletePermanently();

  // Main window and phone flows
  static QString importFromPhone();
  static QString localWorkspaceName();
  static QString noBackupLoaded();
  static QString darkModeOff();
  static QString darkModeOn();
  static QString startLocal();
  static QString importFile();
  static QString receiveUsb();
  static QString needImport();
  static QString dbRepairedBody();
  static QString dbRepairedTitle();
  static QString dbKeyMismatchTitle();
  static QString retry();
  static QString wsRetryAfterFix();
  static QString wsOpenDataFolder();
  static QString cancel();
  static QString wsOpenFailedBody();
  static QString wsPreserveFailedBody();
  static QString wsLockedBody();
  static QString wsOpenFailedTitle();
  static QString wsPreserveFailedTitle();
  static QString wsLockedTitle();
  static QString wsDiskFullBody();
  static QString wsNotWritableBody();
  static QString wsNotWritableHint();
  static QString wsDiskFailingBody();
  static QString wsDiskFailingHint();
  static QString wsDiskUntouched();
  static QString navDashboard();
  static QString navClients();
  static QString navSessions();
  static QString navSettings();
  static QString close();
  static QString importFailed();
  // A failure whose technical text went to the error log alone.
  static QString errDetailsInLog();
  static QString receiveFailedTitle();
  static QString receiveConnectionLost();
  static QString receiveBadAnswer();
  static QString receiveSaveFailed();
  static QString receiveServerFailed();
  static QString receiveFailedBody();
  static QString logLabel();
  static QString logWriteFailed();
  static QString phoneImported();
  static QString phoneImporting();
  static QString phoneListing();
  static QString phoneFinding();
  static QString tetherHelpBody();
  static QString tetherHelpTitle();
  static QString mergeSwitchWorkspace();
  static QString mergeNeedsWorkspaceBody();
  static QString mergeNeedsWorkspaceTitle();
  static QString receiveOpening();
  static QString receiveDownloading();
  static QString wifiReceiveWaiting();
  static QString wifiReceiveBody();
  static QString wifiReceiveTitle();
  static QString chooseWireless();
  static QString chooseUsb();
  static QString chooseReceiveTitle();
  static QString importNoLocalPath();
  static QString workspaceBusy();

  // Dashboard
  static QString today();
  static QString apptTomorrow();
  static QString dashActivity();
  static QString dashActivityHint();
  static QString dashClients();
  static QString apptChip();
  static QString upcomingAppointments();
  static QString noUpcomingAppointments();
  static QString recentClients();
  static QString noRecentClients();
  static QString importTitle();
  static QString receiveIntro();
  static QString dashImportedFrom();
  static QString dashImportedAt();

  // Clients view and client chart
  static QString pickClient();
  static QString noClients();
  static QString addClient();
  static QString sessionCountSuffix();
  static QString clientName();
  static QString clientNameHint();
  static QString clientNameMultiHint();
  static QString cType();
  static QString cStatus();
  static QString cChief();
  static QString cTags();
  static QString cTagsHint();
  static QString cNextAppt();
  static QString cNoAppt();
  static QString pickDate();
  static QString cPlan();
  static QString cTotalSessions();
  static QString chartOverview();
  static QString chartPersonalInfo();
  static QString chartFamily();
  static QString chartSocial();
  static QString chartDevelopment();
  static QString chartImpression();
  static QString chartIntake();
  static QString chartPlan();
  static QString chartGenogram();
  static QString chartSessions();
  static QString editName();
  static QString showFullName();
  static QString hideFullName();
  static QString exportReport();
  static QString deleteClientAction();
  static QString saveAction();
  // Rich-text toolbar of the chart: tooltips and the font-size names
  static QString rtFontSize();
  static QString rtBold();
  static QString rtItalic();
  static QString rtUnderline();
  static QString rtBulletList();
  static QString rtIndent();
  static QString rtOutdent();
  static QString rtSizeSmall();
  static QString rtSizeNormal();
  static QString rtSizeLarge();
  static QString rtSizeHuge();

  // Records view and session detail
  static QString noSessions();
  static QString backToSessions();
  static QString selectRecordHint();
  static QString searchSessionHint();
  static QString deleteRecordAction();
  static QString deleteFirstTitle();
  static QString deleteRecordMessage();
  static QString deletedToast();
  static QString exportPdf();
  static QString exportExcel();
  static QString pdfExported();
  static QString excelExported();
  static QString recordingSave();
  static QString recordingSaved();
  static QString recordingFailed();
  static QString recGapTitle();
  static QString unassignedClient();
  static QString swapRoles();
  static QString saved();
  static QString saveFailed();
  static QString journal();
  static QString noJournal();
  static QString summary();
  static QString noSummary();
  static QString summaryShort();
  static QString summaryMedium();
  static QString summaryLong();
  static QString noTranscript();
  static QString speakerAnonOn();
  static QString speakerAnonOff();
  static QString speakerAnonTip();
  static QString speakerRealTip();

  // Recording player
  static QString playbackError();

  // Settings view
  static QString setCatData();
  static QString setCatDisplay();
  static QString setCatAccount();
  static QString setCatConsent();
  static QString setCatAbout();
  static QString backupRestoreIntro();
  static QString backupNow();
  static QString backupDone();
  static QString backupFailed();
  static QString restoreFromFile();
  static QString restoreFromSnapshot();
  static QString restore();
  static QString restoreConfirmTitle();
  static QString restoreConfirmBody();
  static QString restoreDone();
  static QString restoreFailed();
  static QString restoreNotWorkspaceBackup();
  static QString restorePhoneBackupPicked();
  static QString noSnapshots();
  static QString snapshotPickTitle();
  static QString snapshotPickIntro();
  static QString autoBackupTitle();
  static QString autoBackupOpenFolder();
  static QString closeImportedBackup();
  static QString closeImportedBackupHint();
  static QString displayIntro();
  static QString darkMode();
  static QString textScale();
  static QString consentTemplateTitle();
  static QString consentTemplateHint();
  static QString consentTemplateSaved();
  static QString consentTemplateFailed();
  static QString openAction();
  static QString settingsLocal();
  static QString dataFolderTitle();
  static QString settingsAbout();
  static QString settingsWebsite();
  static QString updateCheck();
  static QString checkAction();
  static QString updateAvailableTitle();
  static QString updateDownload();
  static QString updateLater();
  static QString updateUpToDateTitle();
  static QString updateFailedTitle();
  static QString updateFailedBody();

  // Phone-session picker and USB link
  static QString searchPhoneHint();
  static QString noSearchResult();
  static QString clearAction();
  static QString untitled();

  // Local-network receiver
  static QString errBodyTooShort();

  // Session merger
  static QString errBundleBadFormat();
  static QString errBundleNoSessionId();
  static QString errBundleSessionNotFound();

  // Genogram editor
  static QString genoHint();
  static QString genoConnectHint();
  static QString genoSaved();
  static QString genoSaving();
  static QString genoExportPdf();
  static QString genoExportImage();
  static QString genoManageRel();
  static QString genoConnect();
  static QString genoPickSecond();
  static QString genoMale();
  static QString genoFemale();
  static QString genoOther();
  static QString genoEmpty();
  static QString genoEditPerson();
  static QString genoDeletePerson();
  static QString genoNameRole();
  static QString genoBirthYear();
  static QString genoNote();
  static QString genoIndexPerson();
  static QString genoDeceased();
  static QString genoAlcohol();
  static QString genoDrugs();
  static QString genoPickRelation();
  static QString genoNoRelations();
  static QString genoExported();
  static QString genoDeleteRelation();

  // Client report export
  static QString exportReportTitle();
  static QString exportReportDesc();
  static QString exportStyle();
  static QString styleClinical();
  static QString styleClinicalDesc();
  static QString styleTimeline();
  static QString styleTimelineDesc();
  static QString exportScope();
  static QString scopeAll();
  static QString scopeChart();
  static QString scopeSessions();
  static QString exportFormat();
  static QString exportLanguage();
  static QString langKorean();
  static QString langEnglish();
  static QString exportIncludeTranscript();
  static QString exportBtn();
  static QString exportRunning();
  static QString exportError();

  // Session export
  static QString transcript();
  static QString transcriptColumns();
  static QString aiDisclaimer();

  // Account card and login dialog
  static QString logIn();
  static QString logOut();
  static QString loginEmailHint();
  static QString loginPasswordHint();
  static QString loginOr();
  static QString loginWithGoogle();
  static QString loginWithKakao();
  static QString loginSignupWebNote();
  static QString loginFailed();
  static QString oauthWaiting();
  static QString oauthCanceled();
  static QString accountTitle();
  static QString accountIntro();
  // The card's line while the account service's address or key is missing.
  static QString accountNotConfigured();
  // The web site row's line while the web site's address is missing.
  static QString websiteNotConfigured();

  // Names read by assistive technology where the screen shows an icon or a
  // drawing without words of its own
  static QString a11yRailName();
  // Read after the name of the rail's destination that is shown.
  static QString a11yCurrentPage();
  // The update dialog's scrolling release notes, a stop of their own.
  static QString a11yReleaseNotes();
  // The rich-text editor's description: what Tab and Ctrl+Tab do there.
  static QString a11yRichTextKeys();
  static QString a11yWorkspaceOpen();
  static QString a11yNoWorkspace();
  static QString a11yShowPassword();
  static QString a11yHidePassword();
  static QString a11yInProgress();
  static QString a11yPairingQr();
  static QString a11yGenogramCanvas();
  // How the genogram's shapes are reached and changed from the keyboard.
  static QString a11yGenogramKeys();
};

// ---- Text helpers ----

// The client's name as shown: trimmed when revealed, else masked.
QString displayName(const QString& name, bool revealed);

// The masked form of a name, or of several names separated by "," ";" or "/"
// (joined with ", "). Counts Unicode code points.
QString maskName(const QString& name);

// The avatar letter: the first code point of the trimmed name, or "?".
QString nameInitial(const QString& name);

// "active", "waiting", "hold", "ended"; any other code reads as active.
QString clientStatusLabel(const QString& status);

// A client's tags, stored as the text of a JSON array of strings. Parsing
// never fails: anything that is not a JSON array gives no tags.
QStringList parseTags(const QString& stored);
QString encodeTags(const QStringList& tags);

// Display label of a transcript speaker id ("counselor", "client",
// "speaker0" -> "Speaker 1"); any other id is returned unchanged.
QString speakerLabel(const QString& speakerId);
// The same for every id but "counselor" and "client", in the given language
// rather than the interface's (a report's own language): "speaker0" ->
// "화자 1" / "Speaker 1"; any other id is returned unchanged.
QString numberedSpeakerLabel(const QString& speakerId, bool korean);

// Generic names for the speakers of one transcript, given its segments'
// speaker ids in order: the counsellor (the first "counselor", else the first
// id) becomes "상담사" / "Counselor", every other id "내담자#k" / "Client#k".
QMap<QString, QString> anonymousSpeakerBases(const QStringList& speakerIds, bool korean);

}  // namespace talvoren
