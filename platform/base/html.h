#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/base/utf8.h"

// HTML escaping of element text and quoted attribute values.
namespace platform::html {

// What escaping writes for each ASCII byte; empty for the bytes it keeps.
inline constexpr std::array<std::string_view, 128> kReferences = [] {
  std::array<std::string_view, 128> t{};
  t['\0'] = utf8::kReplacement;
  t['&'] = "&amp;";
  t['<'] = "&lt;";
  t['>'] = "&gt;";
  t['"'] = "&#34;";
  t['\''] = "&#39;";
  return t;
}();

// Appends `s` with & < > " ' as references, and NUL and each byte that starts
// no valid UTF-8 sequence as U+FFFD.
void Escape(std::string& out, std::string_view s);
std::string Escape(std::string_view s);

// Whether escaping leaves `s` as it is: valid UTF-8 without any character it replaces.
bool Plain(std::string_view s);

}  // namespace platform::html
