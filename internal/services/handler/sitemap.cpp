/*
 * Serves the sitemap, its numbered files and robots.txt from the cache. One load reads the
 * articles and tags, leaves out articles that do not show yet, splits the addresses into files and
 * stores all the documents as one entry. Both sitemap handlers go through sendSitemap and differ
 * just in the position they ask for, where 0 is /sitemap.xml. robots.txt is cached separately
 * through sendCached.
 */
#include "platform/sitemap/sitemap.h"

#include <optional>
#include <set>
#include <vector>

#include "internal/services/handler/handler.h"
#include "internal/services/handler/page.h"
#include "platform/http/form.h"

namespace handler {

namespace {

constexpr std::string_view kXMLType = "application/xml; charset=utf-8";

// Every sitemap document, made together from one read, so that the index and
// its files always agree: /sitemap.xml first, then, when the addresses take
// more than one file, the files it indexes.
struct Sitemaps {
  // The position is the number in the address: with three files, 0 is the index and 1 to 3 are the
  // files. With one file, 0 is that urlset and nothing follows.
  std::vector<platform::http::BodyPtr> documents;
  // Set by cachedPage from the schedule after the load, and compared with the request's time on
  // later hits.
  platform::Time::Instant loadedUntil = platform::Time::Instant::max();
};

std::string fileURL(const Site& site, std::size_t number) {
  return site.address + "/sitemap-" + std::to_string(number) + ".xml";
}

platform::Result<Sitemaps> makeSitemaps(const interfaces::ServiceProvider& sp, const Site& site,
                                        const platform::ContextPtr& ctx, Schedule& schedule) {
  auto articles = sp.GetArticleRepository().GetStamps(ctx);
  if (!articles) return platform::Fail(articles.error());
  // The stamps carry no dates: the previews tell which are scheduled.
  auto previews = sp.GetArticleRepository().GetAllPreview(ctx);
  if (!previews) return platform::Fail(previews.error());
  std::set<std::string> scheduled;
  for (const models::ArticlePreview& article : *previews) {
    // Shows also records the date, so the whole sitemap is built again once the first hidden
    // article is due.
    if (!schedule.Shows(article.PublishTime)) scheduled.insert(article.URL);
  }
  // Runs before the newest stamp is sought, so that a hidden article neither gets listed nor moves
  // the home page's date.
  std::erase_if(*articles,
                [&](const models::ArticleStamp& article) { return scheduled.contains(article.URL); });
  auto tags = sp.GetTagRepository().GetAllUsed(ctx);
  if (!tags) return platform::Fail(tags.error());
  // The home page changes with every article.
  std::optional<platform::Time> newest;
  for (const models::ArticleStamp& article : *articles) {
    if (!newest || article.UpdatedAt.instant > newest->instant) newest = article.UpdatedAt;
  }
  std::vector<platform::sitemap::URL> urls;
  urls.reserve(1 + articles->size() + tags->size());
  urls.push_back({site.address + "/", newest});
  for (const models::ArticleStamp& article : *articles) {
    urls.push_back({articleURL(site, article.URL), article.UpdatedAt});
  }
  for (const models::Tag& tag : *tags) urls.push_back({tagURL(site, tag.URL), std::nullopt});

  std::vector<platform::sitemap::URLSet> sets = platform::sitemap::Split(urls);
  std::vector<std::string> documents;
  // The index must be added before the files, as sendSitemap finds documents by position. A single
  // set needs no index and becomes the first document itself.
  if (sets.size() > 1) {
    std::vector<platform::sitemap::URL> files;
    // File numbers start at 1 while sets start at 0, so sets[0] is listed as "/sitemap-1.xml".
    for (std::size_t i = 0; i < sets.size(); ++i) files.push_back({fileURL(site, i + 1), sets[i].lastmod});
    documents.push_back(platform::sitemap::Index(files));
  }
  for (platform::sitemap::URLSet& set : sets) documents.push_back(std::move(set.bytes));
  Sitemaps made;
  for (std::string& document : documents) {
    auto body = platform::http::Body::Make(std::move(document), std::string(kXMLType));
    // One failed body fails the whole load, so no partial set of documents is cached.
    if (!body) return platform::Fail(std::move(body.error()));
    made.documents.push_back(std::move(*body));
  }
  return made;
}

// Sends sitemap document `index`; not found past the last.
platform::Result<> sendSitemap(platform::http::Ctx& c, const interfaces::ServiceProvider& sp,
                               const Site& site, std::size_t index) {
  interfaces::Cache& cache = sp.GetCacheService();
  // All numbers share this key, so a request for any file can fill the entry for the others. The
  // entry holds Sitemaps, not CachedPage; the any_cast below would throw on another type stored
  // here.
  const std::string key = "sitemap:";
  interfaces::Cache::Lookup lookup = cache.Get(key);
  auto stored =
      cachedPage(c, cache, sp.Now(), key, lookup, [&](const platform::ContextPtr& ctx, Schedule& schedule) {
        return makeSitemaps(sp, site, ctx, schedule);
      });
  if (!stored) return platform::Fail(std::move(stored.error()));
  const Sitemaps& sitemaps = std::any_cast<const Sitemaps&>(**stored);
  if (index >= sitemaps.documents.size()) return platform::Fail(platform::http::NewError(404));
  // The response holds the entry, as bodyOf does for a page.
  const platform::http::Body* body = sitemaps.documents[index].get();
  return sendDocument(c, platform::http::BodyPtr(std::move(*stored), body));
}

}  // namespace

platform::http::Handler SitemapHandler(const interfaces::ServiceProvider& sp, const Site& site) {
  return [&sp, site](platform::http::Ctx& c) -> platform::Result<> { return sendSitemap(c, sp, site, 0); };
}

platform::http::Handler SitemapFileHandler(const interfaces::ServiceProvider& sp, const Site& site) {
  return [&sp, site](platform::http::Ctx& c) -> platform::Result<> {
    // One address per file: "sitemap-1.xml", not "sitemap-01.xml" or "sitemap-+1.xml".
    const std::string_view text = c.Param("number");
    const std::optional<std::int64_t> number = platform::http::form::ParseInt(text);
    // "01" parses to 1, but 1 prints as "1", so the texts differ and the answer is 404. Zero is
    // refused too, which keeps the first document at its one address.
    if (!number || *number < 1 || std::to_string(*number) != text) {
      return platform::Fail(platform::http::NewError(404));
    }
    return sendSitemap(c, sp, site, static_cast<std::size_t>(*number));
  };
}

platform::http::Handler RobotsHandler(const interfaces::ServiceProvider& sp, const Site& site) {
  return [&sp, site](platform::http::Ctx& c) -> platform::Result<> {
    // The body depends on the site's address alone. The schedule is never asked about an article,
    // so its Next stays at max and no date makes the entry load again.
    return sendCached(
        c, sp.GetCacheService(), sp.Now(),
        "robots:", [&](const platform::ContextPtr&, Schedule&) -> platform::Result<platform::http::BodyPtr> {
          return platform::http::Body::Make(
              "User-agent: *\nDisallow: /admin\nDisallow: /metrics\nDisallow: /search\n\nSitemap: " +
                  site.address + "/sitemap.xml\n",
              "text/plain; charset=utf-8");
        });
  };
}

}  // namespace handler
