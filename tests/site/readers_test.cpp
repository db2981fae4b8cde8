// What feed readers, crawlers and browsers get besides the pages: the feeds,
// the sitemap, robots.txt, tags to revalidate with and compressed bodies,
// through the real templates and static files, a real PostgreSQL and real
// clients (feedparser, xmllint, Python's decoders, curl).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/base/testing/process.h"
#include "tests/site/site.h"

namespace sitetest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::UnorderedElementsAre;

// Ends with a slash, unlike a bare host, and the addresses expected below still have one slash
// after the host.
const char* const kSiteURL = "SITE_URL=https://blog.example/\n";

// A variable that is set but empty counts as not set, so TEST_PYTHON= in the environment still
// gives the system's interpreter.
std::string python() {
  const char* configured = std::getenv("TEST_PYTHON");
  return configured && *configured ? configured : "/usr/bin/python3";
}

// SetUp makes the project copy and the filled database but starts no blog. A test first changes
// the rows it needs, then calls start with its configuration, fetches documents and hands them to
// outside programs through save, read, lint and readers.
class ReadersTest : public testing::Test {
 protected:
  void SetUp() override {
    project_ = std::make_unique<testsupport::ProjectCopy>("readers", BLOG_SOURCE_DIR "/internal/templates",
                                                          BLOG_SOURCE_DIR "/web");
    auto db = testsupport::NewDatabase();
    ASSERT_TRUE(db) << db.error().Text();
    db_ = std::move(*db);
    ASSERT_TRUE(db_->Exec(kContent));
  }

  // `extra` replaces the SITE_URL line and does not add to it, so a test that wants both passes
  // kSiteURL + its own lines. The ASSERT leaves only this function, which is why callers wrap it
  // in ASSERT_NO_FATAL_FAILURE. To restart, reset blog_ first: the assignment at the end would
  // otherwise stop the old blog only after the new one has started.
  void start(const std::string& extra = kSiteURL) {
    auto blog = Blog::Start(DatabaseConfig(*db_) + testsupport::kSigningKeyLine + extra);
    ASSERT_TRUE(blog) << blog.error().Text();
    blog_ = std::move(*blog);
  }

  // The database hands out the ids, so tests look them up instead of assuming numbers. `url` goes
  // into the statement as it is and must hold no quote.
  std::string id(const std::string& url) {
    return *db_->Exec("SELECT id FROM article WHERE url = '" + url + "'");
  }

  // `bytes` in a file of the project copy; its path.
  std::string save(const std::string& name, const std::string& bytes) {
    const fs::path path = project_->Root() / name;
    // The stream is a temporary, closed at the end of this statement, so the bytes are on file
    // before another program opens the path. Binary mode matters for compressed bodies. A second
    // save under the same name replaces the first.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // Arguments go as a list, so a path or a mode needs no quoting. Callers check the status
  // themselves: read expects 0 and parses the output as JSON, the decode calls compare the output
  // byte for byte.
  platform::ProcessResult readers(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {python(), BLOG_SOURCE_DIR "/tests/site/readers.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    return platform::RunProcess(argv);
  }

  // What readers.py makes of a document.
  json read(const std::string& mode, const std::string& document) {
    // The file is overwritten on each call, so a result must not depend on an earlier document. A
    // failed run is reported with the script's error output and gives null.
    const auto run = readers({mode, save("document.xml", document)});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.status == 0 ? json::parse(run.out) : json();
  }

  // xmllint's verdict on a document, with the schema when one is given: empty when it is valid.
  std::string lint(const std::string& document, const std::string& schema = {}) {
    // Without --noout xmllint would print the whole document. With no schema it checks only that
    // the XML is well formed.
    std::vector<std::string> argv = {"/usr/bin/xmllint", "--noout"};
    if (!schema.empty()) argv.insert(argv.end(), {"--schema", schema});
    argv.push_back(save("linted.xml", document));
    const auto run = platform::RunProcess(argv);
    // Judges by the exit status, because with a schema xmllint also writes a line when the
    // document is valid. Returning the messages as a string lets a test compare with "" and see
    // the reason when it fails.
    return run.status == 0 ? "" : "status " + std::to_string(run.status) + ": " + run.err + run.out;
  }

  // Insertion sets this time, so it cannot be written into a test. The format is the one the feeds
  // and the sitemap use, in UTC with fixed widths, so that comparing two results as strings, as
  // std::max does below, also compares them in time.
  std::string updated(const std::string& url) {
    return *db_->Exec(
        "SELECT to_char(updated_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') FROM article "
        "WHERE url = '" +
        url + "'");
  }

  // Members are destroyed in reverse order: the blog goes first, then the database it is connected
  // to, then the copy of the files it reads. Keep this order.
  std::unique_ptr<testsupport::ProjectCopy> project_;
  std::unique_ptr<testsupport::Database> db_;
  std::unique_ptr<Blog> blog_;
};

// Reads the main feed in full, then a tag's feed, an empty one, an unknown one and the old RSS
// address. xmllint judges the XML and feedparser the meaning, so a fault that one of them forgives
// can still show in the other.
TEST_F(ReadersTest, FeedsAreAtomThatAFeedReaderReads) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto response = blog_->Get("/feed.xml");
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(response.Header("Content-Type"), "application/atom+xml; charset=utf-8");
  EXPECT_EQ(response.Header("Cache-Control"), "no-cache");
  EXPECT_EQ(lint(response.body), "");
  const json feed = read("atom", response.body);
  // feedparser reads broken feeds as well as it can and sets bozo when it met a problem, so
  // entries that look right are not enough by themselves.
  EXPECT_EQ(feed["bozo"], false) << feed["bozo_exception"];
  EXPECT_EQ(feed["version"], "atom10");
  EXPECT_EQ(feed["id"], "tag:bukvoplet.ru,2024:feed");
  EXPECT_EQ(feed["title"], "Буквоплёт");
  // The feed's own time is the change time of an article, not the time of the request; otherwise
  // the bytes, and the tag made for them, would differ between requests.
  EXPECT_EQ(feed["updated"], updated("newest"));
  EXPECT_EQ(feed["author"], (json{{"name", "Нордвальд"}, {"href", "https://blog.example/"}}));
  EXPECT_EQ(feed["links"], json::parse(R"([
      {"rel": "self", "type": "application/atom+xml", "href": "https://blog.example/feed.xml"},
      {"rel": "alternate", "type": "text/html", "href": "https://blog.example/"}])"));
  std::vector<std::string> ids;
  for (const auto& entry : feed["entries"]) ids.push_back(entry["id"]);
  // An entry's id is built from the row's id and a fixed name. It contains neither the article's
  // address nor SITE_URL, which is blog.example here, so changing either leaves the id as it was
  // and readers do not see the article as new.
  EXPECT_THAT(ids, ElementsAre("tag:bukvoplet.ru,2024:article:" + id("newest"),
                               "tag:bukvoplet.ru,2024:article:" + id("middle"),
                               "tag:bukvoplet.ru,2024:article:" + id("older"),
                               "tag:bukvoplet.ru,2024:article:" + id("oldest")))
      << "published articles alone, newest first";
  // Compares the whole entry, so a field that readers.py adds or drops fails here too.
  EXPECT_EQ(feed["entries"][0], (json{{"id", ids[0]},
                                      {"title", "Новейшая"},
                                      {"link", "https://blog.example/article/newest"},
                                      {"published", "2024-05-01T00:00:00Z"},
                                      {"updated", updated("newest")},
                                      {"summary", "Анонс один"},
                                      {"tags", {"go"}},
                                      {"content_type", "html"},
                                      {"content", "Текст один"}}));
  // An article without tags gives an empty list, not null or a missing key.
  EXPECT_EQ(feed["entries"][3]["tags"], json::array());

  const auto tagFeed = blog_->Get("/tag/go/feed.xml");
  ASSERT_EQ(tagFeed.status, 200);
  const json go = read("atom", tagFeed.body);
  EXPECT_EQ(go["bozo"], false) << go["bozo_exception"];
  EXPECT_EQ(go["title"], "Буквоплёт: Go");
  EXPECT_EQ(go["links"][0]["href"], "https://blog.example/tag/go/feed.xml");
  // The size is asserted because the next lines index the entries. Both articles also stand in the
  // main feed, with the middle one, which lacks this tag, between them.
  ASSERT_EQ(go["entries"].size(), 2u);
  EXPECT_EQ(go["entries"][0]["link"], "https://blog.example/article/newest");
  EXPECT_EQ(go["entries"][1]["link"], "https://blog.example/article/older");
  // A tag that exists but has no articles to show still has a feed, with no entries; a tag that
  // does not exist gives 404.
  EXPECT_EQ(read("atom", blog_->Get("/tag/empty/feed.xml").body)["entries"], json::array());
  EXPECT_EQ(blog_->Get("/tag/nope/feed.xml").status, 404);

  // The client does not follow redirects, so the 301 and its target can be checked.
  const auto rss = blog_->Get("/rss.xml");
  EXPECT_EQ(rss.status, 301);
  EXPECT_EQ(rss.Header("Location"), "/feed.xml");
}

// Puts into one article what could end an element or a CDATA section early, and characters that
// XML 1.0 does not allow. The text literal is split after \x01 and \x0b because a hex escape takes
// in the hex digits after it: \x01b would be the single character 0x1B.
TEST_F(ReadersTest, AHostileArticleLeavesTheFeedWellFormed) {
  // PostgreSQL holds no invalid UTF-8; the XML writer's own tests show what becomes of it.
  ASSERT_TRUE(db_->Exec(
      "UPDATE article SET title = $t$Кавычки \"и\" <теги> & ]]>$t$, preview_text = $t$</summary>\x02$t$, "
      "text = $t$<p>a\x01"
      "b\x0b"
      "c</p>]]></content><script>alert(1)</script>\xef\xbf\xbe\xef\xbf\xbf\xc2\x85<![CDATA[x]]>&amp;$t$ "
      "WHERE url = 'newest'"));
  // Starts after the update, so the feed is made from the changed row and no cached version can
  // stand in its way.
  ASSERT_NO_FATAL_FAILURE(start());
  const auto response = blog_->Get("/feed.xml");
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(lint(response.body), "");
  const json feed = read("atom", response.body);
  EXPECT_EQ(feed["bozo"], false) << feed["bozo_exception"];
  // Four entries mean that the </content> and </summary> inside the values closed nothing: an
  // early end would break the document or lose the articles that follow.
  ASSERT_EQ(feed["entries"].size(), 4u);
  EXPECT_EQ(feed["entries"][0]["title"], "Кавычки \"и\" <теги> & ]]>");
  // The stored preview is </summary> and the character \x02. The tag comes back as text, the
  // control character is gone.
  EXPECT_EQ(feed["entries"][0]["summary"], "</summary>");
  // a\x01b\x0bc comes out as abc, and the three characters between </script> and <![CDATA[ are
  // gone as well. The stored &amp; is still five characters long after the reader has decoded the
  // feed once, so it was escaped or quoted on the way in and not passed through.
  EXPECT_EQ(feed["entries"][0]["content"],
            "<p>abc</p>]]></content><script>alert(1)</script><![CDATA[x]]>&amp;")
      << "the HTML as the author wrote it, without what XML cannot hold";
  EXPECT_EQ(feed["entries"][1]["title"], "Средняя");
}

// Checks the sitemap against its schema and its content, then robots.txt, then both again in a
// blog started without a site address.
TEST_F(ReadersTest, TheSitemapFollowsItsSchemaAndRobotsPointsAtIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto response = blog_->Get("/sitemap.xml");
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(response.Header("Content-Type"), "application/xml; charset=utf-8");
  EXPECT_EQ(lint(response.body, BLOG_SOURCE_DIR "/tests/site/fixtures/sitemap.xsd"), "");
  const json urls = read("sitemap", response.body);
  // Seven addresses: the home page, four published articles and two tags. The draft and the tag
  // without articles add nothing.
  ASSERT_EQ(urls.size(), 7u);
  // The home page has no change time of its own and takes the newest one among the articles.
  EXPECT_EQ(urls[0], (json{{"loc", "https://blog.example/"}, {"lastmod", updated("newest")}}));
  EXPECT_EQ(urls[1], (json{{"loc", "https://blog.example/article/newest"}, {"lastmod", updated("newest")}}));
  EXPECT_EQ(urls[4], (json{{"loc", "https://blog.example/article/oldest"}, {"lastmod", updated("oldest")}}));
  // The order of the tags is left open, so either may come first. They carry no lastmod, which
  // readers.py gives as null.
  EXPECT_THAT((std::vector<json>{urls[5], urls[6]}),
              UnorderedElementsAre(json{{"loc", "https://blog.example/tag/go"}, {"lastmod", nullptr}},
                                   json{{"loc", "https://blog.example/tag/sql"}, {"lastmod", nullptr}}))
      << "tags of published articles alone";

  const auto robots = blog_->Get("/robots.txt");
  EXPECT_EQ(robots.status, 200);
  EXPECT_EQ(robots.Header("Content-Type"), "text/plain; charset=utf-8");
  // Compared as a whole, so a new rule in robots.txt has to be added here too. The Sitemap line
  // needs the full address, hence the site's address in it.
  EXPECT_EQ(robots.body,
            "User-agent: *\nDisallow: /admin\nDisallow: /metrics\nDisallow: /search\n\n"
            "Sitemap: https://blog.example/sitemap.xml\n");

  blog_.reset();
  // With nothing after the equals sign the addresses fall back to the built-in site, both in
  // robots.txt and in the sitemap, where element 1 is the newest article after the home page.
  ASSERT_NO_FATAL_FAILURE(start("SITE_URL=\n"));
  EXPECT_THAT(blog_->Get("/robots.txt").body, HasSubstr("\nSitemap: https://bukvoplet.ru/sitemap.xml\n"));
  EXPECT_EQ(read("sitemap", blog_->Get("/sitemap.xml").body)[1]["loc"],
            "https://bukvoplet.ru/article/newest");
}

// Starts the blog three times over the same rows: with the default of twenty entries, with a limit
// above the 29 articles, and with three. The main feed and the tag's feed must both keep to the
// limit.
TEST_F(ReadersTest, FeedsCarryTheNewestTwentyArticlesOrFeedEntries) {
  // 25 more, older than the content's and tagged Go, inserted after it, so
  // that the newest change of all is among the newest twenty.
  ASSERT_TRUE(db_->Exec(
      "INSERT INTO article (url, title, publish_time, text, is_active) SELECT 'extra-' || i, 'Ещё ' || i, "
      "timestamptz '2020-01-01 00:00:00+00' + make_interval(days => i), 'Текст', true FROM "
      "generate_series(1, 25) AS i; INSERT INTO article_tag (article_id, tag_id) SELECT a.id, t.id FROM "
      "article a, tag t WHERE a.url LIKE 'extra-%' AND t.url = 'go'"));
  ASSERT_NO_FATAL_FAILURE(start());
  std::vector<std::string> newest = {id("newest"), id("middle"), id("older"), id("oldest")};
  // A greater number is a later day in January 2020, and the last of them is still older than the
  // content's four. So the list goes on from extra-25 down to extra-10: 4 + 16 = 20.
  for (int i = 25; newest.size() < 20; --i) newest.push_back(id("extra-" + std::to_string(i)));
  const std::string twenty = blog_->Get("/feed.xml").body;
  const json feed = read("atom", twenty);
  EXPECT_EQ(feed["bozo"], false) << feed["bozo_exception"];
  std::vector<std::string> ids;
  for (const auto& entry : feed["entries"]) ids.push_back(entry["id"]);
  std::vector<std::string> want;
  for (const std::string& article : newest) want.push_back("tag:bukvoplet.ru,2024:article:" + article);
  EXPECT_EQ(ids, want) << "the twenty newest published, newest first";
  const json go = read("atom", blog_->Get("/tag/go/feed.xml").body);
  // Two of the content's articles have this tag, so 18 of the added ones fit: extra-25 down to
  // extra-8, which is entry 19 counting from 0.
  EXPECT_EQ(go["entries"].size(), 20u);
  EXPECT_EQ(go["entries"][0]["link"], "https://blog.example/article/newest");
  EXPECT_EQ(go["entries"][19]["link"], "https://blog.example/article/extra-8");

  blog_.reset();
  ASSERT_NO_FATAL_FAILURE(start(std::string(kSiteURL) + "FEED_ENTRIES=1000\n"));
  const std::string all = blog_->Get("/feed.xml").body;
  // 4 + 25 = 29: a limit above the number of articles gives them all.
  EXPECT_EQ(read("atom", all)["entries"].size(), 29u);
  std::size_t cut = 0;
  // Finds the start of the 21st entry; cut + 1 steps past the match before it. What precedes it is
  // the head of the feed and twenty entries, so closing the feed there must give the shorter feed
  // exactly. This holds only if both have the same updated line in their head.
  for (int i = 0; i < 21; ++i) cut = all.find("\n  <entry>", cut + 1);
  ASSERT_NE(cut, std::string::npos);
  EXPECT_EQ(twenty, all.substr(0, cut) + "\n</feed>\n") << "the first twenty entries, byte for byte";

  blog_.reset();
  ASSERT_NO_FATAL_FAILURE(start(std::string(kSiteURL) + "FEED_ENTRIES=3\n"));
  EXPECT_EQ(read("atom", blog_->Get("/feed.xml").body)["entries"].size(), 3u);
  const json three = read("atom", blog_->Get("/tag/go/feed.xml").body);
  ASSERT_EQ(three["entries"].size(), 3u);
  // The limit counts articles of the tag: newest, older, and then the latest of the added ones,
  // since middle and oldest do not have it.
  EXPECT_EQ(three["entries"][2]["link"], "https://blog.example/article/extra-25");
}

// Follows the sitemap across its limit and back: an index with two files, their contents in order,
// numbers that name no file, cached bytes after a change in the database, and one plain sitemap
// after the cache is flushed.
TEST_F(ReadersTest, PastFiftyThousandAddressesTheSitemapIsAnIndexOfKeptFiles) {
  // 50,001 published articles with the content's four, older than those:
  // with the home page and the two tags in use, 50,004 addresses.
  ASSERT_TRUE(db_->Exec(
      "INSERT INTO article (url, title, publish_time, text, is_active) SELECT 'bulk-' || i, 'Статья ' || i, "
      "timestamptz '2020-01-01 00:00:00+00' - make_interval(secs => i), 'Текст', true FROM "
      "generate_series(1, 49997) AS i"));
  // The rows are in place before the start, so the first request already finds more than one file
  // can hold.
  ASSERT_NO_FATAL_FAILURE(start());
  const auto index = blog_->Get("/sitemap.xml");
  ASSERT_EQ(index.status, 200);
  EXPECT_EQ(index.Header("Content-Type"), "application/xml; charset=utf-8");
  EXPECT_EQ(lint(index.body, BLOG_SOURCE_DIR "/tests/site/fixtures/siteindex.xsd"), "");
  // The first file has the home page, which changed with the newest change of all.
  const std::string lastOfFirst = std::max(updated("newest"), updated("bulk-1"));
  // What is left for the second file: the last two bulk articles and the two tags. The tags have
  // no time, so the articles alone decide.
  const std::string lastOfSecond = std::max(updated("bulk-49996"), updated("bulk-49997"));
  EXPECT_EQ(read("index", index.body),
            (json{{{"loc", "https://blog.example/sitemap-1.xml"}, {"lastmod", lastOfFirst}},
                  {{"loc", "https://blog.example/sitemap-2.xml"}, {"lastmod", lastOfSecond}}}));

  std::vector<std::string> locs;
  std::vector<std::size_t> counts;
  std::vector<std::string> bodies;
  for (const char* path : {"/sitemap-1.xml", "/sitemap-2.xml"}) {
    SCOPED_TRACE(path);
    const auto file = blog_->Get(path);
    ASSERT_EQ(file.status, 200);
    EXPECT_EQ(file.Header("Content-Type"), "application/xml; charset=utf-8");
    EXPECT_EQ(lint(file.body, BLOG_SOURCE_DIR "/tests/site/fixtures/sitemap.xsd"), "");
    const json urls = read("sitemap", file.body);
    counts.push_back(urls.size());
    // Addresses of both files go into one list, so the order can be checked across the border
    // between them.
    for (const auto& url : urls) locs.push_back(url["loc"]);
    bodies.push_back(file.body);
  }
  // 50,000 is the most addresses the sitemap protocol allows in one file, so the first is full to
  // the last place and the second holds the remaining four.
  EXPECT_EQ(counts, (std::vector<std::size_t>{50000, 4}));
  std::vector<std::string> want = {"https://blog.example/"};
  for (const char* url : {"newest", "middle", "older", "oldest"}) {
    want.push_back(std::string("https://blog.example/article/") + url);
  }
  for (int i = 1; i <= 49997; ++i) want.push_back("https://blog.example/article/bulk-" + std::to_string(i));
  // Compares the first 50,002 of the 50,004 addresses; the two tags are checked after it. locs
  // must be at least as long as want, because this form of std::equal does not look at its end. As
  // a bool, a mismatch prints the message and not the two lists.
  EXPECT_TRUE(std::equal(want.begin(), want.end(), locs.begin()))
      << "the home page, then articles newest first";
  EXPECT_THAT((std::vector<std::string>{locs.end() - 2, locs.end()}),
              UnorderedElementsAre("https://blog.example/tag/go", "https://blog.example/tag/sql"));

  // One past the last file, one before the first, and two spellings that a lenient number parser
  // would read as 1. A file has exactly one address.
  for (const char* missing : {"/sitemap-3.xml", "/sitemap-0.xml", "/sitemap-01.xml", "/sitemap-+1.xml"}) {
    EXPECT_EQ(blog_->Get(missing).status, 404) << missing;
  }

  // Kept bytes: a change the cache was not told of changes none of them, and
  // they are revalidated and compressed as a page is.
  ASSERT_TRUE(db_->Exec("UPDATE article SET is_active = false WHERE url LIKE 'bulk-%'"));
  // Taken before the update, these bodies are what the cache must go on giving, although the
  // database now has four published articles.
  const std::pair<const char*, std::string> documents[] = {
      {"/sitemap.xml", index.body}, {"/sitemap-1.xml", bodies[0]}, {"/sitemap-2.xml", bodies[1]}};
  for (const auto& [path, body] : documents) {
    SCOPED_TRACE(path);
    const auto again = blog_->Get(path);
    EXPECT_EQ(again.body, body);
    EXPECT_EQ(again.Header("Cache-Control"), "no-cache");
    // Sends back the tag just received; 304 shows that the index and the numbered files can be
    // revalidated like the pages.
    EXPECT_EQ(blog_->Fetch({.path = path, .headers = {{"If-None-Match", again.Header("ETag")}}}).status, 304);
  }
  const auto gzip = blog_->Fetch({.path = "/sitemap-1.xml", .headers = {{"Accept-Encoding", "gzip"}}});
  EXPECT_EQ(gzip.Header("Content-Encoding"), "gzip") << "the kept forms of a large file";
  // Decoded by Python, not by the blog's own code, and compared with the body that came without
  // compression.
  EXPECT_EQ(readers({"decode", "gzip", save("encoded", gzip.body)}).out, bodies[0]);

  blog_->Provider().GetCacheService().FlushAll();
  const auto single = blog_->Get("/sitemap.xml");
  EXPECT_EQ(lint(single.body, BLOG_SOURCE_DIR "/tests/site/fixtures/sitemap.xsd"), "");
  EXPECT_EQ(read("sitemap", single.body).size(), 7u) << "one file again once the addresses fit";
  EXPECT_EQ(blog_->Get("/sitemap-1.xml").status, 404);
  EXPECT_EQ(blog_->Get("/sitemap-2.xml").status, 404);
}

// Compares the link elements as text, so the order of attributes and the quotes count too. The
// feed links are relative; the canonical link has the whole address.
TEST_F(ReadersTest, ThePagesPointAtTheFeeds) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string site =
      "<link rel=\"alternate\" type=\"application/atom+xml\" title=\"Буквоплёт\" href=\"/feed.xml\">";
  const std::string tag =
      "<link rel=\"alternate\" type=\"application/atom+xml\" title=\"Буквоплёт: тег Go\" "
      "href=\"/tag/go/feed.xml\">";
  EXPECT_THAT(blog_->Get("/").body, HasSubstr(site));
  EXPECT_THAT(blog_->Get("/").body, testing::Not(HasSubstr(tag)));
  // The tag's page offers both feeds, the site's first and directly followed by its own. The home
  // page offers only the first of them.
  EXPECT_THAT(blog_->Get("/tag/go").body, HasSubstr(site + "\n" + tag));
  EXPECT_THAT(blog_->Get("/article/newest").body,
              HasSubstr("<link rel=\"canonical\" href=\"https://blog.example/article/newest\">"));
}

// For each kind of document: fetch it, send its tag back by GET and by HEAD, then send a tag it
// never had. After the loop come an edited article and a page that does not exist.
TEST_F(ReadersTest, DocumentsAreRevalidatedByTheirTags) {
  ASSERT_NO_FATAL_FAILURE(start());
  struct Row {
    const char* path;
    const char* cacheControl;
  };
  // The same style sheet has two rows. With ?v= the address changes along with the file, so it may
  // be kept for 31,536,000 seconds, which is 365 days; without it a browser has to ask again after
  // 3,600 seconds, one hour.
  const Row rows[] = {
      {"/", "no-cache"},
      {"/article/newest", "no-cache"},
      {"/tag/go", "no-cache"},
      {"/feed.xml", "no-cache"},
      {"/tag/go/feed.xml", "no-cache"},
      {"/sitemap.xml", "no-cache"},
      {"/robots.txt", "no-cache"},
      {"/css/site.css?v=1", "public, max-age=31536000, immutable"},
      {"/css/site.css", "public, max-age=3600"},
      {"/favicon.ico", "public, max-age=3600"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const auto first = blog_->Get(row.path);
    ASSERT_EQ(first.status, 200);
    const std::string tag = first.Header("ETag");
    // The whole value has to match: quotes around 22 characters from the URL-safe base64 alphabet.
    // A weak tag, with W/ in front, would fail.
    EXPECT_THAT(tag, testing::MatchesRegex("\"[A-Za-z0-9_-]{22}\""));
    EXPECT_EQ(first.Header("Cache-Control"), row.cacheControl);
    for (const char* method : {"GET", "HEAD"}) {
      const auto again =
          blog_->Fetch({.method = method, .path = row.path, .headers = {{"If-None-Match", tag}}});
      EXPECT_EQ(again.status, 304) << method;
      EXPECT_EQ(again.body, "");
      // A 304 repeats the tag and the caching rule, so the client's copy keeps both for the next
      // time.
      EXPECT_EQ(again.Header("ETag"), tag);
      EXPECT_EQ(again.Header("Cache-Control"), row.cacheControl);
    }
    // A tag that does not match must bring the document itself, not an empty answer.
    EXPECT_EQ(blog_->Fetch({.path = row.path, .headers = {{"If-None-Match", "\"stale\""}}}).body, first.body);
  }
  EXPECT_EQ(blog_->Get("/favicon.ico").Header("Content-Type"), "image/x-icon");

  const std::string before = blog_->Get("/article/newest").Header("ETag");
  ASSERT_TRUE(db_->Exec("UPDATE article SET title = 'Переименованная' WHERE url = 'newest'"));
  // The row was changed past the application, so the cache still has the old page. Without the
  // flush the request below would get 304.
  blog_->Provider().GetCacheService().FlushAll();
  const auto changed = blog_->Fetch({.path = "/article/newest", .headers = {{"If-None-Match", before}}});
  EXPECT_EQ(changed.status, 200) << "an edit makes new bytes with a new tag";
  EXPECT_NE(changed.Header("ETag"), before);
  // An asterisk matches any document that exists. Here there is none, so the answer has to stay
  // 404 and must not turn into 304.
  const auto missing = blog_->Fetch({.path = "/article/nope", .headers = {{"If-None-Match", "*"}}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_FALSE(missing.Has("ETag")) << "error pages carry no tag";
}

// Fetches each document plain, then with one coding at a time, and has two independent decoders,
// Python's and curl's, restore the plain bytes. HEAD must announce what GET sends. Two small files
// and the error page show when nothing is compressed.
TEST_F(ReadersTest, CompressedBodiesDecodeToTheSameBytes) {
  // Enough articles for every document to be worth compressing.
  ASSERT_TRUE(db_->Exec(
      "INSERT INTO article (url, title, publish_time, text, is_active) SELECT 'extra-' || i, 'Ещё ' || i, "
      "'2021-01-01', 'Текст', true FROM generate_series(1, 20) AS i"));
  ASSERT_NO_FATAL_FAILURE(start());
  struct Row {
    const char* path;
    bool compressed;
  };
  const Row rows[] = {
      {"/", true},
      {"/article/newest", true},
      {"/tag/go", true},
      {"/feed.xml", true},
      {"/sitemap.xml", true},
      {"/css/site.css", true},
      {"/robots.txt", false},
      {"/favicon.svg", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const auto plain = blog_->Get(row.path);
    ASSERT_EQ(plain.status, 200);
    EXPECT_FALSE(plain.Has("Content-Encoding"));
    // Vary has to name Accept-Encoding in the plain answer too: a shared cache could otherwise
    // give a plain copy to a client that asked for gzip, or the reverse. Documents that are never
    // compressed must not name it.
    EXPECT_EQ(plain.Header("Vary").find("Accept-Encoding") != std::string::npos, row.compressed);
    for (const std::string coding : {"gzip", "br"}) {
      SCOPED_TRACE(coding);
      const auto encoded = blog_->Fetch({.path = row.path, .headers = {{"Accept-Encoding", coding}}});
      ASSERT_EQ(encoded.status, 200);
      if (!row.compressed) {
        EXPECT_FALSE(encoded.Has("Content-Encoding")) << "a small body is sent as it is";
        EXPECT_EQ(encoded.body, plain.body);
        // Nothing to decode for a small body; the checks below are for compressed ones.
        continue;
      }
      EXPECT_EQ(encoded.Header("Content-Encoding"), coding);
      EXPECT_THAT(encoded.Header("Vary"), HasSubstr("Accept-Encoding"));
      EXPECT_LT(encoded.body.size(), plain.body.size());
      const auto decoded = readers({"decode", coding, save("encoded", encoded.body)});
      EXPECT_EQ(decoded.status, 0) << decoded.err;
      EXPECT_EQ(decoded.out, plain.body);

      const auto head =
          blog_->Fetch({.method = "HEAD", .path = row.path, .headers = {{"Accept-Encoding", coding}}});
      EXPECT_EQ(head.status, 200);
      EXPECT_EQ(head.body, "");
      EXPECT_EQ(head.Header("Content-Encoding"), coding);
      // The length is that of the compressed body, the one GET sends for the same headers, not of
      // the plain one.
      EXPECT_EQ(head.Header("Content-Length"), std::to_string(encoded.body.size()));
      EXPECT_EQ(head.Header("ETag"), encoded.Header("ETag"));

      // --compressed makes curl decode the answer, and the header given by -H takes the place of
      // the list curl would offer itself, so the blog has just this coding to choose.
      const auto curl =
          platform::RunProcess({"/usr/bin/curl", "-sS", "--compressed", "-H", "Accept-Encoding: " + coding,
                                "http://127.0.0.1:" + std::to_string(blog_->Port()) + row.path});
      EXPECT_EQ(curl.status, 0) << curl.err;
      EXPECT_EQ(curl.out, plain.body);
    }
    // A weight of 0 means that the coding is not acceptable. Looking merely for the name gzip in
    // the header would get this wrong.
    const auto refused =
        blog_->Fetch({.path = row.path, .headers = {{"Accept-Encoding", "gzip;q=0, br;q=0"}}});
    EXPECT_FALSE(refused.Has("Content-Encoding"));
    EXPECT_EQ(refused.body, plain.body);
  }

  const auto error = blog_->Get("/article/nope");
  // Error pages go out plain even to a client that accepts both codings, and HEAD gives the plain
  // length.
  const auto errorEncoded =
      blog_->Fetch({.path = "/article/nope", .headers = {{"Accept-Encoding", "br, gzip"}}});
  EXPECT_EQ(errorEncoded.status, 404);
  EXPECT_FALSE(errorEncoded.Has("Content-Encoding"));
  EXPECT_EQ(errorEncoded.body, error.body);
  const auto errorHead =
      blog_->Fetch({.method = "HEAD", .path = "/article/nope", .headers = {{"Accept-Encoding", "br"}}});
  EXPECT_EQ(errorHead.status, 404);
  EXPECT_EQ(errorHead.Header("Content-Length"), std::to_string(error.body.size()));
}

// Signs in through the login form, since four of the five pages are in the admin section, then
// compares plain and compressed forms as for cached documents. The pages have to come out the same
// on every request: anything that changed between two of them would break the comparison of bodies
// and the 304.
TEST_F(ReadersTest, PagesMadePerResponseAreCompressedWhenAsked) {
  ASSERT_NO_FATAL_FAILURE(start(std::string(kSiteURL) + "JWT_COOKIE=token\nJWT_LIFETIME=3600\n"));
  // The repository stores a hash, so the password is hashed by the blog's own service first; the
  // form below then sends it in plain.
  auto hash = blog_->Provider().GetAuthService().GeneratePasswordHash("s3cret");
  ASSERT_TRUE(hash) << hash.error().Text();
  ASSERT_TRUE(blog_->Provider().GetUserRepository().Add(platform::Context::Background(), "admin", *hash));
  const auto signedIn = blog_->Fetch({.method = "POST",
                                      .path = "/admin/login",
                                      .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                                      .body = "username=admin&password=s3cret"});
  ASSERT_EQ(signedIn.status, 302);
  const std::string setCookie = signedIn.Header("Set-Cookie");
  // A Cookie header takes name=value alone, so the attributes after the first semicolon are cut
  // off.
  const std::string cookie = setCookie.substr(0, setCookie.find(';'));
  const std::vector<std::pair<std::string, std::string>> asAuthor = {{"Cookie", cookie}};
  // Takes the headers by value because it adds the cookie to them. Search gets the cookie as well,
  // although it can be read without signing in.
  const auto fetch = [&](const std::string& path, std::vector<std::pair<std::string, std::string>> headers) {
    headers.insert(headers.end(), asAuthor.begin(), asAuthor.end());
    return blog_->Fetch({.path = path, .headers = std::move(headers)});
  };

  // The search query is "текст". This address is requested ten times in the test: once plain, four
  // times for each of two codings and once refusing both, which stays below the default limit of
  // thirty.
  const std::string paths[] = {"/search?q=%D1%82%D0%B5%D0%BA%D1%81%D1%82", "/admin", "/admin/tag",
                               "/admin/article/add", "/admin/article/edit/" + id("newest")};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const auto plain = fetch(path, {});
    ASSERT_EQ(plain.status, 200);
    EXPECT_EQ(plain.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_FALSE(plain.Has("Content-Encoding")) << "not asked";
    EXPECT_THAT(plain.Header("Vary"), HasSubstr("Accept-Encoding"));
    // Collects the tags of the plain, gzip and br forms. A set keeps equal values once, so a size
    // of 3 at the end means that all of them differ.
    std::set<std::string> tags = {plain.Header("ETag")};
    for (const std::string coding : {"gzip", "br"}) {
      SCOPED_TRACE(coding);
      const auto encoded = fetch(path, {{"Accept-Encoding", coding}});
      ASSERT_EQ(encoded.status, 200);
      EXPECT_EQ(encoded.Header("Content-Encoding"), coding);
      EXPECT_THAT(encoded.Header("Vary"), HasSubstr("Accept-Encoding"));
      EXPECT_LT(encoded.body.size(), plain.body.size() / 2);
      const auto decoded = readers({"decode", coding, save("encoded", encoded.body)});
      EXPECT_EQ(decoded.status, 0) << decoded.err;
      EXPECT_EQ(decoded.out, plain.body);
      tags.insert(encoded.Header("ETag"));
      EXPECT_EQ(fetch(path, {{"Accept-Encoding", coding}, {"If-None-Match", encoded.Header("ETag")}}).status,
                304);
      // The plain form's tag must not answer for a compressed one: a 304 would tell the client to
      // go on using bytes of another coding.
      EXPECT_EQ(fetch(path, {{"Accept-Encoding", coding}, {"If-None-Match", plain.Header("ETag")}}).status,
                200)
          << "each coding has a tag of its own";

      std::vector<std::string> curl = {
          "/usr/bin/curl",    "-sS", "--compressed", "-H", "Accept-Encoding: " + coding, "-H",
          "Cookie: " + cookie};
      curl.push_back("http://127.0.0.1:" + std::to_string(blog_->Port()) + path);
      const auto curled = platform::RunProcess(curl);
      EXPECT_EQ(curled.status, 0) << curled.err;
      EXPECT_EQ(curled.out, plain.body);
    }
    EXPECT_EQ(tags.size(), 3u);
    const auto refused = fetch(path, {{"Accept-Encoding", "gzip;q=0, br;q=0"}});
    EXPECT_FALSE(refused.Has("Content-Encoding"));
    EXPECT_EQ(refused.body, plain.body);
  }
}

// The search page through the test templates, which print its values.
class SearchPageTest : public SiteTest {};

// Covers a query that finds something and three that are blank. The templates print one line for
// each value, so Lines picks them by prefix and Value reads one of them.
TEST_F(SearchPageTest, FindsPublishedArticlesAndMarksWhatMatched) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto page = blog_->Get("/search?q=%D1%82%D0%B5%D0%BA%D1%81%D1%82%D0%B0");  // "текста"
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  // Pins the set of values the page is given: one more or one less fails here.
  EXPECT_THAT(Lines(page.body, "key="), ElementsAre("headDescription", "headRobots", "headTitle", "pageTitle",
                                                    "results", "searchQuery", "searched"));
  EXPECT_EQ(Value(page.body, "headRobots"), "noindex");
  EXPECT_EQ(Value(page.body, "headTitle"), "Поиск: текста · Буквоплёт");
  // The value holds a br element, which the test template prints escaped.
  EXPECT_EQ(Value(page.body, "pageTitle"), "Поиск&lt;br&gt;текста");
  EXPECT_EQ(Value(page.body, "searchQuery"), "текста");
  EXPECT_EQ(Value(page.body, "searched"), "true");
  // A result is printed as address, title, date and excerpt. The articles come newest first, and
  // "текста" also finds the form "Текст", which is what stands inside the mark.
  EXPECT_THAT(Lines(page.body, "result="),
              ElementsAre("newest|Новейшая|1 мая 2024|Анонс один <mark>Текст</mark> один",
                          "middle|Средняя|1 марта 2024|<mark>Текст</mark> два",
                          "older|Старая|1 января 2023|Анонс три <mark>Текст</mark> три",
                          "oldest|Древняя|31 декабря 2022|<mark>Текст</mark> четыре"))
      << "the draft's text matches too, and is left out";
  EXPECT_FALSE(blog_->Provider().GetCacheService().Get("search").found);

  // No parameter, an empty one, and one that decodes to two spaces and a tab. These count as no
  // search: the form is shown, and the titles have no query in them.
  for (const char* empty : {"/search", "/search?q=", "/search?q=+%20%09"}) {
    const auto blank = blog_->Get(empty);
    EXPECT_EQ(blank.status, 200) << empty;
    EXPECT_EQ(Value(blank.body, "searched"), "false") << empty;
    EXPECT_EQ(Value(blank.body, "pageTitle"), "Поиск") << empty;
    EXPECT_EQ(Value(blank.body, "headTitle"), "Поиск · Буквоплёт") << empty;
    EXPECT_THAT(Lines(blank.body, "result="), testing::IsEmpty()) << empty;
  }
}

// Sends characters that have a meaning in search syntax, in HTML or in UTF-8, and expects an
// ordinary page with status 200. The query shown on the page tells how it was cleaned.
TEST_F(SearchPageTest, AnyQueryIsAPlainSearch) {
  ASSERT_NO_FATAL_FAILURE(start());
  // As long as a request line may be: 4 KiB of header in all (4 KiB of junk
  // itself reaches the repository in its own test).
  std::string junk;
  // Three steps add 10 + 11 + 11 = 32 characters, so the loop ends after 122 such rounds with
  // 3,904. Of 4,096 that leaves 192 for the rest of the request line and the headers.
  for (int i = 0; junk.size() < 3900; ++i) junk += i % 3 ? "%22%26!%3A*" : "%D0%B6%7C(";
  struct Row {
    const char* name;
    std::string query;  // as sent, percent-encoded
    std::string shown;  // searchQuery
  };
  // `shown` is the query after decoding and HTML escaping. Each of the two bytes that are not
  // UTF-8 becomes one replacement character, NUL and the line feed become spaces, and stop words
  // still count as a search.
  const Row rows[] = {
      {"quote", "%22", "&#34;"},
      {"ampersand", "a%26b", "a&amp;b"},
      {"negation", "!%D1%82%D0%B5%D0%BA%D1%81%D1%82", "!текст"},
      {"prefix", "%D1%82%D0%B5%D0%BA:*", "тек:*"},
      {"markup", "%3Cscript%3E", "&lt;script&gt;"},
      {"invalid UTF-8", "%FF%FEa", "\uFFFD\uFFFDa"},
      {"NUL and controls", "a%00b%0Ac", "a b c"},
      {"stop words", "%D0%B8+%D0%B2", "и в"},
      {"junk up to the header limit", junk, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto page = blog_->Get("/search?q=" + row.query);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(Value(page.body, "searched"), "true");
    // The junk row leaves `shown` empty, which skips this comparison; its status and the searched
    // flag are still checked.
    if (!row.shown.empty()) {
      EXPECT_EQ(Value(page.body, "searchQuery"), row.shown);
    }
  }
}

// Uses up the default limit, then restarts with a smaller one. The requests come from one address,
// so they share a count, and they have to fit into the ten seconds.
TEST_F(SearchPageTest, ThirtySearchesPerAddressInTenSecondsOrAsConfigured) {
  ASSERT_NO_FATAL_FAILURE(start());
  for (int i = 1; i <= 30; ++i) {
    const auto page = blog_->Get("/search?q=go");
    ASSERT_EQ(page.status, 200) << i;
    // The header counts down from 29 to 0, so the thirtieth search is still answered and the next
    // one is the first to be refused.
    EXPECT_EQ(page.Header("X-RateLimit-Remaining"), std::to_string(30 - i));
  }
  const auto refused = blog_->Get("/search?q=go");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "Too Many Requests");
  EXPECT_FALSE(refused.Header("Retry-After").empty());
  EXPECT_EQ(blog_->Get("/").status, 200) << "pages are not limited";

  blog_.reset();
  // The new blog starts its own count. Had the old one survived the restart, the first of these
  // searches would already be refused.
  ASSERT_NO_FATAL_FAILURE(start("SEARCH_LIMIT=2\n"));
  EXPECT_EQ(blog_->Get("/search?q=go").status, 200);
  EXPECT_EQ(blog_->Get("/search?q=go").status, 200);
  EXPECT_EQ(blog_->Get("/search?q=go").status, 429);
}

}  // namespace
}  // namespace sitetest
