#pragma once

#include "internal/interfaces/service_provider.h"
#include "internal/services/handler/handler.h"
#include "platform/http/ctx.h"

// The admin area's handlers. Each factory keeps the provider and nothing else.
namespace handler::admin {

// Whether SITE_URL begins with "https://" in any letter case: the token
// cookie is then Secure, and the admin area expects https origins.
bool ServedOverHTTPS(const interfaces::Env& env);

platform::http::Handler ArticleHandler(const interfaces::ServiceProvider& sp);
platform::http::Handler LoginHandler(const interfaces::ServiceProvider& sp);
platform::http::Handler AddArticleHandler(const interfaces::ServiceProvider& sp);
platform::http::Handler EditArticleHandler(const interfaces::ServiceProvider& sp);
platform::http::Handler DeleteArticleHandler(const interfaces::ServiceProvider& sp);
platform::http::Handler TagHandler(const interfaces::ServiceProvider& sp);
platform::http::Handler AddTagHandler(const interfaces::ServiceProvider& sp);
platform::http::Handler EditTagHandler(const interfaces::ServiceProvider& sp);
platform::http::Handler DeleteTagHandler(const interfaces::ServiceProvider& sp);
// Ends the token's session, clears the token cookie and returns to the sign-in page.
platform::http::Handler LogoutHandler(const interfaces::ServiceProvider& sp);
// The same for every session of the token's account.
platform::http::Handler LogoutEverywhereHandler(const interfaces::ServiceProvider& sp);
// After the token guard: refuses a token whose session ended as the guard
// refuses an invalid one (a redirect to the sign-in page), and renews one
// past half its life. A token without a session passes as it is.
platform::http::Handler SessionGuard(const interfaces::ServiceProvider& sp);
// The posted, unsaved editor form as a reader would see the article; stores nothing.
platform::http::Handler PreviewArticleHandler(const interfaces::ServiceProvider& sp, const Site& site);
// The stored article `id`, published or not, as a reader would see it.
platform::http::Handler DraftHandler(const interfaces::ServiceProvider& sp, const Site& site);
// The uploaded images, and the upload of one more.
platform::http::Handler UploadHandler(const interfaces::ServiceProvider& sp);

}  // namespace handler::admin
