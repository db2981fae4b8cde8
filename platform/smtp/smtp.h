#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace platform::smtp {

// A negative or unexpected server reply; Code() is the reply code and Text()
// the reply as the server sent it ("550 5.1.1 no such user").
extern const ErrorKind kReplyError;
// The server did not connect or answer within the time limit.
extern const ErrorKind kTimeout;

// What an authentication mechanism learns about the server before it starts.
struct ServerInfo {
  std::string name;                     // the host part of the dialled address
  bool tls = false;                     // whether the connection is encrypted
  std::vector<std::string> mechanisms;  // as listed in the AUTH extension
};

// One authentication mechanism, driven by the client through the AUTH exchange.
class Auth {
 public:
  virtual ~Auth() = default;

  // The mechanism name and its initial response, if it has one. An error
  // stops the exchange before anything is sent.
  virtual Result<std::pair<std::string, std::optional<std::string>>> Start(const ServerInfo& server) = 0;

  // Answers a server challenge, already decoded from Base64. `more` is false
  // once the server has accepted; the answer is then not sent. An error
  // cancels the exchange.
  virtual Result<std::string> Next(std::string_view challenge, bool more) = 0;
};

struct Options {
  // Covers the name lookup and the TCP connection.
  std::chrono::milliseconds connectTimeout = std::chrono::seconds(10);
  // Covers each reply, and each write that precedes one.
  std::chrono::milliseconds replyTimeout = std::chrono::seconds(30);
  // Once cancelled (from any thread), the wait in progress and every later
  // call fail at once with "smtp: cancelled".
  ContextPtr context = nullptr;
};

// One SMTP session over a connection of its own. Every call blocks until the
// server has answered or a time limit has passed; after any failure the
// session is unusable. Not for concurrent use.
class Client {
 public:
  // Connects to "host:port" ("[::1]:25" for IPv6) and reads the greeting.
  static Result<std::unique_ptr<Client>> Dial(std::string_view address, Options options = {});

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // EHLO; HELO when the server rejects EHLO.
  Result<> Hello(std::string_view localName = "localhost");
  // Whether the server answered EHLO (and so announced its extensions).
  bool Extended() const;
  // The parameters of an extension the server announced ("" when it has none).
  std::optional<std::string> Extension(std::string_view name) const;

  // Switches to TLS, verifying the server's certificate against the dialled
  // host with the default trust store, then repeats EHLO.
  Result<> StartTLS();
  Result<> Authenticate(Auth& auth);
  Result<> Mail(std::string_view from);
  Result<> Rcpt(std::string_view to);
  // Sends the message with CR LF line ends and dot-stuffing, and the end-of-data line.
  Result<> Data(std::string_view message);
  Result<> Quit();

 private:
  class Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A session ready for transactions: connect, hello, STARTTLS when offered,
// AUTH (when `auth` is given and EHLO succeeded).
Result<std::unique_ptr<Client>> OpenSession(std::string_view address, Auth* auth,
                                            const Options& options = {});

// One whole transaction: OpenSession, MAIL, RCPT for each recipient, DATA, QUIT.
Result<> SendMail(std::string_view address, Auth* auth, std::string_view from,
                  const std::vector<std::string>& to, std::string_view message, const Options& options = {});

}  // namespace platform::smtp
