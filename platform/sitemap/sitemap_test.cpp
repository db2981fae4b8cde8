/*
 * Checks the sitemap documents as exact text and the splitting by its results. The splitting test
 * first measures what an address adds to a document, then builds byte limits from those
 * measurements, so that it can hit a limit exactly or miss it by one byte. It reads the addresses
 * back out of each document to compare their counts, order and newest change.
 */
#include "platform/sitemap/sitemap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::sitemap {
namespace {

// Ends right after the root tag, without the newline, so it is a prefix of empty and filled
// documents alike.
constexpr const char* kHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";

// The locs of a document, in order.
std::vector<std::string> locs(const std::string& document) {
  std::vector<std::string> found;
  for (std::size_t at = document.find("<loc>"); at != std::string::npos; at = document.find("<loc>", at)) {
    // Skips the 5 characters of "<loc>", which also moves the next search past this match.
    // Entities are not decoded, so the result equals the original address only when nothing in it
    // needed escaping.
    at += 5;
    found.push_back(document.substr(at, document.find("</loc>", at) - at));
  }
  return found;
}

TEST(Sitemap, AUrlsetListsEachAddressWithItsLastChange) {
  const std::vector<URL> urls = {{"https://a.example/", Time::FromUnix(1714521600)},
                                 {"https://a.example/x?a=1&b=<2>", std::nullopt}};
  const std::vector<URLSet> sets = Split(urls);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].bytes, std::string(kHead) +
                               "\n  <url>\n    <loc>https://a.example/</loc>\n"
                               "    <lastmod>2024-05-01T00:00:00Z</lastmod>\n  </url>\n"
                               "  <url>\n    <loc>https://a.example/x?a=1&amp;b=&lt;2&gt;</loc>\n  </url>\n"
                               "</urlset>\n");
  EXPECT_EQ(sets[0].lastmod, Time::FromUnix(1714521600));

  // No addresses still give one document, and its lastmod stays unset.
  const std::vector<URLSet> none = Split({});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].bytes, std::string(kHead) + "\n</urlset>\n");
  EXPECT_FALSE(none[0].lastmod);
}

TEST(Sitemap, FilesAreFilledUpToTheAddressesAndBytesOfTheProtocol) {
  EXPECT_EQ(Limits{}.addresses, 50'000u);
  EXPECT_EQ(Limits{}.bytes, 52'428'800u);

  // Addresses of one length, every third without a lastmod, the newest in the middle.
  std::vector<URL> urls;
  for (int i = 0; i < 7; ++i) {
    // The numbers 10 to 16 keep every address the same length. Indexes 2 and 5 have no lastmod;
    // the others get 0, 1000, 99000, 4000 and 6000 seconds, so index 3 is the newest and a later
    // address must not replace it.
    urls.push_back(
        {"https://a.example/article/" + std::to_string(10 + i),
         i % 3 == 2 ? std::nullopt : std::optional<Time>(Time::FromUnix(1000 * (i == 3 ? 99 : i)))});
  }
  const std::size_t empty = Split({}).front().bytes.size();
  // The bytes one address adds, found as a one-address document less the empty one: here with a
  // lastmod, and below, from index 2, without.
  const std::size_t with = Split(std::span(urls).first(1)).front().bytes.size() - empty;
  const std::size_t without = Split(std::span(urls).subspan(2, 1)).front().bytes.size() - empty;
  ASSERT_LT(without, with);

  struct Row {
    const char* name;
    Limits limits;
    std::vector<std::size_t> counts;  // addresses in each file
  };
  // At the byte limit, indexes 0 to 2 (two with a lastmod, one without) fit exactly, as do 3 to 5,
  // leaving 1. One byte less pushes the third address out each time, which gives 2, 2, 2 and 1. In
  // the last row not even the shortest address fits, so each gets its own file.
  const Row rows[] = {
      {"within both", {10, 1'000'000}, {7}},
      {"at the address limit", {7, 1'000'000}, {7}},
      {"past the address limit", {3, 1'000'000}, {3, 3, 1}},
      {"at the byte limit", {10, empty + 2 * with + without}, {3, 3, 1}},
      {"a byte short", {10, empty + 2 * with + without - 1}, {2, 2, 2, 1}},
      {"each address alone over the byte limit", {10, empty + without - 1}, {1, 1, 1, 1, 1, 1, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<URLSet> sets = Split(urls, row.limits);
    std::vector<std::size_t> counts;
    std::vector<std::string> all;
    // Index in `urls` of the current file's first address; it holds because the files keep the
    // input order.
    std::size_t first = 0;
    for (const URLSet& set : sets) {
      const std::vector<std::string> inside = locs(set.bytes);
      counts.push_back(inside.size());
      all.insert(all.end(), inside.begin(), inside.end());
      EXPECT_TRUE(set.bytes.starts_with(kHead));
      // A file with a single address may exceed the byte limit, so the bound is checked from two
      // addresses on.
      if (inside.size() > 1) {
        EXPECT_LE(set.bytes.size(), row.limits.bytes);
      }
      std::optional<Time> newest;
      for (std::size_t i = first; i < first + inside.size(); ++i) {
        if (urls[i].lastmod && (!newest || urls[i].lastmod->instant > newest->instant))
          newest = urls[i].lastmod;
      }
      EXPECT_EQ(set.lastmod, newest);
      first += inside.size();
    }
    EXPECT_EQ(counts, row.counts);
    // Must stop the test on a mismatch, because the loop below indexes `all` by the positions of
    // `urls`.
    ASSERT_EQ(all.size(), urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) EXPECT_EQ(all[i], urls[i].loc) << "in order";
  }
}

TEST(Sitemap, AnIndexListsItsFiles) {
  const std::vector<URL> files = {{"https://a.example/sitemap-1.xml", Time::FromUnix(1714521600)},
                                  {"https://a.example/sitemap-2.xml", std::nullopt}};
  // The second file has no lastmod, so its element must be left out rather than written empty.
  EXPECT_EQ(Index(files),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
            "  <sitemap>\n    <loc>https://a.example/sitemap-1.xml</loc>\n"
            "    <lastmod>2024-05-01T00:00:00Z</lastmod>\n  </sitemap>\n"
            "  <sitemap>\n    <loc>https://a.example/sitemap-2.xml</loc>\n  </sitemap>\n"
            "</sitemapindex>\n");
}

}  // namespace
}  // namespace platform::sitemap
