#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/interfaces/env.h"
#include "internal/interfaces/typesetter.h"
#include "platform/http/ctx.h"

// A short message for the page after a redirect ("Статья сохранена"). It
// travels in a cookie of a minute's life that names one of the messages
// below, and what a typeset left plain, and is cleared by the page that
// shows it, so the server keeps nothing and a forged cookie can show only
// these texts.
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

// Asks the next admin page this client loads to show `notice`, followed by
// what tells the author of each bound in `reached`.
void setNotice(platform::http::Ctx& c, const interfaces::Env& env, Notice notice,
               std::span<const interfaces::Bound> reached = {});

// The message the request carries, if any; its cookie is then cleared.
std::optional<std::string> takeNotice(platform::http::Ctx& c);

// What tells the author that a typeset reached `bound`.
std::string_view boundText(interfaces::Bound bound);

// `text` followed by what tells the author of each bound in `reached`.
std::string withBounds(std::string_view text, std::span<const interfaces::Bound> reached);

}  // namespace handler::admin
