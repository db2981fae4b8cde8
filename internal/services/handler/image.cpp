/*
 * Serves images by name from a memory cache in front of the image service. On a hit the cached
 * body is sent as it is; on a miss the file is read, wrapped with its content type, cached and
 * then sent.
 */
#include <memory>

#include "internal/interfaces/errors.h"
#include "internal/services/handler/handler.h"
#include "platform/http/body_cache.h"
#include "platform/http/error.h"

namespace handler {

namespace {

// JPEG's registered type differs from the short "jpg", so it has its own case; "png" simply
// becomes "image/png".
std::string contentType(std::string_view format) {
  if (format == "jpg") return "image/jpeg";
  return "image/" + std::string(format);
}

}  // namespace

platform::http::Handler ImageHandler(const interfaces::ServiceProvider& sp, std::size_t cacheBytes) {
  auto cache = std::make_shared<platform::http::BodyCache>(cacheBytes);
  return [&sp, cache](platform::http::Ctx& c) -> platform::Result<> {
    const std::string_view name = c.Param("name");
    platform::http::BodyPtr body = cache->Get(name);
    if (!body) {
      auto file = sp.GetImageService().File(c.UserContext(), name);
      // Both failures return before Put, so a missing name is looked up again on the next request.
      if (!file) {
        if (file.error().Is(interfaces::kNotFound)) return platform::Fail(platform::http::NewError(404));
        return platform::Fail(std::move(file.error()));
      }
      auto made = platform::http::Body::Make(std::move(file->bytes), contentType(file->format));
      if (!made) return platform::Fail(std::move(made.error()));
      body = std::move(*made);
      cache->Put(std::string(name), body);
    }
    // An address names its bytes for good: a changed image is another address.
    c.Set("Cache-Control", "public, max-age=31536000, immutable");
    return c.Send(std::move(body));
  };
}

}  // namespace handler
