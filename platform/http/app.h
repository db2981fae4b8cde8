#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/http/ctx.h"
#include "platform/http/proxy.h"
#include "platform/http/views.h"

namespace platform::http {

// One answered request, as the server tells its observers once the answer
// was written (or writing it failed). `ctx` holds the request and the
// response; a request the parser refused has an empty method and target.
struct Exchange {
  const Ctx& ctx;
  int version;            // of the request: 10 for HTTP/1.0, 11 for HTTP/1.1
  std::size_t bodyBytes;  // of the response body sent; 0 for HEAD and bodiless statuses
  std::chrono::system_clock::time_point received;  // the request's first byte
  std::chrono::nanoseconds elapsed;                // from the first byte to the answer's last
};

// Called on the thread serving the connection's loop: it must not wait.
using Observer = std::function<void(const Exchange&)>;

struct Config {
  std::string appName{};
  // When false, listening prints one line naming the application and its address.
  bool disableStartupMessage = false;
  std::shared_ptr<Views> views{};  // may be null; Render then fails
  // Receives every error of a route, a middleware or the request parser. The
  // default sets the status to the error's Code() for framework errors and
  // 500 otherwise, and the error's text as the body.
  ErrorHandler errorHandler{};
  // Added to every response, the framework's own answers included, unless
  // the response sets that header itself.
  std::vector<std::pair<std::string, std::string>> defaultHeaders{};
  std::size_t bodyLimit = 4 * 1024 * 1024;  // larger bodies are errors with code 413
  std::size_t readBufferSize = 4096;        // larger request headers are errors with code 431
  // A request must arrive whole within readTimeout of its first byte (else
  // code 408), a response must leave within writeTimeout, and a kept-alive
  // connection may wait idleTimeout for its next request before it is closed.
  std::chrono::seconds readTimeout{30};
  std::chrono::seconds writeTimeout{30};
  std::chrono::seconds idleTimeout{60};
  unsigned ioThreads = 0;            // workers (event loops); 0: one per usable CPU (UsableCPUs)
  unsigned maxHandlerThreads = 256;  // threads finishing handed-on chains, beyond the workers
  // Requests that were about to wait while every handler thread was busy,
  // held for the next free thread; beyond this they are answered 503 with
  // Retry-After set to `busyRetryAfter`.
  std::size_t maxQueuedHandlers = 1024;
  std::chrono::seconds busyRetryAfter{5};
  // Peers whose X-Forwarded-For and X-Forwarded-Proto are believed (Ctx::IP,
  // Ctx::ForwardedScheme); those headers of any other peer are ignored.
  AddressSet trustedProxies{};
  // Told of every answered request, in this order.
  std::vector<Observer> observers{};
};

struct StaticConfig {
  std::string index = "index.html";  // served for a directory
  // How long an opened file is served as it was read before it is looked at again.
  std::chrono::seconds cacheDuration{10};
  // Cache-Control of the files; of a file asked for with the query parameter
  // `versionKey`, as links that change with each version of the files are,
  // `versionedCacheControl`. Empty: none.
  std::string cacheControl{};
  std::string versionedCacheControl{};
  std::string versionKey = "v";
  // The bytes of files held in memory at most, their compressed forms
  // included; the least recently served go first. A file larger than an
  // eighth of this, or than 1 MiB, is never held: each request sends it from
  // the file itself, in its own coding only.
  std::size_t cacheBytes = 64 * 1024 * 1024;
  // A file, or a path without one, not asked for this long is forgotten.
  std::chrono::seconds idleTime{300};
  // The clock of the files' cache; empty: CoarseClock::now.
  std::function<CoarseClock::time_point()> now{};
};

// What the files of an App::Static route keep.
struct StaticStats {
  std::size_t bytes = 0;    // of the files held, compressed forms included
  std::size_t entries = 0;  // paths known: files held, files sent from disk, paths without a file
};

namespace detail {
struct AppState;
struct RouteTable;
class Server;

inline constexpr unsigned kGet = 1u << 0, kHead = 1u << 1, kPost = 1u << 2, kPut = 1u << 3, kDelete = 1u << 4,
                          kConnect = 1u << 5, kOptions = 1u << 6, kTrace = 1u << 7, kPatch = 1u << 8;
inline constexpr unsigned kAllMethods = (1u << 9) - 1;
}  // namespace detail

template <class H>
concept HandlerLike = std::is_invocable_r_v < Result<>,
        std::decay_t<H>
&, Ctx& > ;

// Registers routes in order: the application and its groups.
class Router {
 public:
  // A middleware route for every path; handlers pass on with Ctx::Next.
  template <HandlerLike... H>
  Router& Use(H&&... handlers) {
    return add(detail::kAllMethods, "/", true, list(std::forward<H>(handlers)...));
  }
  // A middleware route for `prefix` and every path below it, segment by segment.
  template <HandlerLike... H>
  Router& Use(std::string_view prefix, H&&... handlers) {
    return add(detail::kAllMethods, prefix, true, list(std::forward<H>(handlers)...));
  }
  // GET routes answer HEAD too.
  template <HandlerLike... H>
  Router& Get(std::string_view path, H&&... h) {
    return add(detail::kGet | detail::kHead, path, false, list(std::forward<H>(h)...));
  }
  template <HandlerLike... H>
  Router& Head(std::string_view path, H&&... h) {
    return add(detail::kHead, path, false, list(std::forward<H>(h)...));
  }
  template <HandlerLike... H>
  Router& Post(std::string_view path, H&&... h) {
    return add(detail::kPost, path, false, list(std::forward<H>(h)...));
  }
  template <HandlerLike... H>
  Router& Put(std::string_view path, H&&... h) {
    return add(detail::kPut, path, false, list(std::forward<H>(h)...));
  }
  template <HandlerLike... H>
  Router& Delete(std::string_view path, H&&... h) {
    return add(detail::kDelete, path, false, list(std::forward<H>(h)...));
  }
  template <HandlerLike... H>
  Router& Connect(std::string_view path, H&&... h) {
    return add(detail::kConnect, path, false, list(std::forward<H>(h)...));
  }
  template <HandlerLike... H>
  Router& Options(std::string_view path, H&&... h) {
    return add(detail::kOptions, path, false, list(std::forward<H>(h)...));
  }
  template <HandlerLike... H>
  Router& Trace(std::string_view path, H&&... h) {
    return add(detail::kTrace, path, false, list(std::forward<H>(h)...));
  }
  template <HandlerLike... H>
  Router& Patch(std::string_view path, H&&... h) {
    return add(detail::kPatch, path, false, list(std::forward<H>(h)...));
  }
  // All nine methods.
  template <HandlerLike... H>
  Router& All(std::string_view path, H&&... h) {
    return add(detail::kAllMethods, path, false, list(std::forward<H>(h)...));
  }
  // Routes below `prefix`; its middleware is a middleware route for the prefix.
  template <HandlerLike... H>
  Router Group(std::string_view prefix, H&&... middleware) {
    Router group(table_, join(prefix));
    if constexpr (sizeof...(H) > 0) group.Use(std::forward<H>(middleware)...);
    return group;
  }

 protected:
  Router(std::shared_ptr<detail::RouteTable> table, std::string prefix)
      : table_(std::move(table)), prefix_(std::move(prefix)) {}

  std::string join(std::string_view path) const;

  std::shared_ptr<detail::RouteTable> table_;
  std::string prefix_;

 private:
  template <class... H>
  static std::vector<Handler> list(H&&... h) {
    static_assert(sizeof...(H) > 0, "a route needs a handler");
    std::vector<Handler> handlers;
    handlers.reserve(sizeof...(H));
    (handlers.emplace_back(std::forward<H>(h)), ...);
    return handlers;
  }
  Router& add(unsigned methods, std::string_view path, bool prefix, std::vector<Handler> handlers);
};

// The HTTP application. Register every route before Start or Listen; the
// route table is read-only while serving.
class App : public Router {
 public:
  // Loads the views when set; a failure is logged as a warning.
  explicit App(Config config);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // A GET and HEAD route at this position serving files under `root`: an
  // existing file ends the request; otherwise the response is reset and the
  // request goes on. Returns a reader of what its cache keeps.
  std::function<StaticStats()> Static(std::string_view prefix, std::string root, StaticConfig config = {});

  // Serves on ":port" or "host:port" (IPv4) until Shutdown.
  Result<> Listen(std::string_view address);
  // Starts serving and returns the bound port at once (":0" picks a free one).
  Result<std::uint16_t> Start(std::string_view address);
  // Stops a started server; waits for running handlers.
  void Shutdown();
  // Stops a started server gently: accepting ends (new connections are
  // refused), idle connections close, and requests already begun finish and
  // are answered with "Connection: close", for up to `grace`; then Shutdown.
  void Drain(std::chrono::nanoseconds grace);

 private:
  std::shared_ptr<detail::AppState> state_;
  std::unique_ptr<detail::Server> server_;
};

}  // namespace platform::http
