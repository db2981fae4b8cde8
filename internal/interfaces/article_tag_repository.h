#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace interfaces {

// Writes the links between articles and tags. An empty list sends nothing.
// Safe for many threads.
class ArticleTagRepository {
 public:
  virtual ~ArticleTagRepository() = default;

  // Links the article to each tag of the list, in one statement.
  virtual platform::Result<> Add(const platform::ContextPtr& ctx, std::int64_t articleID,
                                 const std::vector<std::int64_t>& tagIDs) const = 0;
  // Unlinks the article from each tag of the list, in one statement.
  virtual platform::Result<> Delete(const platform::ContextPtr& ctx, std::int64_t articleID,
                                    const std::vector<std::int64_t>& tagIDs) const = 0;
  virtual platform::Result<> DeleteByArticleID(const platform::ContextPtr& ctx,
                                               std::int64_t articleID) const = 0;
};

}  // namespace interfaces
