#pragma once

#include <memory>
#include <string>

#include "internal/interfaces/env.h"
#include "internal/interfaces/mailer.h"
#include "platform/smtp/smtp.h"

namespace services::mailer {

// The mailer configured by SMTP_HOST, SMTP_PORT, SMTP_USER and SMTP_PASSWORD,
// switched off unless all four are set. Never fails.
platform::Result<std::unique_ptr<interfaces::Mailer>> Init(const interfaces::Env& env);
// The same with other time limits than 10 s to connect and 30 s per reply.
platform::Result<std::unique_ptr<interfaces::Mailer>> Init(const interfaces::Env& env,
                                                           const platform::smtp::Options& limits);

// LOGIN authentication, refused over a plain connection to anything but this machine.
class mailerAuth final : public platform::smtp::Auth {
 public:
  mailerAuth(std::string username, std::string password)
      : username_(std::move(username)), password_(std::move(password)) {}

  platform::Result<std::pair<std::string, std::optional<std::string>>> Start(
      const platform::smtp::ServerInfo& server) override;
  platform::Result<std::string> Next(std::string_view challenge, bool more) override;

 private:
  std::string username_;
  std::string password_;
};

class smtpMailer final : public interfaces::Mailer {
 public:
  // A disabled mailer.
  smtpMailer() = default;
  smtpMailer(std::string host, std::string port, std::string user, std::string password,
             const platform::smtp::Options& limits);

  platform::Result<> Send(std::string_view recipient, std::string_view subject,
                          std::string_view text) const override;
  bool Enabled() const override { return isEnabled_; }
  platform::Result<std::unique_ptr<interfaces::MailSession>> Open(
      const platform::ContextPtr& context) const override;

  mailerAuth GetMailerAuth(std::string username, std::string password) const;

 private:
  bool isEnabled_ = false;
  std::string host_;
  std::string port_;
  std::string user_;
  std::string password_;
  platform::smtp::Options limits_;
};

}  // namespace services::mailer
