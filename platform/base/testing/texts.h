#pragma once

#include <random>
#include <string>
#include <vector>

// Test support: random texts of pieces that text code treats differently.
namespace platform {

// Plain and special ASCII, valid sequences of every length, line separators,
// and every kind of broken UTF-8.
// clang-format off
inline const std::vector<std::string> kTextPieces = {
    "a", "Z", "0", " ", "-", "--", ".", "/", ":", "?", "#", "=", "%", "%2f", "`", "$", "{", "}", "\\", "(",
    "&", "<", ">", "\"", "'", std::string(1, '\0'), "\t", "\x7f",
    "\xD0\xB4", "\xC3\xA9", "\xE2\x82\xAC", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xEF\xBF\xBD", "\xF0\x9F\x98\x80",
    "\xC0\x80", "\xC1\xBF", "\xD0", "\xB0", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8", "\xE2\x82", "\xFF"};
// clang-format on

// Mostly what sixteen bytes at a time are read for, now and then broken.
inline const std::vector<std::string> kLatinCyrillicPieces = {
    "a",        "b",        " ", ",", "\xD0\xB4", "\xD1\x8F", "\xC3\xA9",
    "\xD0\xB4", "\xD1\x8F", "&", "<", "\xD0",     "\xB0",     "\xE2\x82\xAC"};

// Texts of up to `maxPieces` random pieces, the same on every run.
inline std::vector<std::string> RandomTexts(std::size_t count, std::size_t maxPieces,
                                            const std::vector<std::string>& pieces = kTextPieces) {
  std::mt19937 rng(7);
  std::vector<std::string> all = {""};
  for (std::size_t t = 0; t < count; ++t) {
    std::string s;
    for (std::size_t n = rng() % (maxPieces + 1); n > 0; --n) s += pieces[rng() % pieces.size()];
    all.push_back(std::move(s));
  }
  return all;
}

}  // namespace platform
