#include "platform/http/detail/request_reader.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <limits>

#include "platform/base/text.h"
#include "platform/http/detail/state.h"

namespace platform::http::detail {

namespace {

namespace bhttp = boost::beast::http;
using boost::system::error_code;

// A chunk-size line, extensions included.
constexpr std::size_t kChunkLineLimit = 1024;

std::string_view view(boost::beast::string_view text) { return {text.data(), text.size()}; }

// A header line that starts with a blank continues the one before it
// (obs-fold). Beast joins the two; a proxy in front of us may not.
bool foldsLines(std::string_view head) {
  for (std::size_t i = head.find('\n'); i != std::string_view::npos && i + 1 < head.size();
       i = head.find('\n', i + 1)) {
    if (head[i + 1] == ' ' || head[i + 1] == '\t') return true;
  }
  return false;
}

// The chunked framing at the start of `rest`: the CRLF that ends the data
// before it (when `afterData`), a chunk-size line, and after the last one's
// line the trailer fields and their empty line. Either a status that refuses
// it, its length once it is whole, or neither while more is to come. Beast
// waits for the CRLF that a bare LF never brings, and for the end of a line
// or of the trailers however long they grow; a proxy in front of us may read
// either otherwise.
struct Framing {
  int status = 0;
  std::size_t length = 0;
};

Framing chunkFraming(std::string_view rest, bool afterData, std::size_t trailerRoom) {
  constexpr Framing kMore{};
  std::size_t at = 0;
  // One line from `at`, ending in a CRLF; false when it is not whole yet.
  const auto line = [&](std::size_t limit, int tooLong, std::size_t& start, Framing& refused) {
    start = at;
    for (;; ++at) {
      if (at - start > limit) {
        refused.status = tooLong;
        return false;
      }
      if (at == rest.size()) return false;
      if (rest[at] == '\n' || (rest[at] == '\r' && at + 1 < rest.size() && rest[at + 1] != '\n')) {
        refused.status = 400;
        return false;
      }
      if (rest[at] == '\r') {
        if (at + 1 == rest.size()) return false;
        at += 2;
        return true;
      }
    }
  };
  if (afterData) {
    if (rest.size() < 2) return rest.empty() || rest[0] == '\r' ? kMore : Framing{400};
    if (!rest.starts_with("\r\n")) return Framing{400};
    at = 2;
  }
  Framing refused;
  std::size_t start = 0;
  if (!line(kChunkLineLimit, 400, start, refused)) return refused;
  const std::string_view size = rest.substr(start, at - 2 - start);
  const std::string_view digits = size.substr(0, size.find(';'));
  if (digits.empty() || digits.find_first_not_of('0') != std::string_view::npos) return Framing{0, at};
  // The last chunk: trailer fields up to an empty line, which does not count.
  const std::size_t trailers = at;
  for (;;) {
    const std::size_t room = trailerRoom - std::min(trailerRoom, at - trailers);
    if (!line(room, 431, start, refused)) {
      if (refused.status == 0 && at - trailers > trailerRoom) refused.status = 431;
      return refused;
    }
    if (at - start == 2) return Framing{0, at};
    if (at - trailers > trailerRoom) return Framing{431};
  }
}

// Whether a line of the header so far ends in a CR or an LF alone. A CR
// that ends the input may yet be followed by its LF.
bool bareLineEnd(std::string_view head) {
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\r' && i + 1 < head.size() && head[i + 1] != '\n') return true;
    if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) return true;
  }
  return false;
}

int parseErrorStatus(const error_code& ec) {
  if (ec == bhttp::error::body_limit) return 413;
  return 400;
}

}  // namespace

// Beast's parser filling a Ctx, refusing the header fields that could be read two ways.
class RequestReader::Parser final : public bhttp::basic_parser<true> {
 public:
  Parser(Ctx& ctx, std::size_t bodyLimit) : ctx_(ctx) {
    // The header limit is counted by the reader across feeds.
    header_limit(std::numeric_limits<std::uint32_t>::max());
    body_limit(bodyLimit);
  }

  bool expectContinue = false;

  // True when the next bytes frame chunks: a chunk-size line, the CRLF after
  // a chunk's data, or the trailer section.
  bool BetweenChunks() const { return is_header_done() && !is_done() && chunked() && chunkLeft_ == 0; }
  // Between chunks: whether a chunk's data came before, which a CRLF ends.
  bool AfterData() const { return chunks_ > 0; }

 private:
  void on_request_impl(bhttp::verb, boost::beast::string_view method, boost::beast::string_view target,
                       int version, error_code&) override {
    CtxAccess::Method(ctx_).assign(method.data(), method.size());
    CtxAccess::Target(ctx_).assign(target.data(), target.size());
    CtxAccess::Version(ctx_) = version;
  }

  void on_response_impl(int, boost::beast::string_view, int, error_code&) override {}

  void on_field_impl(bhttp::field field, boost::beast::string_view name, boost::beast::string_view value,
                     error_code& ec) override {
    // Trailer fields are framing only; none joins the header.
    if (is_header_done()) return;
    const std::string_view text = view(value);
    if (field == bhttp::field::transfer_encoding) {
      if (sawTransferEncoding_ || !EqualFold(TrimBlanks(text), "chunked")) {
        ec = bhttp::error::bad_transfer_encoding;
        return;
      }
      sawTransferEncoding_ = true;
    } else if (field == bhttp::field::host) {
      if (sawHost_) {
        ec = bhttp::error::bad_field;
        return;
      }
      sawHost_ = true;
    } else if (field == bhttp::field::expect) {
      expectContinue = EqualFold(TrimBlanks(text), "100-continue");
    }
    CtxAccess::Headers(ctx_).Add(view(name), text);
  }

  void on_header_impl(error_code& ec) override {
    if (CtxAccess::Version(ctx_) >= 11 && !sawHost_) ec = bhttp::error::bad_field;
  }

  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    if (length) CtxAccess::Body(ctx_).reserve(static_cast<std::size_t>(*length));
  }

  std::size_t on_body_impl(boost::beast::string_view body, error_code&) override {
    CtxAccess::Body(ctx_).append(body.data(), body.size());
    return body.size();
  }

  void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view, error_code&) override {
    chunkLeft_ = size;
    ++chunks_;
  }

  std::size_t on_chunk_body_impl(std::uint64_t remain, boost::beast::string_view body, error_code&) override {
    CtxAccess::Body(ctx_).append(body.data(), body.size());
    chunkLeft_ = remain - body.size();
    return body.size();
  }

  void on_finish_impl(error_code&) override {}

  Ctx& ctx_;
  bool sawTransferEncoding_ = false;
  bool sawHost_ = false;
  std::uint64_t chunkLeft_ = 0;
  std::uint64_t chunks_ = 0;
};

RequestReader::RequestReader(Ctx& ctx, std::size_t headerLimit, std::size_t bodyLimit)
    : parser_(std::make_unique<Parser>(ctx, bodyLimit)), headerLimit_(headerLimit) {}

RequestReader::~RequestReader() = default;

bool RequestReader::KeepAlive() const { return parser_->keep_alive(); }

// After the header the parser is not eager: each put takes one step, a
// chunk's framing or data, so the framing checks see the framing alone.
RequestReader::Progress RequestReader::Feed(std::string_view input) {
  Progress progress;
  const auto refuse = [&progress](int status) {
    progress.state = State::refused;
    progress.status = status;
    return progress;
  };
  while (progress.used < input.size()) {
    const std::string_view rest = input.substr(progress.used);
    const bool headerWasDone = parser_->is_header_done();
    const bool betweenChunks = parser_->BetweenChunks();
    if (!headerWasDone) {
      // Beast reads a header that came in pieces only once its end is there,
      // and one that came at once line by line, refusing it at its first
      // fault; and one that it found short it never reads to its end again.
      // It gets the header whole, and nothing after it, so that where a read
      // ended does not change the answer. Line ends are checked as the bytes come.
      const std::size_t room = headerLimit_ - headerBytes_;
      const std::size_t end = rest.substr(0, std::min(rest.size(), room)).find("\r\n\r\n");
      const std::string_view head =
          rest.substr(0, end == std::string_view::npos ? std::min(rest.size(), room + 1) : end + 4);
      if (bareLineEnd(head)) return refuse(400);
      if (end == std::string_view::npos) {
        if (rest.size() >= room) return refuse(431);
        break;
      }
      if (foldsLines(head)) return refuse(400);
      error_code ec;
      const std::size_t used = parser_->put(boost::asio::buffer(head.data(), head.size()), ec);
      // A header that announces too large a body fails before it counts as
      // done: report that, not the header's size. A whole header that still
      // wants more is malformed.
      if (ec) return refuse(ec == bhttp::error::need_more ? 400 : parseErrorStatus(ec));
      progress.used += used;
      headerBytes_ += used;
      if (parser_->is_done()) {
        progress.state = State::done;
        return progress;
      }
      if (parser_->expectContinue && progress.used == input.size()) progress.sendContinue = true;
      continue;
    }
    if (betweenChunks) {
      // The same for the framing between chunks' data: Beast gets each piece whole.
      const Framing framing = chunkFraming(rest, parser_->AfterData(), headerLimit_ - headerBytes_);
      if (framing.status != 0) return refuse(framing.status);
      if (framing.length == 0) break;
      error_code ec;
      progress.used += parser_->put(boost::asio::buffer(rest.data(), framing.length), ec);
      if (ec) return refuse(ec == bhttp::error::need_more ? 400 : parseErrorStatus(ec));
      if (parser_->is_done()) {
        progress.state = State::done;
        return progress;
      }
      continue;
    }
    error_code ec;
    const std::size_t used = parser_->put(boost::asio::buffer(rest.data(), rest.size()), ec);
    progress.used += used;
    if (ec && ec != bhttp::error::need_more) return refuse(parseErrorStatus(ec));
    if (ec == bhttp::error::need_more) break;
    if (parser_->is_done()) {
      progress.state = State::done;
      return progress;
    }
    if (used == 0) break;
  }
  return progress;
}

}  // namespace platform::http::detail
