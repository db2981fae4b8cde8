#pragma once

#include "platform/http/ctx.h"

// Turns an exception thrown by a later handler into an error for the error
// handler, so that one bad request never stops the server.
namespace platform::http::recover {

// The error's text is what() of a std::exception, else kUnknownText.
Handler New();

inline constexpr std::string_view kUnknownText = "panic: an exception of unknown type was thrown";

}  // namespace platform::http::recover
