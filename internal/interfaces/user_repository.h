#pragma once

#include <cstdint>
#include <string_view>

#include "internal/interfaces/errors.h"
#include "internal/models/models.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace interfaces {

// The administrator accounts. Safe for many threads.
class UserRepository {
 public:
  virtual ~UserRepository() = default;

  // The account named exactly `username`, or kNotFound.
  virtual platform::Result<models::User> Get(const platform::ContextPtr& ctx,
                                             std::string_view username) const = 0;
  // Inserts an account; `password` is stored as given (pass the bcrypt hash).
  virtual platform::Result<std::int64_t> Add(const platform::ContextPtr& ctx, std::string_view username,
                                             std::string_view password) const = 0;
  // Replaces the password of the account named exactly `username` (pass the
  // bcrypt hash) and marks it updated, or fails with kNotFound.
  virtual platform::Result<> SetPassword(const platform::ContextPtr& ctx, std::string_view username,
                                         std::string_view password) const = 0;
};

}  // namespace interfaces
