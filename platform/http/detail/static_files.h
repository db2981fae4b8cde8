#pragma once

#include <chrono>
#include <memory>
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
// kept for the configured duration, shared by all threads; a file read again
// with the same bytes keeps its body, so it is compressed once per version.
class StaticFiles {
 public:
  StaticFiles(std::size_t prefixSegments, std::string root, StaticConfig config);

  // Answers the request and returns true when a file fits; leaves the response
  // alone otherwise. A file that cannot be opened for want of descriptors or
  // memory is an error with code 503, and is looked for again next time.
  Result<bool> Serve(Ctx& c);
  // What a miss leaves for the next routes: status 200, no body, no content type.
  static void ResetForNext(Ctx& c);

  // The path below the root for a request path relative to the route's
  // prefix, without empty and "." segments; nothing when it is refused. A
  // path with nothing to decode or drop is a view of `encoded` itself, any
  // other one of `scratch`.
  static std::optional<std::string_view> CleanPath(std::string_view encoded, std::string& scratch);

 private:
  struct File {
    BodyPtr contents;
    std::string lastModified;
  };
  struct Entry {
    std::shared_ptr<const File> file;  // null: nothing to serve there
    CoarseClock::time_point expires;
  };

  // Looked up without a copy of the path: every request of a page passes here first.
  struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
  };

  // Null: nothing to serve there.
  Result<std::shared_ptr<const File>> find(std::string_view path);
  // `previous`, when not null, is what the path held before: its body (and
  // the forms made with it) is kept when the bytes have not changed.
  Result<std::shared_ptr<const File>> load(std::string_view path, const File* previous) const;

  std::size_t prefixSegments_;
  std::string root_;
  StaticConfig config_;
  ShardedSharedMutex mutex_;
  std::unordered_map<std::string, Entry, PathHash, std::equal_to<>> cache_;
  // A full cache drops what expired at most once per cache duration, so
  // that a stream of misses does not scan it each time.
  CoarseClock::time_point nextSweep_;
};

}  // namespace platform::http::detail
