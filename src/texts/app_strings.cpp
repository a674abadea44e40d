/*
 * Produces the user-facing texts in Korean or English. The language is one atomic flag: it is set
 * from the system locale on the first query unless setKo came first, and setKo can change it
 * later. Each text function picks its variant on every call. The fixed texts come from one list
 * that is included twice, once to define an S member each and once to build a name-to-function
 * table. Texts with counts, sizes or paths are assembled here, next to helpers that mask client
 * names, store tags as a JSON array and label speakers.
 */
#include "texts/app_strings.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLocale>
#include <QRegularExpression>

#include <atomic>
#include <cmath>
#include <limits>

namespace talvoren {
namespace {

// -1 until the language is first read; then 0 (English) or 1 (Korean).
std::atomic<int>& koState() {
  // A function-local static, so it is initialised on first use whatever the order of static
  // initialisation.
  static std::atomic<int> state{-1};
  return state;
}

// Both literals are read as UTF-8, so Korean text written in the source comes through intact.
QString pick(const char* korean, const char* english) { return QString::fromUtf8(S::ko() ? korean : english); }

QString num(qint64 n) { return QString::number(n); }

// Where a received file that was not (all) merged is kept.
QString receivedFileKeptAt(const QString& filePath) {
  return (S::ko() ? u"받은 파일은 여기 남겨 뒀어요: "_qs : u"The received file is kept at: "_qs) + filePath;
}

}  // namespace

bool S::ko() {
  // The acquire load pairs with setKo's release store.
  int state = koState().load(std::memory_order_acquire);
  if (state < 0) {
    // Any system language other than Korean reads as English.
    const int fromSystem = QLocale::system().language() == QLocale::Korean ? 1 : 0;
    int expected = -1;
    // A concurrent first read or an explicit setKo() may have won the race.
    state = koState().compare_exchange_strong(expected, fromSystem, std::memory_order_acq_rel) ? fromSystem : expected;
  }
  return state == 1;
}

// An explicit choice overrides whatever was read. A first read that comes later loses the
// compare-exchange, so the choice stays.
void S::setKo(bool ko) { koState().store(ko ? 1 : 0, std::memory_order_release); }

// Each TEXT entry in the list becomes one S member that returns pick of its two literals.
#define TEXT(member, korean, english) \
  QString S::member() { return pick(korean, english); }
#include "texts/app_strings_texts.inc"
#undef TEXT

std::span<const S::FixedText> S::fixedTexts() {
  // The same list again, as name and member-pointer pairs, so the table and the members cannot
  // drift apart. The array is built once, on the first call.
  static const FixedText table[] = {
#define TEXT(member, korean, english) {#member, &S::member},
#include "texts/app_strings_texts.inc"
#undef TEXT
  };
  return table;
}

QString S::dashActivityTotal(int count) {
  // The count stands alone in both languages; in English, 7 gives "7 in 12 weeks".
  return ko() ? u"12주간 "_qs + num(count) + u"건"_qs : num(count) + u" in 12 weeks"_qs;
}

// Counts keep the order they are given in, so {3, 0, 5} ends the English text with "3, 0, 5".
QString S::a11yWeeklyCounts(const QList<qint64>& counts) {
  QStringList figures;
  for (qint64 count : counts) figures << num(count);
  return (ko() ? u"주별 상담 기록(오래된 주부터): "_qs : u"Sessions per week, oldest first: "_qs) +
         figures.join(u", "_qs);
}

QString S::minutes(int wholeMinutes) { return num(wholeMinutes) + (ko() ? u"분"_qs : u" min"_qs); }

QString S::deleteClientMessage(int recordCount) {
  return ko() ? u"이 내담자와 상담기록 "_qs + num(recordCount) + u"건·녹음이 모두 영구 삭제됩니다."_qs
              : u"This client and "_qs + num(recordCount) +
                    u" record(s) with recordings will be permanently deleted."_qs;
}

// The status is shown as given: 404 ends the English text with "(HTTP 404)".
QString S::errBackupRecvFailed(int httpStatus) {
  return (ko() ? u"백업 받기 실패 (HTTP "_qs : u"Failed to receive the backup (HTTP "_qs) + num(httpStatus) + u")"_qs;
}

QString S::errBackupNoSpace(double neededMb, double freeMb) {
  // Sizes carry one decimal, so 12.345 shows as 12.3 and 0.04 as 0.0.
  const QString needed = QString::number(neededMb, 'f', 1);
  const QString free = QString::number(freeMb, 'f', 1);
  return ko() ? u"백업을 풀 디스크 공간이 부족합니다(필요 "_qs + needed + u" MB, 남은 공간 "_qs + free +
                    u" MB). 공간을 확보한 뒤 다시 열어 주세요."_qs
              : u"Not enough disk space to open the backup ("_qs + needed + u" MB needed, "_qs + free +
                    u" MB free). Free up some space and open it again."_qs;
}

QString S::autoBackupHint(const QString& folderLocation) {
  // Native separators, so a Windows folder shows with backslashes.
  const QString folder = QDir::toNativeSeparators(folderLocation);
  return ko() ? u"하루 한 번 "_qs + folder +
                    u" 폴더에 자동으로 백업하고, 최근 90개를 보관합니다. 복원은 위의 \"백업 파일에서 복원\"에서 할 수 있습니다."_qs
              : u"Once a day a backup is saved to "_qs + folder +
                    u" automatically; the latest 90 are kept. To restore one, use \"Restore from a backup file\" above."_qs;
}

QString S::errListFailed(int httpStatus) {
  return (ko() ? u"세션 목록 받기 실패 (HTTP "_qs : u"Failed to fetch the session list (HTTP "_qs) + num(httpStatus) +
         u")"_qs;
}

// The kept part is appended only when `kept` is at least one.
QString S::mergeResult(int added, int kept) {
  if (ko()) {
    QString text = u"가져오기 완료 — 새 기록 "_qs + num(added) + u"건 추가"_qs;
    if (kept >= 1) text += u" · 이미 있던 "_qs + num(kept) + u"건 유지"_qs;
    return text;
  }
  // The English noun is singular only for exactly one: 1 gives "1 new record added", and 0 gives
  // "0 new records added".
  QString text = u"Import done — "_qs + num(added) + u" new record"_qs + (added == 1 ? u""_qs : u"s"_qs) + u" added"_qs;
  if (kept >= 1) text += u" · "_qs + num(kept) + u" existing kept"_qs;
  return text;
}

QString S::mergeResultLine(int added, int kept, int withoutClient, int notMerged, const QString& keptFile) {
  QString text = mergeResult(added, kept);
  // Each extra part is appended only when its count is at least one.
  if (withoutClient >= 1) {
    if (ko())
      text += u" · 내담자 정보가 없는 "_qs + num(withoutClient) + u"건은 내담자 없이 가져왔어요"_qs;
    else
      text += u" · "_qs + num(withoutClient) +
              (withoutClient == 1 ? u" had no client in the backup and was added without one"_qs
                                  : u" had no client in the backup and were added without one"_qs);
  }
  // Only a line with records that were not merged names the place where the received file is kept.
  if (notMerged >= 1)
    text += u" · "_qs + num(notMerged) + (ko() ? u"건은 가져오지 못했어요. "_qs : u" couldn't be merged. "_qs) +
            receivedFileKeptAt(keptFile);
  return text;
}

QString S::mergeCanceledKeptFile(const QString& filePath) {
  return (ko() ? u"병합하지 않았습니다. "_qs : u"Nothing was merged. "_qs) + receivedFileKeptAt(filePath);
}

QString S::reportExported(const QString& formatLabel) {
  // Korean puts the format label first; English puts it after "Exported as".
  return ko() ? formatLabel + u"(으)로 내보냈어요."_qs : u"Exported as "_qs + formatLabel + u"."_qs;
}

// The preserved folder is shown under a backslash path whatever the platform, with a blank line
// before and after.
QString S::dbKeyMismatchBody(const QString& preservedFolderName) {
  if (ko()) {
    return u"이전에 쓰던 데이터를 이 PC에 저장된 암호로 열지 못했습니다(암호가 다르거나 파일이 손상됐을 수 있습니다). "
           u"다른 기기(폰)나 백업에서 가져온 자료라면 그 원본의 암호가 필요합니다.\n\n"
           u"안전을 위해 그 데이터 파일은 삭제하지 않고 그대로 보존했습니다:\n  backups\\"_qs +
           preservedFolderName +
           u"\n\n지금 화면은 이 PC에 있던 이전 저장본으로 열렸습니다. 최근 자료가 안 보이면, 원본 기기(폰)나 백업이 "
           u"준비될 때 거기서 다시 가져오면 됩니다. 그때까지 이대로 두셔도 됩니다."_qs;
  }
  return u"The previous data couldn't be opened with the key stored on this PC (the key may differ, or the file may "
         u"be damaged). If it came from another device (phone) or backup, that source's key is needed.\n\n"
         u"For safety, that data file was preserved (not deleted):\n  backups\\"_qs +
         preservedFolderName +
         u"\n\nThe app opened an earlier local snapshot for now. If recent data is missing, re-import it from the "
         u"original device or backup when available."_qs;
}

QString S::updateAvailableBody(const QString& newVersion) {
  // The running version is read from kAppVersion as Latin-1 text.
  const QString current = QString::fromLatin1(kAppVersion);
  if (ko()) {
    return u"새 버전 "_qs + newVersion + u"이 나왔습니다 (현재 "_qs + current +
           u").\n아래 “다운로드”를 누르면 설치 파일 페이지가 열립니다. 설치 파일을 받아 실행하면 기존 프로그램 위에 "
           u"업데이트되며, 상담 데이터는 그대로 유지됩니다."_qs;
  }
  return u"Version "_qs + newVersion + u" is available (you have "_qs + current +
         u").\nTap “Download” to open the installer page. Run the installer to update in place — your counseling "
         u"data is kept."_qs;
}

QString S::updateUpToDate() {
  const QString current = QString::fromLatin1(kAppVersion);
  return ko() ? u"현재 버전 "_qs + current + u"이 최신입니다."_qs : u"Version "_qs + current + u" is the latest."_qs;
}

QString S::updateCheckSub() {
  return (ko() ? u"현재 버전 "_qs : u"Current version "_qs) + QString::fromLatin1(kAppVersion);
}

// The two counts appear in opposite orders in the two languages.
QString S::recGapShort(int total, int decoded) {
  return ko() ? u"녹음 조각 "_qs + num(total) + u"개 중 "_qs + num(decoded) + u"개만 재생됩니다(일부 누락)."_qs
              : u"Playing "_qs + num(decoded) + u" of "_qs + num(total) + u" audio chunks (some are missing)."_qs;
}

QString S::recSavedWithNotes(int orphanCount, int shortCount) {
  const bool k = ko();
  QStringList notes;
  // A note appears only when its count is above zero, and the notes are joined with a middle dot.
  if (orphanCount > 0) {
    notes << (k ? u"기록에 없던 조각 "_qs + num(orphanCount) + u"개를 찾아 함께 저장했어요"_qs
                : u"included "_qs + num(orphanCount) + u" chunk(s) not in the record"_qs);
  }
  if (shortCount > 0) {
    notes << (k ? u"조각 "_qs + num(shortCount) + u"개는 크기가 기록과 달라요"_qs
                : num(shortCount) + u" chunk(s) differ in size from the record"_qs);
  }
  return (k ? u"녹음을 WAV로 저장했어요 — "_qs : u"Saved the recording as WAV — "_qs) + notes.join(u" · "_qs) + u"."_qs;
}

// Missing and undecryptable chunks go inside the parenthesis; size and orphan notes follow on
// lines of their own.
QString S::recGapBody(int undecryptable, int total, int missing, int orphan, int shortCount, int decoded) {
  const bool k = ko();
  QStringList losses;
  if (missing > 0) losses << (k ? u"파일 없음 "_qs + num(missing) + u"개"_qs : num(missing) + u" missing"_qs);
  if (undecryptable > 0) {
    losses << (k ? u"복호화 실패 "_qs + num(undecryptable) + u"개"_qs : num(undecryptable) + u" undecryptable"_qs);
  }
  QStringList extras;
  if (shortCount > 0) {
    extras << (k ? u"조각 "_qs + num(shortCount) +
                       u"개는 기록된 크기와 달라 내용이 손상됐을 수 있습니다(길이는 살렸습니다)."_qs
                 : num(shortCount) +
                       u" chunk(s) differ in size from the record and may be damaged (their length was kept)."_qs);
  }
  if (orphan > 0) {
    extras << (k ? u"기록에 없던 조각 "_qs + num(orphan) + u"개는 파일에서 찾아 함께 저장했습니다."_qs
                 : num(orphan) + u" chunk(s) missing from the record were found on disk and included."_qs);
  }
  // Without extras there is no leading newline either.
  const QString extraLines = extras.isEmpty() ? QString() : u"\n"_qs + extras.join(u"\n"_qs);
  const QString lossList = losses.join(u", "_qs);
  if (k) {
    // The sentence about a shorter WAV appears only when `decoded` is below `total`.
    return u"이 회기의 녹음 조각 "_qs + num(total) + u"개 중 "_qs + num(decoded) + u"개만 사용할 수 있었습니다("_qs +
           lossList + u")."_qs + (decoded < total ? u"\n저장된 WAV는 그만큼 짧습니다."_qs : QString()) + extraLines +
           u"\n\n폰에 원본이 남아 있다면 그 회기를 다시 전송하면 온전히 복구됩니다."_qs;
  }
  return u"Only "_qs + num(decoded) + u" of "_qs + num(total) + u" audio chunks for this session could be used ("_qs +
         lossList + u")."_qs + (decoded < total ? u"\nThe saved WAV is shorter by that much."_qs : QString()) +
         extraLines + u"\n\nIf the original is still on your phone, re-sending this session will restore it in full."_qs;
}

QString S::snapshotKind(const QString& reason) {
  // Known snapshot reasons get a label; any other reason is shown as stored.
  if (reason == u"start") return pick("시작 시점", "Start");
  if (reason == u"predelete") return pick("삭제 직전", "Before delete");
  if (reason == u"premerge") return pick("폰 가져오기 직전", "Before phone import");
  if (reason == u"prerestore") return pick("복원 직전", "Before restore");
  return reason;
}

// ---- Text helpers ----

namespace {

// Splits a text into its code points, each one or two UTF-16 units; a lone
// surrogate stays a piece of its own so nothing of the input is lost.
QStringList codePoints(const QString& text) {
  // For example, "a" followed by a surrogate pair has three UTF-16 units and gives two pieces.
  QStringList out;
  for (qsizetype i = 0; i < text.size();) {
    // Two units count as one piece only when a high surrogate is directly followed by a low one.
    const qsizetype n =
        (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ? 2 : 1;
    out << text.mid(i, n);
    i += n;
  }
  return out;
}

QString firstCodePoint(const QString& text) {
  if (text.isEmpty()) return {};
  // Uses the same pairing rule as codePoints, and returns an empty text for empty input.
  const qsizetype n = (text.at(0).isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate()) ? 2 : 1;
  return text.left(n);
}

// White space in the Unicode sense (the ideographic space U+3000 included).
const QRegularExpression& whiteSpaceRun() {
  // Compiled once and reused by every call.
  static const QRegularExpression re(u"\\s+"_qs, QRegularExpression::UseUnicodePropertiesOption);
  return re;
}

// The separator between several names entered together: , ; or / with any
// white space around it.
const QRegularExpression& nameSeparator() {
  static const QRegularExpression re(u"\\s*[,;/]\\s*"_qs, QRegularExpression::UseUnicodePropertiesOption);
  return re;
}

QString maskSingleName(const QString& text) {
  if (text.isEmpty()) return text;
  // Several words keep the first in full and cut each later one to its upper-cased first code
  // point and a dot, so "anna maria lee" gives "anna M. L.".
  if (text.contains(whiteSpaceRun())) {
    const QStringList words = text.split(whiteSpaceRun(), Qt::SkipEmptyParts);
    if (words.size() >= 2) {
      QStringList parts{words.first()};
      for (qsizetype i = 1; i < words.size(); ++i) parts << firstCodePoint(words.at(i)).toUpper() + u'.';
      return parts.join(u' ');
    }
  }
  const QStringList chars = codePoints(text);
  // A single code point is returned unmasked.
  if (chars.size() == 1) return text;
  // Two code points keep the first and add O, so "AB" gives "AO".
  if (chars.size() == 2) return chars.first() + u'O';
  // The first and last code points stay and each one between becomes O, so "Minsu" gives "MOOOu".
  return chars.first() + QString(chars.size() - 2, u'O') + chars.last();
}

QString jsonElementText(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Double: {
      const double d = value.toDouble();
      // Whole numbers below 1e15 in size print as integers, so 3.0 gives "3". Others take the
      // shortest form that reads back the same, so 2.5 gives "2.5".
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) return QString::number(qint64(d));
      return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
      return value.toBool() ? u"true"_qs : u"false"_qs;
    case QJsonValue::Null:
      return u"null"_qs;
    case QJsonValue::Array:
      // Nested arrays and objects are kept as compact JSON text.
      return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
      return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Undefined:
      break;
  }
  // Undefined gives an empty text, which parseTags drops.
  return {};
}

}  // namespace

// A revealed name is only trimmed; otherwise it is masked.
QString displayName(const QString& name, bool revealed) { return revealed ? name.trimmed() : maskName(name); }


QString maskName(const QString& name) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return trimmed;
  // Names entered together are masked one by one and rejoined with a comma and a space, so "Kim
  // Lee / Park" gives "Kim L., POOk".
  if (trimmed.contains(nameSeparator())) {
    QStringList pieces;
    for (const QString& piece : trimmed.split(nameSeparator())) {
      const QString p = piece.trimmed();
      if (!p.isEmpty()) pieces << p;
    }
    // A separator with only one non-empty piece, as in "Kim,", falls through. The whole text,
    // separator included, is then masked as one name.
    if (pieces.size() > 1) {
      for (QString& p : pieces) p = maskSingleName(p);
      return pieces.join(u", "_qs);
    }
  }
  return maskSingleName(trimmed);
}

QString nameInitial(const QString& name) {
  const QString trimmed = name.trimmed();
  // "?" stands in for an empty or blank name.
  return trimmed.isEmpty() ? u"?"_qs : firstCodePoint(trimmed);
}

QString clientStatusLabel(const QString& status) {
  if (status == u"waiting") return S::ko() ? u"대기"_qs : u"Waiting"_qs;
  if (status == u"hold") return S::ko() ? u"보류"_qs : u"On hold"_qs;
  if (status == u"ended") return S::ko() ? u"종결"_qs : u"Ended"_qs;
  // Any status other than the three named, empty included, reads as active.
  return S::ko() ? u"활성"_qs : u"Active"_qs;
}

QStringList parseTags(const QString& stored) {
  if (stored.isEmpty()) return {};
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(stored.toUtf8(), &error);
  // Invalid JSON or anything but an array gives no tags rather than an error.
  if (error.error != QJsonParseError::NoError || !doc.isArray()) return {};
  QStringList tags;
  for (const QJsonValue& value : doc.array()) {
    // Non-string elements keep their JSON text, so 7 becomes "7" and true becomes "true". Blank
    // tags are dropped.
    const QString tag = jsonElementText(value).trimmed();
    if (!tag.isEmpty()) tags << tag;
  }
  return tags;
}

QString encodeTags(const QStringList& tags) {
  QJsonArray array;
  for (const QString& tag : tags) {
    const QString t = tag.trimmed();
    // Blank tags are dropped and the rest are stored trimmed, so parseTags of the result returns
    // the same list.
    if (!t.isEmpty()) array.append(t);
  }
  return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QString speakerLabel(const QString& speakerId) {
  if (speakerId == u"counselor") return S::speakerCounselor();
  if (speakerId == u"client") return S::speakerClient();
  // Any other id is labelled by numberedSpeakerLabel in the current language.
  return numberedSpeakerLabel(speakerId, S::ko());
}

QString numberedSpeakerLabel(const QString& speakerId, bool korean) {
  static constexpr QStringView prefix = u"speaker";
  // At least one character must follow the prefix.
  if (speakerId.startsWith(prefix) && speakerId.size() > prefix.size()) {
    const QStringView digits = QStringView(speakerId).mid(prefix.size());
    bool allDigits = true;
    // Every character must be an ASCII digit, so a sign or a space is rejected before toLongLong
    // sees it.
    for (QChar c : digits) allDigits = allDigits && c >= u'0' && c <= u'9';
    bool ok = false;
    const qlonglong n = allDigits ? digits.toLongLong(&ok) : 0;
    // A number too large to count on is left as it is.
    if (ok && n < std::numeric_limits<qlonglong>::max()) {
      // Ids count from zero, so "speaker0" shows as "Speaker 1". The max check keeps n + 1 from
      // overflowing.
      return (korean ? u"화자 "_qs : u"Speaker "_qs) + QString::number(n + 1);
    }
  }
  // "speaker" alone, "speakerX" and any other id are shown as they are.
  return speakerId;
}

QMap<QString, QString> anonymousSpeakerBases(const QStringList& speakerIds, bool korean) {
  QStringList distinct;
  // Keeps the order of first appearance and drops repeats.
  for (const QString& id : speakerIds) {
    if (!distinct.contains(id)) distinct << id;
  }
  QMap<QString, QString> bases;
  if (distinct.isEmpty()) return bases;
  // The counselor is "counselor" when it is present, else the id that appears first. So {"a", "b",
  // "a", "c"} maps a to Counselor, b to Client#1 and c to Client#2.
  const QString counselor = distinct.contains(u"counselor"_qs) ? u"counselor"_qs : distinct.first();
  int k = 0;
  for (const QString& id : distinct) {
    if (id == counselor) {
      bases.insert(id, korean ? u"상담사"_qs : u"Counselor"_qs);
    } else {
      // Client numbers start at 1 and follow the order of first appearance.
      bases.insert(id, (korean ? u"내담자#"_qs : u"Client#"_qs) + QString::number(++k));
    }
  }
  return bases;
}

}  // namespace talvoren
