#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/interfaces/errors.h"
#include "internal/models/models.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace interfaces {

// Every statement on the table tag. Single reads fail with
// kNotFound when nothing matches. Safe for many threads.
class TagRepository {
 public:
  virtual ~TagRepository() = default;

  // The tags of at least one published article, each once.
  virtual platform::Result<std::vector<models::Tag>> GetAllUsed(const platform::ContextPtr& ctx) const = 0;
  virtual platform::Result<models::Tag> GetByURL(const platform::ContextPtr& ctx,
                                                 std::string_view url) const = 0;
  virtual platform::Result<models::Tag> GetByID(const platform::ContextPtr& ctx, std::int64_t id) const = 0;
  virtual platform::Result<std::vector<models::Tag>> GetAll(const platform::ContextPtr& ctx) const = 0;
  // The tags linked to the article, published or not.
  virtual platform::Result<std::vector<models::Tag>> GetByArticleID(const platform::ContextPtr& ctx,
                                                                    std::int64_t id) const = 0;
  // Whether any article links to the tag.
  virtual platform::Result<bool> IsUsed(const platform::ContextPtr& ctx, std::int64_t id) const = 0;
  // Inserts `req` (its ID is ignored).
  virtual platform::Result<> Add(const platform::ContextPtr& ctx, const models::Tag& req) const = 0;
  // Writes both columns of the tag `req.ID`; a missing one is no error.
  virtual platform::Result<> Update(const platform::ContextPtr& ctx, const models::Tag& req) const = 0;
  virtual platform::Result<> Delete(const platform::ContextPtr& ctx, std::int64_t id) const = 0;
  // Keeps `oldURL` as an address that leads to the tag `id`, taking it
  // over from whichever tag it led to before.
  virtual platform::Result<> AddRedirect(const platform::ContextPtr& ctx, std::string_view oldURL,
                                         std::int64_t id) const = 0;
  // The current address of the tag that `oldURL` leads to; kNotFound
  // when it leads nowhere.
  virtual platform::Result<std::string> GetRedirect(const platform::ContextPtr& ctx,
                                                    std::string_view oldURL) const = 0;

  // The tags linked to the article, by name, as its page shows them.
  virtual platform::Result<std::vector<models::Tag>> GetOfArticleByName(const platform::ContextPtr& ctx,
                                                                        std::int64_t articleID) const = 0;
  // The links of those of the articles `articleIDs` that are published, by
  // article and tag name, for the feeds.
  virtual platform::Result<std::vector<models::ArticleTag>> GetLinksOfPublished(
      const platform::ContextPtr& ctx, const std::vector<std::int64_t>& articleIDs) const = 0;
};

}  // namespace interfaces
