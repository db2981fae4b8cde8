/*
 * Defines nine admin factories that share one handler. That handler reads no request data and
 * renders nothing: it returns a 404 error, whatever the method, and leaves the answer to its
 * caller.
 */
#include "internal/services/handler/admin/admin.h"

// The admin pages are not built yet: every route answers the not-found page.
namespace handler::admin {

namespace {

// The provider is ignored and the lambda captures nothing, so the handler does not depend on the
// provider's lifetime. The parameter remains so that the factories keep the signatures declared in
// admin.h.
platform::http::Handler pending(const interfaces::ServiceProvider&) {
  return [](platform::http::Ctx&) -> platform::Result<> { return platform::Fail(platform::http::NewError(404)); };
}

}  // namespace

platform::http::Handler ArticleHandler(const interfaces::ServiceProvider& sp) { return pending(sp); }
platform::http::Handler LoginHandler(const interfaces::ServiceProvider& sp) { return pending(sp); }
platform::http::Handler AddArticleHandler(const interfaces::ServiceProvider& sp) { return pending(sp); }
platform::http::Handler EditArticleHandler(const interfaces::ServiceProvider& sp) { return pending(sp); }
platform::http::Handler DeleteArticleHandler(const interfaces::ServiceProvider& sp) { return pending(sp); }
platform::http::Handler TagHandler(const interfaces::ServiceProvider& sp) { return pending(sp); }
platform::http::Handler AddTagHandler(const interfaces::ServiceProvider& sp) { return pending(sp); }
platform::http::Handler EditTagHandler(const interfaces::ServiceProvider& sp) { return pending(sp); }
platform::http::Handler DeleteTagHandler(const interfaces::ServiceProvider& sp) { return pending(sp); }

}  // namespace handler::admin
