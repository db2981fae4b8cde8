#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/app.h"
#include "platform/http/ctx.h"
#include "platform/http/detail/router.h"

namespace platform::http::detail {

// Render buffers kept for reuse across requests.
class BufferPool {
 public:
  std::string Take();
  void Give(std::string buffer);

 private:
  std::mutex mutex_;
  std::vector<std::string> free_;
};

// What every request of one application shares; read-only while serving
// except for the buffer pool, which locks.
struct AppState {
  Config config;
  std::shared_ptr<RouteTable> routes;
  mutable BufferPool buffers;
};

// The framework's side of Ctx.
struct CtxAccess {
  static std::unique_ptr<Ctx> Make(const AppState& app) {
    std::unique_ptr<Ctx> ctx(new Ctx());
    ctx->app_ = &app;
    return ctx;
  }

  // Empties the context for the next request on the same connection.
  static void Clear(Ctx& c);
  // Splits the target once the request line and headers are in.
  static void Prepare(Ctx& c);
  // Runs the route chain.
  static Result<> Run(Ctx& c);
  // Forgets what a run of the route chain left, for running it again.
  static void Restart(Ctx& c);
  // Hands an error to the application's error handler; when that fails, the
  // answer is 500 with "Internal Server Error" unless a body is set. Returns
  // the handler's failure.
  static Result<> HandleError(Ctx& c, const Error& error);

  static std::string& Method(Ctx& c) { return c.method_; }
  static std::string& Target(Ctx& c) { return c.target_; }
  static int& Version(Ctx& c) { return c.version_; }
  static unsigned MethodBit(const Ctx& c) { return c.methodBit_; }
  static HeaderLines& Headers(Ctx& c) { return c.headers_; }
  static std::string& Body(Ctx& c) { return c.body_; }
  static std::string& Head(Ctx& c) { return c.head_; }
  static std::string& IP(Ctx& c) { return c.ip_; }
  static std::string_view& ForwardedScheme(Ctx& c) { return c.forwardedScheme_; }
  static int Version(const Ctx& c) { return c.version_; }
  static ContextPtr& UserContext(Ctx& c) { return c.userContext_; }
  static const std::vector<std::string_view>& Segments(const Ctx& c) { return c.segments_; }

  static const HeaderLines& ResponseHeaders(const Ctx& c) { return c.respHeaders_; }
  static std::string_view ResponseBody(const Ctx& c) {
    return c.sharedBody_ ? c.sharedBody_->Bytes(c.coding_) : std::string_view(c.respBody_);
  }
  // The memory file that holds ResponseBody; -1 when there is none.
  static int ResponseFile(const Ctx& c) { return c.sharedBody_ ? c.sharedBody_->File(c.coding_) : -1; }
  // Once the route chain is done: what a shared body's response sends (Ctx::Send).
  static void Represent(Ctx& c);
  static void RemoveResponseHeader(Ctx& c, std::string_view name);
};

}  // namespace platform::http::detail
