#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/interfaces/cursor.h"
#include "internal/interfaces/errors.h"
#include "internal/models/models.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace interfaces {

// Every statement on the table article. Single reads fail with
// kNotFound when nothing matches. Safe for many threads.
class ArticleRepository {
 public:
  virtual ~ArticleRepository() = default;

  // Published articles, newest first.
  virtual platform::Result<std::vector<models::ArticlePreview>> GetAllPreview(
      const platform::ContextPtr& ctx) const = 0;
  // Published articles that carry the tag, newest first.
  virtual platform::Result<std::vector<models::ArticlePreview>> GetPreviewByTagID(
      const platform::ContextPtr& ctx, std::int64_t tagID) const = 0;
  // Every article, published or not, newest first.
  virtual platform::Result<std::vector<models::Article>> GetAll(const platform::ContextPtr& ctx) const = 0;
  // What the admin list shows of every article, published or not, newest
  // first, as the rows arrive.
  virtual platform::Result<CursorPtr<models::ArticleSummary>> ListAll(
      const platform::ContextPtr& ctx) const = 0;
  virtual platform::Result<models::Article> GetByURL(const platform::ContextPtr& ctx,
                                                     std::string_view url) const = 0;
  virtual platform::Result<models::Article> GetByID(const platform::ContextPtr& ctx,
                                                    std::int64_t id) const = 0;
  // The article `id` with the tags linked to it, every tag and its Markdown
  // source, read in one round trip.
  virtual platform::Result<models::ArticleWithTags> GetWithTags(const platform::ContextPtr& ctx,
                                                                std::int64_t id) const = 0;
  // Inserts `m` (its ID is ignored) and returns the generated identifier.
  virtual platform::Result<std::int64_t> Add(const platform::ContextPtr& ctx,
                                             const models::Article& m) const = 0;
  // Writes every column of the article `req.ID`; a missing one is no error.
  virtual platform::Result<> Update(const platform::ContextPtr& ctx, const models::Article& req) const = 0;
  virtual platform::Result<> Delete(const platform::ContextPtr& ctx, std::int64_t id) const = 0;
  // Keeps `oldURL` as an address that leads to the article `id`, taking it
  // over from whichever article it led to before.
  virtual platform::Result<> AddRedirect(const platform::ContextPtr& ctx, std::string_view oldURL,
                                         std::int64_t id) const = 0;
  // The current address of the article that `oldURL` leads to; kNotFound
  // when it leads nowhere.
  virtual platform::Result<std::string> GetRedirect(const platform::ContextPtr& ctx,
                                                    std::string_view oldURL) const = 0;

  // The `limit` newest published articles with their texts, for the feeds.
  virtual platform::Result<std::vector<models::FeedArticle>> GetFeed(const platform::ContextPtr& ctx,
                                                                     std::int64_t limit) const = 0;
  // The same among the published articles that carry the tag.
  virtual platform::Result<std::vector<models::FeedArticle>> GetFeedByTagID(const platform::ContextPtr& ctx,
                                                                            std::int64_t tagID,
                                                                            std::int64_t limit) const = 0;
  // The addresses of the published articles, newest first, for the sitemap.
  virtual platform::Result<std::vector<models::ArticleStamp>> GetStamps(
      const platform::ContextPtr& ctx) const = 0;
  // At most `limit` published articles matching `query`, a reader's words
  // (PostgreSQL's web search syntax, Russian stemming: "quoted phrases", or,
  // -word; anything else is words), best match first. Only the first eight
  // words count. `query` must be valid UTF-8 without NUL. A search that takes
  // the database too long fails with kTimedOut.
  virtual platform::Result<std::vector<models::SearchHit>> Search(const platform::ContextPtr& ctx,
                                                                  std::string_view query,
                                                                  std::int64_t limit) const = 0;
};

}  // namespace interfaces
