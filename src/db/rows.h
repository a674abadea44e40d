/*
 * Defines one row type per table, with fields in column order, and a partial-row type for most
 * tables in which each column is either absent or given as a `Value`. Reading and writing walk a
 * row through `forEachField` and pair each field with `TableDef::columns` by position, so field
 * order is the contract with db/schema.cpp. The rowdetail templates use the same walk to build a
 * row's text, JSON and hash from per-type overloads. At the end, a constrained `std::hash` lets
 * any type with a `hash()` member key unordered containers.
 */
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
  // A default-built Value is absent; `companionValues` leaves absent columns out of the write
  // entirely.
  Value() = default;
  // The implicit conversion lets a plain assignment mark a column as given, as in `c.id = id` in
  // `ClientsCompanion::insert`.
  Value(T v) : present_(true), value_(std::move(v)) {}  // NOLINT: implicit by design
  static Value absent() { return Value(); }
  bool present() const { return present_; }
  const T& value() const { return value_; }
  // The defaulted equality compares presence and value. Two absent Values compare equal because
  // both hold a value-initialised `T`.
  bool operator==(const Value&) const = default;

 private:
  bool present_ = false;
  T value_{};
};

// Marks an optional as given. An empty optional then writes NULL (`toSql` of an empty optional is
// monostate), while an absent Value leaves the column untouched.
template <class T>
Value<std::optional<T>> given(std::optional<T> v) {
  return Value<std::optional<T>>(std::move(v));
}
// Always holds an engaged optional, so even an empty string is written as text and not as NULL.
inline Value<std::optional<QString>> givenText(const QString& v) {
  return Value<std::optional<QString>>(std::optional<QString>(v));
}
// The optional is always engaged, but `toSql` of an invalid QDateTime still writes NULL.
inline Value<std::optional<QDateTime>> givenTime(const QDateTime& v) {
  return Value<std::optional<QDateTime>>(std::optional<QDateTime>(v));
}

namespace rowdetail {
QString describe(const QString& v);
QString describe(qint64 v);
QString describe(bool v);
QString describe(const QDateTime& v);
// An empty optional describes as "null", otherwise as its inner value.
template <class T>
QString describe(const std::optional<T>& v) {
  return v ? describe(*v) : QStringLiteral("null");
}
// Produces, for example, "Value(5)" for a given 5, "Value(null)" for `given(std::nullopt)`, and
// "Value.absent()" for an absent column.
template <class T>
QString describe(const Value<T>& v) {
  return v.present() ? QStringLiteral("Value(") + describe(v.value()) + u')'
                     : QStringLiteral("Value.absent()");
}
void putJson(QJsonObject& o, const char* name, const QString& v);
void putJson(QJsonObject& o, const char* name, qint64 v);
void putJson(QJsonObject& o, const char* name, bool v);
void putJson(QJsonObject& o, const char* name, const QDateTime& v);
// An empty optional still inserts its key, as an explicit JSON null, so every field name appears
// in the object.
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
// A present value hashes as inner*31+1, which keeps it apart from an empty optional's 0. For
// example, an engaged invalid time has inner hash 0, so it hashes to 1, not 0.
template <class T>
size_t hashOf(const std::optional<T>& v) {
  return v ? hashOf(*v) * 31u + 1u : 0u;
}

// Joins "name: text" pairs in visit order. A Bookmark gives "Bookmark(id: 1, sessionId: s1,
// positionMs: 500, createdAt: …)". Companions use the same template, with each field shown through
// `describe(Value)`.
template <class R>
QString rowText(const char* typeName, const R& r) {
  QStringList parts;
  r.forEachField([&](const char* n, const auto& v) { parts << QLatin1String(n) + QStringLiteral(": ") + describe(v); });
  return QLatin1String(typeName) + u'(' + parts.join(QStringLiteral(", ")) + u')';
}
// Keys are the names `forEachField` passes, so the object follows the row type's field names, one
// key per visited field.
template <class R>
QJsonObject rowJson(const R& r) {
  QJsonObject o;
  r.forEachField([&](const char* n, const auto& v) { putJson(o, n, v); });
  return o;
}
// Each step computes (h*1000003) XOR the field's hash, because `*` binds tighter than `^`. The
// result depends on field order, and size_t arithmetic wraps on overflow.
template <class R>
size_t rowHash(const R& r) {
  size_t h = 17;
  r.forEachField([&](const char*, const auto& v) { h = h * 1000003u ^ hashOf(v); });
  return h;
}
}  // namespace rowdetail

using OptText = std::optional<QString>;
using OptTime = std::optional<QDateTime>;

// Each row type below lists its fields in the column order of its table in
// db/schema.cpp; reading and writing pair fields with columns by position, and
// the row tests hold the two lists together. `visitFields` is the one list of
// (name, field) pairs behind both the const and the mutable `forEachField`.

struct Client {
  // The fields must stay in the column order of the clients table. `readRow` and `rowValues` index
  // `TableDef::columns` by position, so a reordered field reads or writes the wrong column, and a
  // surplus field makes `columns.at` throw std::out_of_range.
  QString id;
  QString realName;
  OptText counselingType;
  OptText memo;
  QDateTime createdAt;
  OptTime lastSessionAt;
  QString status;
  OptText chiefComplaint;
  QString tagsJson;
  OptTime nextAppointmentAt;
  OptText intakeMemo;
  OptText counselingPlan;
  OptText personalInfo;
  OptText familyRelations;
  OptText socialRelations;
  OptText developmentalHistory;
  OptText impressionObservation;
  OptText genogramJson;
  OptTime updatedAt;

  // Looks the table definition up by name each time it is called. `readRow`, `rowValues` and
  // `companionValues` all take their column list from here.
  static const TableDef& table() { return tableDef(QStringLiteral("clients")); }
  // The const walk serves `rowValues`, `rowText`, `rowJson` and `rowHash`.
  template <class F>
  void forEachField(F&& f) const {
    visitFields(*this, f);
  }
  // The mutable walk lets `readRow` fill a default-built row in place.
  template <class F>
  void forEachField(F&& f) {
    visitFields(*this, f);
  }
  // Because it is templated on `Self`, one list yields const references for a const row and
  // mutable ones otherwise. `f` is taken by lvalue reference, so a caller's lambda and the column
  // counter it captures persist across all calls.
  template <class Self, class F>
  static void visitFields(Self& r, F& f) {
    f("id", r.id);
    f("realName", r.realName);
    f("counselingType", r.counselingType);
    f("memo", r.memo);
    f("createdAt", r.createdAt);
    f("lastSessionAt", r.lastSessionAt);
    f("status", r.status);
    f("chiefComplaint", r.chiefComplaint);
    f("tagsJson", r.tagsJson);
    f("nextAppointmentAt", r.nextAppointmentAt);
    f("intakeMemo", r.intakeMemo);
    f("counselingPlan", r.counselingPlan);
    f("personalInfo", r.personalInfo);
    f("familyRelations", r.familyRelations);
    f("socialRelations", r.socialRelations);
    f("developmentalHistory", r.developmentalHistory);
    f("impressionObservation", r.impressionObservation);
    f("genogramJson", r.genogramJson);
    f("updatedAt", r.updatedAt);
  }

  // The defaulted equality compares every field, including the optional ones, which counts an
  // empty optional and a present one as different.
  bool operator==(const Client&) const = default;
  QString toString() const { return rowdetail::rowText("Client", *this); }
  QJsonObject toJson() const { return rowdetail::rowJson(*this); }
  size_t hash() const { return rowdetail::rowHash(*this); }
};

// Sessions have no partial-row type (`sessions()` uses NoPartialRow), so they are written only as
// whole rows through `insertRow` or `upsertRow`.
struct Session {
  QString id;
  OptText clientId;
  OptText name;
  QString status;
  QDateTime startedAt;
  OptTime endedAt;
  // The `{}` initialisers make a default-built row start at zero before `readRow` fills each
  // field.
  qint64 durationMs{};
  qint64 sampleRate{};
  qint64 numChannels{};
  QString chunkDirPath;

  static const TableDef& table() { return tableDef(QStringLiteral("sessions")); }
  template <class F>
  void forEachField(F&& f) const {
    visitFields(*this, f);
  }
  template <class F>
  void forEachField(F&& f) {
    visitFields(*this, f);
  }
  template <class Self, class F>
  static void visitFields(Self& r, F& f) {
    f("id", r.id);
    f("clientId", r.clientId);
    f("name", r.name);
    f("status", r.status);
    f("startedAt", r.startedAt);
    f("endedAt", r.endedAt);
    f("durationMs", r.durationMs);
    f("sampleRate", r.sampleRate);
    f("numChannels", r.numChannels);
    f("chunkDirPath", r.chunkDirPath);
  }

  bool operator==(const Session&) const = default;
  QString toString() const { return rowdetail::rowText("Session", *this); }
  QJsonObject toJson() const { return rowdetail::rowJson(*this); }
  size_t hash() const { return rowdetail::rowHash(*this); }
  // The same session with its chunks in another folder.
  Session copyWith(const QString& newChunkDirPath) const {
    // The copy keeps every field, including id and status, and replaces only the chunk folder.
    Session s = *this;
    s.chunkDirPath = newChunkDirPath;
    return s;
  }
};

struct RecordingChunk {
  // `rowValues` skips any column whose schema constraint is AutoIncrementKey. For such a column,
  // `insertRow` ignores this field and SQLite assigns the id, which `insert` returns.
  qint64 id{};
  QString sessionId;
  qint64 seq{};
  QString fileName;
  qint64 byteLength{};
  QDateTime createdAt;

  static const TableDef& table() { return tableDef(QStringLiteral("recording_chunks")); }
  template <class F>
  void forEachField(F&& f) const {
    visitFields(*this, f);
  }
  template <class F>
  void forEachField(F&& f) {
    visitFields(*this, f);
  }
  template <class Self, class F>
  static void visitFields(Self& r, F& f) {
    f("id", r.id);
    f("sessionId", r.sessionId);
    f("seq", r.seq);
    f("fileName", r.fileName);
    f("byteLength", r.byteLength);
    f("createdAt", r.createdAt);
  }

  bool operator==(const RecordingChunk&) const = default;
  QString toString() const { return rowdetail::rowText("RecordingChunk", *this); }
  QJsonObject toJson() const { return rowdetail::rowJson(*this); }
  size_t hash() const { return rowdetail::rowHash(*this); }
};

// Bookmarks carry their session's text id and a position in milliseconds. Like every row here, the
// type is plain data with no checks of its own.
struct Bookmark {
  qint64 id{};
  QString sessionId;
  qint64 positionMs{};
  QDateTime createdAt;

  static const TableDef& table() { return tableDef(QStringLiteral("bookmarks")); }
  template <class F>
  void forEachField(F&& f) const {
    visitFields(*this, f);
  }
  template <class F>
  void forEachField(F&& f) {
    visitFields(*this, f);
  }
  template <class Self, class F>
  static void visitFields(Self& r, F& f) {
    f("id", r.id);
    f("sessionId", r.sessionId);
    f("positionMs", r.positionMs);
    f("createdAt", r.createdAt);
  }

  bool operator==(const Bookmark&) const = default;
  QString toString() const { return rowdetail::rowText("Bookmark", *this); }
  QJsonObject toJson() const { return rowdetail::rowJson(*this); }
  size_t hash() const { return rowdetail::rowHash(*this); }
};

struct Segment {
  qint64 id{};
  QString sessionId;
  qint64 idx{};
  QString speakerLabel;
  qint64 startMs{};
  qint64 endMs{};
  QString content;

  static const TableDef& table() { return tableDef(QStringLiteral("segments")); }
  template <class F>
  void forEachField(F&& f) const {
    visitFields(*this, f);
  }
  template <class F>
  void forEachField(F&& f) {
    visitFields(*this, f);
  }
  template <class Self, class F>
  static void visitFields(Self& r, F& f) {
    f("id", r.id);
    f("sessionId", r.sessionId);
    f("idx", r.idx);
    f("speakerLabel", r.speakerLabel);
    f("startMs", r.startMs);
    f("endMs", r.endMs);
    f("content", r.content);
  }

  bool operator==(const Segment&) const = default;
  QString toString() const { return rowdetail::rowText("Segment", *this); }
  QJsonObject toJson() const { return rowdetail::rowJson(*this); }
  size_t hash() const { return rowdetail::rowHash(*this); }
};

struct Summary {
  qint64 id{};
  QString sessionId;
  // This text field is distinct from the `size()` of SqlRow and is read by column name like any
  // other field.
  QString size;
  QString content;
  QString groundingJson;
  bool isConfirmed{};
  QDateTime updatedAt;

  static const TableDef& table() { return tableDef(QStringLiteral("summaries")); }
  template <class F>
  void forEachField(F&& f) const {
    visitFields(*this, f);
  }
  template <class F>
  void forEachField(F&& f) {
    visitFields(*this, f);
  }
  template <class Self, class F>
  static void visitFields(Self& r, F& f) {
    f("id", r.id);
    f("sessionId", r.sessionId);
    f("size", r.size);
    f("content", r.content);
    f("groundingJson", r.groundingJson);
    f("isConfirmed", r.isConfirmed);
    f("updatedAt", r.updatedAt);
  }

  bool operator==(const Summary&) const = default;
  QString toString() const { return rowdetail::rowText("Summary", *this); }
  QJsonObject toJson() const { return rowdetail::rowJson(*this); }
  size_t hash() const { return rowdetail::rowHash(*this); }
};

// Read only: `fieldDefinitions()` pairs it with NoPartialRow, and no write path for it appears
// here.
struct FieldDefinition {
  QString id;
  QString fieldKey;
  OptText labelKey;
  OptText customLabel;
  QString type;
  bool isRequired{};
  bool isStandard{};
  bool isAiFillable{};
  qint64 sortOrder{};
  OptText optionsJson;
  QDateTime createdAt;

  static const TableDef& table() { return tableDef(QStringLiteral("field_definitions")); }
  template <class F>
  void forEachField(F&& f) const {
    visitFields(*this, f);
  }
  template <class F>
  void forEachField(F&& f) {
    visitFields(*this, f);
  }
  template <class Self, class F>
  static void visitFields(Self& r, F& f) {
    f("id", r.id);
    f("fieldKey", r.fieldKey);
    f("labelKey", r.labelKey);
    f("customLabel", r.customLabel);
    f("type", r.type);
    f("isRequired", r.isRequired);
    f("isStandard", r.isStandard);
    f("isAiFillable", r.isAiFillable);
    f("sortOrder", r.sortOrder);
    f("optionsJson", r.optionsJson);
    f("createdAt", r.createdAt);
  }

  bool operator==(const FieldDefinition&) const = default;
  QString toString() const { return rowdetail::rowText("FieldDefinition", *this); }
  QJsonObject toJson() const { return rowdetail::rowJson(*this); }
  size_t hash() const { return rowdetail::rowHash(*this); }
};

// Written only as whole rows, since `formProfiles()` pairs it with NoPartialRow.
struct FormProfile {
  QString id;
  QString name;
  QString fieldKeysJson;
  bool isDefault{};
  QDateTime createdAt;

  static const TableDef& table() { return tableDef(QStringLiteral("form_profiles")); }
  template <class F>
  void forEachField(F&& f) const {
    visitFields(*this, f);
  }
  template <class F>
  void forEachField(F&& f) {
    visitFields(*this, f);
  }
  template <class Self, class F>
  static void visitFields(Self& r, F& f) {
    f("id", r.id);
    f("name", r.name);
    f("fieldKeysJson", r.fieldKeysJson);
    f("isDefault", r.isDefault);
    f("createdAt", r.createdAt);
  }

  bool operator==(const FormProfile&) const = default;
  QString toString() const { return rowdetail::rowText("FormProfile", *this); }
  QJsonObject toJson() const { return rowdetail::rowJson(*this); }
  size_t hash() const { return rowdetail::rowHash(*this); }
};

// Entries have a text key and a nullable link to a form profile, which `rowValues` leaves out when
// it is empty unless `withNulls` is set.
struct JournalEntry {
  QString id;
  QString sessionId;
  OptText formProfileId;
  QDateTime createdAt;
  QDateTime updatedAt;

  static const TableDef& table() { return tableDef(QStringLiteral("journal_entries")); }
  template <class F>
  void forEachField(F&& f) const {
    visitFields(*this, f);
  }
  template <class F>
  void forEachField(F&& f) {
    visitFields(*this, f);
  }
  template <class Self, class F>
  static void visitFields(Self& r, F& f) {
    f("id", r.id);
    f("sessionId", r.sessionId);
    f("formProfileId", r.formProfileId);
    f("createdAt", r.createdAt);
    f("updatedAt", r.updatedAt);
  }

  bool operator==(const JournalEntry&) const = default;
  QString toString() const { return rowdetail::rowText("JournalEntry", *this); }
  QJsonObject toJson() const { return rowdetail::rowJson(*this); }
  size_t hash() const { return rowdetail::rowHash(*this); }
};

// The value field is optional text, so an empty value is stored as NULL when written with
// `withNulls` or through a given empty Value.
struct JournalValue {
  qint64 id{};
  QString entryId;
  QString fieldKey;
  OptText value;
  bool isAiDraft{};
  QDateTime updatedAt;

  static const TableDef& table() { return tableDef(QStringLiteral("journal_values")); }
  template <class F>
  void forEachField(F&& f) const {
    visitFields(*this, f);
  }
  template <class F>
  void forEachField(F&& f) {
    visitFields(*this, f);
  }
  template <class Self, class F>
  static void visitFields(Self& r, F& f) {
    f("id", r.id);
    f("entryId", r.entryId);
    f("fieldKey", r.fieldKey);
    f("value", r.value);
    f("isAiDraft", r.isAiDraft);
    f("updatedAt", r.updatedAt);
  }

  bool operator==(const JournalValue&) const = default;
  QString toString() const { return rowdetail::rowText("JournalValue", *this); }
  QJsonObject toJson() const { return rowdetail::rowJson(*this); }
  size_t hash() const { return rowdetail::rowHash(*this); }
};

// Partial rows: the same fields in the same order, each absent or given.
// Only the const visit exists, since partial rows are written, never read.

struct ClientsCompanion {
  Value<QString> id;
  Value<QString> realName;
  Value<OptText> counselingType;
  Value<OptText> memo;
  Value<QDateTime> createdAt;
  Value<OptTime> lastSessionAt;
  Value<QString> status;
  Value<OptText> chiefComplaint;
  Value<QString> tagsJson;
  Value<OptTime> nextAppointmentAt;
  Value<OptText> intakeMemo;
  Value<OptText> counselingPlan;
  Value<OptText> personalInfo;
  Value<OptText> familyRelations;
  Value<OptText> socialRelations;
  Value<OptText> developmentalHistory;
  Value<OptText> impressionObservation;
  Value<OptText> genogramJson;
  Value<OptTime> updatedAt;
  // The hidden rowid of a text-keyed table: not a column, never visited, never given.
  Value<qint64> rowid;

  // A new client: the three values an insert must give; every other column absent.
  static ClientsCompanion insert(const QString& id, const QString& realName, const QDateTime& createdAt) {
    // Every other Value stays absent, so `companionValues` lists only id, realName and createdAt
    // in the insert.
    ClientsCompanion c;
    c.id = id;
    c.realName = realName;
    c.createdAt = createdAt;
    return c;
  }

  static const TableDef& table() { return tableDef(QStringLiteral("clients")); }
  // Only the listed Values are visited, in column order, and `companionValues` pairs them with
  // `TableDef::columns` by position. `rowid` is not visited, so it never reaches a write or
  // `toString`.
  template <class F>
  void forEachField(F&& f) const {
    f("id", id);
    f("realName", realName);
    f("counselingType", counselingType);
    f("memo", memo);
    f("createdAt", createdAt);
    f("lastSessionAt", lastSessionAt);
    f("status", status);
    f("chiefComplaint", chiefComplaint);
    f("tagsJson", tagsJson);
    f("nextAppointmentAt", nextAppointmentAt);
    f("intakeMemo", intakeMemo);
    f("counselingPlan", counselingPlan);
    f("personalInfo", personalInfo);
    f("familyRelations", familyRelations);
    f("socialRelations", socialRelations);
    f("developmentalHistory", developmentalHistory);
    f("impressionObservation", impressionObservation);
    f("genogramJson", genogramJson);
    f("updatedAt", updatedAt);
  }

  // The defaulted equality also compares `rowid`, so two companions can show the same `toString`
  // yet compare unequal.
  bool operator==(const ClientsCompanion&) const = default;
  // Companions have a text form but no `hash()`, so the `std::hash` below does not cover them.
  QString toString() const { return rowdetail::rowText("ClientsCompanion", *this); }
};

struct RecordingChunksCompanion {
  // An id given here is written like any other given column, since `companionValues` has no
  // AutoIncrementKey skip.
  Value<qint64> id;
  Value<QString> sessionId;
  Value<qint64> seq;
  Value<QString> fileName;
  Value<qint64> byteLength;
  Value<QDateTime> createdAt;

  static const TableDef& table() { return tableDef(QStringLiteral("recording_chunks")); }
  template <class F>
  void forEachField(F&& f) const {
    f("id", id);
    f("sessionId", sessionId);
    f("seq", seq);
    f("fileName", fileName);
    f("byteLength", byteLength);
    f("createdAt", createdAt);
  }

  bool operator==(const RecordingChunksCompanion&) const = default;
  QString toString() const { return rowdetail::rowText("RecordingChunksCompanion", *this); }
};

// Every column starts absent, so an update from a default-built companion writes nothing.
struct BookmarksCompanion {
  Value<qint64> id;
  Value<QString> sessionId;
  Value<qint64> positionMs;
  Value<QDateTime> createdAt;

  static const TableDef& table() { return tableDef(QStringLiteral("bookmarks")); }
  template <class F>
  void forEachField(F&& f) const {
    f("id", id);
    f("sessionId", sessionId);
    f("positionMs", positionMs);
    f("createdAt", createdAt);
  }

  bool operator==(const BookmarksCompanion&) const = default;
  QString toString() const { return rowdetail::rowText("BookmarksCompanion", *this); }
};

// These fields mirror Segment in the same order, each wrapped so an update can change a single
// column.
struct SegmentsCompanion {
  Value<qint64> id;
  Value<QString> sessionId;
  Value<qint64> idx;
  Value<QString> speakerLabel;
  Value<qint64> startMs;
  Value<qint64> endMs;
  Value<QString> content;

  static const TableDef& table() { return tableDef(QStringLiteral("segments")); }
  template <class F>
  void forEachField(F&& f) const {
    f("id", id);
    f("sessionId", sessionId);
    f("idx", idx);
    f("speakerLabel", speakerLabel);
    f("startMs", startMs);
    f("endMs", endMs);
    f("content", content);
  }

  bool operator==(const SegmentsCompanion&) const = default;
  QString toString() const { return rowdetail::rowText("SegmentsCompanion", *this); }
};

// These fields mirror Summary field for field, including the bool confirmation flag.
struct SummariesCompanion {
  Value<qint64> id;
  Value<QString> sessionId;
  Value<QString> size;
  Value<QString> content;
  Value<QString> groundingJson;
  Value<bool> isConfirmed;
  Value<QDateTime> updatedAt;

  static const TableDef& table() { return tableDef(QStringLiteral("summaries")); }
  template <class F>
  void forEachField(F&& f) const {
    f("id", id);
    f("sessionId", sessionId);
    f("size", size);
    f("content", content);
    f("groundingJson", groundingJson);
    f("isConfirmed", isConfirmed);
    f("updatedAt", updatedAt);
  }

  bool operator==(const SummariesCompanion&) const = default;
  QString toString() const { return rowdetail::rowText("SummariesCompanion", *this); }
};

// `rowid`, as in ClientsCompanion, is kept outside the visited list.
struct JournalEntriesCompanion {
  Value<QString> id;
  Value<QString> sessionId;
  Value<OptText> formProfileId;
  Value<QDateTime> createdAt;
  Value<QDateTime> updatedAt;
  // The hidden rowid of a text-keyed table: not a column, never visited, never given.
  Value<qint64> rowid;

  static const TableDef& table() { return tableDef(QStringLiteral("journal_entries")); }
  template <class F>
  void forEachField(F&& f) const {
    f("id", id);
    f("sessionId", sessionId);
    f("formProfileId", formProfileId);
    f("createdAt", createdAt);
    f("updatedAt", updatedAt);
  }

  bool operator==(const JournalEntriesCompanion&) const = default;
  QString toString() const { return rowdetail::rowText("JournalEntriesCompanion", *this); }
};

// `value` is a `Value<OptText>`, so `given(std::nullopt)` writes NULL, while leaving it absent
// keeps the stored text.
struct JournalValuesCompanion {
  Value<qint64> id;
  Value<QString> entryId;
  Value<QString> fieldKey;
  Value<OptText> value;
  Value<bool> isAiDraft;
  Value<QDateTime> updatedAt;

  static const TableDef& table() { return tableDef(QStringLiteral("journal_values")); }
  template <class F>
  void forEachField(F&& f) const {
    f("id", id);
    f("entryId", entryId);
    f("fieldKey", fieldKey);
    f("value", value);
    f("isAiDraft", isAiDraft);
    f("updatedAt", updatedAt);
  }

  bool operator==(const JournalValuesCompanion&) const = default;
  QString toString() const { return rowdetail::rowText("JournalValuesCompanion", *this); }
};

}  // namespace talvoren

// The specialisation applies to any type whose const object has a `hash()` member, which among the
// types here means the row types only.
template <class R>
  requires requires(const R& r) { r.hash(); }
struct std::hash<R> {
  // Forwards to the row's own `rowHash`, so equal rows, by the defaulted equality, hash alike.
  size_t operator()(const R& r) const { return r.hash(); }
};
