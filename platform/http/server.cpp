#include "platform/http/detail/server.h"

#include <netinet/tcp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sendfile.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cassert>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <latch>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/blocking.h"
#include "platform/base/cpus.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "platform/http/detail/date.h"
#include "platform/http/detail/pool.h"
#include "platform/http/detail/request_reader.h"
#include "platform/http/detail/state.h"
#include "platform/log/log.h"

namespace platform::http::detail {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// Deadlines are of seconds and checked on sweeps a second apart.
using Clock = CoarseClock;
using boost::system::error_code;

constexpr std::size_t kReadBuffer = 16 * 1024;
constexpr std::chrono::seconds kLinger{2};
constexpr std::chrono::seconds kHandlerIdle{30};
// Out of descriptors, accepting again at once would only fail again.
constexpr std::chrono::milliseconds kAcceptPause{500};
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

void appendHeader(std::string& out, std::string_view name, std::string_view value) {
  const std::size_t start = out.size();
  out.append(name).append(": ").append(value);
  // A CR or LF from a handler must never start a header of its own.
  for (std::size_t i = start; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
  out.append("\r\n");
}

// A read buffer on pages of its own: one given back to the system returns
// its memory at once, where a heap block would leave it resident. Empty when
// the system has no memory to map.
class ReadBuffer {
 public:
  ReadBuffer() = default;
  static ReadBuffer Map() {
    void* pages = ::mmap(nullptr, kReadBuffer, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ReadBuffer buffer;
    if (pages != MAP_FAILED) buffer.data_ = static_cast<char*>(pages);
    return buffer;
  }
  ReadBuffer(ReadBuffer&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
  ReadBuffer& operator=(ReadBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    return *this;
  }
  ~ReadBuffer() {
    if (data_ != nullptr) ::munmap(data_, kReadBuffer);
  }

  char* get() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  char* data_ = nullptr;
};

class Connection;

// An event loop with its connections. One thread at a time serves it, except while
// a thread that passed it on finishes the route chain it was running.
struct Loop {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  asio::steady_timer sweep{io};
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;
  // Read buffers and request contexts given back, for the next connections
  // to read or answer; an idle connection holds no context, and no buffer
  // once it has been quiet for a sweep tick.
  std::vector<ReadBuffer> buffers;
  std::vector<std::unique_ptr<Ctx>> contexts;
};

// How many of each a loop keeps for reuse.
constexpr std::size_t kKeptPerLoop = 64;

// The loop this thread serves.
thread_local Loop* tServing = nullptr;

// Serves the loop until it stops or this thread passes it on.
void serve(Loop& loop) {
  tServing = &loop;
  while (tServing == &loop && !loop.io.stopped()) loop.io.run_one();
  if (tServing == &loop) tServing = nullptr;
}

}  // namespace

struct Server::Impl {
  std::shared_ptr<const AppState> app;
  std::vector<std::unique_ptr<Loop>> loops;
  std::unique_ptr<ThreadPool> pool;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> acceptRetry;
  bool acceptPaused = false;
  std::size_t nextWorker = 0;
  std::atomic<bool> stopping = false;
  std::atomic<bool> draining = false;
  std::atomic<std::int64_t> live = 0;  // started connections not yet closed

  std::mutex mutex;
  std::condition_variable stoppedChanged;
  std::condition_variable drained;
  bool started = false;
  bool stopped = false;

  void accept();
  void sweep(Loop& loop);
};

namespace {

// Set up while a request runs on the thread serving `loop`: at the
// request's first announced wait, a pool thread takes over the loop, and
// this thread finishes the request on its own. With no pool thread free, that
// wait and every later one is refused instead, and the thread keeps its loop.
class HandOff {
 public:
  HandOff(ThreadPool& pool, Loop& loop) : pool_(pool), loop_(loop), hook_(&HandOff::fire, this) {}

  bool Passed() const { return passed_; }
  bool Refused() const { return refused_; }

 private:
  static bool fire(void* self) { return static_cast<HandOff*>(self)->pass(); }

  bool pass() {
    if (passed_ || refused_) return passed_;
    ThreadPool::Task next = [&loop = loop_] { serve(loop); };
    if (pool_.TryStart(next)) {
      tServing = nullptr;
      passed_ = true;
    } else {
      refused_ = true;
    }
    return passed_;
  }

  ThreadPool& pool_;
  Loop& loop_;
  bool passed_ = false;
  bool refused_ = false;
  BlockingHook hook_;
};

bool refuseWaits(void*) { return false; }

// One client connection, driven by the thread serving its loop. Route
// chains run right there; one that was passed on touches only the request's
// context until it ends. While such a chain runs longer than a sweep tick,
// the connection keeps a read pending so that a client going away cancels
// the request's context.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server::Impl& server, Loop& loop, tcp::socket socket)
      : server_(server), loop_(loop), socket_(std::move(socket)), app_(*server.app) {}

  void Start() {
    assertOnLoop();
    if (server_.stopping || server_.draining) return;
    error_code ec;
    const tcp::endpoint peer = socket_.remote_endpoint(ec);
    if (ec) return;
    ip_ = peer.address().to_string();
    trustedPeer_ = !app_.config.trustedProxies.Empty() && app_.config.trustedProxies.Contains(ip_);
    socket_.set_option(tcp::no_delay(true), ec);
    socket_.non_blocking(true, ec);
    loop_.connections.emplace(this, weak_from_this());
    ++server_.live;
    beginRequest();
  }

  // The server stops: a connection waiting for its next request closes now,
  // one with a request under way after answering it.
  void Drain() {
    assertOnLoop();
    if (phase_ == Phase::idle) Close();
  }

  void CheckDeadline(Clock::time_point now) {
    assertOnLoop();
    // A handler that runs past a tick gets a read that notices the client
    // leaving; quick ones are spared the extra system call.
    if (phase_ == Phase::handling) read();
    if (phase_ == Phase::idle && in_) {
      if (quietTick_) park();
      quietTick_ = true;
    }
    if (phase_ == Phase::handling || phase_ == Phase::closed || now < deadline_) return;
    if (phase_ == Phase::reading) {
      // The error handler may pass this thread on; the sweep finishes first.
      asio::post(loop_.io, [self = shared_from_this()] { self->timeOut(); });
    } else {
      Close();
    }
  }

  void Close() {
    assertOnLoop();
    if (phase_ == Phase::closed) return;
    phase_ = Phase::closed;
    error_code ec;
    // Closing ends every pending read: none fills the buffer any more.
    socket_.close(ec);
    if (in_) giveBuffer();
    loop_.connections.erase(this);
    if (userContext_) userContext_->Cancel();
    if (--server_.live == 0 && server_.draining) {
      std::lock_guard lock(server_.mutex);
      server_.drained.notify_all();
    }
  }

 private:
  enum class Phase { idle, reading, handling, writing, lingering, closed };

  // The connection's state belongs to the thread that serves its loop; a
  // thread that passed the loop on touches only the request's context.
  void assertOnLoop() const { assert(tServing == &loop_); }

  void beginRequest() {
    assertOnLoop();
    if (server_.draining) return Close();
    phase_ = Phase::idle;
    deadline_ = Clock::now() + app_.config.idleTimeout;
    quietTick_ = false;
    reader_.reset();
    if (ctx_) {
      CtxAccess::Clear(*ctx_);
      if (loop_.contexts.size() < kKeptPerLoop) loop_.contexts.push_back(std::move(ctx_));
      ctx_.reset();
    }
    process();
  }

  // A connection quiet for a whole sweep tick gives its read buffer back and
  // waits for readiness instead; see read().
  void park() {
    assertOnLoop();
    if (!reading_) return giveBuffer();
    parking_ = true;
    error_code ignored;
    socket_.cancel(ignored);
  }

  void giveBuffer() {
    begin_ = end_ = 0;
    if (loop_.buffers.size() < kKeptPerLoop) loop_.buffers.push_back(std::move(in_));
    in_ = ReadBuffer();
  }

  // A request begins: a context for it, and the parser filling it.
  void takeContext() {
    assertOnLoop();
    if (loop_.contexts.empty()) {
      ctx_ = CtxAccess::Make(app_);
    } else {
      ctx_ = std::move(loop_.contexts.back());
      loop_.contexts.pop_back();
    }
    CtxAccess::IP(*ctx_) = ip_;
    reader_.emplace(*ctx_, app_.config.readBufferSize, app_.config.bodyLimit);
  }

  // Reads into the buffer while the connection holds one; without one, waits
  // for bytes and takes a buffer only then. A connection keeps its buffer
  // from a request's first bytes until it is quiet for a sweep tick, so that
  // a busy client costs one system call per read (a wait for readiness makes
  // Asio re-arm the descriptor each time) and an idle one holds no buffer.
  void read() {
    assertOnLoop();
    if (reading_ || phase_ == Phase::closed) return;
    if (in_) {
      if (begin_ == end_) {
        begin_ = end_ = 0;
      } else if (end_ == kReadBuffer && begin_ > 0) {
        std::memmove(in_.get(), in_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
      }
      // Full while a request is handled: pipelined bytes wait, and so does the
      // check for a vanished client.
      if (end_ == kReadBuffer) return;
    }
    reading_ = true;
    if (in_) {
      socket_.async_read_some(
          asio::buffer(in_.get() + end_, kReadBuffer - end_),
          [self = shared_from_this()](const error_code& ec, std::size_t n) { self->onRead(ec, n); });
    } else {
      socket_.async_wait(tcp::socket::wait_read,
                         [self = shared_from_this()](const error_code& ec) { self->onReadable(ec); });
    }
  }

  void onReadable(const error_code& waited) {
    assertOnLoop();
    reading_ = false;
    if (phase_ == Phase::closed) return;
    if (waited) return onRead(waited, 0);
    if (!in_) {
      if (loop_.buffers.empty()) {
        in_ = ReadBuffer::Map();
        if (!in_) return Close();
      } else {
        in_ = std::move(loop_.buffers.back());
        loop_.buffers.pop_back();
      }
    }
    error_code ec;
    const std::size_t n = socket_.read_some(asio::buffer(in_.get() + end_, kReadBuffer - end_), ec);
    if (ec == asio::error::would_block) return read();
    // A client that closes sends nothing: the end of the stream.
    onRead(ec, n);
  }

  void onRead(const error_code& ec, std::size_t n) {
    assertOnLoop();
    reading_ = false;
    if (phase_ == Phase::closed) return;
    if (std::exchange(parking_, false) && ec == asio::error::operation_aborted) {
      giveBuffer();
      return read();
    }
    if (ec) {
      if (phase_ == Phase::handling || phase_ == Phase::writing) {
        peerGone_ = true;
        if (userContext_) userContext_->Cancel();
      } else {
        Close();
      }
      return;
    }
    end_ += n;
    switch (phase_) {
      case Phase::idle:
      case Phase::reading:
        process();
        break;
      case Phase::handling:
      case Phase::writing:
        read();
        break;
      case Phase::lingering:
        begin_ = end_ = 0;
        read();
        break;
      case Phase::closed:
        break;
    }
  }

  // Feeds buffered bytes to the reader until the request is whole, more
  // bytes are needed, or it is refused.
  void process() {
    assertOnLoop();
    while (begin_ < end_) {
      if (phase_ == Phase::idle) {
        phase_ = Phase::reading;
        deadline_ = Clock::now() + app_.config.readTimeout;
        if (!app_.config.observers.empty()) {
          receivedAt_ = std::chrono::steady_clock::now();
          received_ = std::chrono::system_clock::now();
        }
        takeContext();
      }
      const RequestReader::Progress progress = reader_->Feed({in_.get() + begin_, end_ - begin_});
      begin_ += progress.used;
      if (progress.state == RequestReader::State::refused) return fail(progress.status);
      if (progress.state == RequestReader::State::done) return dispatch();
      if (progress.sendContinue) {
        // Best effort: a client that does not get it sends the body anyway.
        error_code ignored;
        socket_.write_some(asio::buffer(kContinue), ignored);
      }
      if (progress.used == 0) break;
    }
    read();
  }

  void timeOut() {
    assertOnLoop();
    if (phase_ == Phase::reading && Clock::now() >= deadline_) fail(408);
  }

  // A request the parser refused: the error handler answers on a fresh
  // context, and the connection closes afterwards.
  void fail(int status) {
    assertOnLoop();
    phase_ = Phase::handling;
    keepAlive_ = false;
    headersOnly_ = false;
    reader_.reset();
    CtxAccess::Clear(*ctx_);
    if (server_.stopping) return Close();
    parseError_ = status;
    handle();
  }

  void dispatch() {
    assertOnLoop();
    phase_ = Phase::handling;
    keepAlive_ = reader_->KeepAlive();
    reader_.reset();
    Ctx& c = *ctx_;
    CtxAccess::Prepare(c);
    if (trustedPeer_) forwarded(c);
    headersOnly_ = CtxAccess::MethodBit(c) == kHead;
    if (CtxAccess::MethodBit(c) == 0) {
      c.Status(400);
      (void)c.SendString("Invalid http method");
      return respond();
    }
    if (server_.stopping) return Close();
    parseError_ = 0;
    handle();
  }

  // The client and scheme that the trusted proxy in front names.
  void forwarded(Ctx& c) {
    assertOnLoop();
    std::string forwardedFor;
    std::string_view proto;
    for (const auto& [name, value] : CtxAccess::Headers(c)) {
      if (EqualFold(name, "X-Forwarded-For")) {
        if (!forwardedFor.empty()) forwardedFor += ',';
        forwardedFor += value;
      } else if (EqualFold(name, "X-Forwarded-Proto")) {
        proto = value;
      }
    }
    CtxAccess::IP(c) = ForwardedClient(app_.config.trustedProxies, ip_, forwardedFor);
    CtxAccess::ForwardedScheme(c) = ForwardedScheme(proto);
  }

  // Runs the request on this thread, which serves the loop, then answers:
  // right away, or through the loop's queue if the request passed this
  // thread on. A request whose wait was refused runs again from the start on
  // a pool thread, since it waited for nothing yet.
  void handle() {
    assertOnLoop();
    userContext_ = Context::New();
    CtxAccess::UserContext(*ctx_) = userContext_;
    if (peerGone_) userContext_->Cancel();
    bool passed = false;
    bool refused = false;
    {
      HandOff handOff(*server_.pool, loop_);
      const Result<> result = run();
      refused = handOff.Refused();
      if (!refused) handleError(result);
      passed = handOff.Passed();
    }
    if (refused) return runLater();
    finish(passed);
  }

  void runLater() {
    assertOnLoop();
    CtxAccess::Restart(*ctx_);
    ThreadPool::Task again = [self = shared_from_this()] {
      if (CtxAccess::UserContext(*self->ctx_)->Done()) {
        // The client went away while the request waited for a thread.
        asio::post(self->loop_.io, [self] { self->Close(); });
        return;
      }
      self->handleError(self->run());
      self->finish(true);
    };
    if (server_.pool->TryStartOrQueue(again)) return;
    // Nothing may wait on this thread: it still serves the loop.
    BlockingHook noWaits(refuseWaits, nullptr);
    handleError(Fail(NewError(503)));
    ctx_->Set("Retry-After", std::to_string(app_.config.busyRetryAfter.count()));
    finish(false);
  }

  // The route chain, or the error of a request the parser refused.
  Result<> run() {
    if (parseError_ != 0) return Fail(NewError(parseError_));
    try {
      return CtxAccess::Run(*ctx_);
    } catch (...) {
      // Without the recover middleware a throwing handler still gets an answer.
      ctx_->ResetResponse();
      (void)ctx_->SendStatus(500);
      return {};
    }
  }

  void handleError(const Result<>& result) {
    if (result) return;
    const Result<> handled = CtxAccess::HandleError(*ctx_, result.error());
    if (!handled && parseError_ != 0) {
      log::Print("serverErrorHandler: failed to call ErrorHandler: " + handled.error().Text());
    }
  }

  // Ends the request; `elsewhere` when this thread no longer serves the loop.
  void finish(bool elsewhere) {
    CtxAccess::UserContext(*ctx_)->Cancel();
    if (!elsewhere) return respond();
    asio::post(loop_.io, [self = shared_from_this()] { self->respond(); });
  }

  void respond() {
    assertOnLoop();
    if (phase_ == Phase::closed) return;
    userContext_.reset();
    if (server_.draining) keepAlive_ = false;
    CtxAccess::Represent(*ctx_);
    const std::string_view body = serialize();
    sentBytes_ = body.size();
    phase_ = Phase::writing;
    deadline_ = Clock::now() + app_.config.writeTimeout;
    const int file = body.empty() ? -1 : CtxAccess::ResponseFile(*ctx_);
    if (file >= 0) {
      // Corked until the last page is handed over, the answer leaves in full
      // segments rather than in pieces as the socket's buffer frees up.
      setCork(true);
      asio::async_write(socket_, asio::buffer(CtxAccess::Head(*ctx_)),
                        [self = shared_from_this(), file](const error_code& ec, std::size_t) {
                          if (ec) return self->onWrite(ec);
                          self->sendFile(file, 0);
                        });
      return;
    }
    const std::array<asio::const_buffer, 2> buffers = {asio::buffer(CtxAccess::Head(*ctx_)),
                                                       asio::buffer(body.data(), body.size())};
    asio::async_write(socket_, buffers,
                      [self = shared_from_this()](const error_code& ec, std::size_t) { self->onWrite(ec); });
  }

  // Hands the pages of a shared body's memory file to the socket from
  // `offset` on, waiting whenever the socket is full. The body stays held by
  // the request's context until the next request begins.
  void sendFile(int file, off_t offset) {
    assertOnLoop();
    if (phase_ == Phase::closed) return;
    while (static_cast<std::size_t>(offset) < sentBytes_) {
      const ssize_t n =
          ::sendfile(socket_.native_handle(), file, &offset, sentBytes_ - static_cast<std::size_t>(offset));
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        socket_.async_wait(tcp::socket::wait_write,
                           [self = shared_from_this(), file, offset](const error_code& ec) {
                             if (ec) return self->onWrite(ec);
                             self->sendFile(file, offset);
                           });
        return;
      }
      return onWrite(n == 0 ? asio::error::eof : error_code(errno, boost::system::system_category()));
    }
    setCork(false);
    onWrite({});
  }

  void setCork(bool on) {
    const int value = on ? 1 : 0;
    ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
  }

  void onWrite(const error_code& ec) {
    assertOnLoop();
    // An answer that went out is told of even when the connection closed meanwhile.
    if (!ec && !app_.config.observers.empty()) observe();
    if (phase_ == Phase::closed) return;
    if (ec) return Close();
    if (!keepAlive_ || peerGone_) return linger();
    beginRequest();
  }

  void observe() {
    const Exchange exchange{.ctx = *ctx_,
                            .version = CtxAccess::Version(std::as_const(*ctx_)),
                            .bodyBytes = sentBytes_,
                            .received = received_,
                            .elapsed = std::chrono::steady_clock::now() - receivedAt_};
    for (const Observer& observer : app_.config.observers) observer(exchange);
  }

  // Sends FIN, then drops what the client still sends for a moment, so that
  // it reads our answer instead of a reset.
  void linger() {
    assertOnLoop();
    if (peerGone_) return Close();
    phase_ = Phase::lingering;
    deadline_ = Clock::now() + kLinger;
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    begin_ = end_ = 0;
    read();
  }

  // The status line and headers into the context's head; returns the body to send.
  std::string_view serialize() {
    assertOnLoop();
    const Ctx& c = *ctx_;
    std::string& head = CtxAccess::Head(*ctx_);
    const int status = c.StatusCode();
    const bool bodyless = status < 200 || status == 204 || status == 304;
    const std::string_view body = CtxAccess::ResponseBody(c);

    head.clear();
    head.append("HTTP/1.1 ");
    char number[16];
    const auto printed = std::to_chars(number, number + sizeof number, status);
    head.append(number, printed.ptr).append(" ").append(StatusText(status)).append("\r\n");
    appendHeader(head, "Date", CurrentHTTPDate());
    bool typed = false;
    for (const auto& [name, value] : CtxAccess::ResponseHeaders(c)) {
      if (EqualFold(name, "Content-Length") || EqualFold(name, "Date") ||
          EqualFold(name, "Transfer-Encoding")) {
        continue;
      }
      if (EqualFold(name, "Connection")) {
        if (EqualFold(TrimBlanks(value), "close")) keepAlive_ = false;
        continue;
      }
      if (EqualFold(name, "Content-Type")) {
        if (bodyless) continue;
        typed = true;
      }
      appendHeader(head, name, value);
    }
    for (const auto& [name, value] : app_.config.defaultHeaders) {
      if (std::ranges::none_of(CtxAccess::ResponseHeaders(c),
                               [&](const auto& own) { return EqualFold(own.first, name); })) {
        appendHeader(head, name, value);
      }
    }
    if (!bodyless) {
      if (!typed) appendHeader(head, "Content-Type", "text/plain; charset=utf-8");
      const auto length = std::to_chars(number, number + sizeof number, body.size());
      appendHeader(head, "Content-Length",
                   std::string_view(number, static_cast<std::size_t>(length.ptr - number)));
    }
    if (!keepAlive_) {
      appendHeader(head, "Connection", "close");
    } else if (CtxAccess::Version(*ctx_) == 10) {
      appendHeader(head, "Connection", "keep-alive");
    }
    head.append("\r\n");
    return bodyless || headersOnly_ ? std::string_view{} : body;
  }

  Server::Impl& server_;
  Loop& loop_;
  tcp::socket socket_;
  const AppState& app_;
  std::string ip_;
  std::unique_ptr<Ctx> ctx_;             // from the first byte of a request to its answer
  std::optional<RequestReader> reader_;  // with ctx_
  ReadBuffer in_;                        // from a request's first bytes until a quiet tick
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  Phase phase_ = Phase::idle;
  Clock::time_point deadline_;
  bool reading_ = false;
  bool parking_ = false;    // the pending read is cancelled to give the buffer back
  bool quietTick_ = false;  // idle since the last sweep tick
  bool keepAlive_ = true;
  bool peerGone_ = false;
  bool headersOnly_ = false;
  bool trustedPeer_ = false;  // its forwarding headers are believed
  std::size_t sentBytes_ = 0;
  std::chrono::steady_clock::time_point receivedAt_;  // with received_, kept only for observers
  std::chrono::system_clock::time_point received_;
  int parseError_ = 0;  // the status of the parser's refusal of the running request; 0 when it was read whole
  ContextPtr userContext_;
};

// sendfile(2), unlike the socket writes, has no MSG_NOSIGNAL: a client that
// goes away during one would end the process with SIGPIPE. A program that
// set its own handler keeps it.
void ignoreBrokenPipes() {
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

Result<tcp::endpoint> resolve(asio::io_context& io, std::string_view address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos)
    return Fail("failed to listen: missing port in address " + std::string(address));
  const std::string host(address.substr(0, colon));
  const std::string_view portText = address.substr(colon + 1);
  unsigned port = 0;
  const auto parsed = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || parsed.ec != std::errc() || parsed.ptr != portText.data() + portText.size() ||
      port > 65535) {
    return Fail("failed to listen: invalid port in address " + std::string(address));
  }
  if (host.empty()) return tcp::endpoint(asio::ip::address_v4::any(), static_cast<std::uint16_t>(port));
  error_code ec;
  const auto literal = asio::ip::make_address_v4(host, ec);
  if (!ec) return tcp::endpoint(literal, static_cast<std::uint16_t>(port));
  tcp::resolver resolver(io);
  const auto results = resolver.resolve(tcp::v4(), host, std::string(portText), ec);
  if (ec || results.empty())
    return Fail("failed to listen: " + (ec ? ec.message() : "no IPv4 address for " + host));
  return results.begin()->endpoint();
}

}  // namespace

void Server::Impl::accept() {
  Loop& target = *loops[nextWorker++ % loops.size()];
  acceptor->async_accept(target.io, [this, &target](const error_code& ec, tcp::socket socket) {
    if (!acceptor->is_open()) return;
    if (ec) {
      // Out of descriptors, most likely. Open connections go on being served;
      // new ones wait in the listen queue until some close.
      if (!acceptPaused) log::Print("accept: " + ec.message() + "; pausing new connections");
      acceptPaused = true;
      acceptRetry->expires_after(kAcceptPause);
      acceptRetry->async_wait([this](const error_code& waited) {
        if (!waited) accept();
      });
      return;
    }
    acceptPaused = false;
    asio::post(target.io, [this, &target, socket = std::move(socket)]() mutable {
      std::make_shared<Connection>(*this, target, std::move(socket))->Start();
    });
    accept();
  });
}

void Server::Impl::sweep(Loop& loop) {
  loop.sweep.expires_after(std::chrono::seconds(1));
  loop.sweep.async_wait([this, &loop](const error_code& ec) {
    if (ec) return;
    const auto now = Clock::now();
    std::vector<std::shared_ptr<Connection>> alive;
    alive.reserve(loop.connections.size());
    for (auto it = loop.connections.begin(); it != loop.connections.end();) {
      if (auto connection = it->second.lock()) {
        alive.push_back(std::move(connection));
        ++it;
      } else {
        it = loop.connections.erase(it);
      }
    }
    for (const auto& connection : alive) connection->CheckDeadline(now);
    if (&loop == loops.front().get()) {
      for (const auto& chore : app->routes->chores) chore();
    }
    sweep(loop);
  });
}

Server::Server(std::shared_ptr<const AppState> app) : impl_(std::make_unique<Impl>()) {
  impl_->app = std::move(app);
}

Server::~Server() { Stop(); }

Result<std::uint16_t> Server::Start(std::string_view address) {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mutex);
    if (s.started) return Fail("failed to listen: the server is already started");
    s.started = true;
  }
  ignoreBrokenPipes();
  auto failed = [&s](Error error) -> Result<std::uint16_t> {
    s.acceptor.reset();
    s.loops.clear();
    std::lock_guard lock(s.mutex);
    s.started = false;
    return Fail(std::move(error));
  };
  const Config& config = s.app->config;
  const unsigned threads = config.ioThreads != 0 ? config.ioThreads : UsableCPUs();
  for (unsigned i = 0; i < threads; ++i) s.loops.push_back(std::make_unique<Loop>());
  asio::io_context& io = s.loops.front()->io;

  Result<tcp::endpoint> endpoint = resolve(io, address);
  if (!endpoint) return failed(endpoint.error());
  error_code ec;
  s.acceptor.emplace(io);
  s.acceptor->open(tcp::v4(), ec);
  if (!ec) s.acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor->bind(*endpoint, ec);
  if (!ec) s.acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failed(Error("failed to listen: " + ec.message()));
  const tcp::endpoint bound = s.acceptor->local_endpoint(ec);
  s.acceptRetry.emplace(io);
  // The loops' first threads come from the pool too, beyond its bound.
  s.pool = std::make_unique<ThreadPool>(config.maxHandlerThreads + threads, config.maxQueuedHandlers,
                                        kHandlerIdle);

  s.accept();
  for (auto& loop : s.loops) {
    s.sweep(*loop);
    ThreadPool::Task first = [&loop = *loop] { serve(loop); };
    (void)s.pool->TryStart(first);
  }
  if (!config.disableStartupMessage) {
    const std::string name = config.appName.empty() ? "server" : config.appName;
    log::Print(name + " listening on http://" + bound.address().to_string() + ":" +
               std::to_string(bound.port()));
  }
  return bound.port();
}

void Server::Wait() {
  std::unique_lock lock(impl_->mutex);
  impl_->stoppedChanged.wait(lock, [&] { return impl_->stopped || !impl_->started; });
}

void Server::Drain(std::chrono::nanoseconds grace) {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mutex);
    if (!s.started || s.stopped) return;
  }
  s.draining = true;
  asio::post(s.loops.front()->io, [&s] {
    error_code ec;
    s.acceptor->close(ec);
    s.acceptRetry->cancel();
  });
  for (auto& loop : s.loops) {
    asio::post(loop->io, [&loop = *loop] {
      std::vector<std::shared_ptr<Connection>> open;
      for (auto& [raw, weak] : loop.connections) {
        if (auto connection = weak.lock()) open.push_back(std::move(connection));
      }
      for (const auto& connection : open) connection->Drain();
    });
  }
  {
    std::unique_lock lock(s.mutex);
    s.drained.wait_for(lock, grace, [&s] { return s.live == 0; });
  }
  Stop();
}

void Server::Stop() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mutex);
    if (!s.started || s.stopped) return;
    s.stopped = true;
  }
  // From here no connection starts and none hands work to the pool; once
  // every I/O thread has closed its connections, the pool can go.
  s.stopping = true;
  std::latch closed(static_cast<std::ptrdiff_t>(s.loops.size()));
  asio::post(s.loops.front()->io, [&s] {
    error_code ec;
    s.acceptor->close(ec);
    s.acceptRetry->cancel();
  });
  for (auto& loop : s.loops) {
    asio::post(loop->io, [&loop = *loop, &closed] {
      loop.sweep.cancel();
      std::vector<std::shared_ptr<Connection>> open;
      for (auto& [raw, weak] : loop.connections) {
        if (auto connection = weak.lock()) open.push_back(std::move(connection));
      }
      for (const auto& connection : open) connection->Close();
      closed.count_down();
    });
  }
  closed.wait();
  // Chains still running on threads that passed their loop on finish
  // first (their contexts are cancelled); their answers are dropped.
  for (auto& loop : s.loops) loop->io.stop();
  s.pool.reset();
  s.acceptor.reset();
  s.acceptRetry.reset();
  s.loops.clear();
  std::lock_guard lock(s.mutex);
  s.stoppedChanged.notify_all();
}

}  // namespace platform::http::detail
