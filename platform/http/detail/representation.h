#pragma once

#include <string_view>

#include "platform/http/body.h"

namespace platform::http::detail {

// The coding of `body` to send for a request's Accept-Encoding (RFC 9110,
// section 12.5.3): the one of highest quality among those the body keeps,
// Brotli before gzip before identity at equal quality; "*" stands for the
// codings not named, and identity, unless named or refused, is acceptable
// after every coding accepted. Identity when the field is empty or accepts
// nothing the body keeps.
Coding ChooseCoding(std::string_view acceptEncoding, const Body& body);
// The same among every coding a body can be kept in.
Coding PreferredCoding(std::string_view acceptEncoding);

// Whether an If-None-Match value is "*" or lists `etag` (a quoted tag),
// compared weakly: a W/ before a listed tag does not count.
bool NoneMatchNames(std::string_view ifNoneMatch, std::string_view etag);

}  // namespace platform::http::detail
