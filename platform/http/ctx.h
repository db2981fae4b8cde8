#pragma once

#include <any>
#include <chrono>
#include <cstddef>
#include <forward_list>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/base/record.h"
#include "platform/base/time.h"
#include "platform/http/body.h"
#include "platform/http/detail/header_lines.h"
#include "platform/http/error.h"
#include "platform/http/form.h"

namespace platform::http {

// A Set-Cookie header; each attribute is written only when set.
struct Cookie {
  std::string name{};
  std::string value{};
  std::string path{};
  std::string domain{};
  std::string sameSite{};                                          // "Lax", "Strict", "None" or empty
  std::optional<std::chrono::system_clock::time_point> expires{};  // written as an IMF-fixdate in GMT
  bool httpOnly = false;
  bool secure = false;
};

namespace detail {
struct AppState;
struct CtxAccess;
}  // namespace detail

// One request and its response. Used by one thread at a time.
class Ctx {
 public:
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;
  ~Ctx();

  // The request.
  std::string_view Method() const { return method_; }
  // As sent, without the query and not decoded.
  std::string_view Path() const { return path_; }
  // The request target as sent.
  std::string_view OriginalURL() const { return target_; }
  // A parameter of the running route as it stands in the path (not decoded,
  // letter case kept); empty when the route has none of that name.
  std::string_view Param(std::string_view name) const;
  // A request header, by name in any letter case; empty when absent.
  std::string_view Get(std::string_view header) const;
  // The value of a request cookie; empty when absent.
  std::string_view Cookies(std::string_view name) const;
  // The decoded value of a query parameter; empty when absent.
  std::string Query(std::string_view key) const;
  // The first non-empty value of `key` in the query, else in the url-encoded
  // or multipart body. Like FormFile and BodyParser, it decodes the body
  // anew and keeps only the values it asks for; the other fields count
  // against the bounds of a form (form::kMaxFields) all the same.
  std::string FormValue(std::string_view key) const;
  // The first file part named `key` of a multipart body, nullptr when there
  // is none (a browser sends an empty one, with an empty filename, for a
  // file input left empty); it lives as long as the request. A body that
  // cannot be decoded is a 400 error, one over the bounds of a form 413.
  Result<const form::File*> FormFile(std::string_view key) const;
  std::string_view Body() const { return body_; }
  // The client's address: the peer's on the TCP connection, or behind a
  // trusted proxy (Config::trustedProxies) the one it forwarded.
  std::string_view IP() const { return ip_; }
  // The scheme a trusted proxy says the client used ("http" or "https");
  // empty when no trusted proxy said.
  std::string_view ForwardedScheme() const { return forwardedScheme_; }
  // The path of the route that ran last, as registered ("/tag/:tag"; a
  // middleware route's prefix with "/*" added), for grouping requests in
  // figures; empty when none matched.
  std::string_view Route() const;
  // Cancelled when the request ends and when the client goes away while a
  // handler runs.
  const ContextPtr& UserContext() const { return userContext_; }

  // Fills the fields of `record` that have a form key from an url-encoded or
  // multipart body: text, booleans, integers, lists of texts. Keys the body
  // does not carry leave their fields as they are; unknown keys are ignored.
  // A value that does not fit its field (a text that is not UTF-8 or holds a
  // NUL, an integer that is none) is a 400 error, and the record may then be
  // partly filled; a body over the bounds of a form is a 413 error.
  template <record::Described R>
  Result<> BodyParser(R& record);

  // Values that live as long as the request.
  void Locals(std::string key, std::any value);
  const std::any* Locals(std::string_view key) const;

  // The response.
  Ctx& Status(int status) {
    status_ = status;
    return *this;
  }
  int StatusCode() const { return status_; }
  // Replaces a response header.
  void Set(std::string_view header, std::string_view value);
  // Adds `value` to a comma-separated response header unless it is listed there already.
  void Append(std::string_view header, std::string_view value);
  std::string_view GetRespHeader(std::string_view header) const;
  void SetCookie(const Cookie& cookie);
  Result<> Redirect(std::string_view location, int status = 302);
  Result<> SendString(std::string body);
  // Copies `body` into the response's own buffer, whose memory is kept
  // from request to request on a connection.
  Result<> Send(std::string_view body);
  // Sets the status, and its reason phrase as the body when there is no body yet.
  Result<> SendStatus(int status);
  // Renders through the application's views into a pooled buffer. On success
  // the body is the page and the content type HTML, sent as Send(BodyPtr)
  // sends a body made with Body::MakeForResponse: a 200 answer goes in the
  // coding the request prefers, with Vary and the tag of the bytes sent. The
  // status is left alone. On failure the response stays as it was.
  Result<> Render(std::string_view name, const std::any& values, std::string_view layout = {});
  // Renders into an HTML body of its own, made with its tags and compressed
  // forms (Body::Make) for responses to share (Send);
  // `validUntil`, when given, gets the first moment at which a render would
  // give other bytes. The response is left alone.
  Result<BodyPtr> RenderBody(std::string_view name, const std::any& values, std::string_view layout = {},
                             platform::Time::Instant* validUntil = nullptr) const;
  // Sends `body` and its content type without a copy; the status is left
  // alone. A 200 answer then sends the body in the coding that the request's
  // Accept-Encoding prefers, quality values honoured, among those the body
  // keeps (Content-Encoding, and Vary: Accept-Encoding when Body::Encoded),
  // with the tag of those bytes (ETag); to GET and HEAD it is 304 when
  // If-None-Match names that tag, or, without If-None-Match, when
  // If-Modified-Since is not before a Last-Modified the handler set.
  Result<> Send(BodyPtr body);
  // Runs the next handler of the route, or the next matching route.
  Result<> Next();
  // Status 200, no body, no headers.
  void ResetResponse();

 private:
  friend struct detail::CtxAccess;
  Ctx() = default;

  const detail::AppState* app_ = nullptr;

  std::string method_;
  std::string target_;
  std::string_view path_;
  std::string_view rawQuery_;
  int version_ = 11;
  unsigned methodBit_ = 0;
  detail::HeaderLines headers_;
  std::string body_;
  std::string ip_;
  std::string_view forwardedScheme_;
  std::vector<std::string_view> segments_;
  ContextPtr userContext_;

  std::size_t route_ = 0;  // one past the running route; 0 before the first
  std::size_t handler_ = 0;
  std::vector<std::pair<std::string, std::any>> locals_;
  mutable std::optional<form::Values> query_;
  mutable std::forward_list<form::Values> files_;  // what FormFile found

  int status_ = 200;
  detail::HeaderLines respHeaders_;
  std::string respBody_;
  BodyPtr sharedBody_;                // a body made once for many responses
  Coding coding_ = Coding::identity;  // the coding of sharedBody_ the response sends
  std::string head_;                  // the response's status line and header, as sent
};

using Handler = std::function<Result<>(Ctx&)>;
using ErrorHandler = std::function<Result<>(Ctx&, const Error&)>;

template <record::Described R>
Result<> Ctx::BodyParser(R& record) {
  std::vector<std::string_view> keys;
  for (const auto& field : R::Fields()) {
    if (!field.key.empty()) keys.push_back(field.key);
  }
  Result<form::Values> values = form::ParseBody(Get("Content-Type"), body_, keys);
  if (!values) return Fail(std::move(values.error()));
  for (const auto& field : R::Fields()) {
    if (field.key.empty()) continue;
    const std::vector<std::string_view> found = values->All(field.key);
    if (found.empty()) continue;
    Result<> set =
        std::visit([&](auto member) { return form::Assign(record.*member, field.key, found); }, field.member);
    if (!set) return set;
  }
  return {};
}

}  // namespace platform::http
