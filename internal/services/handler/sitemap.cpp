#include <set>

#include "internal/services/handler/handler.h"
#include "internal/services/handler/page.h"
#include "platform/xml/xml.h"

namespace handler {

platform::http::Handler SitemapHandler(const interfaces::ServiceProvider& sp, const Site& site) {
  return [&sp, site](platform::http::Ctx& c) -> platform::Result<> {
    return sendCached(
        c, sp.GetCacheService(), sp.Now(), "sitemap:",
        [&](const platform::ContextPtr& ctx,
            Schedule& schedule) -> platform::Result<platform::http::BodyPtr> {
          auto articles = sp.GetArticleRepository().GetStamps(ctx);
          if (!articles) return platform::Fail(articles.error());
          // The stamps carry no dates: the previews tell which are scheduled.
          auto previews = sp.GetArticleRepository().GetAllPreview(ctx);
          if (!previews) return platform::Fail(previews.error());
          std::set<std::string> scheduled;
          for (const models::ArticlePreview& article : *previews) {
            if (!schedule.Shows(article.PublishTime)) scheduled.insert(article.URL);
          }
          std::erase_if(*articles,
                        [&](const models::ArticleStamp& article) { return scheduled.contains(article.URL); });
          auto tags = sp.GetTagRepository().GetAllUsed(ctx);
          if (!tags) return platform::Fail(tags.error());
          // The sitemaps.org protocol, 0.9; the home page changes with every article.
          platform::xml::Writer out;
          out.Open("urlset", {{"xmlns", "http://www.sitemaps.org/schemas/sitemap/0.9"}});
          out.Open("url");
          out.Element("loc", site.address + "/");
          platform::Time newest = platform::Time::FromUnix(0);
          for (const models::ArticleStamp& article : *articles) {
            if (article.UpdatedAt.instant > newest.instant) newest = article.UpdatedAt;
          }
          if (!articles->empty()) out.Element("lastmod", newest.RFC3339());
          out.Close();
          for (const models::ArticleStamp& article : *articles) {
            out.Open("url");
            out.Element("loc", articleURL(site, article.URL));
            out.Element("lastmod", article.UpdatedAt.RFC3339());
            out.Close();
          }
          for (const models::Tag& tag : *tags) {
            out.Open("url");
            out.Element("loc", tagURL(site, tag.URL));
            out.Close();
          }
          return platform::http::Body::Make(std::move(out).Finish(), "application/xml; charset=utf-8");
        });
  };
}

platform::http::Handler RobotsHandler(const interfaces::ServiceProvider& sp, const Site& site) {
  return [&sp, site](platform::http::Ctx& c) -> platform::Result<> {
    return sendCached(
        c, sp.GetCacheService(), sp.Now(),
        "robots:", [&](const platform::ContextPtr&, Schedule&) -> platform::Result<platform::http::BodyPtr> {
          return platform::http::Body::Make(
              "User-agent: *\nDisallow: /admin\nDisallow: /metrics\nDisallow: /search\n\nSitemap: " +
                  site.address + "/sitemap.xml\n",
              "text/plain; charset=utf-8");
        });
  };
}

}  // namespace handler
