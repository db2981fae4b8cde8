/*
 * Answers requests for files under a root directory through an in-memory cache shared by
 * concurrent requests. A request path is cleaned, looked up in the cache under a shared lock and,
 * when the entry is absent, expired or out of date, loaded from disk with no lock held, then
 * stored under the exclusive lock. Small files are held as ready bodies; large ones keep just
 * their path, identity and tag and are opened again for each request. Paths that lead to nothing
 * are remembered too, as entries without a file. The running byte total must change together with
 * the map, under the exclusive lock.
 */
#include "platform/http/detail/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
constexpr std::size_t kReadOnLoop = 64 * 1024;

// The paths the cache knows at most. Misses are kept only while there are
// fewer, so that requests for made-up paths cannot grow it without bound
// nor push files out.
constexpr std::size_t kMaxEntries = 4096;
// The largest file held, whatever the budget.
constexpr std::size_t kLargestHeld = 1024 * 1024;

struct ContentType {
  std::string_view extension;
  std::string_view type;
};

// Extensions are written in lower case without the dot, since the lookup compares them with a
// lowercased one. The size must match the number of rows: a spare empty row would match a name
// ending in a dot and give it an empty type.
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
  // A dot before the last slash belongs to a directory: in "v1.2/readme" the dot is at 2 and the
  // slash at 4, so the file has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string extension = ToLower(path.substr(dot + 1));
  for (const ContentType& entry : kContentTypes) {
    if (entry.extension == extension) return entry.type;
  }
  return "application/octet-stream";
}

// Resolves symbolic links as well as dots, and yields nothing when the path does not exist.
// realpath allocates the result with malloc, hence the free once it is copied.
std::optional<std::string> realPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// The parts are views into the argument, which must outlive them. Leading, trailing and doubled
// slashes give no part: "/a//b/" yields "a" and "b".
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

// Compares whole components, not characters, so that "/srv/www2/x" does not count as inside
// "/srv/www". A path equal to the root is inside it.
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
  // The explicit length 2 keeps the NUL in the set; without it the literal would end at the
  // percent sign.
  if (path.find_first_of(std::string_view("%\0", 2)) != std::string_view::npos) return false;
  while (true) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // An empty path stops here too, so it takes the decoding route in CleanPath and comes out
    // empty, which stands for the root itself.
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

// One read may return fewer bytes than asked for, hence the loop. A file that ends before the
// given size fails; bytes added beyond that size are not read.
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

// The bytes a body holds in memory, in every coding it keeps.
std::size_t heldBytes(const Body& body) {
  std::size_t bytes = 0;
  for (const Coding coding : {Coding::identity, Coding::gzip, Coding::br}) bytes += body.Bytes(coding).size();
  return bytes;
}

CoarseClock::rep stamp(CoarseClock::time_point at) { return at.time_since_epoch().count(); }

}  // namespace

// Tells one version of a file from another without reading it: replacing the file changes the
// inode, and an edit in place normally changes the size or the modification time.
StaticFiles::Identity StaticFiles::identityOf(const struct stat& info) {
  return {.device = info.st_dev,
          .inode = info.st_ino,
          .size = info.st_size,
          .modifiedSeconds = info.st_mtim.tv_sec,
          .modifiedNanoseconds = info.st_mtim.tv_nsec};
}

// One file may take at most an eighth of the budget: 4 MiB of cache gives 512 KiB, while 64 MiB
// would give 8 MiB and is capped at 1 MiB. The last initializer reads config_, so that member has
// to be declared before largestHeld_.
StaticFiles::StaticFiles(std::size_t prefixSegments, std::string root, StaticConfig config)
    : prefixSegments_(prefixSegments),
      root_(std::move(root)),
      config_(std::move(config)),
      largestHeld_(std::min(kLargestHeld, config_.cacheBytes / 8)) {}

// The result points into either the argument or scratch, so both must outlive it. Decoding comes
// before splitting, so an encoded dot or slash is judged like a plain one: "a//b/./c%20d" becomes
// "a/b/c d", and "%2e%2e/x" is refused just as "../x" is.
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
  // Comes after the body is set, so that a type set along with it goes as well.
  CtxAccess::RemoveResponseHeader(c, "Content-Type");
}

Result<bool> StaticFiles::Serve(Ctx& c) {
  const std::vector<std::string_view>& segments = CtxAccess::Segments(c);
  std::string_view rest;
  if (prefixSegments_ < segments.size()) {
    const std::string_view path = c.Path();
    // The segments must be views into the buffer of c.Path(), because the rest is measured by
    // pointer distance. With one prefix segment, "/static/css/a.css" leaves "css/a.css"; with no
    // segment past the prefix the rest stays empty.
    const char* start = segments[prefixSegments_].data();
    rest = std::string_view(start, static_cast<std::size_t>(path.data() + path.size() - start));
  }
  std::string scratch;
  const std::optional<std::string_view> clean = CleanPath(rest, scratch);
  // False means that nothing here answers the request and the response is untouched, which differs
  // from an error.
  if (!clean) return false;
  const Result<Found> found = find(*clean);
  if (!found) return Fail(found.error());
  const std::shared_ptr<const File>& file = found->file;
  if (!file) return false;

  c.Set("Last-Modified", file->lastModified);
  const std::string& cacheControl =
      !config_.versionedCacheControl.empty() && !c.Query(config_.versionKey).empty()
          ? config_.versionedCacheControl
          : config_.cacheControl;
  if (!cacheControl.empty()) c.Set("Cache-Control", cacheControl);
  // Conditional requests are answered as for every shared body (Ctx::Send).
  c.Status(200);
  (void)c.Send(found->body);
  return true;
}

void StaticFiles::Sweep() {
  const CoarseClock::time_point at = now();
  const auto idle = std::chrono::duration_cast<CoarseClock::duration>(config_.idleTime).count();
  // An expired miss is dropped at once, but an expired file stays until it is idle, since the next
  // load can reuse its body or tag.
  const auto stale = [&](const Entry& entry) {
    return stamp(at) - entry.used.load(std::memory_order_relaxed) >= idle ||
           (!entry.file && entry.expires <= at);
  };
  {
    // Most sweeps find nothing, and readers need not wait for them.
    std::shared_lock lock(mutex_);
    if (std::ranges::none_of(cache_, [&](const auto& entry) { return stale(entry.second); })) return;
  }
  std::unique_lock lock(mutex_);
  // The map may have changed between the two locks, so each entry is judged again here.
  std::erase_if(cache_, [&](const auto& entry) {
    if (!stale(entry.second)) return false;
    held_ -= entry.second.bytes;
    return true;
  });
}

StaticStats StaticFiles::Stats() const {
  std::shared_lock lock(mutex_);
  return {.bytes = held_, .entries = cache_.size()};
}

Result<StaticFiles::Found> StaticFiles::find(std::string_view path) {
  const CoarseClock::time_point at = now();
  std::shared_ptr<const File> previous;
  bool current = false;
  {
    std::shared_lock lock(mutex_);
    if (const auto it = cache_.find(path); it != cache_.end()) {
      // Read first: an entry asked for again within a tick is not written.
      std::atomic<CoarseClock::rep>& used = it->second.used;
      // Stamps are atomic so that readers can update them while holding just the shared lock.
      if (used.load(std::memory_order_relaxed) != stamp(at)) used.store(stamp(at), std::memory_order_relaxed);
      // The copied pointer keeps the file alive after the lock is released, even if the entry is
      // evicted meanwhile.
      previous = it->second.file;
      current = it->second.expires > at;
    }
  }
  // A current entry without a file is a remembered miss and is answered without touching the disk.
  if (current && (!previous || previous->contents)) {
    return Found{previous, previous ? previous->contents : nullptr};
  }
  // A file sent from disk is opened for each request; while it is the
  // version tagged, nothing more is read.
  if (current) {
    Result<BodyPtr> reopened = reopen(*previous);
    if (!reopened) return Fail(reopened.error());
    // Null means the file on disk is no longer the tagged version, so control falls through to a
    // full load despite the unexpired entry.
    if (*reopened) return Found{previous, std::move(*reopened)};
  }
  // No lock is held during disk work, so other requests go on. Two requests may load the same path
  // at once; the later one to store replaces the earlier entry.
  Result<Found> loaded = load(path, previous.get());
  if (!loaded) return loaded;  // not kept: the next request looks again
  std::unique_lock lock(mutex_);
  keep(path, loaded->file, at);
  return loaded;
}

// Needs the exclusive lock. The entry's old bytes leave the total before the new ones join it, so
// replacing 300 bytes with 200 lowers held_ by 100. A new miss is dropped when the cache is full,
// while a path already present is updated either way.
void StaticFiles::keep(std::string_view path, const std::shared_ptr<const File>& file,
                       CoarseClock::time_point at) {
  auto it = cache_.find(path);
  if (it == cache_.end()) {
    if (!file && cache_.size() >= kMaxEntries) return;
    it = cache_.try_emplace(std::string(path)).first;
  }
  Entry& entry = it->second;
  held_ -= entry.bytes;
  entry.file = file;
  entry.expires = at + config_.cacheDuration;
  entry.bytes = file && file->contents ? heldBytes(*file->contents) : 0;
  entry.used.store(stamp(at), std::memory_order_relaxed);
  held_ += entry.bytes;
  evictBeside(it);
}

// Evicts the least recently used entries until both limits hold, sparing the one just stored even
// if it alone exceeds the budget.
void StaticFiles::evictBeside(Map::iterator kept) {
  const auto within = [this] { return held_ <= config_.cacheBytes && cache_.size() <= kMaxEntries; };
  if (within()) return;
  std::vector<Map::iterator> order;
  order.reserve(cache_.size());
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it != kept) order.push_back(it);
  }
  // No reader touches the stamps under the exclusive lock.
  std::ranges::sort(order, {},
                    [](Map::iterator it) { return it->second.used.load(std::memory_order_relaxed); });
  for (const Map::iterator it : order) {
    if (within()) return;
    // Over the bytes only, entries that hold none may stay.
    if (cache_.size() <= kMaxEntries && it->second.bytes == 0) continue;
    held_ -= it->second.bytes;
    cache_.erase(it);
  }
}

// Has three outcomes: a body for the unchanged file, null when it is gone or differs, and an error
// when the process or system is short of descriptors or memory. That shortage says nothing about
// the file, so it must not pass for a missing one.
Result<BodyPtr> StaticFiles::reopen(const File& file) {
  // O_NONBLOCK keeps the open from waiting if a FIFO has taken the file's place.
  const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOMEM)) return Fail(NewError(503));
  if (fd < 0) return nullptr;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || identityOf(info) != file.identity) {
    ::close(fd);
    return nullptr;
  }
  return Body::FromFile(fd, static_cast<std::size_t>(info.st_size), std::string(file.contentType), file.etag);
}

// An empty Found means there is nothing to serve and may be cached as a miss; an error is passed
// on and not cached. The previous file, which may be null, serves to reuse its tag or body.
Result<StaticFiles::Found> StaticFiles::load(std::string_view path, const File* previous) const {
  // Resolved on every load, so a root that is a symbolic link can be pointed at another directory
  // while running.
  const std::optional<std::string> root = realPath(root_);
  if (!root) return Found{};
  std::optional<std::string> real = realPath(path.empty() ? *root : *root + "/" + std::string(path));
  // Checked after links are resolved, so a link under the root that leads out of it finds nothing.
  if (!real || !inside(*root, *real)) return Found{};
  struct stat info {};
  if (::stat(real->c_str(), &info) != 0) return Found{};
  if (S_ISDIR(info.st_mode)) {
    if (config_.index.empty()) return Found{};
    real = realPath(*real + "/" + config_.index);
    // The index file may itself be a link, so it has to pass the same check.
    if (!real || !inside(*root, *real) || ::stat(real->c_str(), &info) != 0) return Found{};
  }
  // Anything but a regular file (a FIFO, a device) could block or never end.
  if (!S_ISREG(info.st_mode)) return Found{};

  const int fd = ::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOMEM)) return Fail(NewError(503));
  if (fd < 0) return Found{};
  // The path may have been replaced since the stat above. From here on, size, time and identity
  // describe the file actually opened.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Found{};
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  const std::string_view type = contentType(*real);
  auto file = std::make_shared<File>();
  file->lastModified = FormatHTTPDate(info.st_mtim.tv_sec);
  // The tag of a file sent from disk is made again only for another version of it.
  const bool large = size > largestHeld_;
  const bool tagged = large && previous && !previous->contents && previous->path == *real &&
                      previous->identity == identityOf(info);
  // A small file comes from the page cache in microseconds (6 us for 20 KB,
  // 9 us for 64 KB on the machine this was measured on), once per cache
  // duration; reading a larger one is a wait that hands the loop on first.
  if (size > kReadOnLoop && !tagged && !AboutToBlock()) {
    ::close(fd);
    return Fail(ErrBusy());
  }
  if (large) {
    Result<BodyPtr> body =
        Body::FromFile(fd, size, std::string(type), tagged ? previous->etag : std::string());
    if (!body) return Fail(std::move(body.error()));
    // The path may be moved away now: type is a view of a string literal, not of the path.
    file->path = std::move(*real);
    file->identity = identityOf(info);
    file->etag = (*body)->ETag();
    file->contentType = type;
    return Found{std::move(file), std::move(*body)};
  }
  std::string contents;
  const bool ok = readAll(fd, size, contents);
  ::close(fd);
  if (!ok) return Found{};
  // A file whose time changed but whose bytes did not keeps its old body, along with the codings
  // that body holds; only the modification date is new.
  if (previous && previous->contents && previous->contents->ContentType() == type &&
      previous->contents->Bytes() == contents) {
    file->contents = previous->contents;
  } else {
    Result<BodyPtr> body = Body::Make(std::move(contents), std::string(type));
    if (!body) return Fail(std::move(body.error()));
    file->contents = std::move(*body);
  }
  // Copied first, because the next line moves file away.
  BodyPtr body = file->contents;
  return Found{std::move(file), std::move(body)};
}

}  // namespace platform::http::detail
