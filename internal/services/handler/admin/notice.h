#pragma once

#include <optional>
#include <string_view>

#include "internal/interfaces/env.h"
#include "platform/http/ctx.h"

// A short message for the page after a redirect ("Статья сохранена"). It
// travels in a cookie of a minute's life that names one of the messages
// below, and is cleared by the page that shows it, so the server keeps
// nothing and a forged cookie can show only one of these texts.
namespace handler::admin {

enum class Notice {
  kArticleAdded,
  kArticleSaved,
  kArticleDeleted,
  kTagSaved,
  kTagDeleted,
  kImageUploaded,
  kSignedOut,
  kSignedOutEverywhere
};

// Asks the next admin page this client loads to show `notice`.
void setNotice(platform::http::Ctx& c, const interfaces::Env& env, Notice notice);

// The text of the notice the request carries, if any; its cookie is then
// cleared.
std::optional<std::string_view> takeNotice(platform::http::Ctx& c);

}  // namespace handler::admin
