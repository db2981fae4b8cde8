#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/http/ctx.h"

namespace platform::http::detail {

// Frames one request out of the bytes a connection reads, filling a Ctx:
// Beast's parser, the header limit counted over every read, and the framing
// that a proxy in front of us could read otherwise refused outright (two
// Hosts, folded lines, bare LFs and oversized lines in chunked framing,
// trailers past the header limit). Knows no sockets.
class RequestReader {
 public:
  RequestReader(Ctx& ctx, std::size_t headerLimit, std::size_t bodyLimit);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  enum class State { more, done, refused };
  struct Progress {
    std::size_t used = 0;       // bytes of the input that belong to the request
    State state = State::more;  // more: feed the rest of the input again, with more bytes
    int status = 0;             // refused: the status of the answer
    bool sendContinue = false;  // the header asked for 100-continue and no body byte came yet
  };

  // Takes what it can of `input`; bytes beyond `used` are not taken yet.
  Progress Feed(std::string_view input);
  // Once done: whether the connection may carry another request.
  bool KeepAlive() const;

 private:
  class Parser;
  std::unique_ptr<Parser> parser_;
  std::size_t headerLimit_;
  std::size_t headerBytes_ = 0;
};

}  // namespace platform::http::detail
