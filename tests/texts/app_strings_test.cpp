/*
 * Tests the app's two-language string table and the helpers for names, tags and speakers. The
 * language is a global switch set with S::setKo, so each fixture test saves it in SetUp and
 * restores it in TearDown, while the helpers flip it before every call. expectPairs calls one
 * producer in Korean and then in English and compares both results. The table test walks
 * S::fixedTexts together with a hand-written list of members that take arguments, checking for
 * duplicates, empty texts and stray blanks. Later groups pin exact built sentences, name masking,
 * tag JSON round trips and speaker labels.
 */
#include "texts/app_strings.h"

#include "data/prefs/name_reveal.h"
#include "data/workspace/auto_backup.h"
#include "platform/app_paths.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <functional>
#include <set>
#include <string>

using namespace talvoren;

namespace {

// Comparing std::string values lets gtest print the UTF-8 text of a mismatch.
std::string u8(const QString& s) { return s.toStdString(); }

// Every test sets the language it needs and gives back the one it found.
class AppStringsTest : public ::testing::Test {
 protected:
  // Without this restore, a test that ends in English would change the language for every test
  // after it.
  void SetUp() override { saved_ = S::ko(); }
  void TearDown() override { S::setKo(saved_); }

  // Leaves the language in Korean after the call; the next switch or TearDown sets it again.
  static QString inKorean(const std::function<QString()>& f) {
    S::setKo(true);
    return f();
  }
  static QString inEnglish(const std::function<QString()>& f) {
    S::setKo(false);
    return f();
  }

 private:
  bool saved_ = false;
};

// Covers Hangul syllables and both jamo blocks, so a lone compatibility consonant such as ㄱ counts
// as Hangul too.
bool hasHangul(const QString& s) {
  for (QChar c : s) {
    const char16_t u = c.unicode();
    if ((u >= 0xAC00 && u <= 0xD7A3) || (u >= 0x1100 && u <= 0x11FF) || (u >= 0x3130 && u <= 0x318F)) return true;
  }
  return false;
}

// what labels a failure message, and text is called once for each language.
struct PairCase {
  const char* what;
  std::function<QString()> text;
  QString korean;
  QString english;
};

// Korean is checked before English, so the switch is left on English after each case.
void expectPairs(const std::vector<PairCase>& cases) {
  for (const PairCase& c : cases) {
    S::setKo(true);
    EXPECT_EQ(u8(c.text()), u8(c.korean)) << c.what << " (Korean)";
    S::setKo(false);
    EXPECT_EQ(u8(c.text()), u8(c.english)) << c.what << " (English)";
  }
}

}  // namespace

// ---- The table ----

using AppStringsTable = AppStringsTest;

// Every member, fixed or built, must be non-empty in both languages and have no Hangul in English;
// the one exception is noted in the loop.
TEST_F(AppStringsTable, NoMemberIsEmptyInEitherLanguage) {
  // Members with arguments, called with representative arguments.
  const std::vector<std::pair<const char*, std::function<QString()>>> withArguments = {
      {"dashActivityTotal", [] { return S::dashActivityTotal(0); }},
      {"minutes", [] { return S::minutes(0); }},
      {"deleteClientMessage", [] { return S::deleteClientMessage(0); }},
      {"errBackupRecvFailed", [] { return S::errBackupRecvFailed(500); }},
      {"errListFailed", [] { return S::errListFailed(500); }},
      {"mergeResult", [] { return S::mergeResult(0, 0); }},
      {"mergeCanceledKeptFile", [] { return S::mergeCanceledKeptFile({}); }},
      {"reportExported", [] { return S::reportExported({}); }},
      {"dbKeyMismatchBody", [] { return S::dbKeyMismatchBody({}); }},
      {"updateAvailableBody", [] { return S::updateAvailableBody({}); }},
      {"updateUpToDate", [] { return S::updateUpToDate(); }},
      {"updateCheckSub", [] { return S::updateCheckSub(); }},
      {"recGapShort", [] { return S::recGapShort(0, 0); }},
      {"recSavedWithNotes", [] { return S::recSavedWithNotes(0, 0); }},
      {"recGapBody", [] { return S::recGapBody(0, 0, 0, 0, 0, 0); }},
      {"snapshotKind", [] { return S::snapshotKind(u"start"_qs); }},
  };

  // names gathers the members of both lists, so a name repeated across the two lists fails, and
  // the spot check below can look up either kind.
  std::set<std::string> names;
  for (const S::FixedText& member : S::fixedTexts()) {
    EXPECT_TRUE(names.insert(member.name).second) << "listed twice: " << member.name;
    // member.text runs after the switch inside each helper, so each result is in the language just
    // set.
    const QString korean = inKorean(member.text);
    const QString english = inEnglish(member.text);
    EXPECT_FALSE(korean.isEmpty()) << member.name;
    // The one text that is empty by design: nothing follows a count in English.
    if (std::string(member.name) == "sessionCountSuffix") {
      EXPECT_TRUE(english.isEmpty());
    } else {
      EXPECT_FALSE(english.isEmpty()) << member.name;
    }
    EXPECT_FALSE(hasHangul(english)) << member.name << ": " << u8(english);
    // trimmed removes white space at both ends, so any difference means a text starts or ends with
    // blanks.
    EXPECT_FALSE(korean.trimmed() != korean || english.trimmed() != english) << member.name << " has stray blanks";
  }
  // The zero or empty arguments are the edge case: a template built around a missing number or
  // path must still produce text.
  for (const auto& [name, text] : withArguments) {
    EXPECT_TRUE(names.insert(name).second) << "listed twice: " << name;
    EXPECT_FALSE(inKorean(text).isEmpty()) << name;
    EXPECT_FALSE(inEnglish(text).isEmpty()) << name;
    EXPECT_FALSE(hasHangul(inEnglish(text))) << name;
  }

  // A few members picked from every area, to catch a table that lost a block.
  for (const char* name : {"dbKeyAdoptionFailedBody", "recExportNoAudio", "cancel", "navDashboard", "today",
                           "clientNameMultiHint", "recGapTitle", "playbackError", "restorePhoneBackupPicked",
                           "untitled", "errBodyTooShort", "errBundleSessionNotFound", "genoDrugs", "exportBtn",
                           "aiDisclaimer", "oauthCanceled"}) {
    // count is 0 for a name absent from both lists, which would mean a whole block of the table
    // went missing.
    EXPECT_TRUE(names.count(name)) << name;
  }
}

// Exact values, including the empty English suffix and the two apostrophe styles, are pinned here,
// so any edit to these texts shows up as a failure.
TEST_F(AppStringsTable, FixedPairsThatOtherCodeRelies) {
  expectPairs({
      {"speakerCounselor", S::speakerCounselor, u"상담자"_qs, u"Counselor"_qs},
      {"speakerClient", S::speakerClient, u"내담자"_qs, u"Client"_qs},
      {"transcriptColumns", S::transcriptColumns, u"화자,시간,내용"_qs, u"Speaker,Time,Content"_qs},
      {"unassignedClient", S::unassignedClient, u"내담자미지정"_qs, u"no_client"_qs},
      {"sessionCountSuffix", S::sessionCountSuffix, u"회"_qs, QString()},
      {"genoExportPdf", S::genoExportPdf, u"PDF"_qs, u"PDF"_qs},
      {"receiveOpening", S::receiveOpening, u"여는 중…"_qs, u"Opening…"_qs},
      // Apostrophes stay as the texts were written: typographic here, plain there.
      {"importFailed", S::importFailed, u"백업을 여는 데 실패했어요. 파일이 올바른지 확인하세요."_qs,
       u"Couldn’t open the backup. Make sure the file is valid."_qs},
      {"dbKeyMismatchTitle", S::dbKeyMismatchTitle, u"최신 데이터를 열지 못했습니다"_qs,
       u"Couldn't open the latest data"_qs},
      {"wsLockedBody", S::wsLockedBody,
       u"데이터 파일이 아직 사용 중이라 열 수 없어요(강제 종료 직후 등).\n데이터는 안전하게 보관되어 있습니다. 몇 초 후 "
       u"\"다시 시도\"를 눌러주세요."_qs,
       u"The data file is still in use (e.g., right after a force close).\nYour data is safe. Wait a few seconds and "
       u"press \"Retry\"."_qs},
  });
  // The transcript header must split on commas into exactly three columns in either language.
  for (bool korean : {true, false}) {
    S::setKo(korean);
    EXPECT_EQ(S::transcriptColumns().split(u',').size(), 3);
  }
}

TEST_F(AppStringsTable, ProductAndBackupFolderAreNamed) {
  for (bool korean : {true, false}) {
    S::setKo(korean);
    EXPECT_TRUE(S::wifiReceiveBody().contains(u"Talvoren"_qs));
  }
  // The automatic backups' folder as this platform writes it.
  talvoren::test::TempDir root;
  // A documents folder name with a space checks that the path appears in the hint exactly as
  // written.
  talvoren::test::pointFoldersAt(root, QStringLiteral("My Documents"));
  // toNativeSeparators turns the separators into backslashes on Windows, matching how the hint
  // prints the path.
  const QString folder = QDir::toNativeSeparators(root.file(QStringLiteral("My Documents/Talvoren Backups")));
  for (bool korean : {true, false}) {
    S::setKo(korean);
    const QString hint = S::autoBackupHint(AutoBackup::folderLocation());
    EXPECT_TRUE(hint.contains(korean ? u"하루 한 번 "_qs + folder + u" 폴더에"_qs
                                     : u"saved to "_qs + folder + u" automatically"_qs))
        << u8(hint);
  }
  // The roots are reset before the existence check; the folder must still be absent, because
  // formatting the hint does not create it.
  AppPaths::resetRoots();
  EXPECT_FALSE(QFileInfo::exists(folder)) << "showing the folder does not make it";
  // The hint under the name field names exactly the separators the masking splits at.
  S::setKo(true);
  EXPECT_TRUE(S::clientNameMultiHint().startsWith(
      u"부부·가족 등은 최대 5명까지 함께 등록 — 쉼표(,)·세미콜론(;)·슬래시(/)로 구분 (예: "_qs));
  S::setKo(false);
  EXPECT_TRUE(S::clientNameMultiHint().startsWith(
      u"Couples/family: up to 5 people together — separate with , ; or / (e.g., "_qs));
  for (bool korean : {true, false}) {
    S::setKo(korean);
    const QString hint = S::clientNameMultiHint();
    EXPECT_TRUE(hint.endsWith(u')'));
    const qsizetype open = hint.lastIndexOf(u'(');
    // mid takes the text between the last '(' and the final ')'. section(u' ', 1) then drops the
    // first word, the "e.g.," or its Korean counterpart, leaving only the sample names.
    const QString sample = hint.mid(open + 1, hint.size() - open - 2).section(u' ', 1);
    // The sample must be exactly two names joined by ", ", and they must be Korean only in the
    // Korean text.
    EXPECT_EQ(sample.split(u", "_qs).size(), 2) << u8(hint);
    EXPECT_EQ(hasHangul(sample), korean) << u8(sample);
  }
}

// ---- Members built from pieces ----

using AppStringsBuilt = AppStringsTest;

// Each number, code or path lands inside its sentence, and Korean attaches counters such as 건 and
// 분 directly to the number.
TEST_F(AppStringsBuilt, CountsAndArgumentsInTheirPlace) {
  expectPairs({
      {"dashActivityTotal", [] { return S::dashActivityTotal(12345); }, u"12주간 12345건"_qs,
       u"12345 in 12 weeks"_qs},
      {"minutes 0", [] { return S::minutes(0); }, u"0분"_qs, u"0 min"_qs},
      {"minutes 75", [] { return S::minutes(75); }, u"75분"_qs, u"75 min"_qs},
      {"deleteClientMessage", [] { return S::deleteClientMessage(4); }, u"이 내담자와 상담기록 4건·녹음이 모두 영구 삭제됩니다."_qs,
       u"This client and 4 record(s) with recordings will be permanently deleted."_qs},
      {"errBackupRecvFailed", [] { return S::errBackupRecvFailed(404); }, u"백업 받기 실패 (HTTP 404)"_qs,
       u"Failed to receive the backup (HTTP 404)"_qs},
      {"errListFailed", [] { return S::errListFailed(503); }, u"세션 목록 받기 실패 (HTTP 503)"_qs,
       u"Failed to fetch the session list (HTTP 503)"_qs},
      {"mergeCanceledKeptFile", [] { return S::mergeCanceledKeptFile(u"C:\\Temp\\wifi_1.zip"_qs); },
       u"병합하지 않았습니다. 받은 파일은 여기 남겨 뒀어요: C:\\Temp\\wifi_1.zip"_qs,
       u"Nothing was merged. The received file is kept at: C:\\Temp\\wifi_1.zip"_qs},
      {"reportExported", [] { return S::reportExported(u"HWPX"_qs); }, u"HWPX(으)로 내보냈어요."_qs,
       u"Exported as HWPX."_qs},
      {"recGapShort", [] { return S::recGapShort(10, 7); }, u"녹음 조각 10개 중 7개만 재생됩니다(일부 누락)."_qs,
       u"Playing 7 of 10 audio chunks (some are missing)."_qs},
  });
}

// The "kept" clause appears only when kept is non-zero. English uses the singular for one added
// record and the plural otherwise, including for zero.
TEST_F(AppStringsBuilt, MergeResultNamesKeptOnlyWhenAny) {
  expectPairs({
      {"1 added", [] { return S::mergeResult(1, 0); }, u"가져오기 완료 — 새 기록 1건 추가"_qs,
       u"Import done — 1 new record added"_qs},
      {"2 added 3 kept", [] { return S::mergeResult(2, 3); }, u"가져오기 완료 — 새 기록 2건 추가 · 이미 있던 3건 유지"_qs,
       u"Import done — 2 new records added · 3 existing kept"_qs},
      {"0 added 1 kept", [] { return S::mergeResult(0, 1); }, u"가져오기 완료 — 새 기록 0건 추가 · 이미 있던 1건 유지"_qs,
       u"Import done — 0 new records added · 1 existing kept"_qs},
  });
}

// The arguments are added, kept, sessions without a client and sessions left out, followed by the
// path. The path is printed only with the left-out clause, so "/tmp/x.zip" never shows in the
// first two cases.
TEST_F(AppStringsBuilt, MergeResultLineCountsSessionsWithoutTheirClientAndThoseLeftOut) {
  expectPairs({
      {"none without", [] { return S::mergeResultLine(2, 3, 0, 0, u"/tmp/x.zip"_qs); },
       u"가져오기 완료 — 새 기록 2건 추가 · 이미 있던 3건 유지"_qs, u"Import done — 2 new records added · 3 existing kept"_qs},
      {"4 added 1 without its client", [] { return S::mergeResultLine(4, 0, 1, 0, u"/tmp/x.zip"_qs); },
       u"가져오기 완료 — 새 기록 4건 추가 · 내담자 정보가 없는 1건은 내담자 없이 가져왔어요"_qs,
       u"Import done — 4 new records added · 1 had no client in the backup and was added without one"_qs},
      {"2 added 5 kept 2 without their client", [] { return S::mergeResultLine(2, 5, 2, 0, QString()); },
       u"가져오기 완료 — 새 기록 2건 추가 · 이미 있던 5건 유지 · 내담자 정보가 없는 2건은 내담자 없이 가져왔어요"_qs,
       u"Import done — 2 new records added · 5 existing kept · 2 had no client in the backup and were added without one"_qs},
      {"3 added 1 left out", [] { return S::mergeResultLine(3, 0, 0, 1, u"/tmp/usb_1.zip"_qs); },
       u"가져오기 완료 — 새 기록 3건 추가 · 1건은 가져오지 못했어요. 받은 파일은 여기 남겨 뒀어요: /tmp/usb_1.zip"_qs,
       u"Import done — 3 new records added · 1 couldn't be merged. The received file is kept at: /tmp/usb_1.zip"_qs},
      {"all four", [] { return S::mergeResultLine(1, 2, 1, 2, u"C:\\t\\wifi_2.zip"_qs); },
       u"가져오기 완료 — 새 기록 1건 추가 · 이미 있던 2건 유지 · 내담자 정보가 없는 1건은 내담자 없이 가져왔어요 · "
       u"2건은 가져오지 못했어요. 받은 파일은 여기 남겨 뒀어요: C:\\t\\wifi_2.zip"_qs,
       u"Import done — 1 new record added · 2 existing kept · 1 had no client in the backup and was added without one"
       u" · 2 couldn't be merged. The received file is kept at: C:\\t\\wifi_2.zip"_qs},
  });
}

TEST_F(AppStringsBuilt, VersionTextsCarryTheProgramVersion) {
  // The version texts below are checked against this exact value, so a version change must update
  // both places.
  EXPECT_STREQ(kAppVersion, "1.0.6");
  expectPairs({
      {"updateCheckSub", S::updateCheckSub, u"현재 버전 1.0.6"_qs, u"Current version 1.0.6"_qs},
      {"updateUpToDate", S::updateUpToDate, u"현재 버전 1.0.6이 최신입니다."_qs, u"Version 1.0.6 is the latest."_qs},
      {"updateAvailableBody", [] { return S::updateAvailableBody(u"1.1.0"_qs); },
       u"새 버전 1.1.0이 나왔습니다 (현재 1.0.6).\n아래 “다운로드”를 누르면 설치 파일 페이지가 열립니다. 설치 파일을 받아 "
       u"실행하면 기존 프로그램 위에 업데이트되며, 상담 데이터는 그대로 유지됩니다."_qs,
       u"Version 1.1.0 is available (you have 1.0.6).\nTap “Download” to open the installer page. Run the installer "
       u"to update in place — your counseling data is kept."_qs},
  });
}

// The preserved folder is shown under backups with a backslash, the same in both languages.
TEST_F(AppStringsBuilt, KeyMismatchNoticeShowsThePreservedFolder) {
  expectPairs({{"dbKeyMismatchBody", [] { return S::dbKeyMismatchBody(u"unreadable_1700000000000"_qs); },
                u"이전에 쓰던 데이터를 이 PC에 저장된 암호로 열지 못했습니다(암호가 다르거나 파일이 손상됐을 수 있습니다). "
                u"다른 기기(폰)나 백업에서 가져온 자료라면 그 원본의 암호가 필요합니다.\n\n안전을 위해 그 데이터 파일은 "
                u"삭제하지 않고 그대로 보존했습니다:\n  backups\\unreadable_1700000000000\n\n지금 화면은 이 PC에 있던 이전 "
                u"저장본으로 열렸습니다. 최근 자료가 안 보이면, 원본 기기(폰)나 백업이 준비될 때 거기서 다시 가져오면 "
                u"됩니다. 그때까지 이대로 두셔도 됩니다."_qs,
                u"The previous data couldn't be opened with the key stored on this PC (the key may differ, or the file "
                u"may be damaged). If it came from another device (phone) or backup, that source's key is needed.\n\n"
                u"For safety, that data file was preserved (not deleted):\n  backups\\unreadable_1700000000000\n\nThe "
                u"app opened an earlier local snapshot for now. If recent data is missing, re-import it from the "
                u"original device or backup when available."_qs}});
}

// Only the non-zero counts are named. When both are set, the two notes are joined by " · ".
TEST_F(AppStringsBuilt, SavedRecordingNotesListOnlyNonZeroCounts) {
  expectPairs({
      {"orphan only", [] { return S::recSavedWithNotes(2, 0); },
       u"녹음을 WAV로 저장했어요 — 기록에 없던 조각 2개를 찾아 함께 저장했어요."_qs,
       u"Saved the recording as WAV — included 2 chunk(s) not in the record."_qs},
      {"short only", [] { return S::recSavedWithNotes(0, 1); },
       u"녹음을 WAV로 저장했어요 — 조각 1개는 크기가 기록과 달라요."_qs,
       u"Saved the recording as WAV — 1 chunk(s) differ in size from the record."_qs},
      {"both", [] { return S::recSavedWithNotes(3, 4); },
       u"녹음을 WAV로 저장했어요 — 기록에 없던 조각 3개를 찾아 함께 저장했어요 · 조각 4개는 크기가 기록과 달라요."_qs,
       u"Saved the recording as WAV — included 3 chunk(s) not in the record · 4 chunk(s) differ in size from the "
       u"record."_qs},
  });
}

// The decoded count is total minus missing minus undecryptable plus orphans: 10−2=8, 10−2−1=7, and
// 5−1+1=5. Only the "shorter" line depends on decoded being below total.
TEST_F(AppStringsBuilt, GapReportListsLossesAndExtraLines) {
  const QString koTail = u"\n\n폰에 원본이 남아 있다면 그 회기를 다시 전송하면 온전히 복구됩니다."_qs;
  const QString enTail = u"\n\nIf the original is still on your phone, re-sending this session will restore it in full."_qs;
  expectPairs({
      // undecryptable, total, missing, orphan, short, decoded
      {"missing only", [] { return S::recGapBody(0, 10, 2, 0, 0, 8); },
       u"이 회기의 녹음 조각 10개 중 8개만 사용할 수 있었습니다(파일 없음 2개).\n저장된 WAV는 그만큼 짧습니다."_qs + koTail,
       u"Only 8 of 10 audio chunks for this session could be used (2 missing).\nThe saved WAV is shorter by that "
       u"much."_qs + enTail},
      {"missing and undecryptable", [] { return S::recGapBody(1, 10, 2, 0, 0, 7); },
       u"이 회기의 녹음 조각 10개 중 7개만 사용할 수 있었습니다(파일 없음 2개, 복호화 실패 1개).\n저장된 WAV는 그만큼 "
       u"짧습니다."_qs + koTail,
       u"Only 7 of 10 audio chunks for this session could be used (2 missing, 1 undecryptable).\nThe saved WAV is "
       u"shorter by that much."_qs + enTail},
      // An orphan chunk can bring decoded up to total: then the WAV is not shorter.
      {"all extras, not shorter", [] { return S::recGapBody(1, 5, 0, 1, 2, 5); },
       u"이 회기의 녹음 조각 5개 중 5개만 사용할 수 있었습니다(복호화 실패 1개).\n조각 2개는 기록된 크기와 달라 내용이 "
       u"손상됐을 수 있습니다(길이는 살렸습니다).\n기록에 없던 조각 1개는 파일에서 찾아 함께 저장했습니다."_qs + koTail,
       u"Only 5 of 5 audio chunks for this session could be used (1 undecryptable).\n2 chunk(s) differ in size from "
       u"the record and may be damaged (their length was kept).\n1 chunk(s) missing from the record were found on "
       u"disk and included."_qs + enTail},
  });
}

// Only the four known lower-case tags are translated; "postmerge" and the capitalised "Start" come
// back unchanged in both languages.
TEST_F(AppStringsBuilt, SnapshotKindLabelsKnownTagsOnly) {
  expectPairs({
      {"start", [] { return S::snapshotKind(u"start"_qs); }, u"시작 시점"_qs, u"Start"_qs},
      {"predelete", [] { return S::snapshotKind(u"predelete"_qs); }, u"삭제 직전"_qs, u"Before delete"_qs},
      {"premerge", [] { return S::snapshotKind(u"premerge"_qs); }, u"폰 가져오기 직전"_qs, u"Before phone import"_qs},
      {"prerestore", [] { return S::snapshotKind(u"prerestore"_qs); }, u"복원 직전"_qs, u"Before restore"_qs},
      {"postmerge", [] { return S::snapshotKind(u"postmerge"_qs); }, u"postmerge"_qs, u"postmerge"_qs},
      {"Start", [] { return S::snapshotKind(u"Start"_qs); }, u"Start"_qs, u"Start"_qs},
  });
}

// ---- Names ----

using AppStringsNames = AppStringsTest;

// Korean names keep their first and last characters with an O for each one between. Latin names
// keep the first word whole and reduce later words to an initial and a period. Lists are split at
// , ; and /, empty parts are dropped, and the rest are joined with ", ".
TEST_F(AppStringsNames, MaskName) {
  const std::vector<std::pair<QString, QString>> cases = {
      {u"가나다"_qs, u"가O다"_qs},
      {u"가나다라"_qs, u"가OO라"_qs},
      {u"가나"_qs, u"가O"_qs},
      {u"가"_qs, u"가"_qs},
      {u"abc def"_qs, u"abc D."_qs},
      {u"Abc Def Ghi"_qs, u"Abc D. G."_qs},
      {u"가나다, 라마바"_qs, u"가O다, 라O바"_qs},
      {u"가나다;라마바"_qs, u"가O다, 라O바"_qs},
      {u"가나다 / 라마바 ; 사아"_qs, u"가O다, 라O바, 사O"_qs},
      {u"가나다,,라마바,"_qs, u"가O다, 라O바"_qs},
      {u"가나다, "_qs, u"가OO,"_qs},
      {u"Abc Def, 가나다"_qs, u"Abc D., 가O다"_qs},
      {u"Abc   Def\tghi"_qs, u"Abc D. G."_qs},
      // Blank input, including ideographic spaces.
      {QString(), QString()},
      {u"   "_qs, QString()},
      {u"\u3000\u3000"_qs, QString()},
      // The ideographic space counts as white space both around and inside.
      {u"\u3000가나다\u3000"_qs, u"가O다"_qs},
      {u"홍길동\u3000Kim"_qs, u"홍길동 K."_qs},
      {u"가나다\u3000,\u3000라마바"_qs, u"가O다, 라O바"_qs},
      // Characters are code points: an emoji (a surrogate pair) is one character.
      {u"😀😁😂"_qs, u"😀O😂"_qs},
      {u"😀가나"_qs, u"😀O나"_qs},
      {u"가😀"_qs, u"가O"_qs},
      {u"😀"_qs, u"😀"_qs},
      {u"Kim 😀x"_qs, u"Kim 😀."_qs},
  };
  // Each failure prints its input, so a broken case can be found among the many shown above.
  for (const auto& [input, expected] : cases) EXPECT_EQ(u8(maskName(input)), u8(expected)) << u8(input);
}

TEST_F(AppStringsNames, DisplayNameMasksUnlessRevealed) {
  // The name is trimmed before it is shown, whether revealed or masked.
  EXPECT_EQ(u8(displayName(u"  김철수 "_qs, true)), "김철수");
  EXPECT_EQ(u8(displayName(u"  김철수 "_qs, false)), "김O수");
  EXPECT_EQ(u8(displayName(u"김철수, 이영희"_qs, true)), "김철수, 이영희");
  EXPECT_EQ(u8(displayName(u"김철수, 이영희"_qs, false)), "김O수, 이O희");
  // Without the flag the name stays hidden.
  EXPECT_EQ(u8(displayName(u"김철수"_qs)), "김O수");
}

// The initial skips leading white space, including ideographic spaces, and takes a whole code
// point, so an emoji is not cut in half. Blank input gives "?".
TEST_F(AppStringsNames, NameInitialIsTheFirstCodePoint) {
  const std::vector<std::pair<QString, QString>> cases = {
      {QString(), u"?"_qs},         {u"  "_qs, u"?"_qs},       {u"\u3000"_qs, u"?"_qs},
      {u" 김철수"_qs, u"김"_qs},    {u"abc"_qs, u"a"_qs},       {u"😀abc"_qs, u"😀"_qs},
      {u"\u3000홍길동"_qs, u"홍"_qs},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(u8(nameInitial(input)), u8(expected)) << u8(input);
}

// Matching is case-sensitive: "Ended" and the empty string both fall back to the active label.
TEST_F(AppStringsNames, ClientStatusLabel) {
  expectPairs({
      {"active", [] { return clientStatusLabel(u"active"_qs); }, u"활성"_qs, u"Active"_qs},
      {"waiting", [] { return clientStatusLabel(u"waiting"_qs); }, u"대기"_qs, u"Waiting"_qs},
      {"hold", [] { return clientStatusLabel(u"hold"_qs); }, u"보류"_qs, u"On hold"_qs},
      {"ended", [] { return clientStatusLabel(u"ended"_qs); }, u"종결"_qs, u"Ended"_qs},
      {"unknown", [] { return clientStatusLabel(u"Ended"_qs); }, u"활성"_qs, u"Active"_qs},
      {"empty", [] { return clientStatusLabel(QString()); }, u"활성"_qs, u"Active"_qs},
  });
}

// ---- Tags ----

using AppStringsTags = AppStringsTest;

// Anything that is not a JSON array, including broken or truncated JSON, gives an empty list.
// Numbers and booleans inside an array are kept as their text, and elements that are blank after
// trimming are dropped.
TEST_F(AppStringsTags, ParseKeepsTrimmedNonEmptyElementsOfAnArray) {
  const std::vector<std::pair<QString, QStringList>> cases = {
      {QString(), {}},
      {u"not json"_qs, {}},
      {u"   "_qs, {}},
      {u"{}"_qs, {}},
      {u"{\"a\":[\"x\"]}"_qs, {}},
      {u"\"a\""_qs, {}},
      {u"[\"a\","_qs, {}},
      {u"[]"_qs, {}},
      {u"[\" a \", \"\", 3]"_qs, {u"a"_qs, u"3"_qs}},
      {u"[\"불안\",\"직장\"]"_qs, {u"불안"_qs, u"직장"_qs}},
      {u"[\"\u3000불안\u3000\", \"  \"]"_qs, {u"불안"_qs}},
      {u"[1.5, true]"_qs, {u"1.5"_qs, u"true"_qs}},
  };
  for (const auto& [stored, expected] : cases) {
    EXPECT_EQ(parseTags(stored), expected) << u8(stored);
  }
}

TEST_F(AppStringsTags, EncodeWritesACompactArrayOfTrimmedTags) {
  // Encoding drops tags that are blank after trimming, so a list of only blanks still writes an
  // empty array.
  EXPECT_EQ(u8(encodeTags({})), "[]");
  EXPECT_EQ(u8(encodeTags({u"  "_qs, QString(), u"\u3000"_qs})), "[]");
  EXPECT_EQ(u8(encodeTags({u" anxiety "_qs, u"work"_qs})), "[\"anxiety\",\"work\"]");
  // Non-ASCII text is written as it is, the way the phone writes its tags.
  EXPECT_EQ(u8(encodeTags({u"불안"_qs})), "[\"불안\"]");
  // Non-ASCII text is written as it is, the way the phone writes its tags.
  EXPECT_EQ(u8(encodeTags({u"불안"_qs})), "[\"불안\"]");

  // Whatever characters a tag holds, it comes back as it went in.
  const QStringList awkward = {u"불안"_qs, u"a, b"_qs, u"say \"hi\""_qs, u"back\\slash"_qs, u"line\nbreak"_qs,
                               u"😀"_qs,   u"[not]"_qs};
  // Quotes, backslashes, newlines, commas and brackets all survive encoding and parsing unchanged.
  EXPECT_EQ(parseTags(encodeTags(awkward)), awkward);
  // Trimming and dropping blanks apply on the way in, so the round trip here returns only the two
  // real tags.
  EXPECT_EQ(parseTags(encodeTags({u" x "_qs, u""_qs, u"y"_qs})), (QStringList{u"x"_qs, u"y"_qs}));
}

// ---- Speakers ----

using AppStringsSpeakers = AppStringsTest;

// speakerN is shown as N+1 in the current language. Any id outside the exact form speaker followed
// by digits is shown unchanged.
TEST_F(AppStringsSpeakers, SpeakerLabel) {
  expectPairs({
      {"counselor", [] { return speakerLabel(u"counselor"_qs); }, u"상담자"_qs, u"Counselor"_qs},
      {"client", [] { return speakerLabel(u"client"_qs); }, u"내담자"_qs, u"Client"_qs},
      {"speaker0", [] { return speakerLabel(u"speaker0"_qs); }, u"화자 1"_qs, u"Speaker 1"_qs},
      {"speaker9", [] { return speakerLabel(u"speaker9"_qs); }, u"화자 10"_qs, u"Speaker 10"_qs},
      {"speaker12", [] { return speakerLabel(u"speaker12"_qs); }, u"화자 13"_qs, u"Speaker 13"_qs},
  });
  // Anything else is shown as it is.
  for (const QString& id : {u"speakerX"_qs, u"speakerab"_qs, u"Counselor"_qs, u"speaker"_qs, u"speaker-1"_qs,
                            u"speaker 1"_qs, u"speaker1a"_qs, u"Speaker1"_qs, u"x"_qs, QString(),
                            u"speaker99999999999999999999"_qs}) {
    for (bool korean : {true, false}) {
      S::setKo(korean);
      // The digits-only id that is too large to count is also returned as it is, in both
      // languages.
      EXPECT_EQ(u8(speakerLabel(id)), u8(id));
    }
  }
}

// The counselor gets the base Counselor, and every other id becomes Client#n, numbered by first
// appearance with repeats skipped.
TEST_F(AppStringsSpeakers, AnonymousBasesPickTheCounsellorFirst) {
  EXPECT_TRUE(anonymousSpeakerBases({}, true).isEmpty());

  // No "counselor": the first id to speak is taken for the counsellor.
  const QStringList noCounselor = {u"speaker1"_qs, u"speaker0"_qs, u"speaker1"_qs};
  EXPECT_EQ(anonymousSpeakerBases(noCounselor, false),
            (QMap<QString, QString>{{u"speaker1"_qs, u"Counselor"_qs}, {u"speaker0"_qs, u"Client#1"_qs}}));
  EXPECT_EQ(anonymousSpeakerBases(noCounselor, true),
            (QMap<QString, QString>{{u"speaker1"_qs, u"상담사"_qs}, {u"speaker0"_qs, u"내담자#1"_qs}}));

  // "counselor" wins even when it speaks later; the others are numbered in order of first appearance.
  const QStringList mixed = {u"client"_qs, u"speaker2"_qs, u"counselor"_qs, u"client"_qs, u"speaker0"_qs};
  EXPECT_EQ(anonymousSpeakerBases(mixed, false), (QMap<QString, QString>{{u"counselor"_qs, u"Counselor"_qs},
                                                                         {u"client"_qs, u"Client#1"_qs},
                                                                         {u"speaker2"_qs, u"Client#2"_qs},
                                                                         {u"speaker0"_qs, u"Client#3"_qs}}));

  // The caller's language decides, not the interface's.
  S::setKo(false);
  // The second argument chooses the language of the bases: Korean here, even though the interface
  // is set to English.
  EXPECT_EQ(anonymousSpeakerBases({u"x"_qs}, true).value(u"x"_qs), u"상담사"_qs);
}
