#pragma once

#include <utility>
#include <vector>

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

// Reads every row with `scan(rows, record)`; any failure drops what was read.
template <class T, class Scan>
platform::Result<std::vector<T>> readAll(platform::Result<platform::sql::Rows> rows, Scan scan) {
  if (!rows) return std::unexpected(rows.error());
  std::vector<T> out;
  while (rows->Next()) {
    T record;
    if (auto scanned = scan(*rows, record); !scanned) return std::unexpected(scanned.error());
    out.push_back(std::move(record));
  }
  if (auto err = rows->Err(); !err) return std::unexpected(err.error());
  return out;
}

// Reads the first row with `scan(row, record)`; kNotFound when there is none.
template <class T, class Scan>
platform::Result<T> readOne(platform::sql::Row row, Scan scan) {
  T record;
  if (auto scanned = scan(row, record); !scanned) return platform::Fail(notFoundForNoRows(scanned.error()));
  return record;
}

}  // namespace repositories
