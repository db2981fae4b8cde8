#include "internal/mapper/article.h"

#include "internal/mapper/tag.h"
#include "internal/services/handler/handler.h"
#include "internal/services/handler/page.h"

namespace handler {

namespace {

constexpr std::size_t kSidebarArticles = 3;

}  // namespace

platform::Result<platform::tmpl::Map> ArticlePageValues(const interfaces::ServiceProvider& sp,
                                                        const platform::ContextPtr& ctx,
                                                        const models::Article& article) {
  auto view = mapper::ConvertArticleModelToDTO(article);

  auto tags = sp.GetTagRepository().GetAllUsed(ctx);
  if (!tags) return platform::Fail(tags.error());

  auto previews = sp.GetArticleRepository().GetAllPreview(ctx);
  if (!previews) return platform::Fail(previews.error());
  if (previews->size() > kSidebarArticles) previews->resize(kSidebarArticles);

  return platform::tmpl::Map{
      {"headTitle", kHeadTitle},
      {"headDescription", view->MetaDescription},
      {"headKeywords", view->MetaKeywords},
      {"pageTitle", heading("Статья", view->Title)},
      {"article", platform::tmpl::Value::Record(view)},
      {"sidebarArticles",
       platform::tmpl::Value::Records(mapper::ConvertArticlePreviewModelsToDTO(*previews))},
      {"sidebarTags", platform::tmpl::Value::Records(mapper::ConvertTagModelsToDTO(*tags))},
  };
}

platform::http::Handler ArticleHandler(const interfaces::ServiceProvider& sp) {
  return [&sp](platform::http::Ctx& c) -> platform::Result<> {
    auto slug = slugParam(c, "article");
    if (!slug) return platform::Fail(std::move(slug.error()));
    return renderCached(c, sp.GetCacheService(), "article" + *slug, "article",
                        [&](const platform::ContextPtr& ctx) -> platform::Result<platform::tmpl::Value> {
                          auto article = sp.GetArticleRepository().GetByURL(ctx, *slug);
                          if (!article) return platform::Fail(notFoundOr(article.error()));
                          // Unpublished articles are never shown to readers.
                          if (!article->IsActive) return platform::Fail(platform::http::NewError(404));
                          auto values = ArticlePageValues(sp, ctx, *article);
                          if (!values) return platform::Fail(std::move(values.error()));
                          return platform::tmpl::Value(std::move(*values));
                        });
  };
}

}  // namespace handler
