#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/base/sharded_mutex.h"
#include "platform/base/time.h"
#include "platform/http/app.h"
#include "platform/http/ctx.h"

namespace platform::http::detail {

// Files under one directory for the routes of App::Static. Nothing outside
// the directory is ever served: the path is decoded once, ".." segments,
// NUL and broken UTF-8 are refused, and the resolved path must lie inside
// the resolved root, component by component. Opened files (and misses) are
// looked at again after the configured duration, shared by all threads; a
// file read again with the same bytes keeps its body, so it is compressed
// once per version. Files are held within the configured bytes, the least
// recently served dropped first, and every path is forgotten once it has not
// been asked for within the idle time; files too large to hold are sent from
// disk, their tags remembered.
class StaticFiles {
 public:
  StaticFiles(std::size_t prefixSegments, std::string root, StaticConfig config);

  // Answers the request and returns true when a file fits; leaves the response
  // alone otherwise. A file that cannot be opened for want of descriptors or
  // memory is an error with code 503, and is looked for again next time.
  Result<bool> Serve(Ctx& c);
  // What a miss leaves for the next routes: status 200, no body, no content type.
  static void ResetForNext(Ctx& c);
  // Forgets what was not asked for within the idle time, and misses that are
  // to be looked at again.
  void Sweep();
  StaticStats Stats() const;

  // The path below the root for a request path relative to the route's
  // prefix, without empty and "." segments; nothing when it is refused. A
  // path with nothing to decode or drop is a view of `encoded` itself, any
  // other one of `scratch`.
  static std::optional<std::string_view> CleanPath(std::string_view encoded, std::string& scratch);

 private:
  // What tells one version of a file from another without reading it.
  struct Identity {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0, modifiedSeconds = 0, modifiedNanoseconds = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
  };
  static Identity identityOf(const struct stat& info);
  struct File {
    BodyPtr contents;  // null for a file sent from disk
    std::string lastModified;
    // A file sent from disk: where it lies, which version of it was tagged,
    // its tag and its type.
    std::string path;
    Identity identity;
    std::string etag;
    std::string_view contentType;
  };
  struct Entry {
    std::shared_ptr<const File> file;        // null: nothing to serve there
    CoarseClock::time_point expires;         // when it is looked at again
    std::size_t bytes = 0;                   // held in memory for `file`
    std::atomic<CoarseClock::rep> used = 0;  // when it was last asked for
  };
  // A lookup's result: the file, or null when there is none, and the body to send.
  struct Found {
    std::shared_ptr<const File> file;
    BodyPtr body;
  };

  // Looked up without a copy of the path: every request of a page passes here first.
  struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
  };
  using Map = std::unordered_map<std::string, Entry, PathHash, std::equal_to<>>;

  Result<Found> find(std::string_view path);
  // `previous`, when not null, is what the path held before: its body (and
  // the forms made with it), or the tag of a file sent from disk, is kept
  // when the bytes have not changed.
  Result<Found> load(std::string_view path, const File* previous) const;
  // A body for a file sent from disk, null when the file there is no longer the one tagged.
  static Result<BodyPtr> reopen(const File& file);
  // Keeps what `path` holds now, then drops the least recently asked for
  // until the cache is within its bounds again. Under the exclusive lock.
  void keep(std::string_view path, const std::shared_ptr<const File>& file, CoarseClock::time_point now);
  void evictBeside(Map::iterator kept);

  CoarseClock::time_point now() const { return config_.now ? config_.now() : CoarseClock::now(); }

  std::size_t prefixSegments_;
  std::string root_;
  StaticConfig config_;
  std::size_t largestHeld_;  // of a file's bytes
  mutable ShardedSharedMutex mutex_;
  Map cache_;
  std::size_t held_ = 0;  // bytes of the entries, together
};

}  // namespace platform::http::detail
