/*
 * Holds the steps that the public handlers share: rendering and sending a page, hiding articles
 * dated ahead, building addresses, and turning a missing row into a 404 or a redirect. While a
 * page loads, Schedule gathers the earliest hidden date, which cachedPage stores as the entry's
 * loadedUntil. notFoundOr has to run before redirectIfMoved, which acts on the HTTP 404 and not on
 * a repository's kNotFound.
 */
#include "internal/services/handler/page.h"

#include <algorithm>

#include "internal/helpers/datetime.h"
#include "platform/base/utf8.h"
#include "platform/http/form.h"
#include "platform/tmpl/engine.h"

namespace handler {

platform::Result<CachedPage> renderPage(const platform::http::Ctx& c, std::string_view page,
                                        platform::tmpl::Value values) {
  CachedPage rendered{std::move(values), nullptr, {}};
  // Renders from the values already moved into the entry, so a later render of expired bytes
  // starts from the same ones. The engine fills validUntil through the pointer.
  auto body = c.RenderBody(page, rendered.values, kPublicLayout, &rendered.validUntil);
  if (!body) return platform::Fail(std::move(body.error()));
  rendered.body = std::move(*body);
  return rendered;
}

platform::Result<> sendDocument(platform::http::Ctx& c, platform::http::BodyPtr body) {
  c.Set("Cache-Control", "no-cache");
  return c.Send(std::move(body));
}

bool Schedule::Shows(const platform::Time& publish) {
  const platform::Time::Instant start = helpers::DayStart(publish, now_);
  if (now_.instant >= start) return true;
  // Keeps the earliest start: after hiding articles of 12 and 10 March, next_ is 10 March.
  next_ = std::min(next_, start);
  return false;
}

std::string articleURL(const Site& site, std::string_view slug) {
  return site.address + "/article/" + platform::http::form::EscapePathSegment(slug);
}

std::string tagURL(const Site& site, std::string_view slug) {
  return site.address + "/tag/" + platform::http::form::EscapePathSegment(slug);
}

std::string absoluteURL(const Site& site, std::string_view link) {
  if (link.empty()) return {};
  if (link.starts_with("//")) return site.address.substr(0, site.address.find("//")) + std::string(link);
  if (link.starts_with('/')) return site.address + std::string(link);
  // A scheme: letters, digits, "+", "-" or "." up to the first ":".
  const std::size_t colon = link.find(':');
  // "mailto:x" is kept as it is, while "img/a:b.svg" has a slash before its colon and so counts as
  // a path on the site.
  if (colon != std::string_view::npos && colon > 0 &&
      link.substr(0, colon).find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") == std::string_view::npos) {
    return std::string(link);
  }
  return site.address + "/" + std::string(link);
}

platform::tmpl::Map listPreview(std::string title, std::string description, std::string url) {
  return platform::tmpl::Map{{"type", "website"},
                             {"title", std::move(title)},
                             {"description", std::move(description)},
                             {"url", std::move(url)}};
}

platform::Error notFoundOr(const platform::Error& error) {
  return error.Is(interfaces::kNotFound) ? platform::http::NewError(404) : error;
}

platform::Result<std::string> slugParam(const platform::http::Ctx& c, std::string_view name) {
  const std::string_view slug = c.Param(name);
  if (!platform::utf8::ValidText(slug)) return platform::Fail(platform::http::NewError(404));
  return std::string(slug);
}

MovedTo tagMovedTo(const interfaces::ServiceProvider& sp) {
  return [&sp](const platform::ContextPtr& ctx, std::string_view url) {
    return sp.GetTagRepository().GetRedirect(ctx, url);
  };
}

platform::Result<> redirectIfMoved(platform::http::Ctx& c, platform::Result<> answered,
                                   const std::string& slug, const MovedTo& movedTo, std::string_view prefix,
                                   std::string_view suffix) {
  if (answered || !answered.error().Is(platform::http::kError) || answered.error().Code() != 404) {
    return answered;
  }
  auto target = movedTo(c.UserContext(), slug);
  // With no earlier row the original 404 stands; a failed lookup replaces it with its own error.
  if (!target) return target.error().Is(interfaces::kNotFound) ? answered : platform::Fail(target.error());
  // A row that has the address yet is hidden stays not found.
  if (*target == slug) return answered;
  // Browsers may store a 301 by default; this makes them ask again, so an address taken by a new
  // row works for earlier visitors.
  c.Set("Cache-Control", "no-cache");
  return c.Redirect(
      std::string(prefix) + platform::http::form::EscapePathSegment(*target) + std::string(suffix), 301);
}

std::string heading(std::string_view kind, std::string_view title) {
  // Only the title is escaped: `kind` goes out as markup and must not carry reader input.
  return std::string(kind) + "<br>" + platform::tmpl::HTMLEscape(title);
}

}  // namespace handler
