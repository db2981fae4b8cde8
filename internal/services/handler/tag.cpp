/*
 * Answers the page of a single tag. The slug from the request finds the tag, the tag's ID finds
 * its article previews, and both fill the template values that renderCached works with. A tag that
 * has moved is dealt with last, on the finished answer.
 */
#include "internal/mapper/article.h"
#include "internal/services/handler/handler.h"
#include "internal/services/handler/page.h"
#include "platform/http/form.h"

namespace handler {

platform::http::Handler TagHandler(const interfaces::ServiceProvider& sp, const Site& site) {
  // `site` is copied into the handler but `sp` is held by reference, so the provider must outlive
  // the returned handler.
  return [&sp, site](platform::http::Ctx& c) -> platform::Result<> {
    auto slug = slugParam(c, "tag");
    if (!slug) return platform::Fail(std::move(slug.error()));
    auto answered = renderCached(
        c, sp.GetCacheService(), sp.Now(), "tag" + *slug, "tag",
        [&](const platform::ContextPtr& ctx, Schedule& schedule) -> platform::Result<platform::tmpl::Value> {
          auto tag = sp.GetTagRepository().GetByURL(ctx, *slug);
          // Only the tag lookup goes through notFoundOr; a failure to read the previews is passed
          // on unchanged, since the tag is known to exist by then.
          if (!tag) return platform::Fail(notFoundOr(tag.error()));
          auto previews = sp.GetArticleRepository().GetPreviewByTagID(ctx, tag->ID);
          if (!previews) return platform::Fail(previews.error());
          schedule.Keep(*previews);
          const std::string title = std::string(kSiteName) + ": тег " + tag->Tag;
          const std::string description = "статьи с тегом " + tag->Tag;
          // Built from the stored tag->URL, and shared by the canonical link and the Open Graph
          // data so that the two agree.
          const std::string url = tagURL(site, tag->URL);
          return platform::tmpl::Map{
              {"headTitle", kHeadTitle},
              {"headDescription", description},
              {"headKeywords", "программирование, статьи, блог, " + tag->Tag},
              {"pageTitle", heading("Тег", tag->Tag)},
              {"articles",
               platform::tmpl::Value::Records(mapper::ConvertArticlePreviewModelsToDTO(*previews))},
              {"tagFeed",
               platform::tmpl::Map{
                   {"url", "/tag/" + platform::http::form::EscapePathSegment(tag->URL) + "/feed.xml"},
                   {"title", title}}},
              {"canonical", url},
              {"openGraph", listPreview(title, description, url)},
          };
        });
    return redirectIfMoved(c, std::move(answered), *slug, tagMovedTo(sp), "/tag/");
  };
}

}  // namespace handler
