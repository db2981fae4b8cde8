#include "platform/http/detail/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/base/blocking.h"
#include "platform/base/text.h"
#include "platform/base/utf8.h"
#include "platform/http/detail/date.h"
#include "platform/http/detail/state.h"
#include "platform/http/error.h"
#include "platform/http/form.h"

namespace platform::http::detail {

namespace {

// The largest file read without handing the loop on.
constexpr off_t kReadOnLoop = 64 * 1024;

// Misses are kept only while the cache is smaller than this, so that
// requests for made-up paths cannot grow it without bound.
constexpr std::size_t kMaxEntries = 4096;

struct ContentType {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array<ContentType, 26> kContentTypes = {{
    {"avif", "image/avif"},
    {"css", "text/css; charset=utf-8"},
    {"gif", "image/gif"},
    {"htm", "text/html; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"md", "text/markdown; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"mp4", "video/mp4"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain; charset=utf-8"},
    {"wasm", "application/wasm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xml", "text/xml; charset=utf-8"},
}};

std::string_view contentType(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string extension = ToLower(path.substr(dot + 1));
  for (const ContentType& entry : kContentTypes) {
    if (entry.extension == extension) return entry.type;
  }
  return "application/octet-stream";
}

std::optional<std::string> realPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    if (slash != 0) parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

bool inside(std::string_view root, std::string_view path) {
  const auto rootParts = components(root);
  const auto pathParts = components(path);
  if (pathParts.size() < rootParts.size()) return false;
  for (std::size_t i = 0; i < rootParts.size(); ++i) {
    if (rootParts[i] != pathParts[i]) return false;
  }
  return true;
}

// Whether a path is its own clean form: nothing to decode, and no empty,
// "." or ".." segment.
bool alreadyClean(std::string_view path) {
  if (path.find_first_of(std::string_view("%\0", 2)) != std::string_view::npos) return false;
  while (true) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

bool readAll(int fd, std::size_t size, std::string& out) {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, out.data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

StaticFiles::StaticFiles(std::size_t prefixSegments, std::string root, StaticConfig config)
    : prefixSegments_(prefixSegments), root_(std::move(root)), config_(std::move(config)) {}

std::optional<std::string_view> StaticFiles::CleanPath(std::string_view encoded, std::string& scratch) {
  if (alreadyClean(encoded)) {
    if (!utf8::ValidText(encoded)) return std::nullopt;
    return encoded;
  }
  const std::optional<std::string> decoded = form::Unescape(encoded, false);
  if (!decoded || !utf8::ValidText(*decoded)) return std::nullopt;
  scratch.clear();
  for (const std::string_view part : components(*decoded)) {
    if (part == ".") continue;
    if (part == "..") return std::nullopt;
    if (!scratch.empty()) scratch += '/';
    scratch += part;
  }
  return scratch;
}

void StaticFiles::ResetForNext(Ctx& c) {
  c.Status(200);
  (void)c.SendString({});
  CtxAccess::RemoveResponseHeader(c, "Content-Type");
}

Result<bool> StaticFiles::Serve(Ctx& c) {
  const std::vector<std::string_view>& segments = CtxAccess::Segments(c);
  std::string_view rest;
  if (prefixSegments_ < segments.size()) {
    const std::string_view path = c.Path();
    const char* start = segments[prefixSegments_].data();
    rest = std::string_view(start, static_cast<std::size_t>(path.data() + path.size() - start));
  }
  std::string scratch;
  const std::optional<std::string_view> clean = CleanPath(rest, scratch);
  if (!clean) return false;
  const Result<std::shared_ptr<const File>> found = find(*clean);
  if (!found) return Fail(found.error());
  const std::shared_ptr<const File>& file = *found;
  if (!file) return false;

  c.Set("Last-Modified", file->lastModified);
  const std::string& cacheControl =
      !config_.versionedCacheControl.empty() && !c.Query(config_.versionKey).empty()
          ? config_.versionedCacheControl
          : config_.cacheControl;
  if (!cacheControl.empty()) c.Set("Cache-Control", cacheControl);
  // Conditional requests are answered as for every shared body (Ctx::Send).
  c.Status(200);
  (void)c.Send(file->contents);
  return true;
}

Result<std::shared_ptr<const StaticFiles::File>> StaticFiles::find(std::string_view path) {
  const auto now = CoarseClock::now();
  std::shared_ptr<const File> previous;
  {
    std::shared_lock lock(mutex_);
    if (const auto it = cache_.find(path); it != cache_.end()) {
      if (it->second.expires > now) return it->second.file;
      previous = it->second.file;
    }
  }
  Result<std::shared_ptr<const File>> loaded = load(path, previous.get());
  if (!loaded) return loaded;  // not kept: the next request looks again
  std::shared_ptr<const File> file = std::move(*loaded);
  std::unique_lock lock(mutex_);
  if (cache_.size() >= kMaxEntries && now >= nextSweep_) {
    std::erase_if(cache_, [&](const auto& entry) { return entry.second.expires <= now; });
    nextSweep_ = now + config_.cacheDuration;
  }
  if (file || cache_.size() < kMaxEntries) {
    cache_.insert_or_assign(std::string(path), Entry{file, now + config_.cacheDuration});
  }
  return file;
}

Result<std::shared_ptr<const StaticFiles::File>> StaticFiles::load(std::string_view path,
                                                                   const File* previous) const {
  const std::optional<std::string> root = realPath(root_);
  if (!root) return nullptr;
  std::optional<std::string> real = realPath(path.empty() ? *root : *root + "/" + std::string(path));
  if (!real || !inside(*root, *real)) return nullptr;
  struct stat info {};
  if (::stat(real->c_str(), &info) != 0) return nullptr;
  if (S_ISDIR(info.st_mode)) {
    if (config_.index.empty()) return nullptr;
    real = realPath(*real + "/" + config_.index);
    if (!real || !inside(*root, *real) || ::stat(real->c_str(), &info) != 0) return nullptr;
  }
  // Anything but a regular file (a FIFO, a device) could block or never end.
  if (!S_ISREG(info.st_mode)) return nullptr;
  // A small file comes from the page cache in microseconds (6 us for 20 KB,
  // 9 us for 64 KB on the machine this was measured on), once per cache
  // duration; reading a larger one is a wait that hands the loop on first.
  if (info.st_size > kReadOnLoop && !AboutToBlock()) return Fail(ErrBusy());

  const int fd = ::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOMEM)) return Fail(NewError(503));
  if (fd < 0) return nullptr;
  auto file = std::make_shared<File>();
  std::string contents;
  const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                  readAll(fd, static_cast<std::size_t>(info.st_size), contents);
  ::close(fd);
  if (!ok) return nullptr;
  const std::string_view type = contentType(*real);
  if (previous && previous->contents->ContentType() == type && previous->contents->Bytes() == contents) {
    file->contents = previous->contents;
  } else {
    Result<BodyPtr> body = Body::Make(std::move(contents), std::string(type));
    if (!body) return Fail(std::move(body.error()));
    file->contents = std::move(*body);
  }
  file->lastModified = FormatHTTPDate(info.st_mtim.tv_sec);
  return file;
}

}  // namespace platform::http::detail
