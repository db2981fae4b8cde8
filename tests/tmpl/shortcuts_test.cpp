// Every site template, rendered with the engine's shortcuts and by its
// general evaluation alone from the values its page tests use, must give the
// same bytes and errors: once with maps of those values, as the render
// command reads them, and once with the records the handlers give.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cmd/render/values.h"
#include "internal/dto/dto.h"
#include "internal/models/models.h"
#include "internal/views/views.h"

namespace {

using nlohmann::json;
using platform::tmpl::Value;

// recordOf picks one of these overloads by the type of the member it fills, so a described field
// of another type needs its own overload before the file compiles. A JSON value that cannot
// convert, such as a number for a string, throws.
void fill(std::string& to, const json& j) { to = j.get<std::string>(); }
void fill(std::int64_t& to, const json& j) { to = j.get<std::int64_t>(); }
void fill(bool& to, const json& j) { to = j.get<bool>(); }
void fill(std::vector<std::string>& to, const json& j) { to = j.get<std::vector<std::string>>(); }
// JSON object keys are strings, so each is parsed back to a number: {"3": true} becomes 3 -> true.
// A key that does not start with a number throws.
void fill(std::map<std::int64_t, bool>& to, const json& j) {
  for (const auto& [k, v] : j.items()) to.emplace(std::stoll(k), v.get<bool>());
}

// The record whose fields have the names of the object's keys.
template <platform::record::Described R>
R recordOf(const json& j) {
  // A field whose key is absent from j keeps what default construction gave it, and a key that
  // matches no field is passed over silently.
  R r;
  for (const auto& f : R::Fields()) {
    // f.member is a variant of pointers to members; visiting it recovers the member's real type,
    // which selects the fill overload.
    if (const auto it = j.find(f.name); it != j.end()) std::visit([&](auto m) { fill(r.*m, *it); }, f.member);
  }
  return r;
}

template <platform::record::Described R>
Value record(const json& j) {
  return Value::Record(recordOf<R>(j));
}

template <platform::record::Described R>
Value records(const json& j) {
  std::vector<R> all;
  // An empty array gives an empty list of records, not a missing value.
  for (const json& e : j) all.push_back(recordOf<R>(e));
  return Value::Records(std::move(all));
}

using Records = std::map<std::string, std::function<Value(const json&)>>;

struct Page {
  const char* values;  // tests/pages/values/<values>.json
  const char* name;
  const char* layout;
  // Each key must be present in the values file, because the lookup with at() throws otherwise.
  Records records;  // the keys whose values the handlers give as records
};

// These maps stand above kPages because objects in one file are initialised in order and kPages
// copies them.
const Records kPreviews = {{"articles", records<dto::ArticlePreviewDTO>}};
const Records kResults = {{"results", records<dto::SearchResultDTO>}};
const Records kForm = {{"form", record<models::ArticleForm>}, {"tags", records<dto::TagDTO>}};

const std::vector<Page> kPages = {
    {"index", "index", "_layout", kPreviews},
    {"index_empty", "index", "_layout", kPreviews},
    {"tag", "tag", "_layout", kPreviews},
    {"search", "search", "_layout", kResults},
    {"search_empty", "search", "_layout", kResults},
    {"article",
     "article",
     "_layout",
     {{"article", record<dto::ArticleDTO>},
      {"articleTags", records<dto::TagDTO>},
      {"sidebarArticles", records<dto::ArticlePreviewDTO>},
      {"sidebarTags", records<dto::TagDTO>}}},
    {"error_404", "error", "_layout", {}},
    {"error_500", "error", "_layout", {}},
    {"admin_login", "admin/login", "", {{"form", record<models::LoginForm>}}},
    {"admin_article", "admin/article", "admin/_layout", {{"articles", records<dto::ArticleListItemDTO>}}},
    {"admin_article_edit", "admin/article_edit", "admin/_layout", kForm},
    {"admin_article_add", "admin/article_edit", "admin/_layout", kForm},
    {"admin_article_delete", "admin/article_delete", "admin/_layout", {}},
    {"admin_uploads", "admin/uploads", "admin/_layout", {}},
    {"admin_tag", "admin/tag", "admin/_layout", {{"tags", records<dto::TagDTO>}}},
    {"admin_tag_edit", "admin/tag_edit", "admin/_layout", {{"form", record<models::TagForm>}}},
    {"admin_tag_delete", "admin/tag_delete", "admin/_layout", {}},
};

// Both engines get the same constant callbacks, so a difference in output comes from the shortcuts
// setting alone.
std::unique_ptr<platform::tmpl::Engine> engine(bool shortcuts) {
  auto e = views::NewEngine(
      BLOG_SOURCE_DIR "/internal/templates", [] { return std::int64_t{17}; },
      [] { return std::string("G-1'"); });
  e->SetShortcuts(shortcuts);
  return e;
}

std::string render(platform::tmpl::Engine& e, const Page& page, const Value& v) {
  std::string out;
  auto r = e.Render(out, page.name, v, page.layout);
  // What was written before a failure is kept in front of the error text, so "<p>" followed by
  // error "x" compares as "<p>|x".
  return r ? out : out + "|" + r.error().Text();
}

// A page the page tests gain is compared here too.
TEST(SiteTemplates, EveryValuesFileOfThePageTestsIsRendered) {
  for (const auto& file : std::filesystem::directory_iterator(BLOG_SOURCE_DIR "/tests/pages/values")) {
    const std::string stem = file.path().stem().string();
    // stem is a std::string, so this compares text and not pointers.
    EXPECT_TRUE(std::ranges::any_of(kPages, [&](const Page& p) { return p.values == stem; })) << stem;
  }
}

TEST(SiteTemplates, RenderAlikeWithAndWithoutShortcuts) {
  const auto quick = engine(true), general = engine(false);
  ASSERT_TRUE(quick->Load());
  ASSERT_TRUE(general->Load());
  for (const Page& page : kPages) {
    std::ifstream in(std::string(BLOG_SOURCE_DIR "/tests/pages/values/") + page.values + ".json");
    // A page listed without its values file ends the test here, since parsing an unopened stream
    // throws.
    const json j = json::parse(in);
    const Value maps = render::ValuesFromJSON(j);
    // A copy, because maps itself is still rendered below.
    platform::tmpl::Map given = maps.AsMap();
    // The key already holds the plain map value, which an ordinary insert would leave in place.
    for (const auto& [key, make] : page.records) given.insert_or_assign(key, make(j.at(key)));
    const Value withRecords(std::move(given));
    for (const Value* v : {&maps, &withRecords}) {
      const std::string got = render(*quick, page, *v);
      // Two identical failures would compare equal, so the page must also reach its closing tag.
      EXPECT_NE(got.find("</html>"), std::string::npos) << page.values << ": " << got;
      EXPECT_EQ(got, render(*general, page, *v)) << page.values;
    }
  }
}

}  // namespace
