#pragma once

#include <any>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/time.h"

namespace platform::http {

// The template engine behind Ctx::Render, plugged into the application's
// settings. The values are whatever the engine understands; the framework
// only passes them through.
class Views {
 public:
  virtual ~Views() = default;

  // Parses the whole template set; called once while the application is created.
  virtual Result<> Load() = 0;

  // Appends the page `name` to `out`, inside `layout` unless that is empty.
  // `validUntil`, when not null, gets the first moment at which a render with
  // the same values would give other bytes (max() when never).
  virtual Result<> Render(std::string& out, std::string_view name, const std::any& values,
                          std::string_view layout, platform::Time::Instant* validUntil) = 0;
};

}  // namespace platform::http
