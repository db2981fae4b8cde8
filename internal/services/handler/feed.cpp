/*
 * Serves Atom feeds of the whole site and of a single tag. Each handler fetches articles, passes
 * them through the schedule and gives them to feedBody, which collects their tags and has atom
 * write the XML. The finished body goes through sendCached under a key of its own. The handlers
 * differ in how they find the articles and fill in Feed, and the tag feed also follows tags that
 * have moved.
 */
#include <map>
#include <vector>

#include "internal/services/handler/handler.h"
#include "internal/services/handler/page.h"
#include "platform/xml/xml.h"

namespace handler {

namespace {

constexpr std::string_view kAtomType = "application/atom+xml; charset=utf-8";
constexpr std::string_view kSubtitle = "статьи про PHP, Go и алгоритмы";
// The year in the feeds' tag: URIs (RFC 4151), a date at which the site's
// domain was its own; ids never change once published.
constexpr std::string_view kIDYear = "2024";

using TagsByArticle = std::map<std::int64_t, std::vector<models::Tag>>;

// What tells one feed from the other.
struct Feed {
  std::string id;  // a tag: URI
  std::string title;
  std::string self;       // the feed's own address
  std::string alternate;  // the page it follows
};

// `specific` must be unique within the site, since the domain and year are the same for every id
// made here.
std::string tagURI(const Site& site, std::string_view specific) {
  return "tag:" + site.domain + "," + std::string(kIDYear) + ":" + std::string(specific);
}

// An Atom 1.0 document (RFC 4287) of `articles`, newest first, each with its
// whole text as escaped HTML.
std::string atom(const Site& site, const Feed& feed, const std::vector<models::FeedArticle>& articles,
                 const TagsByArticle& tags) {
  platform::xml::Writer out;
  // Links inside the texts are relative to the site, as on its pages.
  out.Open("feed",
           {{"xmlns", "http://www.w3.org/2005/Atom"}, {"xml:lang", "ru"}, {"xml:base", site.address + "/"}});
  out.Element("id", feed.id);
  out.Element("title", feed.title, {{"type", "text"}});
  out.Element("subtitle", kSubtitle, {{"type", "text"}});
  out.Empty("link", {{"rel", "self"}, {"type", "application/atom+xml"}, {"href", feed.self}});
  out.Empty("link", {{"rel", "alternate"}, {"type", "text/html"}, {"href", feed.alternate}});
  // Starting from the epoch gives an empty feed a valid date too, as Atom requires the element.
  // The loop looks at all the articles because the newest may not be the last one edited: updates
  // in March, May and April give May.
  platform::Time updated = platform::Time::FromUnix(0);
  for (const models::FeedArticle& article : articles) {
    if (article.UpdatedAt.instant > updated.instant) updated = article.UpdatedAt;
  }
  out.Element("updated", updated.RFC3339());
  // An author at the feed's level covers the entries, which name none of their own.
  out.Open("author");
  out.Element("name", kAuthorName);
  out.Element("uri", site.address + "/");
  out.Close();
  out.Element("icon", site.address + "/favicon.ico");
  for (const models::FeedArticle& article : articles) {
    out.Open("entry");
    // Made from the number, not the URL, so an article whose address changes is still the same
    // entry to a feed reader. Article 7 has an id ending in "2024:article:7".
    out.Element("id", tagURI(site, "article:" + std::to_string(article.ID)));
    out.Element("title", article.Title, {{"type", "text"}});
    out.Empty("link", {{"rel", "alternate"}, {"type", "text/html"}, {"href", articleURL(site, article.URL)}});
    out.Element("published", article.PublishTime.RFC3339());
    out.Element("updated", article.UpdatedAt.RFC3339());
    // An article without tags has no key in the map, so it gets no category elements.
    if (const auto found = tags.find(article.ID); found != tags.end()) {
      const std::string scheme = site.address + "/tag/";
      for (const models::Tag& tag : found->second) {
        out.Empty("category", {{"term", tag.URL}, {"label", tag.Tag}, {"scheme", scheme}});
      }
    }
    // An absent preview and an empty one are treated alike: the entry has no summary element.
    if (article.PreviewText && !article.PreviewText->empty())
      out.Element("summary", *article.PreviewText, {{"type", "text"}});
    // The type tells a reader to interpret the unescaped text as HTML, while titles and summaries
    // are marked as plain text.
    out.Element("content", article.Text, {{"type", "html"}});
    out.Close();
  }
  // The feed element is still open here, unlike the author and entries, which were closed above.
  // Finish is called on an rvalue, so the writer is not to be used afterwards.
  return std::move(out).Finish();
}

// The feed of `articles` with their tags, as a body to cache.
platform::Result<platform::http::BodyPtr> feedBody(const interfaces::ServiceProvider& sp, const Site& site,
                                                   const platform::ContextPtr& ctx, const Feed& feed,
                                                   const std::vector<models::FeedArticle>& articles) {
  std::vector<std::int64_t> ids;
  for (const models::FeedArticle& article : articles) ids.push_back(article.ID);
  // One call fetches the tags of all the articles, instead of one call per entry.
  auto links = sp.GetTagRepository().GetLinksOfPublished(ctx, ids);
  if (!links) return platform::Fail(links.error());
  TagsByArticle tags;
  // Indexing creates an article's list at its first link, and its tags keep the order in which the
  // links came. The tags are moved because the links are not needed again.
  for (models::ArticleTag& link : *links) tags[link.ArticleID].push_back(std::move(link.Tag));
  // The content type goes into the body with the text, so a cached feed keeps it.
  return platform::http::Body::Make(atom(site, feed, articles, tags), std::string(kAtomType));
}

}  // namespace

platform::http::Handler FeedHandler(const interfaces::ServiceProvider& sp, const Site& site,
                                    std::int64_t entries) {
  // Nothing here depends on a request, so it is built once and copied into the handler; the tag
  // feed has to build its own after finding the tag.
  const Feed feed{tagURI(site, "feed"), std::string(kSiteName), site.address + "/feed.xml",
                  site.address + "/"};
  return [&sp, site, feed, entries](platform::http::Ctx& c) -> platform::Result<> {
    // Tag feeds add "tag:" and a slug to this prefix, so no tag can share the site feed's key.
    return sendCached(c, sp.GetCacheService(), sp.Now(), "feed:",
                      [&](const platform::ContextPtr& ctx,
                          Schedule& schedule) -> platform::Result<platform::http::BodyPtr> {
                        auto articles = sp.GetArticleRepository().GetFeed(ctx, entries);
                        if (!articles) return platform::Fail(articles.error());
                        // Must come before feedBody, so that the tags are fetched and the entries
                        // written from the list as the schedule leaves it.
                        schedule.Keep(*articles);
                        return feedBody(sp, site, ctx, feed, *articles);
                      });
  };
}

platform::http::Handler TagFeedHandler(const interfaces::ServiceProvider& sp, const Site& site,
                                       std::int64_t entries) {
  return [&sp, site, entries](platform::http::Ctx& c) -> platform::Result<> {
    auto slug = slugParam(c, "tag");
    if (!slug) return platform::Fail(std::move(slug.error()));
    auto answered =
        sendCached(c, sp.GetCacheService(), sp.Now(), "feed:tag:" + *slug,
                   [&](const platform::ContextPtr& ctx,
                       Schedule& schedule) -> platform::Result<platform::http::BodyPtr> {
                     // The tag is looked up first because its ID selects the articles; an unknown
                     // slug ends here through notFoundOr.
                     auto tag = sp.GetTagRepository().GetByURL(ctx, *slug);
                     if (!tag) return platform::Fail(notFoundOr(tag.error()));
                     auto articles = sp.GetArticleRepository().GetFeedByTagID(ctx, tag->ID, entries);
                     if (!articles) return platform::Fail(articles.error());
                     schedule.Keep(*articles);
                     const std::string page = tagURL(site, tag->URL);
                     // The id uses the tag's number, so renaming the tag or changing its URL does
                     // not make a new feed. Tag 5, "Go", gets an id ending in "feed:tag:5" and a
                     // title ending in ": Go".
                     const Feed feed{tagURI(site, "feed:tag:" + std::to_string(tag->ID)),
                                     std::string(kSiteName) + ": " + tag->Tag, page + "/feed.xml", page};
                     return feedBody(sp, site, ctx, feed, *articles);
                   });
    // The suffix makes the new address that of the tag's feed; without it a feed reader would be
    // sent to the tag's page.
    return redirectIfMoved(c, std::move(answered), *slug, tagMovedTo(sp), "/tag/", "/feed.xml");
  };
}

}  // namespace handler
