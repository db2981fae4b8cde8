#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace platform::smtp::testing {

// A certificate authority and two server certificates it signed, made in a
// temporary directory that lives as long as this object. The constructor
// points SSL_CERT_FILE at the authority, so the client trusts it alone.
class Certificates {
 public:
  struct Pair {
    std::string cert;
    std::string key;
  };

  static Result<std::unique_ptr<Certificates>> Make();
  ~Certificates();

  const Pair& Localhost() const { return localhost_; }  // localhost and 127.0.0.1
  const Pair& Other() const { return other_; }          // mail.example.org only

 private:
  std::filesystem::path dir_;
  Pair localhost_;
  Pair other_;
};

// How the peer server behaves; see testdata/smtpd.py.
struct PeerOptions {
  std::string host = "127.0.0.1";
  const Certificates::Pair* tls = nullptr;  // offers STARTTLS with this certificate
  bool authWithoutTls = false;
  bool noAuth = false;
  bool rejectEhlo = false;
  bool smtputf8 = false;
  bool silent = false;
  // Accepts each connection and says nothing this long before greeting.
  std::chrono::seconds greetingDelay{0};
  std::string firstPrompt = "Username:";
  // The one account AUTH accepts.
  std::string user = "blog@example.org";
  std::string password = "secret";
};

// A real SMTP server (aiosmtpd under $TEST_PYTHON) in a child process.
class Peer {
 public:
  static Result<std::unique_ptr<Peer>> Start(const PeerOptions& options);
  ~Peer();

  int Port() const { return port_; }
  // "host:port" of the listener.
  std::string Address() const;
  // Waits, at most `limit`, until `count` event lines in all start with
  // `event` ("DATA " for messages taken); whether they do.
  bool Await(std::string_view event, std::size_t count, std::chrono::milliseconds limit);
  // Ends the server and returns what it saw, one event a line.
  std::vector<std::string> Stop();

 private:
  Peer(pid_t pid, int output, std::string host) : pid_(pid), output_(output), host_(std::move(host)) {}
  // Reads what the server printed within 0.1 s into lines_; false once it has exited.
  bool read();

  pid_t pid_;
  int output_;
  std::string host_;
  int port_ = 0;
  std::string pending_;  // output short of a line end
  std::vector<std::string> lines_;
};

}  // namespace platform::smtp::testing
