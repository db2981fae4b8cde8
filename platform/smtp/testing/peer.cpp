/*
 * Makes test certificates with the openssl command and runs a Python SMTP server as a child
 * process for tests to talk to. Certificates::Make writes an authority and two server pairs into a
 * temporary directory and points this process's OpenSSL variables at them; a pair can then go into
 * PeerOptions. Peer::Start turns the options into script arguments and returns once the child has
 * printed its port. After that the child's output is a log of events: collect appends it to
 * lines_, Await counts in it, and Stop drains the rest and returns it all.
 */
#include "platform/smtp/testing/peer.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace platform::smtp::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Generous: a loaded CI machine may take seconds to start Python.
constexpr auto kPeerLimit = std::chrono::seconds(30);

}  // namespace

// The authority comes first, because signing the server certificates reads its two files. The
// environment changes only after all three requests succeeded, so a failure leaves it as it was.
Result<std::unique_ptr<Certificates>> Certificates::Make() {
  auto certificates = std::unique_ptr<Certificates>(new Certificates);
  const auto path = [&](const char* name) { return (certificates->dir_.Path() / name).string(); };
  const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                          "-nodes"};
  // Runs one openssl req with a fresh P-256 key. With -x509 it writes a certificate instead of a
  // signing request, and -nodes leaves the key unencrypted, so nothing asks for a passphrase.
  const auto request = [&](std::vector<std::string> args) -> Result<> {
    std::vector<std::string> argv = {"openssl", "req", "-x509", "-days", "2"};
    argv.insert(argv.end(), ecKey.begin(), ecKey.end());
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult ran = RunProcess(argv);
    if (ran.status != 0) return Fail("openssl req failed:\n" + ran.out + ran.err);
    return {};
  };
  const std::string ca = path("ca.pem"), caKey = path("ca.key");
  // The name serves as file name and common name: "localhost" gives localhost.pem and
  // localhost.key. The names clients match go into subjectAltName.
  const auto server = [&](const char* name, const std::string& names) -> Result<Pair> {
    Pair pair{path((std::string(name) + ".pem").c_str()), path((std::string(name) + ".key").c_str())};
    auto made = request({"-CA", ca, "-CAkey", caKey, "-keyout", pair.key, "-out", pair.cert, "-subj",
                         std::string("/CN=") + name, "-addext", "subjectAltName=" + names, "-addext",
                         "basicConstraints=critical,CA:FALSE"});
    if (!made) return std::unexpected(made.error());
    return pair;
  };
  // Without -CA the certificate is signed by its own key, which makes it the root.
  if (auto made = request({"-keyout", caKey, "-out", ca, "-subj", "/CN=Blog test CA"}); !made)
    return std::unexpected(made.error());
  auto localhost = server("localhost", "DNS:localhost,IP:127.0.0.1");
  if (!localhost) return std::unexpected(localhost.error());
  // Signed by the same authority, so a client that connects to localhost finds a valid chain but
  // the wrong name.
  auto other = server("mail.example.org", "DNS:mail.example.org");
  if (!other) return std::unexpected(other.error());
  certificates->localhost_ = *localhost;
  certificates->other_ = *other;
  ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
  ::setenv("SSL_CERT_DIR", certificates->dir_.Path().c_str(), 1);  // no system directory either
  return certificates;
}

Result<std::unique_ptr<Peer>> Peer::Start(const PeerOptions& options) {
  const char* python = std::getenv("TEST_PYTHON");
  // An unset and an empty TEST_PYTHON both fall back to the system's Python.
  std::vector<std::string> argv = {python && *python ? python : "/usr/bin/python3",
                                   SMTPD_SCRIPT,
                                   "--host",
                                   options.host,
                                   "--first-prompt",
                                   options.firstPrompt,
                                   "--user",
                                   options.user,
                                   "--password",
                                   options.password,
                                   "--greeting-delay",
                                   std::to_string(options.greetingDelay.count())};
  if (options.tls) argv.insert(argv.end(), {"--cert", options.tls->cert, "--key", options.tls->key});
  const std::pair<bool, const char*> flags[] = {{options.authWithoutTls, "--auth-without-tls"},
                                                {options.noAuth, "--no-auth"},
                                                {options.rejectEhlo, "--reject-ehlo"},
                                                {options.smtputf8, "--smtputf8"},
                                                {options.silent, "--silent"}};
  for (const auto& [on, flag] : flags)
    if (on) argv.emplace_back(flag);

  auto peer = std::unique_ptr<Peer>(new Peer(argv, options.host));
  // The first line, "PORT <n>", says that it listens.
  const auto first = peer->process_.ReadLine(kPeerLimit);
  if (!first) {
    // Tells a child that died, often for want of a module, from one that still runs but stays
    // silent.
    if (peer->process_.Wait(std::chrono::seconds(1)))
      return Fail("the SMTP peer exited before listening (is python3-aiosmtpd installed for " + argv[0] +
                  "?)");
    return Fail("the SMTP peer did not listen within 30 s");
  }
  if (!first->starts_with("PORT ")) return Fail("the SMTP peer did not listen within 30 s");
  // Skips the five characters of "PORT ": "PORT 40123" gives 40123. No port is passed to the
  // script, so this is where it becomes known.
  peer->port_ = std::atoi(first->c_str() + 5);
  return peer;
}

// The deadline is set once, so all reads share the limit: with 500 ms, a line that comes after 200
// ms leaves 300 ms for the next. As done is asked before the first read, lines collected earlier
// can satisfy it without waiting.
void Peer::collect(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto line = process_.ReadLine(left);
    if (!line) return;
    lines_.push_back(std::move(*line));
  }
}

// Counts over all lines since the start, not since the last call: after two "DATA " events,
// waiting for one more message takes a count of 3.
bool Peer::Await(std::string_view event, std::size_t count, std::chrono::milliseconds limit) {
  const auto seen = [&] {
    return static_cast<std::size_t>(std::count_if(
        lines_.begin(), lines_.end(), [&](const std::string& line) { return line.starts_with(event); }));
  };
  collect(limit, [&] { return seen() >= count; });
  // Counts again, since collect does not say whether it stopped for the count, the limit or the
  // end of the output.
  return seen() >= count;
}

// An IPv6 host has colons of its own and needs brackets: "::1" with port 2525 gives "[::1]:2525".
std::string Peer::Address() const {
  return (host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

std::vector<std::string> Peer::Stop() {
  process_.Signal(SIGTERM);
  // Every event line was flushed before the server answered the client, so
  // reading to the end of the output collects them all.
  collect(kPeerLimit, [] { return false; });
  process_.Stop();
  return lines_;
}

}  // namespace platform::smtp::testing
