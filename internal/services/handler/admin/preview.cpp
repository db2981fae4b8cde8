#include "internal/helpers/datetime.h"
#include "internal/mapper/article.h"
#include "internal/services/handler/admin/admin.h"
#include "internal/services/handler/admin/editor.h"
#include "internal/services/handler/admin/writing.h"
#include "internal/services/handler/handler.h"
#include "internal/services/handler/page.h"

namespace handler::admin {

namespace {

// `article` as a reader would see it, marked unless it is published.
platform::Result<> renderArticle(const interfaces::ServiceProvider& sp, const Site& site,
                                 platform::http::Ctx& c, const models::Article& article) {
  Schedule schedule(sp.Now());
  auto values = ArticlePageValues(sp, c.UserContext(), article, site, schedule);
  if (!values) return platform::Fail(std::move(values.error()));
  values->emplace("draft", !article.IsActive);
  // The editor shows the preview in a frame of its own page.
  c.Set("Content-Security-Policy", "frame-ancestors 'self'");
  c.Set("X-Frame-Options", "SAMEORIGIN");
  return c.Render("article", platform::tmpl::Value(std::move(*values)), kPublicLayout);
}

}  // namespace

platform::http::Handler PreviewArticleHandler(const interfaces::ServiceProvider& sp, const Site& site) {
  return [&sp, site](platform::http::Ctx& c) -> platform::Result<> {
    models::ArticleForm form;
    if (auto parsed = c.BodyParser(form); !parsed) return parsed;
    // A date still being typed shows as today's.
    if (!helpers::ParseDateTime(form.PublishTime))
      form.PublishTime = helpers::FormatDateForm(platform::Time::Now());
    auto article = mapper::ConvertArticleFormToModel(form);
    if (!article) return platform::Fail(std::move(article.error()));
    if (auto typeset = typesetInto(sp, form, *article); !typeset) return typeset;
    return renderArticle(sp, site, c, *article);
  };
}

platform::http::Handler DraftHandler(const interfaces::ServiceProvider& sp, const Site& site) {
  return [&sp, site](platform::http::Ctx& c) -> platform::Result<> {
    auto id = routeID(c);
    if (!id) return platform::Fail(std::move(id.error()));
    auto article = sp.GetArticleRepository().GetByID(c.UserContext(), *id);
    if (!article) return platform::Fail(notFoundOr(article.error()));
    return renderArticle(sp, site, c, *article);
  };
}

}  // namespace handler::admin
