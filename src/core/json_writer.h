#pragma once

// Writes the program's own small JSON files with their members in the order
// the caller gives them (QJsonObject would sort the keys). The text is compact
// UTF-8: no spaces, no line breaks.
//
//   JsonWriter w;
//   w.beginObject().member("app", "casewick").member("scale", 1.0).endObject();
//   w.toUtf8();  // {"app":"casewick","scale":1.0}

#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <type_traits>
#include <vector>

namespace talvoren {

// Misuse of the writer: a member without a key, an unclosed object, two
// top-level values, a number that is not a JSON number.
class JsonWriteError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  // The name of the next member of the open object.
  JsonWriter& key(const QString& name);

  JsonWriter& value(const QString& text);
  JsonWriter& value(const char* utf8Text);
  JsonWriter& value(bool flag);
  JsonWriter& integer(qint64 number);
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  JsonWriter& value(T number) {
    return integer(static_cast<qint64>(number));
  }
  // The shortest text that reads back as the same double; a whole number
  // keeps its fraction ("1.0"). Infinity and NaN are refused.
  JsonWriter& value(double number);
  // The shortest text that reads back as the same double, in plain decimal
  // notation from 1e-6 up to below 1e21 (1e9 is "1000000000.0") and with an
  // exponent outside that range ("1e+21", "1e-7"); a whole number in plain
  // notation keeps its fraction. Infinity and NaN are refused.
  JsonWriter& decimal(double number);
  static QByteArray decimalText(double number);
  // A number written exactly as given ("1.12", "1.0", "-3e2"); it must be a
  // JSON number.
  JsonWriter& rawNumber(const QString& numberText);
  JsonWriter& null();

  template <class T>
  JsonWriter& member(const QString& name, const T& v) {
    key(name);
    return value(v);
  }
  JsonWriter& nullMember(const QString& name) { return key(name).null(); }

  // The finished text; fails while an object or array is still open or
  // nothing was written.
  QByteArray toUtf8() const;

  // `text` as a quoted JSON string (UTF-8).
  static QByteArray quote(const QString& text);

 private:
  enum class Scope { Object, Array };
  struct Level {
    Scope scope;
    bool first = true;
    bool haveKey = false;
  };
  void beforeValue();
  void open(Scope scope, char bracket);
  void close(Scope scope, char bracket);

  QByteArray out_;
  std::vector<Level> stack_;
  bool done_ = false;
};

}  // namespace talvoren
