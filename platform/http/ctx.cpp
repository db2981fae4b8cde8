/*
 * Carries one request through its handlers and collects the answer. Prepare cuts the target into
 * views, Run starts the walk over the routes, and a handler that calls Next goes on from the
 * position held in route_ and handler_, so later handlers run inside the call of earlier ones. The
 * answer builds up in the status, the header lines and one body, either an own buffer or a shared
 * one. HandleError turns an error into an answer, and Clear empties the context for another
 * request.
 */
#include "platform/http/ctx.h"

#include <limits>

#include "platform/base/text.h"
#include "platform/http/detail/date.h"
#include "platform/http/detail/state.h"

namespace platform::http {

namespace {

// Stands for no running handler. Next has to test for it before adding 1, since the sum would wrap
// to 0 and look like the first handler of a route.
constexpr std::size_t kNoHandler = std::numeric_limits<std::size_t>::max();
constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";

// Whether the comma-separated `list` names `value`, in any letter case.
bool listed(std::string_view list, std::string_view value) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (EqualFold(TrimBlanks(list.substr(0, comma)), value)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

Ctx::~Ctx() = default;

std::string_view Ctx::Param(std::string_view name) const {
  if (route_ == 0) return {};
  const detail::Route& route = app_->routes->routes[route_ - 1];
  for (std::size_t i = 0; i < route.segments.size() && i < segments_.size(); ++i) {
    if (route.segments[i].param && route.segments[i].text == name) {
      return detail::ParamText(route.segments[i], segments_[i]);
    }
  }
  return {};
}

std::string_view Ctx::Route() const {
  if (route_ == 0 || handler_ == kNoHandler) return {};
  return app_->routes->routes[route_ - 1].label;
}

std::string_view Ctx::Get(std::string_view header) const {
  for (const auto& [name, value] : headers_) {
    if (EqualFold(name, header)) return value;
  }
  return {};
}

std::string_view Ctx::Cookies(std::string_view name) const {
  for (const auto& [header, value] : headers_) {
    if (!EqualFold(header, "Cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t semicolon = rest.find(';');
      const std::string_view pair = TrimBlanks(rest.substr(0, semicolon));
      rest = semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos || TrimBlanks(pair.substr(0, eq)) != name) continue;
      std::string_view cookie = TrimBlanks(pair.substr(eq + 1));
      if (cookie.size() >= 2 && cookie.front() == '"' && cookie.back() == '"')
        cookie = cookie.substr(1, cookie.size() - 2);
      return cookie;
    }
  }
  return {};
}

std::string Ctx::Query(std::string_view key) const {
  // Decoded on first use and kept until Clear, so rawQuery_ must be in place before the first
  // call.
  if (!query_) query_ = form::ParseURLEncoded(rawQuery_);
  const std::string* value = query_->First(key);
  return value ? *value : std::string();
}

std::string Ctx::FormValue(std::string_view key) const {
  if (std::string value = Query(key); !value.empty()) return value;
  // Reached when the query lacks the key or has it empty, as in ?name=. A body that cannot be
  // decoded reads as one without the key.
  const std::string_view keys[] = {key};
  const Result<form::Values> values = form::ParseBody(Get("Content-Type"), body_, keys);
  const std::string* value = values ? values->First(key) : nullptr;
  return value ? *value : std::string();
}

Result<const form::File*> Ctx::FormFile(std::string_view key) const {
  const std::string_view keys[] = {key};
  Result<form::Values> values = form::ParseBody(Get("Content-Type"), body_, keys);
  if (!values) return Fail(std::move(values.error()));
  if (values->FirstFile(key) == nullptr) return nullptr;
  // The returned pointer leads into the decoded values, so they must outlive this call. List nodes
  // stay put, so a later FormFile leaves earlier pointers valid until Clear.
  files_.push_front(std::move(*values));
  return files_.front().FirstFile(key);
}

// Replaces in place or adds at the end. Adding may move the vector's storage, so a pointer from
// the other overload must not be used after a new key is stored.
void Ctx::Locals(std::string key, std::any value) {
  for (auto& [name, stored] : locals_) {
    if (name == key) {
      stored = std::move(value);
      return;
    }
  }
  locals_.emplace_back(std::move(key), std::move(value));
}

const std::any* Ctx::Locals(std::string_view key) const {
  for (const auto& [name, value] : locals_) {
    if (name == key) return &value;
  }
  return nullptr;
}

// The first line of that name takes the value where it stands and later ones go: with X: 1, A: 2,
// X: 3, setting X to 4 leaves X: 4, A: 2. Erase returns the next position, so the iterator
// advances only past lines that stay.
void Ctx::Set(std::string_view header, std::string_view value) {
  bool replaced = false;
  for (auto it = respHeaders_.begin(); it != respHeaders_.end();) {
    if (!EqualFold(it->first, header)) {
      ++it;
    } else if (!replaced) {
      it->second.assign(value);
      replaced = true;
      ++it;
    } else {
      it = respHeaders_.Erase(it);
    }
  }
  if (!replaced) respHeaders_.Add(header, value);
}

// Works on the first line of that name only. Vary: Origin plus Accept-Encoding becomes Origin,
// Accept-Encoding, and adding origin again changes nothing.
void Ctx::Append(std::string_view header, std::string_view value) {
  for (auto& [name, current] : respHeaders_) {
    if (!EqualFold(name, header)) continue;
    if (current.empty()) {
      current.assign(value);
    } else if (!listed(current, value)) {
      current.append(", ").append(value);
    }
    return;
  }
  respHeaders_.Add(header, value);
}

std::string_view Ctx::GetRespHeader(std::string_view header) const {
  for (const auto& [name, value] : respHeaders_) {
    if (EqualFold(name, header)) return value;
  }
  return {};
}

void Ctx::SetCookie(const Cookie& cookie) {
  std::string text = cookie.name + "=" + cookie.value;
  if (cookie.expires) {
    text += "; Expires=" + detail::FormatHTTPDate(std::chrono::system_clock::to_time_t(*cookie.expires));
  }
  if (!cookie.domain.empty()) text += "; Domain=" + cookie.domain;
  if (!cookie.path.empty()) text += "; Path=" + cookie.path;
  if (cookie.httpOnly) text += "; HttpOnly";
  if (cookie.secure) text += "; Secure";
  if (!cookie.sameSite.empty()) text += "; SameSite=" + cookie.sameSite;
  // Added, not put in with Set, which would leave one Set-Cookie line for several cookies.
  respHeaders_.Add("Set-Cookie", std::move(text));
}

Result<> Ctx::Redirect(std::string_view location, int status) {
  Set("Location", location);
  status_ = status;
  return {};
}

Result<> Ctx::SendString(std::string body) {
  sharedBody_.reset();
  respBody_ = std::move(body);
  return {};
}

Result<> Ctx::Send(std::string_view body) {
  sharedBody_.reset();
  respBody_.assign(body);
  return {};
}

Result<> Ctx::SendStatus(int status) {
  status_ = status;
  if (respBody_.empty() && !sharedBody_) respBody_ = StatusText(status);
  return {};
}

// The status has to be set before this call: only with 200 does Accept-Encoding reach the making
// of the body, so a page rendered after Status(404) is made without it.
Result<> Ctx::Render(std::string_view name, const std::any& values, std::string_view layout) {
  const std::shared_ptr<Views>& views = app_->config.views;
  if (!views) return Fail("failed to render: no views are configured");
  detail::BufferPool& pool = app_->buffers;
  std::string buffer = pool.Take();
  if (Result<> rendered = views->Render(buffer, name, values, layout, nullptr); !rendered) {
    pool.Give(std::move(buffer));
    return Fail("failed to render: " + rendered.error().Text());
  }
  // Only a 200 answer is sent compressed (detail::CtxAccess::Represent).
  Result<BodyPtr> body = http::Body::MakeForResponse(std::string(buffer), "text/html; charset=utf-8",
                                                     status_ == 200 ? Get("Accept-Encoding") : "");
  // The body was made from a copy, so the buffer returns to the pool with the capacity it grew to,
  // whether or not the making failed.
  pool.Give(std::move(buffer));
  if (!body) return Fail(std::move(body.error()));
  return Send(std::move(*body));
}

Result<BodyPtr> Ctx::RenderBody(std::string_view name, const std::any& values, std::string_view layout,
                                platform::Time::Instant* validUntil) const {
  const std::shared_ptr<Views>& views = app_->config.views;
  if (!views) return Fail("failed to render: no views are configured");
  std::string page;
  if (Result<> rendered = views->Render(page, name, values, layout, validUntil); !rendered) {
    return Fail("failed to render: " + rendered.error().Text());
  }
  return http::Body::Make(std::move(page), "text/html; charset=utf-8");
}

Result<> Ctx::Send(BodyPtr body) {
  // Read before the move below empties `body`, which must not be null.
  Set("Content-Type", body->ContentType());
  respBody_.clear();
  sharedBody_ = std::move(body);
  coding_ = Coding::identity;
  return {};
}

Result<> Ctx::Next() {
  const std::vector<detail::Route>& routes = app_->routes->routes;
  if (route_ > 0 && handler_ != kNoHandler && handler_ + 1 < routes[route_ - 1].handlers.size()) {
    ++handler_;
    return routes[route_ - 1].handlers[handler_](*this);
  }
  while (route_ < routes.size()) {
    // route_ advances before the handler runs, so a Next called inside it can resume with the
    // following route.
    const detail::Route& route = routes[route_++];
    if ((route.methods & methodBit_) == 0 || !detail::Matches(route, segments_)) continue;
    handler_ = 0;
    return route.handlers[0](*this);
  }
  handler_ = kNoHandler;
  bool otherMethod = false;
  // No route is left, and the error depends on why. A non-prefix route that fits path and method
  // has had its turn and passed on, so 404; a path that fits only under other methods gives 405.
  // With just GET /a registered, POST /a gives 405 and /b gives 404. The loop goes on after
  // otherMethod because a later route may still fit the method.
  for (const detail::Route& route : routes) {
    if (route.prefix || !detail::Matches(route, segments_)) continue;
    if (route.methods & methodBit_) return Fail(NewError(404));
    otherMethod = true;
  }
  return Fail(NewError(otherMethod ? 405 : 404));
}

void Ctx::ResetResponse() {
  status_ = 200;
  respHeaders_.Clear();
  respBody_.clear();
  sharedBody_.reset();
  coding_ = Coding::identity;
}

namespace detail {

std::string BufferPool::Take() {
  std::lock_guard lock(mutex_);
  if (free_.empty()) return {};
  std::string buffer = std::move(free_.back());
  free_.pop_back();
  return buffer;
}

void BufferPool::Give(std::string buffer) {
  // Huge pages would pin their memory for ever; small buffers are not worth keeping.
  if (buffer.capacity() > (1u << 20) || buffer.capacity() < 256) return;
  buffer.clear();
  std::lock_guard lock(mutex_);
  // With the 1 MiB bound above, 256 buffers hold at most 256 MiB; one too many is freed on return.
  if (free_.size() < 256) free_.push_back(std::move(buffer));
}

void CtxAccess::Clear(Ctx& c) {
  // Contexts are kept for later requests; a large body is not worth keeping.
  // A swap gives its buffer back, where assigning an empty string keeps it.
  constexpr std::size_t kKept = 64 * 1024;
  if (c.body_.capacity() > kKept) std::string().swap(c.body_);
  if (c.respBody_.capacity() > kKept) std::string().swap(c.respBody_);
  c.method_.clear();
  c.target_.clear();
  c.path_ = {};
  c.rawQuery_ = {};
  c.version_ = 11;
  c.methodBit_ = 0;
  c.headers_.Clear();
  c.body_.clear();
  c.segments_.clear();
  c.forwardedScheme_ = {};
  c.userContext_.reset();
  c.route_ = 0;
  c.handler_ = 0;
  c.locals_.clear();
  c.query_.reset();
  c.files_.clear();
  c.ResetResponse();
}

// Needs method_ and target_ filled in, and target_ unchanged afterwards, since the path and the
// raw query are views into it. The first question mark divides them: /a?x=1?y gives /a and x=1?y.
void CtxAccess::Prepare(Ctx& c) {
  const std::string_view target = c.target_;
  const std::size_t question = target.find('?');
  c.path_ = target.substr(0, question);
  c.rawQuery_ = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
  c.methodBit_ = detail::MethodBit(c.method_);
  SplitPath(c.path_, c.segments_);
}

void CtxAccess::RemoveResponseHeader(Ctx& c, std::string_view name) {
  c.respHeaders_.EraseIf([&](const auto& header) { return EqualFold(header.first, name); });
}

// Keeps the request and its decoded query, so Run can walk the routes again from the start.
void CtxAccess::Restart(Ctx& c) {
  c.locals_.clear();
  c.ResetResponse();
}

Result<> CtxAccess::Run(Ctx& c) {
  c.route_ = 0;
  c.handler_ = kNoHandler;
  return c.Next();
}

Result<> CtxAccess::HandleError(Ctx& c, const Error& error) {
  Result<> handled;
  try {
    if (c.app_->config.errorHandler) {
      handled = c.app_->config.errorHandler(c, error);
    } else {
      c.Status(error.Is(kError) ? error.Code() : 500);
      c.Set("Content-Type", kTextPlain);
      handled = c.SendString(error.Text());
    }
  } catch (const std::exception& e) {
    handled = Fail(e.what());
  } catch (...) {
    handled = Fail("the error handler threw");
  }
  // A failed error handler forces status 500, but a body it already left is kept. The failure is
  // still returned, though an answer stands.
  if (!handled) {
    c.Status(500);
    if (ResponseBody(c).empty()) {
      c.respBody_ = StatusText(500);
      c.Set("Content-Type", kTextPlain);
    }
  }
  return handled;
}

}  // namespace detail

}  // namespace platform::http
