#pragma once

#include <any>
#include <string>
#include <string_view>

#include "internal/interfaces/cache.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/http/ctx.h"
#include "platform/tmpl/value.h"

namespace handler {

inline constexpr std::string_view kPublicLayout = "_layout";

// What the cache keeps of a public page: its render values and the bytes
// they render to, with the moment from which a render would give other bytes
// (a page that prints the year holds until the year changes).
struct CachedPage {
  platform::tmpl::Value values;
  platform::http::BodyPtr body;
  platform::Time::Instant validUntil;
};

// The page `page` rendered inside the public layout from `values`.
platform::Result<CachedPage> renderPage(const platform::http::Ctx& c, std::string_view page,
                                        platform::tmpl::Value values);

// Sends the bytes of `page` cached under `key`. On a miss, `load(ctx)` builds
// the render values (one load for all the requests that miss at once), and
// the page is stored, bytes included, only when every step succeeded. Bytes
// that no longer hold are rendered again from the cached values.
template <typename Load>
platform::Result<> renderCached(platform::http::Ctx& c, interfaces::Cache& cache, const std::string& key,
                                std::string_view page, const Load& load) {
  const interfaces::Cache::Lookup lookup = cache.Get(key);
  interfaces::Cache::Value stored = lookup.value;
  if (!lookup.found) {
    auto loaded = cache.GetOrLoad(key, c.UserContext(),
                                  [&](const platform::ContextPtr& ctx) -> platform::Result<std::any> {
                                    platform::Result<platform::tmpl::Value> values = load(ctx);
                                    if (!values) return platform::Fail(std::move(values.error()));
                                    auto rendered = renderPage(c, page, std::move(*values));
                                    if (!rendered) return platform::Fail(std::move(rendered.error()));
                                    return std::any(std::move(*rendered));
                                  });
    if (!loaded) return platform::Fail(std::move(loaded.error()));
    stored = std::move(*loaded);
  }
  const auto& cached = std::any_cast<const CachedPage&>(*stored);
  if (cached.validUntil == platform::Time::Instant::max() ||
      platform::Time::Now().instant < cached.validUntil) {
    return c.Send(cached.body);
  }
  auto fresh = renderPage(c, page, cached.values);
  if (!fresh) return platform::Fail(std::move(fresh.error()));
  platform::http::BodyPtr body = fresh->body;
  cache.Set(key, std::move(*fresh), lookup.generation);
  return c.Send(std::move(body));
}

// What a missing row means to a reader: the framework's not-found error.
platform::Error notFoundOr(const platform::Error& error);

// The route's parameter `name`, a slug to look up; not found when it is not
// valid UTF-8 without NUL, as no stored slug is, before the database sees it.
platform::Result<std::string> slugParam(const platform::http::Ctx& c, std::string_view name);

// The page heading: what the page shows, then its title. The layout prints
// the heading as markup, so the title is escaped here.
std::string heading(std::string_view kind, std::string_view title);

}  // namespace handler
