#pragma once

#include <functional>

#include "internal/interfaces/article_repository.h"
#include "internal/interfaces/article_tag_repository.h"
#include "internal/interfaces/editor_repository.h"
#include "internal/interfaces/system_repository.h"
#include "internal/interfaces/tag_repository.h"
#include "internal/interfaces/user_repository.h"
#include "platform/base/error.h"

namespace interfaces {

// The data of the blog: every repository, on the shared pool or bound to
// one transaction.
class Repositories {
 public:
  virtual ~Repositories() = default;

  virtual const ArticleRepository& GetArticleRepository() const = 0;
  virtual const ArticleTagRepository& GetArticleTagRepository() const = 0;
  virtual const TagRepository& GetTagRepository() const = 0;
  virtual const UserRepository& GetUserRepository() const = 0;
  virtual const EditorRepository& GetEditorRepository() const = 0;
  virtual const SystemRepository& GetSystemRepository() const = 0;
};

// Work whose writes are stored together or not at all; it gets repositories
// whose statements all belong to its transaction.
using Transaction = std::function<platform::Result<>(const Repositories&)>;

}  // namespace interfaces
