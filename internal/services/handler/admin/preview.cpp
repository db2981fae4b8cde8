#include <span>

#include "internal/helpers/datetime.h"
#include "internal/mapper/article.h"
#include "internal/services/handler/admin/admin.h"
#include "internal/services/handler/admin/editor.h"
#include "internal/services/handler/admin/notice.h"
#include "internal/services/handler/admin/writing.h"
#include "internal/services/handler/handler.h"
#include "internal/services/handler/page.h"

namespace handler::admin {

namespace {

// `article` as a reader would see it, marked unless it is published, with
// what its typesetting left plain. The editor's frame is sandboxed without
// scripts, so a page for it names none.
platform::Result<> renderArticle(const interfaces::ServiceProvider& sp, const Site& site,
                                 platform::http::Ctx& c, const models::Article& article, bool framed,
                                 std::span<const interfaces::Bound> reached = {}) {
  Schedule schedule(sp.Now());
  auto values = ArticlePageValues(sp, c.UserContext(), article, site, schedule);
  if (!values) return platform::Fail(std::move(values.error()));
  values->emplace("draft", !article.IsActive);
  values->emplace("framed", framed);
  platform::tmpl::List notes;
  for (const interfaces::Bound bound : reached) notes.emplace_back(boundText(bound));
  values->emplace("typesetNotes", std::move(notes));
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
    auto reached = typesetInto(sp, c.UserContext(), form, *article);
    if (!reached) return platform::Fail(std::move(reached.error()));
    return renderArticle(sp, site, c, *article, true, *reached);
  };
}

platform::http::Handler DraftHandler(const interfaces::ServiceProvider& sp, const Site& site) {
  return [&sp, site](platform::http::Ctx& c) -> platform::Result<> {
    auto id = routeID(c);
    if (!id) return platform::Fail(std::move(id.error()));
    auto article = sp.GetArticleRepository().GetByID(c.UserContext(), *id);
    if (!article) return platform::Fail(notFoundOr(article.error()));
    return renderArticle(sp, site, c, *article, false);
  };
}

}  // namespace handler::admin
