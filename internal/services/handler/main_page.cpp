/*
 * Answers the home page with the list of article previews, through the page cache. When
 * renderCached finds no usable entry it runs the inner function, renders the returned values with
 * the "index" template and stores both.
 */
#include "internal/mapper/article.h"
#include "internal/services/handler/handler.h"
#include "internal/services/handler/page.h"

namespace handler {

platform::http::Handler MainPageHandler(const interfaces::ServiceProvider& sp, const Site& site) {
  // The site is copied into the handler; the provider is only referenced and must outlive it.
  return [&sp, site](platform::http::Ctx& c) -> platform::Result<> {
    return renderCached(
        c, sp.GetCacheService(), sp.Now(), "all-preview-articles", "index",
        [&](const platform::ContextPtr& ctx, Schedule& schedule) -> platform::Result<platform::tmpl::Value> {
          auto previews = sp.GetArticleRepository().GetAllPreview(ctx);
          if (!previews) return platform::Fail(previews.error());
          // Must come before the conversion below: it drops hidden rows and notes the date at
          // which the entry has to be loaded again.
          schedule.Keep(*previews);
          constexpr std::string_view kDescription = "список статей";
          const std::string url = site.address + "/";
          return platform::tmpl::Map{
              {"headTitle", kHeadTitle},
              {"headDescription", kDescription},
              {"headKeywords", "Нордвальд, программист, PHP, Go, Golang, программирование, статьи, блог"},
              {"pageTitle", "Список статей"},
              {"articles",
               platform::tmpl::Value::Records(mapper::ConvertArticlePreviewModelsToDTO(*previews))},
              {"canonical", url},
              {"openGraph", listPreview(std::string(kHeadTitle), std::string(kDescription), url)},
          };
        });
  };
}

}  // namespace handler
