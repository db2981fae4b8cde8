#include "internal/mapper/article.h"
#include "internal/services/handler/handler.h"
#include "internal/services/handler/page.h"

namespace handler {

platform::http::Handler MainPageHandler(const interfaces::ServiceProvider& sp) {
  return [&sp](platform::http::Ctx& c) -> platform::Result<> {
    return renderCached(
        c, sp.GetCacheService(), sp.Now(), "all-preview-articles", "index",
        [&](const platform::ContextPtr& ctx, Schedule& schedule) -> platform::Result<platform::tmpl::Value> {
          auto previews = sp.GetArticleRepository().GetAllPreview(ctx);
          if (!previews) return platform::Fail(previews.error());
          schedule.Keep(*previews);
          return platform::tmpl::Map{
              {"headTitle", kHeadTitle},
              {"headDescription", "список статей"},
              {"headKeywords", "Нордвальд, программист, PHP, Go, Golang, программирование, статьи, блог"},
              {"pageTitle", "Список статей"},
              {"articles",
               platform::tmpl::Value::Records(mapper::ConvertArticlePreviewModelsToDTO(*previews))},
          };
        });
  };
}

}  // namespace handler
