#pragma once

#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/sql/sql.h"

namespace repositories {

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

// Reads the first row with `scan(row, record)`; ErrNoRows() when there is none.
template <class T, class Scan>
platform::Result<T> readOne(platform::sql::Row row, Scan scan) {
  T record;
  if (auto scanned = scan(row, record); !scanned) return std::unexpected(scanned.error());
  return record;
}

}  // namespace repositories
