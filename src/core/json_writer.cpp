/*
 * Builds compact JSON into a byte buffer from streamed calls. A stack of Levels records each open
 * scope, whether a comma is due and whether an object key still awaits its value. Every
 * value-writing call passes through beforeValue, which allows a single top-level value, requires a
 * key before each object member and puts commas between array elements, while key() places the
 * commas in objects. Misuse throws JsonWriteError instead of emitting broken text, and toUtf8
 * answers only once every scope is closed and a value exists.
 */
#include "core/json_writer.h"

#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace talvoren {

QByteArray JsonWriter::quote(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  QByteArray out;
  out.reserve(utf8.size() + 2);
  out += '"';
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          static const char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

void JsonWriter::beforeValue() {
  if (stack_.empty()) {
    if (done_) throw JsonWriteError("JSON text already holds its one top-level value");
    done_ = true;  // set now; the value completes before anything else can be written
    return;
  }
  Level& level = stack_.back();
  if (level.scope == Scope::Object) {
    if (!level.haveKey) throw JsonWriteError("JSON object member written without a key");
    level.haveKey = false;
    return;
  }
  // In an array every element except the first is preceded by a comma; in an object key() writes
  // that comma instead.
  if (!level.first) out_ += ',';
  level.first = false;
}

JsonWriter& JsonWriter::key(const QString& name) {
  if (stack_.empty() || stack_.back().scope != Scope::Object)
    throw JsonWriteError("JSON key written outside an object");
  Level& level = stack_.back();
  if (level.haveKey) throw JsonWriteError("JSON key written twice without a value");
  if (!level.first) out_ += ',';
  level.first = false;
  level.haveKey = true;
  out_ += quote(name);
  out_ += ':';
  return *this;
}

void JsonWriter::open(Scope scope, char bracket) {
  beforeValue();
  out_ += bracket;
  stack_.push_back(Level{scope});
}

void JsonWriter::close(Scope scope, char bracket) {
  if (stack_.empty() || stack_.back().scope != scope)
    throw JsonWriteError(scope == Scope::Object ? "JSON object closed that is not open"
                                                : "JSON array closed that is not open");
  // Closing an object right after key() would leave a name with a colon and no value.
  if (stack_.back().haveKey) throw JsonWriteError("JSON key without a value");
  stack_.pop_back();
  out_ += bracket;
}

JsonWriter& JsonWriter::beginObject() {
  open(Scope::Object, '{');
  return *this;
}
JsonWriter& JsonWriter::endObject() {
  close(Scope::Object, '}');
  return *this;
}
JsonWriter& JsonWriter::beginArray() {
  open(Scope::Array, '[');
  return *this;
}
JsonWriter& JsonWriter::endArray() {
  close(Scope::Array, ']');
  return *this;
}

JsonWriter& JsonWriter::value(const QString& text) {
  beforeValue();
  out_ += quote(text);
  return *this;
}

JsonWriter& JsonWriter::value(const char* utf8Text) { return value(QString::fromUtf8(utf8Text)); }

JsonWriter& JsonWriter::value(bool flag) {
  beforeValue();
  out_ += flag ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::integer(qint64 number) {
  beforeValue();
  out_ += QByteArray::number(number);
  return *this;
}

JsonWriter& JsonWriter::value(double number) {
  if (!std::isfinite(number)) throw JsonWriteError("JSON has no infinity or NaN");
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, number);
  QByteArray textForm(buf, static_cast<qsizetype>(res.ptr - buf));
  // to_chars without a format gives the shortest round-trip digits, so 3.0 prints as "3" and
  // becomes "3.0"; "1e+21" already has an exponent and is left alone.
  if (!textForm.contains('.') && !textForm.contains('e')) textForm += ".0";
  // Every check comes before beforeValue, so a throw leaves the pending key and comma state
  // unchanged.
  beforeValue();
  out_ += textForm;
  return *this;
}

QByteArray JsonWriter::decimalText(double number) {
  if (!std::isfinite(number)) throw JsonWriteError("JSON has no infinity or NaN");
  // The shortest digits come from the scientific form "d.ddde+XX"; they are
  // then placed the way script engines print numbers.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t ePos = sci.find('e');
  std::string_view mantissa = sci.substr(0, ePos);
  const bool negative = !mantissa.empty() && mantissa.front() == '-';
  if (negative) mantissa.remove_prefix(1);
  std::string digits;
  for (const char c : mantissa)
    if (c != '.') digits += c;
  int exponent = 0;
  // The '+' after the 'e' is skipped because from_chars does not accept a leading plus sign.
  std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // position of the decimal point after the first digit
  std::string out = negative ? "-" : "";
  // 1500 is "1.5e+03": digits "15", k 2, n 4, padded to "1500.0".
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<size_t>(n));
    out += '.';
    out += digits.substr(static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    out += digits.substr(0, 1);
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += n - 1 >= 0 ? "+" : "-";
    out += std::to_string(std::abs(n - 1));
  }
  return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

JsonWriter& JsonWriter::decimal(double number) {
  const QByteArray textForm = decimalText(number);
  beforeValue();
  out_ += textForm;
  return *this;
}

JsonWriter& JsonWriter::rawNumber(const QString& numberText) {
  static const QRegularExpression kNumber(
      QStringLiteral(R"(\A-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?\z)"));
  // A text that fails the JSON number grammar, such as "01" or "1.", throws before beforeValue.
  if (!kNumber.match(numberText).hasMatch())
    throw JsonWriteError("not a JSON number: " + numberText.toStdString());
  beforeValue();
  out_ += numberText.toLatin1();
  return *this;
}

JsonWriter& JsonWriter::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

QByteArray JsonWriter::toUtf8() const {
  if (!stack_.empty()) throw JsonWriteError("JSON object or array left open");
  if (!done_) throw JsonWriteError("JSON text is empty");
  return out_;
}

}  // namespace talvoren
