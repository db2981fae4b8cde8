/*
 * Builds the public page of one article and serves it through the cache. ArticleHandler finds the
 * article by its slug, turns away hidden ones and calls ArticlePageValues, which gathers the text,
 * tags, sidebar and link preview into one map for the template. The admin preview uses the same
 * function, so it shows what readers would get. One Schedule goes through a whole load and is used
 * for both the article and the sidebar.
 */
#include "internal/mapper/article.h"

#include "internal/helpers/prose.h"
#include "internal/mapper/tag.h"
#include "internal/services/handler/handler.h"
#include "internal/services/handler/page.h"

namespace handler {

namespace {

constexpr std::size_t kSidebarArticles = 3;

using platform::tmpl::List;
using platform::tmpl::Map;
using platform::tmpl::Value;

// What a link preview (Open Graph) and a search engine (schema.org JSON-LD)
// read of the article; the layout prints the first as meta tags and the
// second, escaped for the script element, as JSON.
struct Preview {
  Map openGraph;
  Map jsonLD;
};

// What the article says of itself: the author's description for search
// engines, else its preview; empty when it has neither.
std::string description(const models::Article& article) {
  // A description stored as an empty string counts as absent, so the preview text still gets its
  // turn.
  return article.MetaDescription && !article.MetaDescription->empty() ? *article.MetaDescription
                                                                      : article.PreviewText.value_or("");
}

// `shown` is the image a link preview shows, the cover's crop for an upload.
Preview preview(const Site& site, const models::Article& article, const std::string& description,
                const std::string& url, const std::vector<models::Tag>& tags, std::string_view shown) {
  // The cover itself goes into the JSON-LD, while `shown` goes into the Open Graph map.
  const std::string image = absoluteURL(site, article.Image.value_or(""));
  const std::string published = article.PublishTime.RFC3339();
  const std::string home = site.address + "/";
  List names;
  std::string keywords;
  for (const models::Tag& tag : tags) {
    names.emplace_back(tag.Tag);
    // The separator goes before each tag but the first, so "PHP" and "Go" give "PHP, Go" and no
    // tags give an empty string.
    keywords += (keywords.empty() ? "" : ", ") + tag.Tag;
  }
  Preview out;
  out.openGraph = Map{{"type", "article"},
                      {"title", article.Title},
                      {"description", description},
                      {"url", url},
                      {"image", absoluteURL(site, shown)},
                      {"published", published},
                      {"tags", Value(std::move(names))}};
  out.jsonLD = Map{
      {"@context", "https://schema.org"},
      {"@type", "BlogPosting"},
      {"headline", article.Title},
      {"url", url},
      {"mainEntityOfPage", url},
      {"datePublished", published},
      {"inLanguage", "ru"},
      {"author", Map{{"@type", "Person"}, {"name", kAuthorName}, {"url", home}}},
      {"publisher", Map{{"@type", "Organization"}, {"name", kSiteName}, {"url", home}}},
  };
  // These three keys are left out when there is nothing to say. The Open Graph map differs: it has
  // its description and image keys even when the values are blank.
  if (!description.empty()) out.jsonLD.emplace("description", description);
  if (!image.empty()) out.jsonLD.emplace("image", image);
  if (!keywords.empty()) out.jsonLD.emplace("keywords", keywords);
  return out;
}

}  // namespace

platform::Result<platform::tmpl::Map> ArticlePageValues(const interfaces::ServiceProvider& sp,
                                                        const platform::ContextPtr& ctx,
                                                        const models::Article& article, const Site& site,
                                                        Schedule& schedule) {
  dto::ArticleDTO view = mapper::ConvertArticleModelToDTO(article);
  // Added to what was stored, so that articles saved before get it too; once
  // per load of the page, as the cache keeps the bytes.
  view.Text = helpers::FocusableCodeBlocks(view.Text);
  // Counted on the stored text, not on `view.Text`, so the markup added above cannot affect the
  // reading time.
  const std::string readingTime = helpers::ReadingTime(helpers::WordCount(article.Text));

  // These are the sidebar's tags, used anywhere on the site; the article's own are fetched
  // separately below.
  auto tags = sp.GetTagRepository().GetAllUsed(ctx);
  if (!tags) return platform::Fail(tags.error());

  auto previews = sp.GetArticleRepository().GetAllPreview(ctx);
  if (!previews) return platform::Fail(previews.error());
  // The schedule gets the whole list before it is cut, so it also sees the articles the sidebar
  // leaves out.
  schedule.Keep(*previews);
  // The test matters because resize would lengthen a shorter list with blank articles: five
  // previews become three, and two stay two.
  if (previews->size() > kSidebarArticles) previews->resize(kSidebarArticles);

  auto own = sp.GetTagRepository().GetOfArticleByName(ctx, article.ID);
  if (!own) return platform::Fail(own.error());
  const std::string url = articleURL(site, article.URL);
  // The same summary serves the page head, the Open Graph map and the JSON-LD, so the three agree.
  const std::string summary = description(article);
  Preview shared = preview(site, article, summary, url, *own,
                           sp.GetImageService().PreviewAddress(article.Image.value_or("")));

  return platform::tmpl::Map{
      {"headTitle", kHeadTitle},
      {"headDescription", summary},
      {"headKeywords", view.MetaKeywords},
      {"pageTitle", heading("Статья", view.Title)},
      {"article", platform::tmpl::Value::Record(view)},
      {"readingTime", readingTime},
      {"articleTags", platform::tmpl::Value::Records(mapper::ConvertTagModelsToDTO(*own))},
      {"canonical", url},
      {"openGraph", std::move(shared.openGraph)},
      {"jsonLD", std::move(shared.jsonLD)},
      {"sidebarArticles",
       platform::tmpl::Value::Records(mapper::ConvertArticlePreviewModelsToDTO(*previews))},
      {"sidebarTags", platform::tmpl::Value::Records(mapper::ConvertTagModelsToDTO(*tags))},
  };
}

// The handler copies `site` but only refers to `sp`, so the provider has to outlive it.
platform::http::Handler ArticleHandler(const interfaces::ServiceProvider& sp, const Site& site) {
  return [&sp, site](platform::http::Ctx& c) -> platform::Result<> {
    auto slug = slugParam(c, "article");
    if (!slug) return platform::Fail(std::move(slug.error()));
    // The slug is part of the cache key, so each article has its own entry: "intro" is kept under
    // "articleintro". The callback works with the context it is given, not the request's.
    auto answered = renderCached(
        c, sp.GetCacheService(), sp.Now(), "article" + *slug, "article",
        [&](const platform::ContextPtr& ctx, Schedule& schedule) -> platform::Result<platform::tmpl::Value> {
          // The lookup can return a draft or an article that is not due yet, which is why the
          // check below must come before any values are built.
          auto article = sp.GetArticleRepository().GetByURL(ctx, *slug);
          if (!article) return platform::Fail(notFoundOr(article.error()));
          // Unpublished and scheduled articles are never shown to readers.
          if (!article->IsActive || !schedule.Shows(article->PublishTime))
            return platform::Fail(platform::http::NewError(404));
          auto values = ArticlePageValues(sp, ctx, *article, site, schedule);
          if (!values) return platform::Fail(std::move(values.error()));
          return platform::tmpl::Value(std::move(*values));
        });
    // The answer is passed on whether it succeeded or failed, with a lookup that can tell where an
    // article with this former slug is now.
    return redirectIfMoved(
        c, std::move(answered), *slug,
        [&sp](const platform::ContextPtr& ctx, std::string_view url) {
          return sp.GetArticleRepository().GetRedirect(ctx, url);
        },
        "/article/");
  };
}

}  // namespace handler
