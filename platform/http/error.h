#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform::http {

// The kind of the framework's own errors; their Code() is the HTTP status.
extern const ErrorKind kError;

// A framework error for `status`; the text defaults to the status's reason
// phrase ("Not Found").
Error NewError(int status, std::string text = {});

// The reason phrase of `status` ("Not Found"), or "Unknown Status Code".
std::string_view StatusText(int status);

}  // namespace platform::http
