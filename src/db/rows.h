#pragma once

// Row types (one per table, fields in column order) and partial-row types
// (each column absent or given) of the workspace schema.

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <utility>

#include "db/schema.h"

namespace talvoren {

// One column of a partial row: absent, or given (a given value of an optional
// type may itself be empty, which writes NULL).
template <class T>
class Value {
 public:
  Value() = default;
  Value(T v) : present_(true), value_(std::move(v)) {}  // NOLINT: implicit by design
  static Value absent() { return Value(); }
  bool present() const { return present_; }
  const T& value() const { return value_; }
  bool operator==(const Value&) const = default;

 private:
  bool present_ = false;
  T value_{};
};

template <class T>
Value<std::optional<T>> given(std::optional<T> v) {
  return Value<std::optional<T>>(std::move(v));
}
inline Value<std::optional<QString>> givenText(const QString& v) {
  return Value<std::optional<QString>>(std::optional<QString>(v));
}
inline Value<std::optional<QDateTime>> givenTime(const QDateTime& v) {
  return Value<std::optional<QDateTime>>(std::optional<QDateTime>(v));
}

namespace rowdetail {
QString describe(const QString& v);
QString describe(qint64 v);
QString describe(bool v);
QString describe(const QDateTime& v);
template <class T>
QString describe(const std::optional<T>& v) {
  return v ? describe(*v) : QStringLiteral("null");
}
template <class T>
QString describe(const Value<T>& v) {
  return v.present() ? QStringLiteral("Value(") + describe(v.value()) + u')'
                     : QStringLiteral("Value.absent()");
}
void putJson(QJsonObject& o, const char* name, const QString& v);
void putJson(QJsonObject& o, const char* name, qint64 v);
void putJson(QJsonObject& o, const char* name, bool v);
void putJson(QJsonObject& o, const char* name, const QDateTime& v);
template <class T>
void putJson(QJsonObject& o, const char* name, const std::optional<T>& v) {
  if (v)
    putJson(o, name, *v);
  else
    o.insert(QLatin1String(name), QJsonValue::Null);
}
size_t hashOf(const QString& v);
size_t hashOf(qint64 v);
size_t hashOf(bool v);
size_t hashOf(const QDateTime& v);
template <class T>
size_t hashOf(const std::optional<T>& v) {
  return v ? hashOf(*v) * 31u + 1u : 0u;
}

template <class R>
QString rowText(const char* typeName, const R& r) {
  QStringList parts;
  r.forEachField([&](const char* n, const auto& v) { parts << QLatin1String(n) + QStringLiteral(": ") + describe(v); });
  return QLatin1String(typeName) + u'(' + parts.join(QStringLiteral(", ")) + u')';
}
template <class R>
QJsonObject rowJson(const R& r) {
  QJsonObject o;
  r.forEachField([&](const char* n, const auto& v) { putJson(o, n, v); });
  return o;
}
template <class R>
size_t rowHash(const R& r) {
  size_t h = 17;
  r.forEachField([&](const char*, const auto& v) { h = h * 1000003u ^ hashOf(v); });
  return h;
}
}  // namespace rowdetail

#define TALVOREN_DECLARE_FIELD(T, n) T n{};
#define TALVOREN_DECLARE_VALUE(T, n) Value<T> n;
#define TALVOREN_VISIT_FIELD(T, n) f(#n, n);

#define TALVOREN_ROW(Name, TableName, FIELDS)                                              \
  struct Name {                                                                            \
    FIELDS(TALVOREN_DECLARE_FIELD)                                                         \
    static const TableDef& table() { return tableDef(QStringLiteral(TableName)); }        \
    template <class F>                                                                     \
    void forEachField(F&& f) const {                                                       \
      FIELDS(TALVOREN_VISIT_FIELD)                                                         \
    }                                                                                      \
    template <class F>                                                                     \
    void forEachField(F&& f) {                                                             \
      FIELDS(TALVOREN_VISIT_FIELD)                                                         \
    }                                                                                      \
    bool operator==(const Name&) const = default;                                          \
    QString toString() const { return rowdetail::rowText(#Name, *this); }                 \
    QJsonObject toJson() const { return rowdetail::rowJson(*this); }                      \
    size_t hash() const { return rowdetail::rowHash(*this); }                             \
    TALVOREN_ROW_EXTRA_##Name                                                              \
  };

#define TALVOREN_COMPANION(Name, TableName, FIELDS, EXTRA)                                 \
  struct Name {                                                                            \
    FIELDS(TALVOREN_DECLARE_VALUE)                                                         \
    EXTRA                                                                                  \
    static const TableDef& table() { return tableDef(QStringLiteral(TableName)); }        \
    template <class F>                                                                     \
    void forEachField(F&& f) const {                                                       \
      FIELDS(TALVOREN_VISIT_FIELD)                                                         \
    }                                                                                      \
    bool operator==(const Name&) const = default;                                          \
    QString toString() const { return rowdetail::rowText(#Name, *this); }                 \
  };

using OptText = std::optional<QString>;
using OptTime = std::optional<QDateTime>;

#define TALVOREN_CLIENT_FIELDS(X)                                                          \
  X(QString, id) X(QString, realName) X(OptText, counselingType) X(OptText, memo)          \
  X(QDateTime, createdAt) X(OptTime, lastSessionAt) X(QString, status)                     \
  X(OptText, chiefComplaint) X(QString, tagsJson) X(OptTime, nextAppointmentAt)            \
  X(OptText, intakeMemo) X(OptText, counselingPlan) X(OptText, personalInfo)               \
  X(OptText, familyRelations) X(OptText, socialRelations) X(OptText, developmentalHistory) \
  X(OptText, impressionObservation) X(OptText, genogramJson) X(OptTime, updatedAt)

#define TALVOREN_SESSION_FIELDS(X)                                                          \
  X(QString, id) X(OptText, clientId) X(OptText, name) X(QString, status)                  \
  X(QDateTime, startedAt) X(OptTime, endedAt) X(qint64, durationMs) X(qint64, sampleRate) \
  X(qint64, numChannels) X(QString, chunkDirPath)

#define TALVOREN_RECORDING_CHUNK_FIELDS(X)                                                  \
  X(qint64, id) X(QString, sessionId) X(qint64, seq) X(QString, fileName)                  \
  X(qint64, byteLength) X(QDateTime, createdAt)

#define TALVOREN_BOOKMARK_FIELDS(X) \
  X(qint64, id) X(QString, sessionId) X(qint64, positionMs) X(QDateTime, createdAt)

#define TALVOREN_SEGMENT_FIELDS(X)                                                          \
  X(qint64, id) X(QString, sessionId) X(qint64, idx) X(QString, speakerLabel)              \
  X(qint64, startMs) X(qint64, endMs) X(QString, content)

#define TALVOREN_SUMMARY_FIELDS(X)                                                          \
  X(qint64, id) X(QString, sessionId) X(QString, size) X(QString, content)                 \
  X(QString, groundingJson) X(bool, isConfirmed) X(QDateTime, updatedAt)

#define TALVOREN_FIELD_DEFINITION_FIELDS(X)                                                 \
  X(QString, id) X(QString, fieldKey) X(OptText, labelKey) X(OptText, customLabel)         \
  X(QString, type) X(bool, isRequired) X(bool, isStandard) X(bool, isAiFillable)           \
  X(qint64, sortOrder) X(OptText, optionsJson) X(QDateTime, createdAt)

#define TALVOREN_FORM_PROFILE_FIELDS(X) \
  X(QString, id) X(QString, name) X(QString, fieldKeysJson) X(bool, isDefault) X(QDateTime, createdAt)

#define TALVOREN_JOURNAL_ENTRY_FIELDS(X)                                                    \
  X(QString, id) X(QString, sessionId) X(OptText, formProfileId) X(QDateTime, createdAt)   \
  X(QDateTime, updatedAt)

#define TALVOREN_JOURNAL_VALUE_FIELDS(X)                                                    \
  X(qint64, id) X(QString, entryId) X(QString, fieldKey) X(OptText, value)                 \
  X(bool, isAiDraft) X(QDateTime, updatedAt)

#define TALVOREN_ROW_EXTRA_Client
#define TALVOREN_ROW_EXTRA_Session                                                          \
  Session copyWith(const QString& newChunkDirPath) const {                                  \
    Session s = *this;                                                                      \
    s.chunkDirPath = newChunkDirPath;                                                       \
    return s;                                                                               \
  }
#define TALVOREN_ROW_EXTRA_RecordingChunk
#define TALVOREN_ROW_EXTRA_Bookmark
#define TALVOREN_ROW_EXTRA_Segment
#define TALVOREN_ROW_EXTRA_Summary
#define TALVOREN_ROW_EXTRA_FieldDefinition
#define TALVOREN_ROW_EXTRA_FormProfile
#define TALVOREN_ROW_EXTRA_JournalEntry
#define TALVOREN_ROW_EXTRA_JournalValue

TALVOREN_ROW(Client, "clients", TALVOREN_CLIENT_FIELDS)
TALVOREN_ROW(Session, "sessions", TALVOREN_SESSION_FIELDS)
TALVOREN_ROW(RecordingChunk, "recording_chunks", TALVOREN_RECORDING_CHUNK_FIELDS)
TALVOREN_ROW(Bookmark, "bookmarks", TALVOREN_BOOKMARK_FIELDS)
TALVOREN_ROW(Segment, "segments", TALVOREN_SEGMENT_FIELDS)
TALVOREN_ROW(Summary, "summaries", TALVOREN_SUMMARY_FIELDS)
TALVOREN_ROW(FieldDefinition, "field_definitions", TALVOREN_FIELD_DEFINITION_FIELDS)
TALVOREN_ROW(FormProfile, "form_profiles", TALVOREN_FORM_PROFILE_FIELDS)
TALVOREN_ROW(JournalEntry, "journal_entries", TALVOREN_JOURNAL_ENTRY_FIELDS)
TALVOREN_ROW(JournalValue, "journal_values", TALVOREN_JOURNAL_VALUE_FIELDS)

// The hidden rowid of the text-keyed tables; nothing ever gives it.
#define TALVOREN_ROWID_VALUE Value<qint64> rowid;
#define TALVOREN_NO_EXTRA

TALVOREN_COMPANION(ClientsCompanionBase, "clients", TALVOREN_CLIENT_FIELDS, TALVOREN_ROWID_VALUE)
struct ClientsCompanion : ClientsCompanionBase {
  // A new client: the three values an insert must give; every other column absent.
  static ClientsCompanion insert(const QString& id, const QString& realName, const QDateTime& createdAt) {
    ClientsCompanion c;
    c.id = id;
    c.realName = realName;
    c.createdAt = createdAt;
    return c;
  }
  QString toString() const { return rowdetail::rowText("ClientsCompanion", *this); }
};
TALVOREN_COMPANION(RecordingChunksCompanion, "recording_chunks", TALVOREN_RECORDING_CHUNK_FIELDS, TALVOREN_NO_EXTRA)
TALVOREN_COMPANION(BookmarksCompanion, "bookmarks", TALVOREN_BOOKMARK_FIELDS, TALVOREN_NO_EXTRA)
TALVOREN_COMPANION(SegmentsCompanion, "segments", TALVOREN_SEGMENT_FIELDS, TALVOREN_NO_EXTRA)
TALVOREN_COMPANION(SummariesCompanion, "summaries", TALVOREN_SUMMARY_FIELDS, TALVOREN_NO_EXTRA)
TALVOREN_COMPANION(JournalEntriesCompanion, "journal_entries", TALVOREN_JOURNAL_ENTRY_FIELDS, TALVOREN_ROWID_VALUE)
TALVOREN_COMPANION(JournalValuesCompanion, "journal_values", TALVOREN_JOURNAL_VALUE_FIELDS, TALVOREN_NO_EXTRA)

}  // namespace talvoren

template <class R>
  requires requires(const R& r) { r.hash(); }
struct std::hash<R> {
  size_t operator()(const R& r) const { return r.hash(); }
};
