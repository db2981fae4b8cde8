#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform::http {

// A response body made once and sent by many responses, on many threads,
// without a copy: a response holds it until its bytes are written.
class Body {
 public:
  Body(std::string bytes, std::string contentType)
      : bytes_(std::move(bytes)), contentType_(std::move(contentType)) {}

  std::string_view Bytes() const { return bytes_; }
  std::string_view ContentType() const { return contentType_; }

 private:
  const std::string bytes_;
  const std::string contentType_;
};

using BodyPtr = std::shared_ptr<const Body>;

}  // namespace platform::http
