#pragma once

#include <string_view>

#include "internal/interfaces/service_provider.h"
#include "platform/http/ctx.h"
#include "platform/tmpl/value.h"

// The reader's pages. Each factory keeps the provider and nothing else.
namespace handler {

// The <title> of every public page and of the error page.
inline constexpr std::string_view kHeadTitle = "Буквоплёт - статьи про PHP, Go, алгоритмы";

// The render values of the article page of `article`, with the sidebars
// every article page shows.
platform::Result<platform::tmpl::Map> ArticlePageValues(const interfaces::ServiceProvider& sp,
                                                        const platform::ContextPtr& ctx,
                                                        const models::Article& article);

platform::http::Handler MainPageHandler(const interfaces::ServiceProvider& sp);
platform::http::Handler TagHandler(const interfaces::ServiceProvider& sp);
platform::http::Handler ArticleHandler(const interfaces::ServiceProvider& sp);

}  // namespace handler
