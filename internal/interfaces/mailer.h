#pragma once

#include <memory>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace interfaces {

// Several mails over one connection to the mail server. Not for concurrent use.
class MailSession {
 public:
  virtual ~MailSession() = default;

  // Sends one mail and blocks until the server has taken it or failed. After
  // a failure the session is unusable.
  virtual platform::Result<> Send(std::string_view recipient, std::string_view subject,
                                  std::string_view text) = 0;
  // Takes leave of the server and closes the connection.
  virtual platform::Result<> Close() = 0;
};

// Sends plain-text mail. Safe for concurrent calls; each opens its own connection.
class Mailer {
 public:
  virtual ~Mailer() = default;

  // Sends one mail and blocks until the server has taken it or failed. A
  // mailer switched off by its configuration sends nothing and succeeds.
  virtual platform::Result<> Send(std::string_view recipient, std::string_view subject,
                                  std::string_view text) const = 0;

  // Whether the configuration switched mail on.
  virtual bool Enabled() const = 0;
  // Connects and signs in, blocking until the server is ready for mail.
  // Cancelling `context` makes the session's wait in progress, and every
  // later call, fail at once. A switched-off mailer fails.
  virtual platform::Result<std::unique_ptr<MailSession>> Open(const platform::ContextPtr& context) const = 0;
};

}  // namespace interfaces
