#include "platform/http/form.h"

#include <algorithm>
#include <charconv>

#include "platform/base/hex.h"
#include "platform/base/text.h"
#include "platform/base/utf8.h"
#include "platform/http/error.h"

namespace platform::http::form {

namespace {

// Percent-decodes `text`; a '%' that starts no escape fails, or stays as it
// is when `lenient`.
std::optional<std::string> decode(std::string_view text, bool plusIsSpace, bool lenient) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      const int hi = i + 2 < text.size() ? hex::Value(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? hex::Value(text[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
      } else if (lenient) {
        out += c;
      } else {
        return std::nullopt;
      }
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

Error badForm(std::string text) { return NewError(400, std::move(text)); }

Error badValue(std::string_view value, std::string_view key, std::string_view what) {
  return badForm("form value \"" + std::string(value) + "\" of \"" + std::string(key) + "\" is not " +
                 std::string(what));
}

// Text fields are stored and compared as text, which invalid UTF-8 cannot be
// and a NUL would silently cut.
Result<> checkText(std::string_view value, std::string_view key) {
  if (utf8::ValidText(value)) return {};
  return Fail(badForm("form value of \"" + std::string(key) + "\" is not UTF-8 text without NUL bytes"));
}

// Parses the name="value" parameters of Content-Disposition and Content-Type.
std::optional<std::string> headerParam(std::string_view header, std::string_view name) {
  std::size_t i = header.find(';');
  while (i != std::string_view::npos && i < header.size()) {
    ++i;
    while (i < header.size() && (header[i] == ' ' || header[i] == '\t')) ++i;
    const std::size_t keyStart = i;
    while (i < header.size() && header[i] != '=' && header[i] != ';') ++i;
    const std::string_view key = TrimBlanks(header.substr(keyStart, i - keyStart));
    if (i >= header.size() || header[i] == ';') continue;
    ++i;
    std::string value;
    if (i < header.size() && header[i] == '"') {
      for (++i; i < header.size() && header[i] != '"'; ++i) {
        if (header[i] == '\\' && i + 1 < header.size()) ++i;
        value += header[i];
      }
      if (i < header.size()) ++i;
      i = header.find(';', i);
    } else {
      const std::size_t end = header.find(';', i);
      value = TrimBlanks(header.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
      i = end;
    }
    if (EqualFold(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace

const std::string* Values::First(std::string_view key) const {
  for (const auto& [k, v] : items_) {
    if (k == key) return &v;
  }
  return nullptr;
}

const File* Values::FirstFile(std::string_view key) const {
  for (const auto& [k, file] : files_) {
    if (k == key) return &file;
  }
  return nullptr;
}

std::vector<std::string_view> Values::All(std::string_view key) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : items_) {
    if (k == key) out.emplace_back(v);
  }
  return out;
}

std::optional<std::string> Unescape(std::string_view text, bool plusIsSpace) {
  return decode(text, plusIsSpace, false);
}

std::string EscapePathSegment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += c;
      continue;
    }
    out += '%';
    hex::Append(out, static_cast<unsigned char>(c));
  }
  return out;
}

Values ParseURLEncoded(std::string_view text) {
  Values values;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    values.Add(*decode(key, true, true), *decode(value, true, true));
  }
  return values;
}

Result<Values> ParseMultipart(std::string_view body, std::string_view boundary) {
  if (boundary.empty()) return Fail(badForm("malformed multipart form: no boundary"));
  const std::string delimiter = "--" + std::string(boundary);
  const std::string closing = "\r\n" + delimiter;
  std::size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos || (pos > 0 && (pos < 2 || body.substr(pos - 2, 2) != "\r\n"))) {
    return Fail(badForm("malformed multipart form: no opening boundary"));
  }
  pos += delimiter.size();
  Values values;
  for (;;) {
    if (body.substr(pos, 2) == "--") return values;
    if (body.substr(pos, 2) != "\r\n") return Fail(badForm("malformed multipart form: bad boundary line"));
    pos += 2;
    std::string_view headers;
    if (body.substr(pos, 2) == "\r\n") {
      pos += 2;
    } else {
      const std::size_t end = body.find("\r\n\r\n", pos);
      if (end == std::string_view::npos)
        return Fail(badForm("malformed multipart form: unterminated part header"));
      headers = body.substr(pos, end - pos);
      pos = end + 4;
    }
    const std::size_t end = body.find(closing, pos);
    if (end == std::string_view::npos) return Fail(badForm("malformed multipart form: unterminated part"));
    const std::string_view content = body.substr(pos, end - pos);
    pos = end + closing.size();

    std::optional<std::string> name;
    std::optional<std::string> filename;
    std::string contentType;
    while (!headers.empty()) {
      const std::size_t eol = headers.find("\r\n");
      const std::string_view line = headers.substr(0, eol);
      headers = eol == std::string_view::npos ? std::string_view{} : headers.substr(eol + 2);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view field = TrimBlanks(line.substr(0, colon));
      const std::string_view value = line.substr(colon + 1);
      if (EqualFold(field, "Content-Type")) contentType = TrimBlanks(value);
      if (!EqualFold(field, "Content-Disposition")) continue;
      name = headerParam(value, "name");
      filename = headerParam(value, "filename");
    }
    if (!name || name->empty()) continue;
    if (filename) {
      values.AddFile(std::move(*name),
                     File{std::move(*filename), std::move(contentType), std::string(content)});
    } else {
      values.Add(std::move(*name), std::string(content));
    }
  }
}

Result<Values> ParseBody(std::string_view contentType, std::string_view body) {
  if (body.empty()) return Values{};
  const std::string media = ToLower(TrimBlanks(contentType.substr(0, contentType.find(';'))));
  if (media == "application/x-www-form-urlencoded") return ParseURLEncoded(body);
  if (media == "multipart/form-data")
    return ParseMultipart(body, headerParam(contentType, "boundary").value_or(""));
  if (media.empty()) return Fail(badForm("form body without a content type"));
  return Fail(badForm("form body with unsupported content type \"" + media + "\""));
}

std::optional<bool> ParseBool(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True", "on"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::ranges::find(kTrue, text) != std::end(kTrue)) return true;
  if (std::ranges::find(kFalse, text) != std::end(kFalse)) return false;
  return std::nullopt;
}

std::optional<std::int64_t> ParseInt(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes a minus sign but no plus sign.
  const std::string_view number = text.front() == '-' ? text : digits;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

Result<> Assign(std::string& field, std::string_view key, const std::vector<std::string_view>& values) {
  if (auto checked = checkText(values.front(), key); !checked) return checked;
  field.assign(values.front());
  return {};
}

Result<> Assign(bool& field, std::string_view key, const std::vector<std::string_view>& values) {
  if (values.front().empty()) return {};
  const auto parsed = ParseBool(values.front());
  if (!parsed) return Fail(badValue(values.front(), key, "a boolean"));
  field = *parsed;
  return {};
}

Result<> Assign(std::int64_t& field, std::string_view key, const std::vector<std::string_view>& values) {
  if (values.front().empty()) return {};
  const auto parsed = ParseInt(values.front());
  if (!parsed) return Fail(badValue(values.front(), key, "an integer"));
  field = *parsed;
  return {};
}

Result<> Assign(std::vector<std::string>& field, std::string_view key,
                const std::vector<std::string_view>& values) {
  for (const std::string_view value : values) {
    if (auto checked = checkText(value, key); !checked) return checked;
  }
  field.assign(values.begin(), values.end());
  return {};
}

Result<> Assign(std::map<std::int64_t, bool>& field, std::string_view key,
                const std::vector<std::string_view>& values) {
  std::map<std::int64_t, bool> parsed;
  for (const std::string_view value : values) {
    if (value.empty()) continue;
    const auto number = ParseInt(value);
    if (!number) return Fail(badValue(value, key, "an integer"));
    parsed[*number] = true;
  }
  field = std::move(parsed);
  return {};
}

}  // namespace platform::http::form
