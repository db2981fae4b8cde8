/*
 * Folds case and trims by comparing bytes with ASCII ranges alone. Both case-insensitive
 * comparison and whole-string conversion go through the single-character functions, so bytes of
 * multi-byte UTF-8 characters pass through unchanged.
 */
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

// ASCII text helpers for names, keywords, header fields and paths, whatever
// the locale.
namespace platform {

constexpr char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool EqualFold(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal takes no end for `b` and would read past a
  // shorter one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return LowerASCII(x) == LowerASCII(y); });
}

constexpr char UpperASCII(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerASCII(c);
  return out;
}

inline std::string ToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperASCII(c);
  return out;
}

// Without leading and trailing blanks and tabs.
constexpr std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Still a view into the caller's characters, valid only as long as they are.
  return text;
}

}  // namespace platform
