/*
 * Runs the mailer against a scripted SMTP peer and compares the whole conversation, line by line,
 * with the expected one. A test starts the peer, builds a mailer from settings that hold the
 * peer's port, sends, and then stops the peer to get its transcript. Comparing entire transcripts
 * also proves what was not sent, such as credentials or a message body. The last two tests call
 * the authenticator directly, without a connection.
 */
#include "internal/services/mailer/mailer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/smtp/testing/fixture.h"

namespace services::mailer {
namespace {

using platform::smtp::testing::Peer;
using platform::smtp::testing::PeerOptions;
using ::testing::IsEmpty;

// The configuration with only the four mail settings filled in.
class Settings : public interfaces::Env {
 public:
  // Keeps the strings exactly as given, blanks included, so that trimming is left to the mailer
  // under test.
  Settings(std::string host, std::string port, std::string user, std::string password)
      : host_(std::move(host)),
        port_(std::move(port)),
        user_(std::move(user)),
        password_(std::move(password)) {}

  const std::string& GetSMTPHost() const override { return host_; }
  const std::string& GetSMTPPort() const override { return port_; }
  const std::string& GetSMTPUser() const override { return user_; }
  const std::string& GetSMTPPassword() const override { return password_; }

  // The remaining getters exist because the interface demands them. Those returning a reference
  // share one member, as a reference to a temporary would dangle.
  const std::string& GetAppPort() const override { return none_; }
  const std::string& GetBasicAuthPassword() const override { return none_; }
  const std::string& GetBasicAuthUser() const override { return none_; }
  const std::string& GetCORSAllowMethods() const override { return none_; }
  const std::string& GetCORSAllowOrigins() const override { return none_; }
  const std::string& GetDBHost() const override { return none_; }
  std::int64_t GetDBMaxConnLifetime() const override { return 0; }
  std::int64_t GetDBMaxIdleConnLifetime() const override { return 0; }
  std::int64_t GetDBMaxIdleConns() const override { return 0; }
  std::int64_t GetDBMaxOpenConns() const override { return 0; }
  const std::string& GetDBName() const override { return none_; }
  const std::string& GetDBPassword() const override { return none_; }
  const std::string& GetDBPort() const override { return none_; }
  const std::string& GetDBUser() const override { return none_; }
  const std::string& GetErrorsEmail() const override { return none_; }
  const std::string& GetGAKey() const override { return none_; }
  const std::string& GetJWTCookie() const override { return none_; }
  std::int64_t GetJWTLifetime() const override { return 0; }
  const std::string& GetJWTSecretKey() const override { return none_; }
  std::int64_t GetStaticVersion() const override { return 0; }
  std::int64_t GetDBStatementTimeout() const override { return 0; }
  std::int64_t GetDBWaitTimeout() const override { return 0; }
  const std::string& GetSiteURL() const override { return none_; }
  const std::string& GetTrustedProxies() const override { return none_; }
  const std::string& GetAccessLog() const override { return none_; }
  std::int64_t GetSearchLimit() const override { return 0; }
  std::int64_t GetStaticCacheMB() const override { return 0; }
  std::int64_t GetFeedEntries() const override { return 0; }
  const std::string& GetHighlightProgram() const override { return none_; }
  std::int64_t GetImageCacheMB() const override { return 0; }

 private:
  std::string host_, port_, user_, password_, none_;
};

// The account the peer accepts.
const std::string kUser = PeerOptions{}.user;
// The expected transcripts spell this account out literally, so a change to the PeerOptions
// defaults has to be repeated there.
const std::string kPassword = PeerOptions{}.password;
constexpr const char* kRecipient = "ops@example.org";
constexpr const char* kSubject = "AUTO - example.org error";

class Mailer : public platform::smtp::testing::PeerTest {
 protected:
  // An ASSERT macro cannot be used in a function that returns a value, so a failed Init is
  // recorded with EXPECT and reported to the caller as null.
  static std::unique_ptr<interfaces::Mailer> init(const Settings& settings,
                                                  const platform::smtp::Options& limits = {}) {
    auto made = Init(settings, limits);
    EXPECT_TRUE(made);
    return made ? std::move(*made) : nullptr;
  }
};

// What the server sees of a delivered mail, after the given greeting steps.
std::vector<std::string> delivered(std::vector<std::string> hello, const std::string& data,
                                   bool extended = true) {
  // With the four steps of kTls the result has nine lines: CONNECT, the four steps, then MAIL,
  // RCPT, DATA and QUIT. `extended` is false after a plain HELO, where the server announces no
  // extensions and BODY=8BITMIME may not be used.
  std::vector<std::string> lines = {"CONNECT"};
  lines.insert(lines.end(), hello.begin(), hello.end());
  lines.insert(lines.end(), {"MAIL FROM:<blog@example.org>" + std::string(extended ? " BODY=8BITMIME" : ""),
                             "RCPT TO:<ops@example.org>", "DATA " + data, "QUIT"});
  return lines;
}

// EHLO comes twice because a client must drop what it learned before STARTTLS and ask again over
// the encrypted connection. The login follows only then.
const std::vector<std::string> kTls = {"EHLO localhost", "STARTTLS", "EHLO localhost",
                                       "AUTH LOGIN blog@example.org secret"};
// Raw strings: each \r\n here is the peer's written-out escape, not a line end, and the outer
// quotes belong to the expected text. The six lines are To, From, Subject, Content-Type, the blank
// separator and the body.
const std::string kSixLines =
    R"("To: ops@example.org\r\nFrom: blog@example.org\r\nSubject: AUTO - example.org error\r\n)"
    R"(Content-Type: text/plain; charset=\"UTF-8\"\r\n\r\ndb is down\r\n")";

// Each row gets a fresh peer and sends one mail with Send, which opens and closes its own
// connection; hence the transcripts end in QUIT.
TEST_F(Mailer, DeliversTheMessageAsSixLines) {
  struct Row {
    const char* name;
    PeerOptions peer;
    std::string host;  // SMTP_HOST; SMTP_PORT is the peer's
    // Put around the port, user and password; the host carries its own blanks in the row.
    std::string padding;
    std::string text;
    std::vector<std::string> transcript;
  };
  // The row with dots shows that a line holding a lone dot does not end the message, that leading
  // dots arrive unchanged, and that each bare \n becomes \r\n. In the HELO row no login is
  // offered, so the mail goes out without an AUTH line, whereas the plain connection to this
  // machine does log in.
  const Row rows[] = {
      {"over TLS", {.tls = localhost()}, "localhost", "", "db is down", delivered(kTls, kSixLines)},
      {"settings trimmed",
       {.tls = localhost()},
       " \tlocalhost\n",
       "  ",
       "db is down",
       delivered(kTls, kSixLines)},
      {"lines with leading dots",
       {.tls = localhost()},
       "localhost",
       "",
       ".hidden\n..\n.\nend",
       delivered(kTls,
                 R"("To: ops@example.org\r\nFrom: blog@example.org\r\nSubject: AUTO - example.org error\r\n)"
                 R"(Content-Type: text/plain; charset=\"UTF-8\"\r\n\r\n.hidden\r\n..\r\n.\r\nend\r\n")")},
      {"plain connection to this machine",
       {.authWithoutTls = true},
       "127.0.0.1",
       "",
       "db is down",
       delivered({"EHLO localhost", "AUTH LOGIN blog@example.org secret"}, kSixLines)},
      {"EHLO rejected: HELO, no credentials",
       {.host = "127.0.0.2", .rejectEhlo = true},
       "127.0.0.2",
       "",
       "db is down",
       delivered({"EHLO localhost", "HELO localhost"}, kSixLines, false)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto peer = start(row.peer);
    ASSERT_TRUE(peer);
    const auto& pad = row.padding;
    auto mailer = init(Settings(row.host, pad + std::to_string(peer->Port()) + pad, pad + kUser + pad,
                                pad + kPassword + pad));
    auto sent = mailer->Send(kRecipient, kSubject, row.text);
    // The streamed part is evaluated only when the expectation fails, so error() is not called on
    // a successful result.
    EXPECT_TRUE(sent) << sent.error().Text();
    EXPECT_EQ(peer->Stop(), row.transcript);
  }
}

// A switched-off mailer treats the two ways of sending differently: Send reports success and does
// nothing, while Open fails with an error.
TEST_F(Mailer, MissingSettingDisablesIt) {
  // A working peer stands behind the port, so a mailer that connected in spite of a missing
  // setting would show up in the transcript.
  auto peer = start({.tls = localhost()});
  ASSERT_TRUE(peer);
  const std::string port = std::to_string(peer->Port());
  // Each of the four settings is missing in at least one row. The password and the port also
  // appear as blanks only, which must count as missing once trimmed.
  const Settings rows[] = {
      {"localhost", port, kUser, ""},     {"localhost", port, kUser, " \t "},
      {"localhost", port, "", kPassword}, {"localhost", "  ", kUser, kPassword},
      {"", port, kUser, kPassword},
  };
  for (const auto& settings : rows) {
    auto mailer = init(settings);
    EXPECT_FALSE(mailer->Enabled());
    auto sent = mailer->Send(kRecipient, kSubject, "db is down");
    EXPECT_TRUE(sent) << sent.error().Text();
    auto session = mailer->Open(platform::Context::New());
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().Text(), "mail is switched off");
  }
  // One peer serves all the rows, so it is stopped once, after the loop. Even a bare connection
  // would have left a CONNECT line.
  EXPECT_THAT(peer->Stop(), IsEmpty()) << "nobody was contacted";
}

TEST_F(Mailer, ASessionSendsSeveralMailsOverOneConnection) {
  auto peer = start({.tls = localhost()});
  ASSERT_TRUE(peer);
  auto mailer = init(Settings("localhost", std::to_string(peer->Port()), kUser, kPassword));
  EXPECT_TRUE(mailer->Enabled());
  auto session = mailer->Open(platform::Context::New());
  ASSERT_TRUE(session) << session.error().Text();
  // Both mails go through the same session, so greeting and login may appear only once in the
  // transcript.
  for (const char* text : {"db is down", "disk full"}) {
    auto sent = (*session)->Send(kRecipient, kSubject, text);
    EXPECT_TRUE(sent) << sent.error().Text();
  }
  // Closing sends the QUIT that the expected transcript ends with, so it has to come before the
  // peer is stopped.
  EXPECT_TRUE((*session)->Close());
  std::string diskFull = kSixLines;
  // 10 is the length of "db is down"; the rest of the message is the same for both mails.
  diskFull.replace(diskFull.find("db is down"), 10, "disk full");
  // Starts from the nine lines of a single mail, drops its QUIT and adds the four lines of the
  // second: twelve in all, with one CONNECT and one AUTH.
  auto both = delivered(kTls, kSixLines);
  both.pop_back();  // QUIT
  both.insert(both.end(), {"MAIL FROM:<blog@example.org> BODY=8BITMIME", "RCPT TO:<ops@example.org>",
                           "DATA " + diskFull, "QUIT"});
  EXPECT_EQ(peer->Stop(), both);
}

// Checks the exact error text together with the point at which the conversation broke off.
TEST_F(Mailer, FailuresComeBackUnchanged) {
  struct Row {
    const char* name;
    PeerOptions peer;
    std::string host;
    std::string recipient;
    std::string error;
    std::vector<std::string> transcript;
    // Last and with a default, so that only the row with the silent server needs to set it; 300 ms
    // keeps that row from waiting the full 30 s.
    std::chrono::milliseconds replyLimit = std::chrono::seconds(30);
  };
  // The transcripts show how far each failure gets. A refused login over a plain connection still
  // ends in QUIT, but no AUTH line is sent. A wrong certificate stops after the first EHLO, and an
  // unknown recipient stops before DATA. A recipient with a line end is rejected before
  // connecting, so its transcript is empty; otherwise its second line would reach the server as a
  // command of its own.
  const Row rows[] = {
      {"plain connection to another host",
       {.host = "127.0.0.2", .authWithoutTls = true},
       "127.0.0.2",
       kRecipient,
       "unencrypted connection",
       {"CONNECT", "EHLO localhost", "QUIT"}},
      {"unexpected challenge",
       {.tls = localhost(), .firstPrompt = "Who are you?"},
       "localhost",
       kRecipient,
       "unexpected server challenge: who are you?",
       afterStartTls({"AUTH LOGIN cancelled", "QUIT"})},
      {"certificate for another name",
       {.tls = other()},
       "localhost",
       kRecipient,
       "smtp: TLS handshake: certificate verify failed (SSL routines): hostname mismatch",
       {"CONNECT", "EHLO localhost"}},
      {"unknown recipient",
       {.tls = localhost()},
       "localhost",
       "nobody@example.org",
       "550 5.1.1 no such user",
       afterStartTls({"AUTH LOGIN blog@example.org secret", "MAIL FROM:<blog@example.org> BODY=8BITMIME",
                      "RCPT TO:<nobody@example.org>"})},
      {"silent server",
       {.silent = true},
       "localhost",
       kRecipient,
       "smtp: no answer from the server within 300 ms",
       {"CONNECT"},
       std::chrono::milliseconds(300)},
      {"recipient with a line end",
       {.tls = localhost()},
       "localhost",
       "ops@example.org\r\nRCPT TO:<x@example.org>",
       "smtp: A line must not contain CR or LF",
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto peer = start(row.peer);
    ASSERT_TRUE(peer);
    // Only the reply limit is named; the other options keep their defaults.
    auto mailer = init(Settings(row.host, std::to_string(peer->Port()), kUser, kPassword),
                       {.replyTimeout = row.replyLimit});
    auto sent = mailer->Send(row.recipient, kSubject, "db is down");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().Text(), row.error);
    EXPECT_EQ(peer->Stop(), row.transcript);
  }
}

// Prompts are compared trimmed, in lower case and without one trailing colon: "\tpassword: \r\n"
// becomes "password:" and then "password". Just one colon goes, so "Username::" is left as
// "username:" and fails. The error quotes this reduced form, not the server's own text.
TEST(MailerAuth, AnswersTheUsualLoginPrompts) {
  struct Row {
    std::string_view challenge;
    bool more;
    std::string answer;  // or the error
    bool ok;
  };
  // In the last row `more` is false: the server has finished, so its text is not matched against
  // the prompts and the answer is empty.
  const Row rows[] = {
      {"Username:", true, "blog@example.org", true},
      {" USERNAME ", true, "blog@example.org", true},
      {"username", true, "blog@example.org", true},
      {"Password:", true, "secret", true},
      {"\tpassword: \r\n", true, "secret", true},
      {"User Name", true, "unexpected server challenge: user name", false},
      {"Username::", true, "unexpected server challenge: username:", false},
      {"Login:", true, "unexpected server challenge: login", false},
      {"2.7.0 Authentication successful", false, "", true},
  };
  // The authenticator is returned by value and outlives the temporary mailer. It uses the account
  // passed here, so a switched-off mailer will do.
  mailerAuth auth = smtpMailer().GetMailerAuth(kUser, kPassword);
  // One authenticator serves all the rows, so an answer must depend on the challenge alone and not
  // on the prompts before it.
  for (const auto& row : rows) {
    auto answer = auth.Next(row.challenge, row.more);
    ASSERT_EQ(answer.has_value(), row.ok) << row.challenge;
    // The ASSERT above has settled which side holds a value, so the branch taken here may read it.
    EXPECT_EQ(row.ok ? *answer : answer.error().Text(), row.answer) << row.challenge;
  }
}

TEST(MailerAuth, StartsLoginOnlyOverTlsOrToThisMachine) {
  // A row holds the server's name, whether the connection is encrypted, and the login methods it
  // offers. Without encryption only the three usual spellings of this machine pass; the last row
  // is a loopback address too, yet it is refused, and offering LOGIN does not change that.
  const std::pair<platform::smtp::ServerInfo, bool> rows[] = {
      {{"mail.example.org", true, {"LOGIN"}}, true},
      {{"localhost", false, {}}, true},
      {{"127.0.0.1", false, {}}, true},
      {{"::1", false, {}}, true},
      {{"mail.example.org", false, {}}, false},
      {{"127.0.0.2", false, {"LOGIN"}}, false},
  };
  mailerAuth auth(kUser, kPassword);
  for (const auto& [server, ok] : rows) {
    auto started = auth.Start(server);
    if (ok) {
      ASSERT_TRUE(started) << server.name;
      EXPECT_EQ(started->first, "LOGIN");
      // No first response goes along with the AUTH command; user name and password leave only as
      // answers from Next.
      EXPECT_EQ(started->second, std::nullopt);
    } else {
      ASSERT_FALSE(started) << server.name;
      EXPECT_EQ(started.error().Text(), "unencrypted connection");
    }
  }
}

}  // namespace
}  // namespace services::mailer
