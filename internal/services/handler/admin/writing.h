#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/interfaces/service_provider.h"
#include "internal/models/models.h"
#include "platform/base/error.h"
#include "platform/http/ctx.h"

// How the article editor turns what the author wrote into what is stored:
// the text's format, its HTML, its Markdown source, and an uploaded cover.
namespace handler::admin {

inline constexpr std::string_view kMarkdown = "markdown";

// Markdown when the form names it; HTML otherwise, as every article was
// before there was a choice.
interfaces::TextFormat formatOf(const models::ArticleForm& form);

// Sets `article.Text` to the HTML readers get of the form's text; the
// bounds that typesetting reached, for the author to be told.
platform::Result<std::vector<interfaces::Bound>> typesetInto(const interfaces::ServiceProvider& sp,
                                                             const platform::ContextPtr& ctx,
                                                             const models::ArticleForm& form,
                                                             models::Article& article);

// The source to store beside the HTML: the form's text when it is Markdown,
// NULL for HTML.
std::optional<std::string> markdownOf(const models::ArticleForm& form);

// Puts the article's Markdown source, when it has one, into `form` in place
// of the generated HTML, and names the form's format.
void showSource(std::optional<std::string> markdown, models::ArticleForm& form);

// Stores the cover uploaded with the form (the file part "image_file"), if
// any, and puts its address into the form's image field; the message for
// the author when the file is refused.
platform::Result<std::optional<std::string>> takeCover(const interfaces::ServiceProvider& sp,
                                                       const platform::http::Ctx& c,
                                                       models::ArticleForm& form);

// What became of an uploaded file.
struct Upload {
  enum class State { kMissing, kStored, kRefused };
  State state = State::kMissing;
  std::string text;  // the stored image's address, or why it was refused
};

// Stores the file part `field` of the request as an image. Errors are those
// of the database, never of the file.
platform::Result<Upload> storeUpload(const interfaces::ServiceProvider& sp, const platform::http::Ctx& c,
                                     std::string_view field);

}  // namespace handler::admin
