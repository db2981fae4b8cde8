/*
 * Checks how bytes arriving on a connection become one framed HTTP request, or a refusal with its
 * status, without using a socket. A helper feeds a request text in pieces of a chosen size and
 * sums up the result as one comparable value, so a table row can run with several piece sizes and
 * must give the same result for each. Bytes the reader does not take stay buffered and are offered
 * again with the next piece. The decision to invite a body depends on what arrived together, so it
 * is tested with single feeds instead.
 */
#include "platform/http/detail/request_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/http/app.h"
#include "platform/http/detail/state.h"

namespace platform::http::detail {
namespace {

constexpr std::size_t kHeaderLimit = 4096;
constexpr std::size_t kBodyLimit = 4 * 1024 * 1024;

// Outcomes are compared whole, so a refusal has to leave the other fields at their defaults; the
// table can then state a refusal by its status alone.
struct Outcome {
  int refused = 0;  // the status of a refusal; 0 when the request was read whole
  std::string method{}, target{}, body{};
  bool keepAlive = false;
  std::size_t left = 0;  // bytes after the request, for the next one

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  // GoogleTest prints a mismatch through this operator. Bodies appear by their size, since some
  // rows carry 4 MiB of them.
  if (o.refused != 0) return out << "refused " << o.refused;
  return out << o.method << " " << o.target << " body of " << o.body.size()
             << (o.keepAlive ? " kept" : " closed") << ", " << o.left << " left";
}

// Feeds `request` as a connection would: the bytes not yet taken, together
// with the next `piece` bytes that arrive, until the request is whole or refused.
Outcome read(const std::string& request, std::size_t piece) {
  // The context is made from the app and the reader works on the context, so they are declared in
  // this order and destroyed in reverse.
  const AppState app;
  std::unique_ptr<Ctx> ctx = CtxAccess::Make(app);
  RequestReader reader(*ctx, kHeaderLimit, kBodyLimit);
  std::string buffered;
  // The loop has no condition of its own: a refusal, a whole request or the end of the input
  // leaves it. `piece` must not be 0, or `next` would never advance through the input.
  for (std::size_t next = 0;;) {
    const std::size_t arriving = std::min(piece, request.size() - next);
    buffered.append(request, next, arriving);
    next += arriving;
    const RequestReader::Progress progress = reader.Feed(buffered);
    // Only the bytes taken are dropped. The others must keep their place at the front, because the
    // reader expects them again ahead of the new ones.
    buffered.erase(0, progress.used);
    if (progress.state == RequestReader::State::refused) return Outcome{.refused = progress.status};
    // `left` adds the bytes fed but not taken to those not yet fed, so it does not depend on the
    // piece size. With two requests of 27 bytes, feeding all 54 at once leaves 27 buffered and 0
    // to come; feeding byte by byte leaves 0 buffered and 54 - 27 = 27 to come.
    if (progress.state == RequestReader::State::done) {
      return Outcome{.method = std::string(CtxAccess::Method(*ctx)),
                     .target = CtxAccess::Target(*ctx),
                     .body = CtxAccess::Body(*ctx),
                     .keepAlive = reader.KeepAlive(),
                     .left = buffered.size() + request.size() - next};
    }
    if (next == request.size()) return Outcome{.refused = -1};  // never whole
  }
}

// Builds the expected outcome of a request for "/" that was read whole, so `refused` stays 0. The
// defaults fit a kept connection with nothing after the request.
Outcome whole(std::string method, std::string body, bool keepAlive = true, std::size_t left = 0) {
  return Outcome{.method = std::move(method),
                 .target = "/",
                 .body = std::move(body),
                 .keepAlive = keepAlive,
                 .left = left};
}

struct Row {
  std::string name, request;
  Outcome want;
};

TEST(RequestReader, FramesRequestsAndRefusesWhatCouldBeReadTwoWays) {
  // These are 25 bytes without the closing empty line. The padding below is therefore 4096 - 25 -
  // 7 = 4064 bytes, the 7 being "X: " and the two line ends that close the head.
  const std::string okHead = "GET / HTTP/1.1\r\nHost: x\r\n";
  // The whole head, request line to the empty line, is 4096 bytes.
  const std::string padding(kHeaderLimit - okHead.size() - 7, 'a');
  // With these 54 bytes, the long field in `chunked4000` gets 4000 - 54 - 7 = 3939. The trailers
  // share the header's limit: "T: ", 91 bytes and a line end make the remaining 96, and the empty
  // line after them is not counted.
  const std::string chunkedHead = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n";
  // A head of 4000 bytes, leaving 96 for the trailer fields.
  const std::string chunked4000 =
      chunkedHead + "X: " + std::string(4000 - chunkedHead.size() - 7, 'a') + "\r\n\r\n3\r\nabc\r\n0\r\n";
  const Outcome refused400{.refused = 400};
  const Outcome refused431{.refused = 431};
  // Chunk size 400001 is hexadecimal for 4194305, one byte over the body limit. It is refused with
  // 413 without waiting for the data, but a malformed size line gives 400 even if its digits
  // already name too much. In the row with a bare CR after the request, the 7 bytes left are "X",
  // CR, "Y" and two line ends; they must not affect the request before them.
  const Row rows[] = {
      {"plain GET", okHead + "\r\n", whole("GET", "")},
      {"pipelined", okHead + "\r\n" + okHead + "\r\n", whole("GET", "", true, okHead.size() + 2)},
      {"header of 4096 bytes", okHead + "X: " + padding + "\r\n\r\n", whole("GET", "")},
      {"header of 4097 bytes", okHead + "X: " + padding + "a\r\n\r\n", refused431},
      {"huge header", okHead + "X: " + std::string(20000, 'a') + "\r\n\r\n", refused431},
      {"body over the limit",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4194305\r\n\r\n",
       {.refused = 413}},
      {"body at the limit",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4194304\r\n\r\n" + std::string(kBodyLimit, 'b'),
       whole("POST", std::string(kBodyLimit, 'b'))},
      {"chunked body", chunkedHead + "\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", whole("POST", "abcde")},
      {"chunked body over the limit",
       chunkedHead + "\r\n400001\r\n" + std::string(kBodyLimit + 1, 'c') + "\r\n0\r\n\r\n",
       {.refused = 413}},
      {"header without colon", okHead + "Broken header\r\n\r\n", refused400},
      {"bad version", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", refused400},
      {"bad chunk size", chunkedHead + "\r\nzz\r\n", refused400},
      {"no Host in HTTP/1.1", "GET / HTTP/1.1\r\n\r\n", refused400},
      {"Transfer-Encoding gzip", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", refused400},
      {"Transfer-Encoding gzip, chunked",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", refused400},
      {"two Transfer-Encodings", chunkedHead + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", refused400},
      {"Transfer-Encoding and Content-Length", chunkedHead + "Content-Length: 5\r\n\r\n0\r\n\r\n",
       refused400},
      {"Content-Length and Transfer-Encoding",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       refused400},
      {"two different Content-Lengths",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", refused400},
      {"two equal Content-Lengths",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab", whole("POST", "ab")},
      {"two Host headers", okHead + "Host: x\r\n\r\n", refused400},
      {"obs-fold", okHead + "X: a\r\n b\r\n\r\n", refused400},
      {"obs-fold with a tab", okHead + "X: a\r\n\tb\r\n\r\n", refused400},
      {"a chunk larger than the body limit", chunkedHead + "\r\n400001\r\nab", {.refused = 413}},
      {"a bare LF on a chunk line that names too large a size", chunkedHead + "\r\n2eDDDD{{\x01\n{{\r\nab",
       refused400},
      {"bare LF ending the chunk size", chunkedHead + "\r\n3\nabc\n0\n\n", refused400},
      {"bare LF ending chunk data", chunkedHead + "\r\n3\r\nabc\n", refused400},
      {"bare LF ending the last chunk", chunkedHead + "\r\n3\r\nabc\r\n0\n\n", refused400},
      {"bare LF in the trailers", chunkedHead + "\r\n0\r\nX: y\n\r\n", refused400},
      {"chunk extension of 1000 bytes",
       chunkedHead + "\r\n3;" + std::string(1000, 'e') + "\r\nabc\r\n0\r\n\r\n", whole("POST", "abc")},
      {"chunk extension of 20000 bytes",
       chunkedHead + "\r\n3;" + std::string(20000, 'e') + "\r\nabc\r\n0\r\n\r\n", refused400},
      {"empty chunked body", chunkedHead + "\r\n0\r\n\r\n", whole("POST", "")},
      {"empty chunked body with a trailer", chunkedHead + "\r\n0\r\nX: y\r\n\r\n", whole("POST", "")},
      {"trailers are read and dropped", chunkedHead + "\r\n3\r\nabc\r\n0\r\nHost: y\r\nX-Trailer: t\r\n\r\n",
       whole("POST", "abc")},
      {"header and trailers of 4096 bytes", chunked4000 + "T: " + std::string(91, 't') + "\r\n\r\n",
       whole("POST", "abc")},
      {"header and trailers of 4097 bytes", chunked4000 + "T: " + std::string(92, 't') + "\r\n\r\n",
       refused431},
      {"trailers of 20000 bytes", chunkedHead + "\r\n0\r\nT: " + std::string(20000, 't') + "\r\n\r\n",
       refused431},
      {"bare CR in the header", okHead + "X: a\rb\r\n\r\n", refused400},
      {"bare CR before the header ends", std::string("GET /a HTTP/1.1\r\nHost: x\r\x05\n\r\nGET"),
       refused400},
      {"a request line too short to hold a version", std::string("GDT /a: x\r\n\r\nPOST /b HTTP/0.1%\nabc"),
       refused400},
      {"bare LF in the header", "GET / HTTP/1.1\nHost: x\n\n", refused400},
      {"a bare CR after the request is the next one's", okHead + "\r\n" + "X\rY\r\n\r\n",
       whole("GET", "", true, 7)},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", whole("GET", "", false)},
      {"HTTP/1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", whole("GET", "")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read(row.request, row.request.size()), row.want) << "all at once";
    // Differs from the first run only for requests above 16384 bytes. The huge header, for
    // instance, has 25 + 3 + 20000 + 4 = 20032 bytes and is cut after 16384.
    EXPECT_EQ(read(row.request, 16 * 1024), row.want) << "as a read buffer fills";
    // One byte at a time shows that no check depends on where a read ends.
    if (row.request.size() < 16 * 1024) {
      // Costs one Feed call for each byte, which would be over four million calls for the largest
      // bodies.
      EXPECT_EQ(read(row.request, 1), row.want) << "byte by byte";
    }
  }
}

// A client that sent only its header may be waiting for the interim answer. Once a body byte has
// come with it, the client is clearly not waiting, and no invitation is due.
TEST(RequestReader, AsksForTheBodyOnlyOnceTheHeaderCameAlone) {
  const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n";
  const AppState app;
  // A reader keeps the state of a half-read request, so each input gets a fresh context and
  // reader.
  for (const auto& [input, invite] : {std::pair{head, true}, std::pair{head + "a", false}}) {
    std::unique_ptr<Ctx> ctx = CtxAccess::Make(app);
    RequestReader reader(*ctx, kHeaderLimit, kBodyLimit);
    const RequestReader::Progress progress = reader.Feed(input);
    EXPECT_EQ(progress.state, RequestReader::State::more);
    // The one body byte is taken at once, although two were announced, so the caller need not
    // offer it again.
    EXPECT_EQ(progress.used, input.size());
    EXPECT_EQ(progress.sendContinue, invite) << input;
  }
}

}  // namespace
}  // namespace platform::http::detail
