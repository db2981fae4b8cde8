#include "platform/smtp/testing/peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace platform::smtp::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Generous: a loaded CI machine may take seconds to start Python.
constexpr auto kPeerLimit = std::chrono::seconds(30);

// Starts `argv` with its standard output and error on the given descriptors.
Result<pid_t> spawn(const std::vector<std::string>& argv, int out, int err) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return Fail("cannot start " + argv[0] + ": " + std::strerror(failed));
  return pid;
}

Result<> runLogged(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return Fail("cannot open " + log.string());
  auto pid = spawn(argv, fd, fd);
  ::close(fd);
  if (!pid) return std::unexpected(pid.error());
  int status = 0;
  ::waitpid(*pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream in(log);
    return Fail(argv[0] + " " + argv[1] + " failed:\n" + std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<Certificates>> Certificates::Make() {
  const char* base = std::getenv("TEST_TMPDIR");
  std::string pattern =
      (base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
      "smtp-certs.XXXXXX";
  if (!::mkdtemp(pattern.data())) return Fail("cannot make a directory from " + pattern);
  auto certificates = std::unique_ptr<Certificates>(new Certificates);
  certificates->dir_ = pattern;
  const auto path = [&](const char* name) { return (certificates->dir_ / name).string(); };
  const auto log = certificates->dir_ / "openssl.log";
  const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                          "-nodes"};
  const auto request = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"openssl", "req", "-x509", "-days", "2"};
    argv.insert(argv.end(), ecKey.begin(), ecKey.end());
    argv.insert(argv.end(), args.begin(), args.end());
    return runLogged(argv, log);
  };
  const std::string ca = path("ca.pem"), caKey = path("ca.key");
  const auto server = [&](const char* name, const std::string& names) -> Result<Pair> {
    Pair pair{path((std::string(name) + ".pem").c_str()), path((std::string(name) + ".key").c_str())};
    auto made = request({"-CA", ca, "-CAkey", caKey, "-keyout", pair.key, "-out", pair.cert, "-subj",
                         std::string("/CN=") + name, "-addext", "subjectAltName=" + names, "-addext",
                         "basicConstraints=critical,CA:FALSE"});
    if (!made) return std::unexpected(made.error());
    return pair;
  };
  if (auto made = request({"-keyout", caKey, "-out", ca, "-subj", "/CN=Blog test CA"}); !made)
    return std::unexpected(made.error());
  auto localhost = server("localhost", "DNS:localhost,IP:127.0.0.1");
  if (!localhost) return std::unexpected(localhost.error());
  auto other = server("mail.example.org", "DNS:mail.example.org");
  if (!other) return std::unexpected(other.error());
  certificates->localhost_ = *localhost;
  certificates->other_ = *other;
  ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
  ::setenv("SSL_CERT_DIR", certificates->dir_.c_str(), 1);  // no system directory either
  return certificates;
}

Certificates::~Certificates() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

Result<std::unique_ptr<Peer>> Peer::Start(const PeerOptions& options) {
  const char* python = std::getenv("TEST_PYTHON");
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

  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
  auto pid = spawn(argv, pipe[1], STDERR_FILENO);
  ::close(pipe[1]);
  if (!pid) {
    ::close(pipe[0]);
    return std::unexpected(pid.error());
  }
  auto peer = std::unique_ptr<Peer>(new Peer(*pid, pipe[0], options.host));

  // Wait for "PORT <n>", the first line, within a bound.
  const auto deadline = Clock::now() + kPeerLimit;
  while (peer->lines_.empty() && Clock::now() < deadline) {
    if (!peer->read())
      return Fail("the SMTP peer exited before listening (is python3-aiosmtpd installed for " + argv[0] +
                  "?)");
  }
  if (peer->lines_.empty() || !peer->lines_.front().starts_with("PORT "))
    return Fail("the SMTP peer did not listen within 30 s");
  peer->port_ = std::atoi(peer->lines_.front().c_str() + 5);
  peer->lines_.erase(peer->lines_.begin());
  return peer;
}

bool Peer::read() {
  pollfd ready{output_, POLLIN, 0};
  if (::poll(&ready, 1, 100) <= 0) return true;
  char chunk[4096];
  const ssize_t n = ::read(output_, chunk, sizeof chunk);
  if (n <= 0) return false;
  pending_.append(chunk, static_cast<std::size_t>(n));
  for (std::size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1))
    lines_.push_back(pending_.substr(0, end));
  return true;
}

bool Peer::Await(std::string_view event, std::size_t count, std::chrono::milliseconds limit) {
  const auto seen = [&] {
    return static_cast<std::size_t>(std::count_if(
        lines_.begin(), lines_.end(), [&](const std::string& line) { return line.starts_with(event); }));
  };
  const auto deadline = Clock::now() + limit;
  while (pid_ > 0 && seen() < count && Clock::now() < deadline && read()) {
  }
  return seen() >= count;
}

std::string Peer::Address() const {
  return (host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

std::vector<std::string> Peer::Stop() {
  if (pid_ <= 0) return lines_;
  ::kill(pid_, SIGTERM);
  // Every event line was flushed before the server answered the client, so
  // reading to the end of the pipe collects them all.
  const auto deadline = Clock::now() + kPeerLimit;
  while (Clock::now() < deadline && read()) {
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = 0;
  ::close(output_);
  return lines_;
}

Peer::~Peer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  ::close(output_);
}

}  // namespace platform::smtp::testing
