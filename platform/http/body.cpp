#include "platform/http/body.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/base/base64.h"
#include "platform/base/blocking.h"
#include "platform/base/text.h"
#include "platform/compress/compress.h"
#include "platform/digest/digest.h"
#include "platform/http/detail/representation.h"

namespace platform::http {

namespace {

// Compressed once and sent many times: a little more effort than the
// libraries' defaults, not the slowest settings, as a page of megabytes is
// compressed while its first reader waits.
constexpr int kGzipLevel = 6;
constexpr int kBrotliQuality = 6;
// Compressed for one response while its reader waits: on search and admin
// pages of 3 to 60 KB these take 15 to 180 µs and gain the most at 10 Mbit/s;
// gzip 9 and Brotli 6 and 7 cost more and save next to nothing more.
constexpr int kResponseGzipLevel = 6;
constexpr int kResponseBrotliQuality = 5;
// From this size compressing takes milliseconds.
constexpr std::size_t kLongWork = 128 * 1024;

// Whether a media type is text that compression shrinks.
bool compressible(std::string_view contentType) {
  const std::string type = ToLower(TrimBlanks(contentType.substr(0, contentType.find(';'))));
  const std::string_view t = type;
  return t.starts_with("text/") || t.ends_with("+xml") || t.ends_with("+json") || t == "application/json" ||
         t == "application/xml" || t == "application/javascript";
}

// A quoted tag naming exactly the bytes of this sum: its first 128 bits.
std::string entityTag(const digest::SHA256Sum& sum) {
  std::string tag = "\"";
  tag.append(base64::EncodeURL(std::string_view(reinterpret_cast<const char*>(sum.data()), 16)))
      .push_back('"');
  return tag;
}

// The tag of the `size` bytes of the file `fd`.
Result<std::string> fileTag(int fd, std::size_t size) {
  digest::SHA256Stream stream;
  std::string block(64 * 1024, '\0');
  for (std::size_t done = 0; done < size;) {
    const ssize_t n =
        ::pread(fd, block.data(), std::min(block.size(), size - done), static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(std::string("read: ") + std::strerror(errno));
    if (n == 0) return Fail("read: the file got shorter");
    stream.Write(std::string_view(block.data(), static_cast<std::size_t>(n)));
    done += static_cast<std::size_t>(n);
  }
  return entityTag(stream.Sum());
}

}  // namespace

std::string_view CodingName(Coding coding) {
  switch (coding) {
    case Coding::gzip:
      return "gzip";
    case Coding::br:
      return "br";
    case Coding::identity:
      break;
  }
  return "identity";
}

namespace {

// Memory files open in all bodies.
std::atomic<int> gFiles = 0;

// A sealed memory file with `bytes`, mapped for reading; nothing when the
// system has no descriptor or memory to spare, or kMaxFiles are open.
struct MappedFile {
  int fd;
  void* mapping;
};

std::optional<MappedFile> fileOf(std::string_view bytes) {
  if (gFiles.fetch_add(1) >= Body::kMaxFiles) {
    gFiles.fetch_sub(1);
    return std::nullopt;
  }
  const int fd = ::memfd_create("body", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  bool ok = fd >= 0;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) == 0;
  void* mapped = ok ? ::mmap(nullptr, bytes.size(), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (mapped == MAP_FAILED) {
    if (fd >= 0) ::close(fd);
    gFiles.fetch_sub(1);
    return std::nullopt;
  }
  return MappedFile{fd, mapped};
}

}  // namespace

Body::~Body() {
  for (const Form& kept : forms_) {
    if (kept.mapping != nullptr) ::munmap(kept.mapping, kept.bytes.size());
    if (kept.file >= 0) ::close(kept.file);
    if (kept.sealed) gFiles.fetch_sub(1);
  }
}

Result<BodyPtr> Body::Make(std::string bytes, std::string contentType) {
  return make(std::move(bytes), std::move(contentType),
              {.br = true,
               .gzip = true,
               .brotliQuality = kBrotliQuality,
               .gzipLevel = kGzipLevel,
               .oneResponse = false});
}

Result<BodyPtr> Body::MakeForResponse(std::string bytes, std::string contentType,
                                      std::string_view acceptEncoding) {
  const Coding coding = detail::PreferredCoding(acceptEncoding);
  return make(std::move(bytes), std::move(contentType),
              {.br = coding == Coding::br,
               .gzip = coding == Coding::gzip,
               .brotliQuality = kResponseBrotliQuality,
               .gzipLevel = kResponseGzipLevel,
               .oneResponse = true});
}

Result<BodyPtr> Body::make(std::string bytes, std::string contentType, const Recipe& recipe) {
  const bool worth = bytes.size() >= kCompressFrom && compressible(contentType);
  const bool compress = worth && (recipe.br || recipe.gzip);
  if (compress && bytes.size() >= kLongWork && !AboutToBlock()) return Fail(ErrBusy());
  std::shared_ptr<Body> body(new Body(std::move(contentType)));
  const bool mayUseFile = !recipe.oneResponse;
  if (compress && recipe.br) {
    Result<std::string> br = compress::Brotli(bytes, recipe.brotliQuality);
    if (!br) return Fail(std::move(br.error()));
    if (br->size() < bytes.size()) body->keep(Coding::br, std::move(*br), mayUseFile);
  }
  if (compress && recipe.gzip) {
    Result<std::string> gzip = compress::Gzip(bytes, recipe.gzipLevel);
    if (!gzip) return Fail(std::move(gzip.error()));
    if (gzip->size() < bytes.size()) body->keep(Coding::gzip, std::move(*gzip), mayUseFile);
  }
  body->keep(Coding::identity, std::move(bytes), mayUseFile);
  body->varies_ = body->Has(Coding::br) || body->Has(Coding::gzip) || (recipe.oneResponse && worth);
  return body;
}

Result<BodyPtr> Body::FromFile(int fd, std::size_t size, std::string contentType, std::string etag) {
  std::shared_ptr<Body> body(new Body(std::move(contentType)));
  Form& kept = body->forms_[static_cast<std::size_t>(Coding::identity)];
  kept.file = fd;
  if (etag.empty()) {
    Result<std::string> tag = fileTag(fd, size);
    if (!tag) return Fail(std::move(tag.error()));
    etag = std::move(*tag);
  }
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return Fail(std::string("mmap: ") + std::strerror(errno));
  kept.mapping = mapped;
  kept.bytes = std::string_view(static_cast<const char*>(mapped), size);
  kept.etag = std::move(etag);
  kept.kept = true;
  return body;
}

void Body::keep(Coding coding, std::string bytes, bool mayUseFile) {
  Form& kept = forms_[static_cast<std::size_t>(coding)];
  kept.etag = entityTag(digest::SHA256(bytes));
  kept.kept = true;
  if (mayUseFile && bytes.size() >= kFileFrom) {
    if (auto file = fileOf(bytes)) {
      kept.file = file->fd;
      kept.mapping = file->mapping;
      kept.sealed = true;
      kept.bytes = std::string_view(static_cast<const char*>(file->mapping), bytes.size());
      return;
    }
  }
  kept.held = std::move(bytes);
  kept.held.shrink_to_fit();
  kept.bytes = kept.held;
}

}  // namespace platform::http
