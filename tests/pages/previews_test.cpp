// What a link preview and a search engine read of the pages: the blog serves
// them from a real PostgreSQL through the real templates, and headless
// Chromium reads their descriptions, canonical links, Open Graph tags and
// an article's JSON-LD from the DOM.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/pages/browsed.h"

namespace pages {
namespace {

// A title with both quotes, markup and Cyrillic; a preview with markup.
constexpr const char* kContent = R"sql(
INSERT INTO article (url, title, publish_time, text, preview_text, is_active, image) VALUES
  ('quotes', $t$Кавычки "двойные", 'одинарные' и <script>alert(1)</script> & «ёлочки»$t$,
   '2024-05-01 00:00:00+00', '<p>Текст</p>', $t$Анонс с <b>разметкой</b> и "кавычками"$t$, true, '/img/quotes.svg'),
  ('plain', 'Без картинки', '2024-04-01 00:00:00+00', '<p>Текст</p>', NULL, true, NULL),
  ('uploaded', 'С загруженной обложкой', '2024-03-01 00:00:00+00', '<p>Текст</p>', NULL, true,
   '/uploads/0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef.webp');
INSERT INTO tag (tag, url) VALUES ('Go', 'go'), ('C++ & <STL>', 'cpp');
INSERT INTO article_tag (article_id, tag_id) SELECT a.id, t.id FROM article a, tag t WHERE a.url = 'quotes';
)sql";

// Must match the title inserted for 'quotes' in kContent character for character. The browser
// hands back decoded text, so the tests compare with the plain characters and not with &lt; or
// &quot;.
constexpr const char* kTitle = R"(Кавычки "двойные", 'одинарные' и <script>alert(1)</script> & «ёлочки»)";
constexpr const char* kPreview = R"(Анонс с <b>разметкой</b> и "кавычками")";

// Every meta property of the page, in order, as [property, content].
const char* const kMetaProperties =
    "[...document.querySelectorAll('meta[property], meta[name=twitter\\\\:card]')]"
    ".map(m => [m.getAttribute('property') || m.name, m.content])";
// An expression rather than a statement, so a test can put it inside an object literal or add a
// field to it, as in kJSONLD + ".image". It throws in the page when the element is missing or its
// text is not JSON, and then the evaluation fails instead of giving an empty value.
const char* const kJSONLD =
    "JSON.parse(document.querySelector('script[type=\"application/ld+json\"]').textContent)";

// Pairs as JSON arrays of two, in order.
json pairs(const std::vector<std::pair<std::string, std::string>>& list) {
  // Starts as an array so that an empty list compares as [] and not as null. The inner arrays are
  // explicit too: a JSON object would lose the order and keep one of the two article:tag entries.
  json out = json::array();
  for (const auto& [a, b] : list) out.push_back(json::array({a, b}));
  return out;
}

// Serves kContent through the blog and reads values out of a loaded page. A test writes a
// JavaScript expression that gathers what it needs into one object, evaluateAt runs it in a new
// page, and the test compares the JSON that comes back.
class LinkPreviewTest : public BrowsedBlogTest {
 protected:
  // The address has no slash at its end, and the expected links have exactly one between the host
  // and the path.
  void SetUp() override { start("previews", kContent, "SITE_URL=https://blog.example\n"); }

  json evaluate(const std::string& slug, const std::string& expression) {
    return evaluateAt("/article/" + slug, expression);
  }

  // Returns null when the page does not open or the expression fails. The tests keep the result in
  // a const json, where looking up a key of null throws, so a failed load fails the test there and
  // cannot pass as an empty answer.
  json evaluateAt(const std::string& path, const std::string& expression) {
    auto page = open(path, {1366, 900, false});
    if (!page) return {};
    auto value = page->Evaluate(expression);
    EXPECT_TRUE(value) << value.error().Text();
    return value.value_or(json());
  }

  std::string id(const std::string& url) {
    return *db_->Exec("SELECT id FROM article WHERE url = '" + url + "'");
  }
};

TEST_F(LinkPreviewTest, AnUploadedCoverIsPreviewedByItsCrop) {
  const std::string hash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const json found =
      evaluate("uploaded", "({og: document.querySelector('meta[property=\"og:image\"]').content, ld: " +
                               std::string(kJSONLD) + ".image})");
  EXPECT_EQ(found["og"], "https://blog.example/uploads/" + hash + "-og.png");
  EXPECT_EQ(found["ld"], "https://blog.example/uploads/" + hash + ".webp") << "search engines get it whole";
}

// Takes the article with the hostile title first, then the one with neither preview, image nor
// tags. The values of the first come from one evaluation, so they describe the same load of the
// page; its tag links are read in a second load.
TEST_F(LinkPreviewTest, TheDOMCarriesTheArticleAsWritten) {
  const std::string url = "https://blog.example/article/quotes";
  const json found = evaluate(
      "quotes",
      "({canonical: document.querySelector('link[rel=canonical]').href, meta: " +
          std::string(kMetaProperties) + ", ld: " + kJSONLD +
          ", scripts: document.querySelectorAll('script:not([src])').length, title: document.title})");
  EXPECT_EQ(found["canonical"], url);
  // The comparison is exact, so an extra, missing or moved property fails it. The tags stand as
  // C++ before Go although kContent inserts Go first, and the card is the large one because this
  // article has an image.
  EXPECT_EQ(found["meta"], pairs({{"og:type", "article"},
                                  {"og:site_name", "Буквоплёт"},
                                  {"og:locale", "ru_RU"},
                                  {"og:title", kTitle},
                                  {"og:description", kPreview},
                                  {"og:url", url},
                                  {"og:image", "https://blog.example/img/quotes.svg"},
                                  {"article:published_time", "2024-05-01T00:00:00Z"},
                                  {"article:tag", "C++ & <STL>"},
                                  {"article:tag", "Go"},
                                  {"twitter:card", "summary_large_image"}}));
  // Objects compare without regard to the order of keys, but an extra key fails. The headline is
  // the hard part: the title contains </script>, which would end the JSON-LD element early if it
  // were written as it is, and JSON.parse would then get a text cut in the middle.
  EXPECT_EQ(found["ld"],
            (json{{"@context", "https://schema.org"},
                  {"@type", "BlogPosting"},
                  {"headline", kTitle},
                  {"description", kPreview},
                  {"image", "https://blog.example/img/quotes.svg"},
                  {"url", url},
                  {"mainEntityOfPage", url},
                  {"datePublished", "2024-05-01T00:00:00Z"},
                  {"inLanguage", "ru"},
                  {"keywords", "C++ & <STL>, Go"},
                  {"author", {{"@type", "Person"}, {"name", "Нордвальд"}, {"url", "https://blog.example/"}}},
                  {"publisher",
                   {{"@type", "Organization"}, {"name", "Буквоплёт"}, {"url", "https://blog.example/"}}}}));
  // The one script without src is the JSON-LD block itself. If the title were written unescaped
  // anywhere in the page, its script element would make the count 2.
  EXPECT_EQ(found["scripts"], 1) << "the title's script element stays text";
  EXPECT_EQ(found["title"], "Буквоплёт - статьи про PHP, Go, алгоритмы");
  // Names are compared as text and links as the attribute is written, so the hrefs stay relative
  // here, unlike the canonical link, whose href property gives the whole address.
  EXPECT_EQ(evaluate("quotes",
                     "[...document.querySelectorAll('.article-tags a')].map(a => [a.textContent, "
                     "a.getAttribute('href')])"),
            pairs({{"C++ & <STL>", "/tag/cpp"}, {"Go", "/tag/go"}}));

  // In kContent this article has NULL for both the preview and the image, and no rows in
  // article_tag.
  const json plain = evaluate("plain", "({meta: " + std::string(kMetaProperties) + ", ld: " + kJSONLD + "})");
  EXPECT_EQ(plain["meta"], pairs({{"og:type", "article"},
                                  {"og:site_name", "Буквоплёт"},
                                  {"og:locale", "ru_RU"},
                                  {"og:title", "Без картинки"},
                                  {"og:url", "https://blog.example/article/plain"},
                                  {"article:published_time", "2024-04-01T00:00:00Z"},
                                  {"twitter:card", "summary"}}))
      << "nothing to describe or show: no description, image or tags";
  // Asks whether the key exists, since a null or an empty string would also be wrong here.
  // Indexing a const json by a key it lacks is not allowed, so contains is the way to ask.
  EXPECT_FALSE(plain["ld"].contains("image"));
  EXPECT_FALSE(plain["ld"].contains("description"));
}

// Runs one table over six addresses: home, tag, two articles, search and a page that is not found.
// The articles check where the description comes from, and the last two check that a page without
// a canonical link has no preview properties either.
TEST_F(LinkPreviewTest, EveryPageDescribesItselfAndListsPreviewAsWebsites) {
  struct Case {
    const char* name;
    std::string path;
    std::string description;
    std::string canonical;  // empty: none
    json meta;              // Open Graph and the card as kMetaProperties lists them; null: the test above
  };
  // Expected twice: for the article that has no preview and for the page that is not found.
  const std::string site = "статьи про PHP, Go и алгоритмы";
  const std::string tagTitle = "Буквоплёт: тег C++ & <STL>";
  // In the last column nullptr and json::array() mean different things: nullptr skips the
  // comparison, an empty array demands that the page has none of these properties. The search path
  // holds plain Cyrillic, which the browser encodes before it sends the request.
  const Case cases[] = {
      {"home", "/", "список статей", "https://blog.example/",
       pairs({{"og:type", "website"},
              {"og:site_name", "Буквоплёт"},
              {"og:locale", "ru_RU"},
              {"og:title", "Буквоплёт - статьи про PHP, Go, алгоритмы"},
              {"og:description", "список статей"},
              {"og:url", "https://blog.example/"},
              {"twitter:card", "summary"}})},
      {"tag", "/tag/cpp", "статьи с тегом C++ & <STL>", "https://blog.example/tag/cpp",
       pairs({{"og:type", "website"},
              {"og:site_name", "Буквоплёт"},
              {"og:locale", "ru_RU"},
              {"og:title", tagTitle},
              {"og:description", "статьи с тегом C++ & <STL>"},
              {"og:url", "https://blog.example/tag/cpp"},
              {"twitter:card", "summary"}})},
      {"an article without a description: its preview", "/article/quotes", kPreview,
       "https://blog.example/article/quotes", nullptr},
      {"an article without either: the site's line", "/article/plain", site,
       "https://blog.example/article/plain", nullptr},
      {"search", "/search?q=текст", "поиск по статьям", "", json::array()},
      {"not found", "/article/nope", site, "", json::array()},
  };
  for (const Case& c : cases) {
    // Collects lists with querySelectorAll instead of taking the first match, so that a doubled
    // element shows. Two descriptions would give an array of two and fail, where querySelector
    // would hide the second.
    const json found = evaluateAt(
        c.path,
        "({description: [...document.querySelectorAll('meta[name=description]')].map(m => m.content), "
        "canonical: [...document.querySelectorAll('link[rel=canonical]')].map(l => l.href), meta: " +
            std::string(kMetaProperties) + "})");
    EXPECT_EQ(found["description"], json::array({c.description})) << c.name;
    // An empty canonical in the table becomes [], which means no such link at all; a link with an
    // empty href would give an array of one and fail.
    EXPECT_EQ(found["canonical"], c.canonical.empty() ? json::array() : json::array({c.canonical})) << c.name;
    if (!c.meta.is_null()) {
      EXPECT_EQ(found["meta"], c.meta) << c.name;
    }
  }
}

}  // namespace
}  // namespace pages
