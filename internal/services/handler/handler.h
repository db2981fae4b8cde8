#pragma once

#include <string>
#include <string_view>

#include "internal/interfaces/service_provider.h"
#include "platform/http/ctx.h"
#include "platform/tmpl/value.h"

// The reader's pages. Each factory keeps the provider and nothing else but
// the search's own share of the database.
namespace handler {

// The <title> of every public page and of the error page.
inline constexpr std::string_view kHeadTitle = "Буквоплёт - статьи про PHP, Go, алгоритмы";

// What pages, feeds and the sitemap say of the site itself.
struct Site {
  // The public address without a trailing slash ("https://bukvoplet.ru"),
  // which absolute links start with.
  std::string address;
  // The domain that the feeds' entry ids are minted under; they must never change.
  std::string domain;
};

class Schedule;

// The render values of the article page of `article`, with the sidebars
// every article page shows, as `schedule` lets readers see them.
platform::Result<platform::tmpl::Map> ArticlePageValues(const interfaces::ServiceProvider& sp,
                                                        const platform::ContextPtr& ctx,
                                                        const models::Article& article, const Site& site,
                                                        Schedule& schedule);

// The uploaded images and their variants (the route's "name"), kept in
// memory up to `cacheBytes`, the least recently served dropped first.
platform::http::Handler ImageHandler(const interfaces::ServiceProvider& sp, std::size_t cacheBytes);

platform::http::Handler MainPageHandler(const interfaces::ServiceProvider& sp, const Site& site);
platform::http::Handler TagHandler(const interfaces::ServiceProvider& sp, const Site& site);
platform::http::Handler ArticleHandler(const interfaces::ServiceProvider& sp, const Site& site);

// Atom feeds of the `entries` newest published articles, and of those of one tag.
platform::http::Handler FeedHandler(const interfaces::ServiceProvider& sp, const Site& site,
                                    std::int64_t entries);
platform::http::Handler TagFeedHandler(const interfaces::ServiceProvider& sp, const Site& site,
                                       std::int64_t entries);
// The sitemap, and the robots.txt that points crawlers at it. The sitemap is
// a urlset while the addresses fit in one file (50,000 of them, 50 MiB), and
// past that an index of the files that the route ":number" of
// SitemapFileHandler serves, numbered from 1.
platform::http::Handler SitemapHandler(const interfaces::ServiceProvider& sp, const Site& site);
platform::http::Handler SitemapFileHandler(const interfaces::ServiceProvider& sp, const Site& site);
platform::http::Handler RobotsHandler(const interfaces::ServiceProvider& sp, const Site& site);
// Full-text search over the published articles; never cached. A quarter of
// the database pool's connections at most serve searches at once; a search
// that finds them taken for a moment, or that takes the database too long,
// gets the search page with "busy" set, status 503 and Retry-After.
platform::http::Handler SearchHandler(const interfaces::ServiceProvider& sp);

}  // namespace handler
