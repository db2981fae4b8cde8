#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/tmpl/value.h"

namespace platform::tmpl {

// What a render's output depends on besides its values.
struct RenderInfo {
  // The first moment at which a clock time (Value::ClockTime) the render
  // printed, or a part of it, would print otherwise; max() when it printed none.
  platform::Time::Instant validUntil = platform::Time::Instant::max();
};

// HTML templates from a directory, with contextual auto-escaping: every value
// is escaped for the place in the HTML where it lands, decided once at load.
//
// Every file below the directory whose name ends in `extension` is one
// template, named by its relative path without the extension
// ("admin/_layout"). All templates share one set, so any may call any other
// and defines are visible to all. A layout includes its page through the
// built-in function `embed`.
class Engine {
 public:
  explicit Engine(std::string directory, std::string extension = ".html");
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Registers a function for templates; only before Load.
  void AddFunc(std::string name, Function f);
  // Whether renders take the shortcuts beside the general evaluation, which
  // give the same bytes and errors (on unless told); only before Load.
  void SetShortcuts(bool on);

  // Parses and escapes the whole set, once: later calls return the first
  // result. The first fault stops the walk; templates read before it stay usable.
  Result<> Load();

  // Appends the template `name` rendered with `values` to `out`, inside the
  // template `layout` unless that is empty, and tells `info` what the output
  // depends on. Safe to call from many threads.
  Result<> Render(std::string& out, std::string_view name, const Value& values, std::string_view layout = {},
                  RenderInfo* info = nullptr) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `text` escaped as templates write a value into element text, for markup
// that code joins around a value before a template prints it unescaped.
std::string HTMLEscape(std::string_view text);

}  // namespace platform::tmpl
