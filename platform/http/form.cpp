/*
 * Turns query strings and form bodies into decoded key/value pairs, and the texts of one key into
 * a typed record field. ParseBody picks a decoder by media type, and both body decoders pass each
 * field through admit before they keep a value, and keep it just for a requested key.
 * ParseURLEncoded is the looser way in for query strings: it keeps every pair and reports no
 * error. The texts Values::All returns are in the form the Assign overloads take. Malformed input
 * comes back as a 400 error and an exceeded bound as 413.
 */
#include "platform/http/form.h"

#include <algorithm>
#include <charconv>

#include "platform/base/blocking.h"
#include "platform/base/hex.h"
#include "platform/base/text.h"
#include "platform/base/utf8.h"
#include "platform/http/error.h"

namespace platform::http::form {

namespace {

// Appends `text` percent-decoded to `out`. A '%' that starts no escape
// fails, or stays as it is when `lenient`.
bool decodeInto(std::string& out, std::string_view text, bool plusIsSpace, bool lenient) {
  // Decoding never lengthens the text, so one reservation is enough. After a strict failure `out`
  // still holds the part decoded so far, which the caller has to discard.
  out.reserve(out.size() + text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // An escape needs two more characters inside the text. "%41" gives 4 and 1, so 4 * 16 + 1 =
      // 65, the letter "A"; for a text that ends in "%4" both digits become -1 without reading
      // past the end.
      const int hi = i + 2 < text.size() ? hex::Value(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? hex::Value(text[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
      } else if (lenient) {
        // Copies the percent sign alone and goes on with the very next character, so "%%41"
        // becomes "%A".
        out += c;
      } else {
        return false;
      }
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return true;
}

// A form's key or value, decoded leniently.
std::string formText(std::string_view text) {
  std::string out;
  decodeInto(out, text, true, true);
  return out;
}

// Calls `visit(key, value)`, both still encoded, for each non-empty pair of
// "a=1&b=2" in order, until it returns false.
template <typename Visit>
void forEachPair(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    // Moves past the pair before looking at it, so that skipping an empty one in "a=1&&b=2" still
    // makes progress.
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    // The first "=" splits the pair: "a=b=c" has the value "b=c". "a" and "a=" both give an empty
    // value, and "=x" is visited with an empty key.
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    if (!visit(pair.substr(0, eq), value)) return;
  }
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
  // Whatever stands before the first semicolon, such as "form-data" or the media type, is not a
  // parameter. At the top of each turn `i` rests on a semicolon.
  std::size_t i = header.find(';');
  while (i != std::string_view::npos && i < header.size()) {
    ++i;
    while (i < header.size() && (header[i] == ' ' || header[i] == '\t')) ++i;
    const std::size_t keyStart = i;
    while (i < header.size() && header[i] != '=' && header[i] != ';') ++i;
    const std::string_view key = TrimBlanks(header.substr(keyStart, i - keyStart));
    // A word without "=" is passed over; `i` stays on its semicolon, which the next turn steps
    // across.
    if (i >= header.size() || header[i] == ';') continue;
    ++i;
    std::string value;
    if (i < header.size() && header[i] == '"') {
      // Within quotes a semicolon belongs to the value and a backslash makes the next character
      // literal, so name="a;b" gives a;b. A missing closing quote lets the value run to the end of
      // the header.
      for (++i; i < header.size() && header[i] != '"'; ++i) {
        if (header[i] == '\\' && i + 1 < header.size()) ++i;
        value += header[i];
      }
      if (i < header.size()) ++i;
      // Anything between the closing quote and the next semicolon is dropped.
      i = header.find(';', i);
    } else {
      const std::size_t end = header.find(';', i);
      value = TrimBlanks(header.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
      i = end;
    }
    // The first parameter of that name wins, in any letter case. The test comes after the value is
    // consumed, so a semicolon quoted in another parameter cannot start a false one.
    if (EqualFold(key, name)) return value;
  }
  return std::nullopt;
}

// Counts one more field of a body, whose key has `keyBytes` bytes decoded,
// against the bounds of a form.
Result<> admit(std::size_t& fields, std::size_t keyBytes) {
  // Counts before comparing: field 1000 passes and field 1001 is refused. The counter belongs to
  // the caller and must last for the whole body.
  if (++fields > kMaxFields)
    return Fail(NewError(413, "form body with more than " + std::to_string(kMaxFields) + " fields"));
  if (keyBytes > kMaxKeyBytes)
    return Fail(NewError(413, "form key longer than " + std::to_string(kMaxKeyBytes) + " bytes"));
  return {};
}

bool kept(Keys keys, std::string_view key) { return std::ranges::find(keys, key) != keys.end(); }

Result<Values> parseURLEncodedBody(std::string_view text, Keys keys) {
  Values values;
  std::size_t fields = 0;
  Result<> admitted;
  std::string key;
  // The visitor can just stop the walk, so the reason is left in `admitted` and turned into the
  // result afterwards. `key` is one buffer reused for all pairs.
  forEachPair(text, [&](std::string_view rawKey, std::string_view rawValue) {
    key.clear();
    // An escape stands for one byte, so past this many bytes a key decodes
    // too long already.
    decodeInto(key, rawKey.substr(0, 3 * kMaxKeyBytes + 1), true, true);
    // The cut at 769 raw bytes cannot let a long key through: 256 escapes of three characters and
    // one more byte still decode to 257, over the bound. A key of up to 768 raw bytes is decoded
    // whole.
    admitted = admit(fields, key.size());
    if (!admitted) return false;
    // The value is decoded only here, after the field is admitted and its key is known to be
    // wanted.
    if (kept(keys, key)) values.Add(key, formText(rawValue));
    return true;
  });
  if (!admitted) return Fail(std::move(admitted.error()));
  return values;
}

}  // namespace

const std::string* Values::First(std::string_view key) const {
  // The result points into `items_`, so it must not be used after a later Add or after the Values
  // object is gone.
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
  // The views borrow the stored strings, under the same lifetime rule as First. Duplicates stay,
  // in the order they came, and an absent key gives an empty vector.
  std::vector<std::string_view> out;
  for (const auto& [k, v] : items_) {
    if (k == key) out.emplace_back(v);
  }
  return out;
}

std::optional<std::string> Unescape(std::string_view text, bool plusIsSpace) {
  std::string out;
  if (!decodeInto(out, text, plusIsSpace, false)) return std::nullopt;
  return out;
}

std::string EscapePathSegment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Spelled out as ASCII ranges, so the locale has no say. A slash is not among them and gets
    // escaped, which keeps the text within one path segment.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += c;
      continue;
    }
    out += '%';
    // The cast keeps bytes from 0x80 up from turning negative where char is signed.
    hex::Append(out, static_cast<unsigned char>(c));
  }
  return out;
}

Values ParseURLEncoded(std::string_view text) {
  Values values;
  forEachPair(text, [&values](std::string_view key, std::string_view value) {
    values.Add(formText(key), formText(value));
    return true;
  });
  return values;
}

Result<Values> ParseMultipart(std::string_view body, std::string_view boundary, Keys keys) {
  if (boundary.empty()) return Fail(badForm("malformed multipart form: no boundary"));
  const std::string delimiter = "--" + std::string(boundary);
  // The line break before a boundary belongs to the boundary, not to the content. With boundary
  // "X", the content in "1\r\n--X--" is just "1".
  const std::string closing = "\r\n" + delimiter;
  std::size_t pos = body.find(delimiter);
  // The first delimiter must open the body or follow a line break. Testing `pos < 2` first keeps
  // `pos - 2` from wrapping around.
  if (pos == std::string_view::npos || (pos > 0 && (pos < 2 || body.substr(pos - 2, 2) != "\r\n"))) {
    return Fail(badForm("malformed multipart form: no opening boundary"));
  }
  pos += delimiter.size();
  Values values;
  std::size_t fields = 0;
  for (;;) {
    // `pos` is just past a delimiter here. "--" ends the form and whatever follows is ignored; a
    // line break starts another part; anything else, even a blank, is refused.
    if (body.substr(pos, 2) == "--") return values;
    if (body.substr(pos, 2) != "\r\n") return Fail(badForm("malformed multipart form: bad boundary line"));
    pos += 2;
    std::string_view headers;
    // A part without headers has its blank line right after the boundary line, so there is no
    // double line break to search for.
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
    // Nameless and unwanted parts count too, hence the check before they are skipped below.
    if (auto admitted = admit(fields, name ? name->size() : 0); !admitted)
      return Fail(std::move(admitted.error()));
    if (!name || name->empty() || !kept(keys, *name)) continue;
    // The presence of a filename makes the part a file, even when the name is empty.
    if (filename) {
      values.AddFile(std::move(*name),
                     File{std::move(*filename), std::move(contentType), std::string(content)});
    } else {
      values.Add(std::move(*name), std::string(content));
    }
  }
}

Result<Values> ParseBody(std::string_view contentType, std::string_view body, Keys keys) {
  if (body.empty()) return Values{};
  const std::string media = ToLower(TrimBlanks(contentType.substr(0, contentType.find(';'))));
  const bool urlEncoded = media == "application/x-www-form-urlencoded";
  if (!urlEncoded && media != "multipart/form-data") {
    if (media.empty()) return Fail(badForm("form body without a content type"));
    return Fail(badForm("form body with unsupported content type \"" + media + "\""));
  }
  // Exactly 65536 bytes are still decoded without announcing a wait; one byte more asks first. The
  // media type is checked earlier, so a body of the wrong type is refused without asking.
  if (body.size() > kDecodeOnLoop && !AboutToBlock()) return Fail(ErrBusy());
  if (urlEncoded) return parseURLEncodedBody(body, keys);
  // A missing boundary becomes empty text, which ParseMultipart refuses with a 400.
  return ParseMultipart(body, headerParam(contentType, "boundary").value_or(""), keys);
}

std::optional<bool> ParseBool(std::string_view text) {
  // Spellings are matched exactly: "True" is accepted, "tRue" is not. "on" is what browsers send
  // for a ticked checkbox without a value of its own.
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True", "on"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::ranges::find(kTrue, text) != std::end(kTrue)) return true;
  if (std::ranges::find(kFalse, text) != std::end(kFalse)) return false;
  return std::nullopt;
}

std::optional<std::int64_t> ParseInt(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Only one sign was removed, so "+-5" fails here, as does a lone "-". Passing also proves `text`
  // is not empty, which the `front()` below relies on.
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes a minus sign but no plus sign.
  const std::string_view number = text.front() == '-' ? text : digits;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Overflow is reported through `ec`: "-9223372036854775808" is accepted, "9223372036854775808"
  // is not.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

Result<> Assign(std::string& field, std::string_view key, const std::vector<std::string_view>& values) {
  // `values` must hold at least one element, here and in the boolean and integer overloads; later
  // ones are ignored. Unlike those two, an empty text is assigned and clears the field.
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
  // Checks all texts before assigning, so a refusal leaves the field as it was. Empty texts are
  // kept as elements.
  for (const std::string_view value : values) {
    if (auto checked = checkText(value, key); !checked) return checked;
  }
  field.assign(values.begin(), values.end());
  return {};
}

Result<> Assign(std::map<std::int64_t, bool>& field, std::string_view key,
                const std::vector<std::string_view>& values) {
  // Built apart so that a bad value leaves the field untouched. Success replaces the old map: "3",
  // "", "3" gives the single key 3, and nothing but empty values gives an empty map.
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
