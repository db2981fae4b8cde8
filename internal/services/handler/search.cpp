#include "internal/dto/dto.h"
#include "internal/helpers/datetime.h"
#include "internal/services/handler/handler.h"
#include "internal/services/handler/page.h"
#include "platform/base/utf8.h"
#include "platform/tmpl/engine.h"

namespace handler {

namespace {

constexpr std::int64_t kMaxResults = 50;
// Longer queries are cut: a search box needs no more, and every word is
// one more lookup in the index.
constexpr std::size_t kMaxQueryCharacters = 256;

// What a reader typed, as the database can take it: valid UTF-8 (each bad
// byte a U+FFFD), controls as blanks, trimmed, at most kMaxQueryCharacters.
std::string searchText(std::string_view typed) {
  std::string out;
  std::size_t characters = 0;
  while (!typed.empty() && characters < kMaxQueryCharacters) {
    const platform::utf8::Rune rune = platform::utf8::Decode(typed);
    typed.remove_prefix(rune.length);
    ++characters;
    if (!rune.valid) {
      platform::utf8::Append(out, U'\uFFFD');
    } else if (rune.value < 0x20 || rune.value == 0x7f) {
      out += ' ';
    } else {
      platform::utf8::Append(out, rune.value);
    }
  }
  const std::size_t begin = out.find_first_not_of(' ');
  if (begin == std::string::npos) return {};
  return out.substr(begin, out.find_last_not_of(' ') + 1 - begin);
}

// A snippet's text escaped, its matches in <mark>.
std::string snippetHTML(const std::string& snippet) {
  const std::string escaped = platform::tmpl::HTMLEscape(snippet);
  std::string out;
  out.reserve(escaped.size() + 32);
  for (const char c : escaped) {
    if (c == models::SearchHit::kMatchStart) {
      out += "<mark>";
    } else if (c == models::SearchHit::kMatchEnd) {
      out += "</mark>";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

platform::http::Handler SearchHandler(const interfaces::ServiceProvider& sp) {
  return [&sp](platform::http::Ctx& c) -> platform::Result<> {
    const std::string query = searchText(c.Query("q"));
    std::vector<dto::SearchResultDTO> results;
    if (!query.empty()) {
      auto hits = sp.GetArticleRepository().Search(c.UserContext(), query, kMaxResults);
      if (!hits) return platform::Fail(hits.error());
      for (const models::SearchHit& hit : *hits) {
        results.push_back(
            {hit.URL, hit.Title, helpers::FormatDateStr(hit.PublishTime), snippetHTML(hit.Snippet)});
      }
    }
    return c.Render("search",
                    platform::tmpl::Value(platform::tmpl::Map{
                        {"headTitle", (query.empty() ? std::string("Поиск") : "Поиск: " + query) + " · " +
                                          std::string(kSiteName)},
                        {"headDescription", "поиск по статьям"},
                        {"headRobots", "noindex"},
                        {"pageTitle", query.empty() ? std::string("Поиск") : heading("Поиск", query)},
                        {"searchQuery", query},
                        {"searched", !query.empty()},
                        {"results", platform::tmpl::Value::Records(std::move(results))},
                    }),
                    kPublicLayout);
  };
}

}  // namespace handler
