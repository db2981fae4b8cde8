#pragma once

#include <string_view>

#include "platform/base/error.h"

namespace interfaces {

// Sends plain-text mail. Safe for concurrent calls; each opens its own connection.
class Mailer {
 public:
  virtual ~Mailer() = default;

  // Sends one mail and blocks until the server has taken it or failed. A
  // mailer switched off by its configuration sends nothing and succeeds.
  virtual platform::Result<> Send(std::string_view recipient, std::string_view subject,
                                  std::string_view text) const = 0;
};

}  // namespace interfaces
