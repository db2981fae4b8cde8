#pragma once

#include <string_view>

#include "internal/interfaces/service_provider.h"
#include "platform/http/ctx.h"

// The reader's pages. Each factory keeps the provider and nothing else.
namespace handler {

// The <title> of every public page and of the error page.
inline constexpr std::string_view kHeadTitle = "Буквоплёт - статьи про PHP, Go, алгоритмы";

platform::http::Handler MainPageHandler(const interfaces::ServiceProvider& sp);
platform::http::Handler TagHandler(const interfaces::ServiceProvider& sp);
platform::http::Handler ArticleHandler(const interfaces::ServiceProvider& sp);

}  // namespace handler
