#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "internal/interfaces/cursor.h"
#include "internal/interfaces/errors.h"
#include "platform/base/error.h"
#include "platform/sql/sql.h"

namespace repositories {

// The blog's kNotFound in place of the pool's no-rows error, with the same
// text; any other error unchanged.
inline platform::Error notFoundForNoRows(platform::Error error) {
  if (!error.Is(platform::sql::kNoRows)) return error;
  return platform::Error(interfaces::kNotFound, error.Text());
}

// The next row read with `scan(rows, record)`; nothing after the last one.
template <class T, class Scan>
platform::Result<std::optional<T>> readNext(platform::sql::Rows& rows, const Scan& scan) {
  if (!rows.Next()) {
    if (auto err = rows.Err(); !err) return std::unexpected(err.error());
    return std::nullopt;
  }
  T record;
  if (auto scanned = scan(rows, record); !scanned) return std::unexpected(scanned.error());
  return record;
}

// Reads every row with `scan(rows, record)`; any failure drops what was read.
template <class T, class Scan>
platform::Result<std::vector<T>> readAll(platform::Result<platform::sql::Rows> rows, Scan scan) {
  if (!rows) return std::unexpected(rows.error());
  std::vector<T> out;
  for (;;) {
    auto next = readNext<T>(*rows, scan);
    if (!next) return std::unexpected(next.error());
    if (!*next) return out;
    out.push_back(std::move(**next));
  }
}

// The rows as they arrive, each read with `scan(rows, record)`.
template <class T, class Scan>
class rowCursor final : public interfaces::Cursor<T> {
 public:
  rowCursor(platform::sql::Rows rows, Scan scan) : rows_(std::move(rows)), scan_(std::move(scan)) {}
  platform::Result<std::optional<T>> Next() override { return readNext<T>(rows_, scan_); }

 private:
  platform::sql::Rows rows_;
  Scan scan_;
};

template <class T, class Scan>
platform::Result<interfaces::CursorPtr<T>> cursorOf(platform::Result<platform::sql::Rows> rows, Scan scan) {
  if (!rows) return std::unexpected(rows.error());
  return std::make_unique<rowCursor<T, Scan>>(std::move(*rows), std::move(scan));
}

// Reads the first row with `scan(row, record)`; kNotFound when there is none.
template <class T, class Scan>
platform::Result<T> readOne(platform::sql::Row row, Scan scan) {
  T record;
  if (auto scanned = scan(row, record); !scanned) return platform::Fail(notFoundForNoRows(scanned.error()));
  return record;
}

}  // namespace repositories
