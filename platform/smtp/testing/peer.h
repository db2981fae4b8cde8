#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/testing/process.h"
#include "platform/base/testing/temp_dir.h"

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

  const Pair& Localhost() const { return localhost_; }  // localhost and 127.0.0.1
  const Pair& Other() const { return other_; }          // mail.example.org only

 private:
  TempDir dir_{"smtp-certs"};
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

  int Port() const { return port_; }
  // "host:port" of the listener.
  std::string Address() const;
  // Waits, at most `limit`, until `count` event lines in all start with
  // `event` ("DATA " for messages taken); whether they do.
  bool Await(std::string_view event, std::size_t count, std::chrono::milliseconds limit);
  // Ends the server and returns what it saw, one event a line.
  std::vector<std::string> Stop();

 private:
  Peer(const std::vector<std::string>& argv, std::string host)
      : process_(argv, {.readOut = true, .inheritErr = true}), host_(std::move(host)) {}
  // Collects event lines until `done` holds, the output ends or `limit` passes.
  void collect(std::chrono::milliseconds limit, const std::function<bool()>& done);

  Process process_;
  std::string host_;
  int port_ = 0;
  std::vector<std::string> lines_;
};

}  // namespace platform::smtp::testing
