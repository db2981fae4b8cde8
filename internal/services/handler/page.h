#pragma once

#include <any>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/interfaces/cache.h"
#include "internal/services/handler/handler.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/http/ctx.h"
#include "platform/tmpl/value.h"

namespace handler {

inline constexpr std::string_view kPublicLayout = "_layout";

// What the cache keeps of a public page: its render values and the bytes
// they render to, with the moment from which a render would give other bytes
// (a page that prints the year holds until the year changes). A document
// made without a template (a feed, the sitemap) has no values and its bytes
// hold for good. Either holds until `loadedUntil`, when an article its load
// hid shows, and is then loaded again.
struct CachedPage {
  platform::tmpl::Value values;
  platform::http::BodyPtr body;
  platform::Time::Instant validUntil;
  platform::Time::Instant loadedUntil = platform::Time::Instant::max();
};

// What readers see of the published articles at a moment: those dated up to
// its day in the server's time zone. It notes when the first of those it hid
// shows.
class Schedule {
 public:
  explicit Schedule(platform::Time now) : now_(now) {}

  // Whether an article dated `publish` shows now.
  bool Shows(const platform::Time& publish);
  // Drops the rows that do not show yet.
  template <class Row>
  void Keep(std::vector<Row>& rows) {
    std::erase_if(rows, [this](const Row& row) { return !Shows(row.PublishTime); });
  }
  // When the first article hidden so far shows; max when none was hidden.
  platform::Time::Instant Next() const { return next_; }

 private:
  platform::Time now_;
  platform::Time::Instant next_ = platform::Time::Instant::max();
};

// The page `page` rendered inside the public layout from `values`.
platform::Result<CachedPage> renderPage(const platform::http::Ctx& c, std::string_view page,
                                        platform::tmpl::Value values);

// Sends a cached document: it carries a tag of its bytes and is revalidated
// on every use, as it changes whenever the author edits something.
platform::Result<> sendDocument(platform::http::Ctx& c, platform::http::BodyPtr body);

// The entry cached under `key` (`lookup` being what Get found there, its
// value taken), or on a miss the one that `make(ctx, schedule)` builds for
// `now` (a CachedPage, or what a handler keeps of its own, with a loadedUntil
// too): one build for all the requests that miss at once, stored only when it
// succeeded. An entry past its loadedUntil is built again.
template <typename Make>
platform::Result<interfaces::Cache::Value> cachedPage(platform::http::Ctx& c, interfaces::Cache& cache,
                                                      const platform::Time& now, const std::string& key,
                                                      interfaces::Cache::Lookup& lookup, const Make& make) {
  const auto load = [&](const platform::ContextPtr& ctx) -> platform::Result<interfaces::Cache::Value> {
    Schedule schedule(now);
    auto made = make(ctx, schedule);
    if (!made) return platform::Fail(std::move(made.error()));
    made->loadedUntil = schedule.Next();
    return std::make_shared<const std::any>(std::move(*made));
  };
  if (!lookup.found) return cache.GetOrLoad(key, c.UserContext(), load);
  using Made = typename std::invoke_result_t<const Make&, const platform::ContextPtr&, Schedule&>::value_type;
  if (now.instant < std::any_cast<const Made&>(*lookup.value).loadedUntil) return std::move(lookup.value);
  auto again = load(c.UserContext());
  if (again) cache.Set(key, **again, lookup.generation);
  return again;
}

// The body of a cached entry, holding the entry through the handle the
// lookup gave: what the response adds to and drops from is that handle's
// count of holders, not the count every reader of the page shares.
inline platform::http::BodyPtr bodyOf(interfaces::Cache::Value&& entry) {
  const platform::http::Body* body = std::any_cast<const CachedPage&>(*entry).body.get();
  return platform::http::BodyPtr(std::move(entry), body);
}

// Sends the bytes of `page` cached under `key`. On a miss, `load(ctx,
// schedule)` builds the render values for `now`, and the page is stored,
// bytes included, only when every step succeeded. Bytes that no longer hold
// are rendered again from the cached values.
template <typename Load>
platform::Result<> renderCached(platform::http::Ctx& c, interfaces::Cache& cache, const platform::Time& now,
                                const std::string& key, std::string_view page, const Load& load) {
  interfaces::Cache::Lookup lookup = cache.Get(key);
  auto stored =
      cachedPage(c, cache, now, key, lookup,
                 [&](const platform::ContextPtr& ctx, Schedule& schedule) -> platform::Result<CachedPage> {
                   platform::Result<platform::tmpl::Value> values = load(ctx, schedule);
                   if (!values) return platform::Fail(std::move(values.error()));
                   return renderPage(c, page, std::move(*values));
                 });
  if (!stored) return platform::Fail(std::move(stored.error()));
  const auto& cached = std::any_cast<const CachedPage&>(**stored);
  if (cached.validUntil == platform::Time::Instant::max() ||
      platform::Time::Now().instant < cached.validUntil) {
    return sendDocument(c, bodyOf(std::move(*stored)));
  }
  auto fresh = renderPage(c, page, cached.values);
  if (!fresh) return platform::Fail(std::move(fresh.error()));
  fresh->loadedUntil = cached.loadedUntil;
  platform::http::BodyPtr body = fresh->body;
  cache.Set(key, std::move(*fresh), lookup.generation);
  return sendDocument(c, std::move(body));
}

// Sends the document cached under `key`; on a miss `make(ctx, schedule)`
// builds its body as cachedPage builds an entry.
template <typename Make>
platform::Result<> sendCached(platform::http::Ctx& c, interfaces::Cache& cache, const platform::Time& now,
                              const std::string& key, const Make& make) {
  interfaces::Cache::Lookup lookup = cache.Get(key);
  auto stored =
      cachedPage(c, cache, now, key, lookup,
                 [&](const platform::ContextPtr& ctx, Schedule& schedule) -> platform::Result<CachedPage> {
                   platform::Result<platform::http::BodyPtr> body = make(ctx, schedule);
                   if (!body) return platform::Fail(std::move(body.error()));
                   return CachedPage{{}, std::move(*body), platform::Time::Instant::max()};
                 });
  if (!stored) return platform::Fail(std::move(stored.error()));
  return sendDocument(c, bodyOf(std::move(*stored)));
}

// The names readers' documents give the site and its author.
inline constexpr std::string_view kSiteName = "Буквоплёт";
inline constexpr std::string_view kAuthorName = "Нордвальд";

// The absolute addresses of the article and tag pages of a slug.
std::string articleURL(const Site& site, std::string_view slug);
std::string tagURL(const Site& site, std::string_view slug);
// A link as an author wrote it ("https://...", "//host/...", "/img/a.svg",
// "img/a.svg") as an absolute address; empty stays empty.
std::string absoluteURL(const Site& site, std::string_view link);

// The Open Graph values of a page that lists articles (home, a tag), as the
// layout prints them; `url` is also the page's canonical address.
platform::tmpl::Map listPreview(std::string title, std::string description, std::string url);

// What a missing row means to a reader: the framework's not-found error.
platform::Error notFoundOr(const platform::Error& error);

// The route's parameter `name`, a slug to look up; not found when it is not
// valid UTF-8 without NUL, as no stored slug is, before the database sees it.
platform::Result<std::string> slugParam(const platform::http::Ctx& c, std::string_view name);

// The current address of the row that had the address `slug` before it was
// renamed; kNotFound when none had it.
using MovedTo = std::function<platform::Result<std::string>(const platform::ContextPtr&, std::string_view)>;

// `answered`, unless it is the not-found page and `movedTo` knows where the
// row of `slug` went: then a permanent redirect to `prefix`, that address and
// `suffix`. Redirects are read on every request, never cached, so a row that
// takes the address again, or a rename on another instance, shows at once.
// Where a tag's old address leads.
MovedTo tagMovedTo(const interfaces::ServiceProvider& sp);

platform::Result<> redirectIfMoved(platform::http::Ctx& c, platform::Result<> answered,
                                   const std::string& slug, const MovedTo& movedTo, std::string_view prefix,
                                   std::string_view suffix = {});

// The page heading: what the page shows, then its title. The layout prints
// the heading as markup, so the title is escaped here.
std::string heading(std::string_view kind, std::string_view title);

}  // namespace handler
