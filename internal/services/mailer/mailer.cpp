/*
 * Sends plain-text mail over SMTP, either one message per connection through Send or several over
 * a session from Open. Init trims the settings and decides once whether the mailer is enabled.
 * Both ways build messages with compose and log in with a mailerAuth, whose Start picks the
 * mechanism and whose Next answers the server's prompts. The user name doubles as the sender's
 * address.
 */
#include "internal/services/mailer/mailer.h"

#include <cctype>

#include "platform/base/text.h"

namespace services::mailer {
namespace {

// The cast matters: std::isspace is undefined for negative values, which a plain char holding a
// UTF-8 byte may have.
std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool isThisMachine(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

std::string compose(std::string_view from, std::string_view recipient, std::string_view subject,
                    std::string_view text) {
  std::string message;
  message.append("To: ").append(recipient).append("\r\n");
  message.append("From: ").append(from).append("\r\n");
  message.append("Subject: ").append(subject).append("\r\n");
  message.append("Content-Type: text/plain; charset=\"UTF-8\"\r\n");
  // The empty line ends the headers; without it the text would be read as more of them.
  message.append("\r\n");
  // The client ends every line with CR LF and doubles leading dots.
  message.append(text).append("\r\n");
  return message;
}

class session final : public interfaces::MailSession {
 public:
  session(std::unique_ptr<platform::smtp::Client> client, std::string from)
      : client_(std::move(client)), from_(std::move(from)) {}

  platform::Result<> Send(std::string_view recipient, std::string_view subject,
                          std::string_view text) override {
    // SMTP fixes this order: sender, recipient, data. The first refusal is returned and the later
    // commands are not sent.
    if (auto ok = client_->Mail(from_); !ok) return ok;
    if (auto ok = client_->Rcpt(recipient); !ok) return ok;
    return client_->Data(compose(from_, recipient, subject, text));
  }

  platform::Result<> Close() override { return client_->Quit(); }

 private:
  std::unique_ptr<platform::smtp::Client> client_;
  std::string from_;
};

}  // namespace

platform::Result<std::unique_ptr<interfaces::Mailer>> Init(const interfaces::Env& env) {
  return Init(env, platform::smtp::Options{});
}

platform::Result<std::unique_ptr<interfaces::Mailer>> Init(const interfaces::Env& env,
                                                           const platform::smtp::Options& limits) {
  std::string host(trim(env.GetSMTPHost()));
  std::string port(trim(env.GetSMTPPort()));
  std::string user(trim(env.GetSMTPUser()));
  std::string password(trim(env.GetSMTPPassword()));
  // The values are already trimmed, so a setting of blanks alone switches the mailer off just as
  // an empty one does.
  if (host.empty() || port.empty() || user.empty() || password.empty()) return std::make_unique<smtpMailer>();
  return std::make_unique<smtpMailer>(std::move(host), std::move(port), std::move(user), std::move(password),
                                      limits);
}

smtpMailer::smtpMailer(std::string host, std::string port, std::string user, std::string password,
                       const platform::smtp::Options& limits)
    : isEnabled_(true),
      host_(std::move(host)),
      port_(std::move(port)),
      user_(std::move(user)),
      password_(std::move(password)),
      limits_(limits) {}

platform::Result<> smtpMailer::Send(std::string_view recipient, std::string_view subject,
                                    std::string_view text) const {
  // A disabled mailer reports success here, so callers need not check Enabled first. Open fails
  // instead, as it has no session to hand out.
  if (!isEnabled_) return {};
  auto auth = GetMailerAuth(user_, password_);
  return platform::smtp::SendMail(host_ + ":" + port_, &auth, user_, {std::string(recipient)},
                                  compose(user_, recipient, subject, text), limits_);
}

platform::Result<std::unique_ptr<interfaces::MailSession>> smtpMailer::Open(
    const platform::ContextPtr& context) const {
  if (!isEnabled_) return platform::Fail("mail is switched off");
  auto auth = GetMailerAuth(user_, password_);
  // The context belongs to this one session, so it goes into a copy and the shared limits_ stay as
  // they were.
  platform::smtp::Options options = limits_;
  options.context = context;
  auto client = platform::smtp::OpenSession(host_ + ":" + port_, &auth, options);
  if (!client) return platform::Fail(client.error());
  return std::make_unique<session>(std::move(*client), user_);
}

mailerAuth smtpMailer::GetMailerAuth(std::string username, std::string password) const {
  return mailerAuth(std::move(username), std::move(password));
}

// Names LOGIN without an initial response, so the credentials leave only through Next, when the
// server asks. The refusal of an unencrypted remote connection therefore comes before any of them
// is sent.
platform::Result<std::pair<std::string, std::optional<std::string>>> mailerAuth::Start(
    const platform::smtp::ServerInfo& server) {
  if (!server.tls && !isThisMachine(server.name)) return platform::Fail("unencrypted connection");
  return std::pair<std::string, std::optional<std::string>>{"LOGIN", std::nullopt};
}

// Prompts are compared without case, outer blanks and one final colon: " USERNAME " and
// "Username:" both become "username", but "Username::" keeps a colon and fails. When `more` is
// false the server expects no answer, so its text is not checked.
platform::Result<std::string> mailerAuth::Next(std::string_view challenge, bool more) {
  std::string prompt = platform::ToLower(trim(challenge));
  if (prompt.ends_with(':')) prompt.pop_back();
  if (!more) return std::string();
  if (prompt == "username") return username_;
  if (prompt == "password") return password_;
  return platform::Fail("unexpected server challenge: " + prompt);
}

}  // namespace services::mailer
