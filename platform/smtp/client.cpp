/*
 * Runs the client side of an SMTP session as a sequence of blocking steps over Boost.Asio. A step
 * usually sends one line, reads the reply and compares its code with those it accepts. Each
 * network wait drives a private io_context in the calling thread until the operation ends, its
 * deadline passes or the session is cancelled. After a timeout, a transport error or a malformed
 * reply the session counts as broken, and later steps fail without touching the network. SendMail
 * chains the steps: dial, greet, TLS if offered, authentication, envelope, message and quit.
 */
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <map>
#include <optional>

#include "platform/base/base64.h"
#include "platform/base/blocking.h"
#include "platform/base/text.h"
#include "platform/smtp/codec.h"
#include "platform/smtp/smtp.h"

namespace platform::smtp {

// Marks a failure in which the server did answer, but with an unwanted code. The greeting relies
// on it to tell a refused EHLO from a dead connection.
const ErrorKind kReplyError{"smtp reply"};
const ErrorKind kTimeout{"smtp timeout"};

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// Replies longer than this are not SMTP; stop reading instead of buffering them.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

struct Reply {
  int code = 0;
  std::vector<std::string> lines;  // each without its code and separator

  // Joins the reply into one text: code 250 with the lines "a" and "b" gives "250 a", a line feed
  // and "b".
  std::string Text() const {
    std::string text = std::to_string(code);
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? " " : "\n") + lines[i];
    return text;
  }
};

// A line break inside an argument would end the command early, and the server would read the rest
// as a command of its own.
Result<> checkLine(std::string_view line) {
  if (line.find_first_of("\r\n") != std::string_view::npos)
    return Fail("smtp: A line must not contain CR or LF");
  return {};
}

// The cast is needed because isdigit is undefined for negative values, which a plain char may
// hold.
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Whole seconds read as such: 5000 ms gives "5 s", while 1500 ms stays "1500 ms".
std::string describe(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

struct Address {
  std::string text;  // as given
  std::string host;  // without the brackets of an IPv6 address
  std::string port;
};

// The last colon separates the port, so "[::1]:25" gives the host "::1" and the port "25". An IPv6
// address without brackets is refused, since its own colons could not be told from the one before
// the port.
Result<Address> splitAddress(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == address.size())
    return Fail("smtp: address " + std::string(address) + ": missing port");
  std::string_view host = address.substr(0, colon);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return Fail("smtp: address " + std::string(address) + ": missing ']'");
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return Fail("smtp: address " + std::string(address) + ": too many colons");
  }
  return Address{std::string(address), std::string(host), std::string(address.substr(colon + 1))};
}

// Asio and OpenSSL report some failures (no memory, no descriptors) by
// throwing; they end here as errors.
template <class Call>
auto guarded(Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception& e) {
    return Fail(std::string("smtp: ") + e.what());
  }
}

}  // namespace

class Client::Impl {
 public:
  Impl(Address address, Options options) : address_(std::move(address)), options_(std::move(options)) {
    // The cancelling thread only queues the interruption: it runs inside this thread's own wait, so
    // the socket is only ever touched here.
    if (options_.context)
      cancellation_ =
          Context::OnCancel(options_.context, [this] { asio::post(io_, [this] { interrupt(); }); });
  }

  ~Impl() { close(); }

  // Lookup and connection share one deadline: with a limit of 10 s, a lookup of 4 s leaves 6 s for
  // connecting. The server's greeting is then awaited under the separate reply timeout.
  Result<> connect() {
    tcp::resolver::results_type endpoints;
    // The system resolver may outlast the deadline: a cancelled lookup still ends on its own.
    const auto deadline = Clock::now() + options_.connectTimeout;
    error_code ec = run(
        deadline,
        [&](auto done) {
          resolver_.async_resolve(address_.host, address_.port,
                                  [&endpoints, done](error_code ec, tcp::resolver::results_type results) {
                                    endpoints = std::move(results);
                                    done(ec);
                                  });
        },
        [&] { resolver_.cancel(); });
    if (!ec)
      ec = run(
          deadline,
          [&](auto done) {
            // Tries the resolved endpoints in turn until one accepts.
            asio::async_connect(socket_, endpoints,
                                [done](error_code ec, const tcp::endpoint&) { done(ec); });
          },
          [&] { close(); });
    // A cancelled session and a passed deadline are told apart here because both end by aborting
    // the operation.
    if (ec == asio::error::operation_aborted) return cancelled();
    if (ec == asio::error::timed_out)
      return Fail(Error(kTimeout, "smtp: connect to " + address_.text + ": timed out after " +
                                      describe(options_.connectTimeout)));
    if (ec) return Fail("smtp: connect to " + address_.text + ": " + ec.message());
    return expect(220);
  }

  Result<> hello(std::string_view localName) {
    if (auto ok = checkLine(localName); !ok) return ok;
    // Kept for the second EHLO that follows the TLS handshake.
    localName_ = localName;
    auto ehlo = extendedHello();
    // Only a refusal by the server leads to the older HELO; a transport failure is returned as it
    // is, because a second command could not get through either.
    if (ehlo || !ehlo.error().Is(kReplyError)) return ehlo;
    return command("HELO " + std::string(localName), {250});
  }

  bool extended() const { return extended_; }

  // Names are stored in upper case, so the lookup ignores case. An extension offered without
  // parameters gives an empty string, one not offered gives nullopt.
  std::optional<std::string> extension(std::string_view name) const {
    const auto found = extensions_.find(ToUpper(name));
    if (found == extensions_.end()) return std::nullopt;
    return found->second;
  }

  // Upgrades the open connection: the server must agree with 220 first, and only then does the
  // handshake begin on the same socket.
  Result<> startTLS() {
    if (auto ok = command("STARTTLS", {220}); !ok) return ok;
    tlsContext_.emplace(asio::ssl::context::tls_client);
    error_code ec;
    tlsContext_->set_default_verify_paths(ec);  // honours SSL_CERT_FILE and SSL_CERT_DIR
    if (ec) return Fail("smtp: TLS trust store: " + ec.message());
    tlsContext_->set_verify_mode(asio::ssl::verify_peer);
    // The stream takes over the socket, so from here on reading, writing and closing go through
    // tls_. It also refers to the context, which must therefore outlive it.
    tls_.emplace(std::move(socket_), *tlsContext_);
    SSL* ssl = tls_->native_handle();
    // A certificate names an IP address in its own field; SNI carries only host names.
    error_code notAnAddress;
    // Used only as a test: an error means that the host is a name and not an IP address.
    asio::ip::make_address(address_.host, notAnAddress);
    // Verifying the peer alone accepts a valid certificate for any host; these calls tie it to the
    // host that was dialled.
    const bool named = notAnAddress
                           ? SSL_set1_host(ssl, address_.host.c_str()) == 1 &&
                                 SSL_set_tlsext_host_name(ssl, address_.host.c_str()) == 1
                           : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), address_.host.c_str()) == 1;
    if (!named) return Fail("smtp: TLS: cannot check the certificate against " + address_.host);
    // Whatever the server sent before the handshake was not protected; drop it.
    buffer_.clear();
    ec = run(
        Clock::now() + options_.replyTimeout,
        [&](auto done) { tls_->async_handshake(asio::ssl::stream_base::client, done); }, [&] { close(); });
    if (ec == asio::error::operation_aborted) return cancelled();
    if (ec == asio::error::timed_out) return replyTimedOut();
    if (ec) {
      broken_ = true;
      std::string text = "smtp: TLS handshake: " + ec.message();
      // The general handshake message seldom says why a certificate was refused, so the
      // verification result is added.
      if (const long verify = SSL_get_verify_result(ssl); verify != X509_V_OK)
        text += ": " + std::string(X509_verify_cert_error_string(verify));
      return Fail(text);
    }
    // The server may offer other extensions once the connection is encrypted, so the list is
    // fetched anew.
    return extendedHello();
  }

  // Drives the dialogue between the server and `auth`: Start supplies the mechanism and perhaps a
  // first response, then Next answers each challenge until the server accepts or refuses.
  Result<> authenticate(Auth& auth) {
    std::vector<std::string> mechanisms;
    if (auto offered = extension("AUTH")) {
      for (std::size_t start = 0; start < offered->size();) {
        // A missing space gives npos, which min turns into the end of the text. Repeated spaces
        // yield empty pieces, and those are skipped.
        const auto end = std::min(offered->find(' ', start), offered->size());
        if (end > start) mechanisms.push_back(offered->substr(start, end - start));
        start = end + 1;
      }
    }
    // The mechanism learns the host, whether TLS is on and what the server offers, so it can
    // decline before anything secret is sent.
    auto started = auth.Start(ServerInfo{address_.host, tls_.has_value(), std::move(mechanisms)});
    if (!started) return quitWith(started.error());
    const auto& [mechanism, initial] = *started;
    if (auto ok = checkLine(mechanism); !ok) return ok;
    std::string line = "AUTH " + mechanism;
    // An empty initial response is "=", unlike no initial response at all.
    if (initial) line += " " + (initial->empty() ? std::string("=") : base64::Encode(*initial));
    auto reply = exchange(line);
    while (reply) {
      // 334 asks for another response and 235 reports success; any other code ends the attempt.
      const bool more = reply->code == 334;
      if (!more && reply->code != 235) return quitWith(replyError(*reply));
      // After 334 the text is a Base64 challenge. After 235 it is passed on undecoded, and Next
      // still gets a say, so a mechanism can reject the server's final word.
      std::string challenge = reply->lines.empty() ? std::string() : reply->lines.front();
      if (more) {
        auto decoded = base64::Decode(challenge);
        if (!decoded) return cancelWith(Error("smtp: challenge is not Base64: " + challenge));
        challenge = std::move(*decoded);
      }
      auto answer = auth.Next(challenge, more);
      // While the server still waits for a response, the exchange has to be cancelled first. After
      // 235 there is nothing left to cancel, so QUIT is enough.
      if (!answer) return more ? cancelWith(answer.error()) : quitWith(answer.error());
      if (!more) return {};
      reply = exchange(base64::Encode(*answer));
    }
    // Reached only when the exchange itself failed, so no QUIT is attempted.
    return std::unexpected(reply.error());
  }

  Result<> mail(std::string_view from) {
    if (auto ok = checkLine(from); !ok) return ok;
    std::string line = "MAIL FROM:<" + std::string(from) + ">";
    // Each parameter is sent only if the server offered its extension, since another server may
    // reject a parameter it does not know.
    if (extension("8BITMIME")) line += " BODY=8BITMIME";
    if (extension("SMTPUTF8")) line += " SMTPUTF8";
    return command(line, {250});
  }

  Result<> rcpt(std::string_view to) {
    if (auto ok = checkLine(to); !ok) return ok;
    // 251 also accepts the recipient: the server will forward the message.
    return command("RCPT TO:<" + std::string(to) + ">", {250, 251});
  }

  // Takes two replies: 354 invites the text, and 250 after it means that the server has accepted
  // the message.
  Result<> data(std::string_view message) {
    if (auto ok = command("DATA", {354}); !ok) return ok;
    if (auto ok = send(EncodeData(message)); !ok) return ok;
    return expect(250);
  }

  // The connection is closed whatever the server answers, so the session cannot be used
  // afterwards.
  Result<> quit() {
    auto ok = command("QUIT", {221});
    close();
    return ok;
  }

 private:
  // Runs one asynchronous operation to its end, or until `deadline`: then
  // `cancel` aborts it, its handler still runs, and the result is timed_out.
  // Once the session is cancelled the result is operation_aborted.
  template <class Start, class Cancel>
  error_code run(Clock::time_point deadline, Start&& start, Cancel&& cancel) {
    // An interruption queued since the last wait comes first: a write may complete as it starts.
    io_.restart();
    io_.poll();
    if (cancelled_) return asio::error::operation_aborted;
    // Stays empty until the handler runs, which is how a timeout is recognised below.
    std::optional<error_code> outcome;
    start([&outcome](error_code ec, auto&&...) { outcome = ec; });
    // The poll above ran out of work and left the context stopped; without a restart run_until
    // would return at once.
    io_.restart();
    io_.run_until(deadline);
    const bool late = !outcome;
    if (late) {
      // The handler writes to `outcome` on this stack frame, so it must run before the function
      // returns. Cancelling makes the operation finish, and run then waits for its handler.
      cancel();
      io_.restart();
      io_.run();
    }
    // The interruption may have run during the wait, and it takes precedence over whatever the
    // operation reported.
    if (cancelled_) return asio::error::operation_aborted;
    return late ? error_code(asio::error::timed_out) : *outcome;
  }

  // Runs inside a wait of the session's own thread. Aborting the lookup and closing the socket end
  // whichever operation is pending, and the flag turns its result into a cancellation.
  void interrupt() {
    cancelled_ = true;
    resolver_.cancel();
    close();
  }

  static Result<> cancelled() { return Fail("smtp: cancelled"); }

  Result<> replyTimedOut() {
    // A late reply could otherwise be taken for the answer to the next command.
    broken_ = true;
    return Fail(Error(kTimeout, "smtp: no answer from the server within " + describe(options_.replyTimeout)));
  }

  template <class Operation>
  Result<> io(Clock::time_point deadline, Operation&& operation) {
    // Checked before `broken_`, because a cancelled session is closed as well and should report
    // the cancellation.
    if (cancelled_) return cancelled();
    if (broken_) return Fail("smtp: the connection is closed");
    const error_code ec = run(
        deadline,
        [&](auto done) {
          // The operation is generic over the stream, so the same reading and writing code serves
          // plain and encrypted connections.
          if (tls_)
            operation(*tls_, done);
          else
            operation(socket_, done);
        },
        [&] { close(); });
    if (!ec) return {};
    if (ec == asio::error::timed_out) return replyTimedOut();
    broken_ = true;
    if (ec == asio::error::operation_aborted) return cancelled();
    // A TLS connection cut off without its closing message reports stream_truncated instead of
    // eof; both mean that the server is gone.
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
      return Fail("smtp: the server closed the connection");
    // async_read_until reports not_found when the buffer reaches kMaxReplyBytes without a line
    // feed.
    if (ec == asio::error::not_found) return Fail("smtp: reply line too long");
    return Fail("smtp: " + ec.message());
  }

  // The text is taken by value and stays alive through the write, because io returns only after
  // the handler has run.
  Result<> send(std::string bytes) {
    return io(Clock::now() + options_.replyTimeout,
              [&](auto& stream, auto done) { asio::async_write(stream, asio::buffer(bytes), done); });
  }

  Result<std::string> readLine(Clock::time_point deadline) {
    std::size_t length = 0;
    auto ok = io(deadline, [&](auto& stream, auto done) {
      // A read may bring in more than one line. `n` counts up to and including the line feed, and
      // what follows stays in buffer_ for the next call.
      asio::async_read_until(stream, asio::dynamic_buffer(buffer_, kMaxReplyBytes), '\n',
                             [&length, done](error_code ec, std::size_t n) {
                               length = n;
                               done(ec);
                             });
    });
    if (!ok) return std::unexpected(ok.error());
    // Drops the line feed, and a carriage return before it if there is one, so lines ending in a
    // bare line feed are read too.
    std::string line = buffer_.substr(0, length - 1);
    buffer_.erase(0, length);
    if (line.ends_with('\r')) line.pop_back();
    return line;
  }

  // Collects a reply of one or more lines: "250-SIZE" announces another line, while "250 OK" or a
  // bare "250" is the last. All lines share one deadline, so a server cannot stretch the wait by
  // sending them slowly.
  Result<Reply> readReply() {
    const auto deadline = Clock::now() + options_.replyTimeout;
    Reply reply;
    for (;;) {
      auto line = readLine(deadline);
      if (!line) return std::unexpected(line.error());
      const bool wellFormed = line->size() >= 3 && std::all_of(line->begin(), line->begin() + 3, isDigit) &&
                              (line->size() == 3 || (*line)[3] == ' ' || (*line)[3] == '-');
      const int code = wellFormed ? std::stoi(line->substr(0, 3)) : 0;
      // A code of 0 in the reply means that no line has been read yet; after that each line must
      // repeat the first code.
      if (!wellFormed || (reply.code != 0 && code != reply.code)) {
        // It is no longer known where the next reply would begin, so the connection cannot be used
        // further.
        broken_ = true;
        return Fail("smtp: malformed reply: " + *line);
      }
      reply.code = code;
      // The text starts after the code and its separator, at index 4; "250" and "250-" carry none
      // and add an empty line.
      reply.lines.push_back(line->size() > 4 ? line->substr(4) : std::string());
      if (line->size() == 3 || (*line)[3] == ' ') return reply;
    }
  }

  static Result<> withoutReply(const Result<Reply>& reply) {
    if (!reply) return std::unexpected(reply.error());
    return {};
  }

  static Error replyError(const Reply& reply) { return Error(kReplyError, reply.Text(), reply.code); }

  // Returns the reply whatever its code, for dialogues where the caller itself chooses by code.
  Result<Reply> exchange(const std::string& line) {
    if (auto ok = send(line + "\r\n"); !ok) return std::unexpected(ok.error());
    return readReply();
  }

  // Turns a code outside the list into a reply error that carries the code and the server's text.
  Result<Reply> replyWith(std::initializer_list<int> codes) {
    auto reply = readReply();
    if (reply && std::find(codes.begin(), codes.end(), reply->code) == codes.end())
      return Fail(replyError(*reply));
    return reply;
  }

  Result<> expect(int code) { return withoutReply(replyWith({code})); }

  Result<> command(const std::string& line, std::initializer_list<int> codes) {
    if (auto ok = send(line + "\r\n"); !ok) return ok;
    return withoutReply(replyWith(codes));
  }

  Result<> extendedHello() {
    if (auto ok = send("EHLO " + localName_ + "\r\n"); !ok) return ok;
    auto reply = replyWith({250});
    if (!reply) return std::unexpected(reply.error());
    extended_ = true;
    // Forgets what was offered before, such as the list from before TLS.
    extensions_.clear();
    // The first line greets; each further one names an extension and its parameters.
    for (std::size_t i = 1; i < reply->lines.size(); ++i) {
      const std::string& line = reply->lines[i];
      const auto space = line.find(' ');
      // "SIZE 1000" is stored as SIZE with "1000", and "STARTTLS" with an empty value, since
      // substr up to npos takes the whole line.
      extensions_[ToUpper(line.substr(0, space))] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    return {};
  }

  // Leaves the session politely after a failure the server took part in.
  Result<> quitWith(Error error) {
    // The outcome of QUIT is dropped because the caller needs the first error.
    if (!broken_) (void)quit();
    return std::unexpected(std::move(error));
  }

  Result<> cancelWith(Error error) {
    // A lone "*" cancels an authentication exchange. The server's answer is read, so that the
    // reply to the following QUIT is not mistaken for it.
    if (!broken_) (void)exchange("*");
    return quitWith(std::move(error));
  }

  // May be called repeatedly, since errors from a closed socket are ignored. Once TLS is on, the
  // live socket is the one inside the stream, as socket_ has been moved from.
  void close() {
    broken_ = true;
    error_code ignored;
    auto& socket = tls_ ? tls_->next_layer() : socket_;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  // Members are destroyed in reverse order, so the context outlives the resolver and the sockets
  // that refer to it, and tlsContext_ outlives tls_.
  asio::io_context io_;
  tcp::resolver resolver_{io_};
  tcp::socket socket_{io_};
  std::optional<asio::ssl::context> tlsContext_;
  std::optional<asio::ssl::stream<tcp::socket>> tls_;
  std::string buffer_;  // received, not yet consumed
  Address address_;
  Options options_;
  std::string localName_ = "localhost";
  // Never reset: a broken session stays broken, and a new one has to be dialled.
  bool broken_ = false;
  bool cancelled_ = false;
  bool extended_ = false;
  std::map<std::string, std::string> extensions_;
  // Last, so that no interruption is queued once the rest starts to go.
  Context::Registration cancellation_;
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
Client::~Client() = default;

Result<std::unique_ptr<Client>> Client::Dial(std::string_view address, Options options) {
  auto split = splitAddress(address);
  if (!split) return std::unexpected(split.error());
  // Asked after the address is parsed but before a socket exists, so a malformed address is
  // reported as such even when blocking is refused.
  if (!AboutToBlock()) return Fail(ErrBusy());
  return guarded([&]() -> Result<std::unique_ptr<Client>> {
    auto impl = std::make_unique<Impl>(std::move(*split), options);
    if (auto ok = impl->connect(); !ok) return std::unexpected(ok.error());
    return std::unique_ptr<Client>(new Client(std::move(impl)));
  });
}

Result<> Client::Hello(std::string_view localName) {
  return guarded([&] { return impl_->hello(localName); });
}
bool Client::Extended() const { return impl_->extended(); }
std::optional<std::string> Client::Extension(std::string_view name) const { return impl_->extension(name); }
Result<> Client::StartTLS() {
  return guarded([&] { return impl_->startTLS(); });
}
Result<> Client::Authenticate(Auth& auth) {
  return guarded([&] { return impl_->authenticate(auth); });
}
Result<> Client::Mail(std::string_view from) {
  return guarded([&] { return impl_->mail(from); });
}
Result<> Client::Rcpt(std::string_view to) {
  return guarded([&] { return impl_->rcpt(to); });
}
Result<> Client::Data(std::string_view message) {
  return guarded([&] { return impl_->data(message); });
}
Result<> Client::Quit() {
  return guarded([&] { return impl_->quit(); });
}

// Dials and prepares a session for mail. Each early return destroys the client, which closes the
// connection.
Result<std::unique_ptr<Client>> OpenSession(std::string_view address, Auth* auth, const Options& options) {
  auto client = Client::Dial(address, options);
  if (!client) return client;
  Client& c = **client;
  if (auto ok = c.Hello(); !ok) return std::unexpected(ok.error());
  // TLS comes before authentication, and a failed upgrade ends the session instead of going on in
  // plain text. The AUTH offer checked below is then the one made over TLS.
  if (c.Extension("STARTTLS"))
    if (auto ok = c.StartTLS(); !ok) return std::unexpected(ok.error());
  if (auth && c.Extended()) {
    if (!c.Extension("AUTH")) return Fail("smtp: server doesn't support AUTH");
    if (auto ok = c.Authenticate(*auth); !ok) return std::unexpected(ok.error());
  }
  return client;
}

Result<> SendMail(std::string_view address, Auth* auth, std::string_view from,
                  const std::vector<std::string>& to, std::string_view message, const Options& options) {
  // The sender and all recipients are checked before dialling, so a malformed address costs no
  // connection.
  if (auto ok = checkLine(from); !ok) return ok;
  for (const auto& recipient : to)
    if (auto ok = checkLine(recipient); !ok) return ok;
  auto client = OpenSession(address, auth, options);
  if (!client) return std::unexpected(client.error());
  Client& c = **client;
  if (auto ok = c.Mail(from); !ok) return ok;
  // One refused recipient ends the whole sending before DATA, so the message goes to nobody.
  for (const auto& recipient : to)
    if (auto ok = c.Rcpt(recipient); !ok) return ok;
  if (auto ok = c.Data(message); !ok) return ok;
  return c.Quit();
}

}  // namespace platform::smtp
