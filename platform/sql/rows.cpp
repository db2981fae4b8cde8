/*
 * Walks the rows of a query and converts their cells from PostgreSQL's text form. Next() steps
 * through the result at hand and, for a stream, fetches another when that one is used up; Close()
 * reads out what is left and lets the connection go. Scan first calls scanStart() to check the
 * state and column count, then one scanColumn() per target, each of which reads the cell at row_
 * of result_. A failed conversion leaves its own target unchanged, though targets before it may
 * already be filled.
 */
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/base/text.h"
#include "platform/sql/detail/exchange.h"
#include "platform/sql/detail/time.h"
#include "platform/sql/sql.h"

namespace platform::sql {

Rows::Rows(std::unique_ptr<detail::Result> result) : result_(std::move(result)) {}
Rows::Rows(std::unique_ptr<detail::Stream> stream, std::unique_ptr<detail::Result> first)
    : stream_(std::move(stream)), result_(std::move(first)) {}
Rows::Rows(Rows&&) noexcept = default;
Rows& Rows::operator=(Rows&& other) noexcept {
  if (this != &other) {
    // The rows held so far are closed first, so their stream is read out and its connection handed
    // back. An error from that is overwritten below along with the rest of the old state.
    Close();
    stream_ = std::move(other.stream_);
    result_ = std::move(other.result_);
    row_ = other.row_;
    closed_ = other.closed_;
    err_ = std::move(other.err_);
  }
  return *this;
}
Rows::~Rows() { Close(); }

bool Rows::Next() {
  if (closed_ || !result_) return false;
  // row_ starts at -1. For a whole result of two rows the calls move it to 0 and 1 and return
  // true; the third moves it to 2 and closes.
  if (++row_ < PQntuples(result_->res)) return true;
  if (stream_ && !stream_->done) {
    auto next = stream_->next();
    if (!next) {
      err_ = std::move(next.error());
    } else if (PQresultStatus(next->res) == PGRES_SINGLE_TUPLE) {
      *result_ = std::move(*next);
      // Each streamed result holds a single row, so the index starts over with it.
      row_ = 0;
      return true;
    }
  }
  Close();
  return false;
}

platform::Result<> Rows::Err() const {
  if (err_) return Fail(*err_);
  return {};
}

void Rows::Close() {
  // The rows not read are read and dropped, so that the connection can serve again.
  while (stream_ && !stream_->done) {
    // The first error is kept. The loop ends after a failure too, since Stream::next() then sets
    // `done`.
    if (auto next = stream_->next(); !next && !err_) err_ = std::move(next.error());
  }
  closed_ = true;
  // Destroying the stream ends its exchange and then its lease, which returns the connection. err_
  // is left alone, so Err() still answers after closing.
  stream_.reset();
  result_.reset();
}

platform::Result<> Rows::scanStart(std::size_t count) const {
  if (closed_ || !result_) return Fail("sql: Rows are closed");
  // Only the lower bound needs a check, because Next() closes the rows when it passes the last
  // one.
  if (row_ < 0) return Fail("sql: Scan called without calling Next");
  const int fields = PQnfields(result_->res);
  if (static_cast<int>(count) != fields) {
    return Fail("sql: expected " + std::to_string(fields) + " destination arguments in Scan, not " +
                std::to_string(count));
  }
  return {};
}

namespace {

Error scanError(const PGresult* res, int column, std::string_view why) {
  return Error("sql: Scan error on column index " + std::to_string(column) + ", name \"" +
               PQfname(res, column) + "\": " + std::string(why));
}

std::string invalidSyntax(std::string_view text, std::string_view type) {
  return "converting \"" + std::string(text) + "\" to " + std::string(type) + ": invalid syntax";
}

// The text of one cell; NULL is an error for every target but NullString.
platform::Result<std::string_view> cell(const PGresult* res, int row, int column, std::string_view type) {
  if (PQgetisnull(res, row, column)) {
    return Fail(scanError(res, column, "converting NULL to " + std::string(type) + " is unsupported"));
  }
  // The view points into the result, which the next streamed row replaces, so the callers copy or
  // convert it before they return.
  return std::string_view(PQgetvalue(res, row, column),
                          static_cast<std::size_t>(PQgetlength(res, row, column)));
}

}  // namespace

platform::Result<> Rows::scanColumn(int column, std::int64_t& target) const {
  const PGresult* res = result_->res;
  auto cellText = cell(res, row_, column, "int64");
  if (!cellText) return std::unexpected(cellText.error());
  const std::string_view text = *cellText;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "12.5" stops at the point and is refused. A value beyond 64
  // bits is refused as well, with the same message.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return Fail(scanError(res, column, invalidSyntax(text, "int64")));
  }
  target = value;
  return {};
}

platform::Result<> Rows::scanColumn(int column, std::string& target) const {
  const PGresult* res = result_->res;
  auto cellText = cell(res, row_, column, "string");
  if (!cellText) return std::unexpected(cellText.error());
  const std::string_view text = *cellText;
  target.assign(text);
  return {};
}

platform::Result<> Rows::scanColumn(int column, bool& target) const {
  const PGresult* res = result_->res;
  auto cellText = cell(res, row_, column, "bool");
  if (!cellText) return std::unexpected(cellText.error());
  const std::string_view text = *cellText;
  // The text form of a boolean is a single letter, so "true" or "1" from a column of another type
  // is an error.
  if (text != "t" && text != "f") {
    return Fail(scanError(res, column, invalidSyntax(text, "bool")));
  }
  target = text == "t";
  return {};
}

platform::Result<> Rows::scanColumn(int column, Time& target) const {
  const PGresult* res = result_->res;
  auto cellText = cell(res, row_, column, "time");
  if (!cellText) return std::unexpected(cellText.error());
  const std::string_view text = *cellText;
  Time value;
  if (!detail::parseTime(text, value)) {
    return Fail(scanError(res, column, invalidSyntax(text, "time")));
  }
  target = value;
  return {};
}

namespace {

// The elements of a one-dimensional array in PostgreSQL's text form
// ({a,"b c","d\"e"}); nothing when it is not one or holds a NULL.
std::optional<std::vector<std::string>> arrayElements(std::string_view text) {
  // An array with explicit bounds, such as [0:1]={a,b}, does not start with a brace and is refused
  // here.
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
  text = text.substr(1, text.size() - 2);
  std::vector<std::string> elements;
  // {} is a valid array without elements, which differs from the nullopt of a malformed one.
  if (text.empty()) return elements;
  std::size_t at = 0;
  for (;;) {
    std::string element;
    if (at < text.size() && text[at] == '"') {
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        // A backslash makes the next character literal, so "d\"e" yields d"e and the escaped quote
        // does not end the element.
        if (text[at] == '\\') ++at;
        if (at < text.size()) element += text[at];
      }
      // Reaching the end here means the closing quote is missing; otherwise the increment steps
      // past that quote.
      if (at++ == text.size()) return std::nullopt;
    } else {
      const std::size_t end = std::min(text.find(',', at), text.size());
      element.assign(text.substr(at, end - at));
      // Unquoted, these are a NULL and a nested array.
      if (EqualFold(element, "NULL") || element.find_first_of("{}\"") != std::string::npos)
        return std::nullopt;
      at = end;
    }
    elements.push_back(std::move(element));
    // For {a,"b c"} the inner text has 7 characters: the first element stops at 1, the comma moves
    // on to 2, and the quoted one ends at 7, which finishes the array. Anything but a comma after
    // an element, as in {"a"b}, is refused.
    if (at == text.size()) return elements;
    if (text[at++] != ',') return std::nullopt;
  }
}

}  // namespace

platform::Result<> Rows::scanColumn(int column, std::vector<std::string>& target) const {
  const PGresult* res = result_->res;
  auto cellText = cell(res, row_, column, "text array");
  if (!cellText) return std::unexpected(cellText.error());
  auto elements = arrayElements(*cellText);
  if (!elements) return Fail(scanError(res, column, invalidSyntax(*cellText, "text array")));
  target = std::move(*elements);
  return {};
}

platform::Result<> Rows::scanColumn(int column, NullString& target) const {
  const PGresult* res = result_->res;
  // NULL is tested here instead of in cell(), which would make it an error. Valid is what tells
  // NULL from an empty text; the optional<std::string> target is built on this too.
  if (PQgetisnull(res, row_, column)) {
    target = NullString{};
  } else {
    target = NullString{
        std::string(PQgetvalue(res, row_, column), static_cast<std::size_t>(PQgetlength(res, row_, column))),
        true};
  }
  return {};
}

}  // namespace platform::sql
