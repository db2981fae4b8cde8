/*
 * Ties the route table, shared state and server into one application. Routes gather in a table
 * that the state also holds; the first Start builds the server from that state, and Listen is
 * Start followed by a wait. Shutdown and Drain do nothing until a server exists.
 */
#include "platform/http/app.h"

#include "platform/http/detail/server.h"
#include "platform/http/detail/state.h"
#include "platform/http/detail/static_files.h"
#include "platform/log/log.h"

namespace platform::http {

App::App(Config config)
    : Router(std::make_shared<detail::RouteTable>(), ""), state_(std::make_shared<detail::AppState>()) {
  state_->config = std::move(config);
  state_->routes = table_;
  if (const auto& views = state_->config.views) {
    if (Result<> loaded = views->Load(); !loaded) {
      log::Print("[Warning]: failed to load views: " + loaded.error().Text());
    }
  }
}

App::~App() { Shutdown(); }

std::function<StaticStats()> App::Static(std::string_view prefix, std::string root, StaticConfig config) {
  detail::Route route;
  route.methods = detail::kGet | detail::kHead;
  route.prefix = true;
  auto segments = detail::ParsePattern(join(prefix));
  if (!segments) {
    // Static returns no error, so the first bad pattern is kept for Start to report; later ones
    // don't replace it.
    if (!table_->error) table_->error = segments.error();
    return [] { return StaticStats{}; };
  }
  route.segments = std::move(*segments);
  route.label = detail::RouteLabel(join(prefix), true);
  // Shared by the handler, the sweeping chore and the returned reader, so the cache lives as long
  // as any of them.
  auto files =
      std::make_shared<detail::StaticFiles>(route.segments.size(), std::move(root), std::move(config));
  route.handlers.emplace_back([files](Ctx& c) -> Result<> {
    const Result<bool> served = files->Serve(c);
    if (!served) return Fail(served.error());
    if (*served) return {};
    detail::StaticFiles::ResetForNext(c);
    return c.Next();
  });
  table_->routes.push_back(std::move(route));
  table_->chores.emplace_back([files] { files->Sweep(); });
  return [files] { return files->Stats(); };
}

Result<> App::Listen(std::string_view address) {
  Result<std::uint16_t> port = Start(address);
  if (!port) return Fail(port.error());
  server_->Wait();
  return {};
}

Result<std::uint16_t> App::Start(std::string_view address) {
  // Checked before a server is made, so a bad pattern never gets as far as binding a port.
  if (table_->error) return Fail(*table_->error);
  if (!server_) server_ = std::make_unique<detail::Server>(state_);
  return server_->Start(address);
}

void App::Shutdown() {
  if (server_) server_->Stop();
}

void App::Drain(std::chrono::nanoseconds grace) {
  if (server_) server_->Drain(grace);
}

}  // namespace platform::http
