/*
 * Drives SendMail, OpenSession and Client::Dial against a test peer and checks the returned error,
 * the peer's transcript of what reached it, or both. A typical case starts a peer from its
 * options, runs the client, then compares the lines Stop() returns, so a missing, extra or early
 * command fails the test even when the result looks right. ScriptedAuth takes the place of a real
 * mechanism and records its calls for later checks. The last two cases use bare loopback sockets,
 * because they need a connection that is refused or left unanswered.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/base/blocking.h"
#include "platform/smtp/smtp.h"
#include "platform/smtp/testing/fixture.h"

namespace platform::smtp {
namespace {

using testing::Certificates;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Peer;
using testing::PeerOptions;

// Answers challenges from a list and remembers what the client handed in.
class ScriptedAuth : public Auth {
 public:
  // The defaults carry a prompted LOGIN through to success, so a test overrides only the part it
  // wants to change.
  std::string mechanism = "LOGIN";
  std::optional<std::string> initial;
  std::vector<std::string> answers = {"blog@example.org", "secret"};
  std::optional<std::string> startError;
  std::optional<std::string> nextError;

  // Holds an empty name until Start runs, which lets a test tell that the client never began
  // authenticating.
  ServerInfo server;
  std::vector<std::pair<std::string, bool>> challenges;

  Result<std::pair<std::string, std::optional<std::string>>> Start(const ServerInfo& info) override {
    server = info;
    if (startError) return Fail(*startError);
    return std::pair{mechanism, initial};
  }

  // The call is recorded first, so the new count picks the answer: the first challenge makes the
  // size 1 and returns answers[0]. A prompt beyond the list fails instead of reading past its end.
  // The accepting call is recorded too but uses up no answer.
  Result<std::string> Next(std::string_view challenge, bool more) override {
    challenges.emplace_back(challenge, more);
    if (nextError) return Fail(*nextError);
    if (!more) return "";
    if (challenges.size() > answers.size()) return Fail("no answer left");
    return answers[challenges.size() - 1];
  }
};

class SmtpClient : public testing::PeerTest {
 protected:
  // Dials by name, so that "localhost" is the host the client reports to Auth and checks the
  // certificate against.
  static std::string localhostAddress(const Peer& peer) { return "localhost:" + std::to_string(peer.Port()); }
};

TEST_F(SmtpClient, FullTransactionOverStartTlsWithEachWayOfAuthenticating) {
  struct Row {
    const char* name;
    ScriptedAuth auth;
    const char* authLine;
    std::vector<std::pair<std::string, bool>> challenges;
  };
  ScriptedAuth plain;
  plain.mechanism = "PLAIN";
  // The explicit length keeps the NUL bytes, at the first of which a plain C string would end: 1 +
  // 16 + 1 + 6 = 24.
  plain.initial = std::string("\0blog@example.org\0secret", 24);
  Row rows[] = {
      {"LOGIN, prompted",
       ScriptedAuth{},
       "AUTH LOGIN blog@example.org secret",
       {{"Username:", true}, {"Password:", true}, {"2.7.0 Authentication successful", false}}},
      {"PLAIN, initial response",
       plain,
       "AUTH PLAIN blog@example.org secret",
       {{"2.7.0 Authentication successful", false}}},
  };
  // Taken by non-const reference because the exchange writes into the row's own ScriptedAuth,
  // which is inspected afterwards.
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto peer =
        start({.tls = localhost(), .smtputf8 = true, .user = "blog@example.org", .password = "secret"});
    ASSERT_TRUE(peer);
    auto sent = SendMail(localhostAddress(*peer), &row.auth, "blog@example.org",
                         {"ops@example.org", "dev@example.org"}, "Subject: hi\r\n\r\nbody\r\n");
    ASSERT_TRUE(sent) << sent.error().Text();
    // EHLO appears twice because the client must ask for the extensions again once TLS is up. The
    // AUTH line shows the credentials decoded, with both mechanisms giving the same "user
    // password" form.
    EXPECT_THAT(peer->Stop(), ElementsAre("CONNECT", "EHLO localhost", "STARTTLS", "EHLO localhost",
                                          row.authLine, "MAIL FROM:<blog@example.org> BODY=8BITMIME SMTPUTF8",
                                          "RCPT TO:<ops@example.org>", "RCPT TO:<dev@example.org>",
                                          R"(DATA "Subject: hi\r\n\r\nbody\r\n")", "QUIT"));
    EXPECT_EQ(row.auth.server.name, "localhost");
    EXPECT_TRUE(row.auth.server.tls);
    EXPECT_THAT(row.auth.server.mechanisms, ElementsAre("LOGIN", "PLAIN"));
    // PLAIN sends everything in its initial response, so its Next sees only the final acceptance,
    // while LOGIN sees two prompts before it.
    EXPECT_EQ(row.auth.challenges, row.challenges);
  }
}

TEST_F(SmtpClient, MessageArrivesAsWritten) {
  // The peer records the message after removing the doubled dots, so a line of "." or "..x" must
  // come back unchanged. Only line ends may differ: "a\nb" gains a CR and a closing CR LF, while
  // an empty message stays empty.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"a\nb", R"(DATA "a\r\nb\r\n")"},
      {"a\r\n.\r\nb\r\n", R"(DATA "a\r\n.\r\nb\r\n")"},
      {"..x\n.y", R"(DATA "..x\r\n.y\r\n")"},
      {"Тема: ошибка\n", R"(DATA "Тема: ошибка\r\n")"},
      {"", R"(DATA "")"},
  };
  auto peer = start({});
  ASSERT_TRUE(peer);
  for (const auto& [message, arrived] : rows) {
    auto sent = SendMail(peer->Address(), nullptr, "a@example.org", {"b@example.org"}, message);
    ASSERT_TRUE(sent) << sent.error().Text();
  }
  // One peer serves all the sessions, so its transcript mixes their commands; the DATA lines alone
  // follow the order of the rows.
  std::vector<std::string> data;
  for (auto& line : peer->Stop())
    if (line.starts_with("DATA ")) data.push_back(line);
  // Must stop the test on a mismatch, since the loop below indexes rows by the position in data.
  ASSERT_EQ(data.size(), std::size(rows));
  for (std::size_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i], rows[i].second) << rows[i].first;
}

TEST_F(SmtpClient, RejectedEhloFallsBackToHeloWithoutAuthentication) {
  auto peer = start({.rejectEhlo = true});
  ASSERT_TRUE(peer);
  ScriptedAuth auth;
  auto sent = SendMail(peer->Address(), &auth, "a@example.org", {"b@example.org"}, "hi");
  ASSERT_TRUE(sent) << sent.error().Text();
  // HELO announces no extensions, so MAIL carries no BODY parameter and the given auth is passed
  // over without an error.
  EXPECT_THAT(peer->Stop(),
              ElementsAre("CONNECT", "EHLO localhost", "HELO localhost", "MAIL FROM:<a@example.org>",
                          "RCPT TO:<b@example.org>", R"(DATA "hi\r\n")", "QUIT"));
  EXPECT_EQ(auth.server.name, "") << "never started";
}

TEST_F(SmtpClient, FailuresEndTheTransactionWithTheirOwnText) {
  struct Row {
    const char* name;
    PeerOptions peer;
    ScriptedAuth auth;
    std::string to;
    std::string error;
    std::vector<std::string> transcript;
  };
  ScriptedAuth refusing;
  refusing.startError = "not on this server";
  ScriptedAuth puzzled;
  puzzled.nextError = "puzzled";
  ScriptedAuth wrong;
  wrong.answers = {"blog@example.org", "guess"};
  // A failed AUTH exchange is expected to end with QUIT, but a missing AUTH extension or a refused
  // recipient is not. The certificate row's transcript stops at the first EHLO, so no mail command
  // may follow a failed handshake.
  Row rows[] = {
      {"no AUTH extension",
       {.tls = localhost(), .noAuth = true},
       {},
       "ops@example.org",
       "smtp: server doesn't support AUTH",
       afterStartTls({})},
      {"negative reply",
       {.tls = localhost()},
       {},
       "nobody@example.org",
       "550 5.1.1 no such user",
       afterStartTls({"AUTH LOGIN blog@example.org secret", "MAIL FROM:<blog@example.org> BODY=8BITMIME",
                      "RCPT TO:<nobody@example.org>"})},
      {"wrong password",
       {.tls = localhost()},
       wrong,
       "ops@example.org",
       "535 5.7.8 Authentication credentials invalid",
       afterStartTls({"AUTH LOGIN blog@example.org guess", "QUIT"})},
      {"auth refuses to start",
       {.tls = localhost()},
       refusing,
       "ops@example.org",
       "not on this server",
       afterStartTls({"QUIT"})},
      {"auth refuses a challenge",
       {.tls = localhost()},
       puzzled,
       "ops@example.org",
       "puzzled",
       afterStartTls({"AUTH LOGIN cancelled", "QUIT"})},
      {"certificate for another name",
       {.tls = other()},
       {},
       "ops@example.org",
       "smtp: TLS handshake: certificate verify failed (SSL routines): hostname mismatch",
       {"CONNECT", "EHLO localhost"}},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto peer = start(row.peer);
    ASSERT_TRUE(peer);
    auto sent = SendMail(localhostAddress(*peer), &row.auth, "blog@example.org", {row.to}, "hi");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().Text(), row.error);
    EXPECT_EQ(peer->Stop(), row.transcript);
  }
}

TEST_F(SmtpClient, CertificateIsCheckedAgainstADialledIpAddress) {
  // An empty error means the mail must go through. The peer's Address() is numeric, so the
  // certificate has to match the IP address and not a host name.
  const std::pair<const Certificates::Pair*, std::string> rows[] = {
      {localhost(), ""},
      {other(), "smtp: TLS handshake: certificate verify failed (SSL routines): IP address mismatch"},
  };
  for (const auto& [certificate, error] : rows) {
    SCOPED_TRACE(certificate->cert);
    auto peer = start({.tls = certificate});
    ASSERT_TRUE(peer);
    auto sent = SendMail(peer->Address(), nullptr, "a@example.org", {"b@example.org"}, "hi");
    EXPECT_EQ(sent ? "" : sent.error().Text(), error);
  }
}

TEST_F(SmtpClient, NegativeReplyCarriesItsCode) {
  auto peer = start({});
  ASSERT_TRUE(peer);
  auto sent = SendMail(peer->Address(), nullptr, "a@example.org", {"nobody@example.org"}, "hi");
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().Is(kReplyError));
  EXPECT_EQ(sent.error().Code(), 550);
}

TEST_F(SmtpClient, SilentServerFailsWithinTheReplyLimit) {
  auto peer = start({.silent = true});
  ASSERT_TRUE(peer);
  // Overrides the 30 s default to keep the test short; the same 200 ms must appear in the error
  // text.
  auto sent = SendMail(peer->Address(), nullptr, "a@example.org", {"b@example.org"}, "hi",
                       {.replyTimeout = std::chrono::milliseconds(200)});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Text(), "smtp: no answer from the server within 200 ms");
  EXPECT_TRUE(sent.error().Is(kTimeout));
  // The client waits for the greeting before it speaks, so no EHLO is recorded.
  EXPECT_THAT(peer->Stop(), ElementsAre("CONNECT"));
}

TEST_F(SmtpClient, CancellingTheContextEndsTheSessionAtOnce) {
  using std::chrono::seconds;
  // A silent server: the greeting would be waited for until the reply limit.
  auto silent = start({.silent = true});
  ASSERT_TRUE(silent);
  auto context = Context::New();
  // Waits until the peer has seen the connection, so the cancel lands after connecting and not
  // before. EXPECT, unlike ASSERT, still goes on to Cancel, which frees Dial even if the wait
  // fails.
  std::thread canceller([&] {
    EXPECT_TRUE(silent->Await("CONNECT", 1, seconds(30)));
    context->Cancel();
  });
  const auto began = std::chrono::steady_clock::now();
  auto dialled = Client::Dial(silent->Address(), {.context = context});
  // Joined before any ASSERT can return, because destroying a joinable thread ends the process.
  canceller.join();
  ASSERT_FALSE(dialled);
  EXPECT_EQ(dialled.error().Text(), "smtp: cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - began, seconds(10)) << "the reply limit is 30 s";

  // Cancelled before dialling: nothing is dialled.
  dialled = Client::Dial(silent->Address(), {.context = context});
  ASSERT_FALSE(dialled);
  EXPECT_EQ(dialled.error().Text(), "smtp: cancelled");
  // Still a single CONNECT, the one from the first Dial.
  EXPECT_THAT(silent->Stop(), ElementsAre("CONNECT"));

  // Cancelled between calls: the next one fails without a word to the server.
  auto peer = start({});
  ASSERT_TRUE(peer);
  auto later = Context::New();
  auto session = OpenSession(peer->Address(), nullptr, {.context = later});
  ASSERT_TRUE(session) << session.error().Text();
  later->Cancel();
  auto sent = (*session)->Mail("a@example.org");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Text(), "smtp: cancelled");
  // Destroys the client inside the result, closing the session before Stop; neither MAIL nor QUIT
  // may have been sent.
  session->reset();
  EXPECT_THAT(peer->Stop(), ElementsAre("CONNECT", "EHLO localhost"));
}

TEST_F(SmtpClient, LinesWithCrOrLfAreRefusedBeforeConnecting) {
  const std::pair<std::string, std::string> rows[] = {
      {"a@example.org\r\nRCPT TO:<x@example.org>", "b@example.org"},
      {"a@example.org", "b@example.org\n"},
      {"a@example.org", "b@exa\rmple.org"},
  };
  auto peer = start({});
  ASSERT_TRUE(peer);
  for (const auto& [from, to] : rows) {
    // The bad recipient comes second, so every address has to be checked before the first byte is
    // sent, not as its turn comes.
    auto sent = SendMail(peer->Address(), nullptr, from, {"ok@example.org", to}, "hi");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().Text(), "smtp: A line must not contain CR or LF");
  }
  EXPECT_THAT(peer->Stop(), IsEmpty());
}

// A loopback socket bound to a free port; listening when `backlog` is given.
std::pair<int, std::string> loopbackSocket(std::optional<int> backlog) {
  // The caller owns the returned descriptor and must close it.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
  // Port 0 let the kernel choose, so the address is read back to learn the real port.
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  if (backlog) {
    EXPECT_EQ(::listen(fd, *backlog), 0);
  }
  return {fd, "127.0.0.1:" + std::to_string(ntohs(address.sin_port))};
}

TEST_F(SmtpClient, ConnectionRefusedNamesTheAddress) {
  const auto [fd, target] = loopbackSocket(std::nullopt);
  ::close(fd);  // the port was just free and has no listener
  // Returning true lets the wait go ahead; the counter arrives through the void pointer given to
  // the hook.
  const auto count = [](void* n) {
    ++*static_cast<int*>(n);
    return true;
  };
  int announced = 0;
  BlockingHook hook(count, &announced);
  auto sent = SendMail(target, nullptr, "a@example.org", {"b@example.org"}, "hi");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Text(), "smtp: connect to " + target + ": Connection refused");
  EXPECT_EQ(announced, 1) << "connecting is announced as a wait";

  // An address that cannot be parsed fails before anything waits.
  int early = 0;
  BlockingHook second(count, &early);
  sent = SendMail("127.0.0.1", nullptr, "a@example.org", {"b@example.org"}, "hi");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Text(), "smtp: address 127.0.0.1: missing port");
  EXPECT_EQ(early, 0);

  // A hook that returns false forbids the wait, so the client reports kBusy and not the refused
  // connection.
  BlockingHook refuse([](void*) { return false; }, nullptr);
  sent = SendMail(target, nullptr, "a@example.org", {"b@example.org"}, "hi");
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().Is(kBusy)) << sent.error().Text();
}

TEST_F(SmtpClient, UnansweredConnectFailsWithinTheConnectLimit) {
  // One connection fills a backlog of zero; the kernel then drops further SYNs.
  const auto [fd, target] = loopbackSocket(0);
  // Bound to a port of its own but used as a client, only to take up the single queue slot.
  const int filler = loopbackSocket(std::nullopt).first;
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // Nothing accepts this connection, so the slot stays taken while both descriptors are open.
  // Closing the listener early would turn the expected timeout into a refusal.
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), length), 0);

  auto sent = SendMail(target, nullptr, "a@example.org", {"b@example.org"}, "hi",
                       {.connectTimeout = std::chrono::milliseconds(200)});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Text(), "smtp: connect to " + target + ": timed out after 200 ms");
  EXPECT_TRUE(sent.error().Is(kTimeout));
  ::close(filler);
  ::close(fd);
}

}  // namespace
}  // namespace platform::smtp
