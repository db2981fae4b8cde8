#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/interfaces/errors.h"
#include "internal/models/models.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace interfaces {

// What the admin area reads and writes beside an article's own columns.
// Safe for many threads.
class EditorRepository {
 public:
  virtual ~EditorRepository() = default;

  // The Markdown source of the article `id`, NULL when it is written in
  // HTML; kNotFound when there is no such article.
  virtual platform::Result<std::optional<std::string>> GetMarkdown(const platform::ContextPtr& ctx,
                                                                   std::int64_t id) const = 0;
  // Stores the source of the article `id` (NULL: written in HTML); a missing one is no error.
  virtual platform::Result<> SetMarkdown(const platform::ContextPtr& ctx, std::int64_t id,
                                         const std::optional<std::string>& markdown) const = 0;
};

}  // namespace interfaces
