#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"

// Query strings and form bodies: decoding and conversion into record fields.
namespace platform::http::form {

// A file part of a multipart form. Its name and type are the client's
// word only: never a path to open, nor proof of what the bytes are.
struct File {
  std::string filename;
  std::string contentType;
  std::string bytes;
};

// Decoded key/value pairs in the order they came, and file parts apart.
class Values {
 public:
  void Add(std::string key, std::string value) { items_.emplace_back(std::move(key), std::move(value)); }
  void AddFile(std::string key, File file) { files_.emplace_back(std::move(key), std::move(file)); }
  // The first value of `key`, nullptr when the key is absent.
  const std::string* First(std::string_view key) const;
  std::vector<std::string_view> All(std::string_view key) const;
  // The first file part of `key`, nullptr when there is none.
  const File* FirstFile(std::string_view key) const;

 private:
  std::vector<std::pair<std::string, std::string>> items_;
  std::vector<std::pair<std::string, File>> files_;
};

// Percent-decodes `text`; with `plusIsSpace` a "+" becomes a blank, as in
// forms. Nothing when an escape is not two hex digits.
std::optional<std::string> Unescape(std::string_view text, bool plusIsSpace);

// Percent-encodes every byte of `text` but the unreserved characters
// (ASCII letters, digits, "-", ".", "_", "~"), for one segment of a path.
std::string EscapePathSegment(std::string_view text);

// Decodes "a=1&b=2". Lenient: a broken escape is kept as written. For
// query strings, which the request header's limit bounds.
Values ParseURLEncoded(std::string_view text);

// A form body holds at most kMaxFields fields (in multipart, parts), each
// key at most kMaxKeyBytes long once decoded; beyond either it is refused
// with code 413. Values, files among them, are bounded by the request body's
// limit alone: an article's text may fill it.
inline constexpr std::size_t kMaxFields = 1000;
inline constexpr std::size_t kMaxKeyBytes = 256;
// Decoding a larger body is announced as a wait (platform::AboutToBlock) and
// fails with ErrBusy when it is refused: other connections are not kept
// waiting for it.
inline constexpr std::size_t kDecodeOnLoop = 64 * 1024;

// The keys whose values a body's decoding keeps. The other fields are
// counted and their keys checked, but their values are never copied.
using Keys = std::span<const std::string_view>;

// Decodes a multipart/form-data body: its fields, and its file parts apart
// from them.
Result<Values> ParseMultipart(std::string_view body, std::string_view boundary, Keys keys);

// Decodes a form body by its Content-Type header: url-encoded or multipart.
// An empty body is an empty form whatever its type.
Result<Values> ParseBody(std::string_view contentType, std::string_view body, Keys keys);

// Sets one record field from the values a form carries for its key.
// Empty values leave booleans and integers unchanged. Texts must be valid
// UTF-8 without NUL bytes; every refusal is a 400 error.
Result<> Assign(std::string& field, std::string_view key, const std::vector<std::string_view>& values);
Result<> Assign(bool& field, std::string_view key, const std::vector<std::string_view>& values);
Result<> Assign(std::int64_t& field, std::string_view key, const std::vector<std::string_view>& values);
Result<> Assign(std::vector<std::string>& field, std::string_view key,
                const std::vector<std::string_view>& values);
// Every value is an integer that becomes a key mapped to true.
Result<> Assign(std::map<std::int64_t, bool>& field, std::string_view key,
                const std::vector<std::string_view>& values);

// "1", "t", "true", "on", ... as a boolean; nothing for other texts.
std::optional<bool> ParseBool(std::string_view text);
// A decimal integer with an optional sign; nothing for other texts or on overflow.
std::optional<std::int64_t> ParseInt(std::string_view text);

}  // namespace platform::http::form
