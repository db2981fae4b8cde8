#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

// Test support: tables of texts and what one escaping step makes of them.
namespace platform::tmpl::detail {

struct EscapeRow {
  const char* name;
  std::string_view text;
  std::string_view want;
};

// Each row's text through `escape`, appended after bytes that must stay.
inline void ExpectRows(void (*escape)(std::string&, std::string_view),
                       std::initializer_list<EscapeRow> rows) {
  for (const EscapeRow& row : rows) {
    std::string out = "x";
    escape(out, row.text);
    EXPECT_EQ(out, "x" + std::string(row.want)) << row.name;
  }
}

// Each row's text through a check, whose answer is "yes" or "no".
inline void ExpectAnswers(bool (*check)(std::string_view), std::initializer_list<EscapeRow> rows) {
  for (const EscapeRow& row : rows) EXPECT_EQ(check(row.text) ? "yes" : "no", row.want) << row.name;
}

}  // namespace platform::tmpl::detail
