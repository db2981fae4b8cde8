/*
 * Writes metrics in the Prometheus text format by appending to one string. A caller announces a
 * family and then adds its samples; Single does both for a lone value. Both Sample overloads share
 * the name and label part and differ only in how they print the number.
 */
#include "platform/prometheus/prometheus.h"

#include <charconv>
#include <cmath>

namespace platform::prometheus {

namespace {

// Label values escape backslash, double quote and newline; help texts the
// first and the last.
void appendEscaped(std::string& out, std::string_view text, bool quotes) {
  // For a label, the text a"b becomes a\"b; in a help text the quote stays as it is.
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quotes) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string FormatNumber(double value) {
  // to_chars would print "nan" and "inf", which are not the spellings used here.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[32];
  // Without a precision, to_chars gives the shortest text that reads back the same: 0.5 gives
  // "0.5" and 1 gives "1". No double needs more than 24 characters this way, so the buffer
  // suffices.
  const auto printed = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, printed.ptr);
}

void Writer::Family(std::string_view name, std::string_view type, std::string_view help) {
  text_.append("# HELP ").append(name).append(" ");
  appendEscaped(text_, help, false);
  text_.append("\n# TYPE ").append(name).append(" ").append(type).append("\n");
}

void Writer::start(std::string_view name, Labels labels) {
  text_.append(name);
  if (labels.size() == 0) {
    text_ += ' ';
    return;
  }
  // The first label opens the brace and later ones follow a comma, as in name{a="1",b="2"} with a
  // space before the value.
  char separator = '{';
  for (const auto& [label, value] : labels) {
    text_.append(1, separator).append(label).append("=\"");
    appendEscaped(text_, value, true);
    text_ += '"';
    separator = ',';
  }
  text_.append("} ");
}

void Writer::Sample(std::string_view name, Labels labels, double value) {
  start(name, labels);
  text_.append(FormatNumber(value)).append("\n");
}

// Prints the integer directly, since a double would round counts above 2^53. The largest value has
// 20 digits and fits the buffer.
void Writer::Sample(std::string_view name, Labels labels, std::uint64_t value) {
  start(name, labels);
  char buffer[24];
  const auto printed = std::to_chars(buffer, buffer + sizeof buffer, value);
  text_.append(buffer, printed.ptr).append("\n");
}

void Writer::Single(std::string_view name, std::string_view type, std::string_view help, double value) {
  Family(name, type, help);
  Sample(name, {}, value);
}

}  // namespace platform::prometheus
