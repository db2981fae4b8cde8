#pragma once

#include <memory>
#include <optional>

#include "platform/base/error.h"

namespace interfaces {

// The records of one read, taken one at a time as they arrive, so that a
// long list is never held whole. Used by one thread at a time; the read ends
// when the cursor is destroyed.
template <class T>
class Cursor {
 public:
  virtual ~Cursor() = default;

  // The next record; nothing after the last one. An error ends the read.
  virtual platform::Result<std::optional<T>> Next() = 0;
};

template <class T>
using CursorPtr = std::unique_ptr<Cursor<T>>;

}  // namespace interfaces
