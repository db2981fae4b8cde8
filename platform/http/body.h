#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform::http {

// A content coding (RFC 9110, section 8.4.1) a body can be sent in.
enum class Coding : std::uint8_t { identity, gzip, br };

// Its name in Accept-Encoding and Content-Encoding.
std::string_view CodingName(Coding coding);

class Body;
using BodyPtr = std::shared_ptr<const Body>;

// A response body made once and sent by many responses, on many threads,
// without a copy: a response holds it until its bytes are written. What the
// responses derive from it is made with it, once: a strong entity tag of its
// bytes, and for a text type of at least kCompressFrom bytes its gzip and
// Brotli forms (where they are smaller), each with a tag of its own.
//
// A form of at least kFileFrom bytes lives in a sealed memory file, mapped
// for reading, while fewer than kMaxFiles such files are open: the server
// hands its pages to the kernel (sendfile) instead of copying them into each
// socket. The bound keeps descriptors for connections.
class Body {
 public:
  static constexpr std::size_t kCompressFrom = 1024;
  static constexpr std::size_t kFileFrom = 128 * 1024;
  static constexpr int kMaxFiles = 128;

  // Compressing a large body takes milliseconds: that wait is announced
  // (platform::AboutToBlock) and fails with ErrBusy when it is refused.
  static Result<BodyPtr> Make(std::string bytes, std::string contentType);
  // A body of the open regular file `fd` of `size` bytes (at least one),
  // which it takes over: sent from the file itself, never read into memory,
  // in no coding but its own. Its bytes are the file's pages, mapped for
  // reading: read them only while the file keeps its size. Without an
  // `etag` it reads the file to make the tag that Make gives the same bytes,
  // a wait for the caller to announce.
  static Result<BodyPtr> FromFile(int fd, std::size_t size, std::string contentType, std::string etag = {});
  // A body for one response to a request whose Accept-Encoding is
  // `acceptEncoding`: besides identity it keeps only the coding the request
  // prefers, at a level whose time a slow link repays many times over
  // (bench/site/compress.sh), and never in a memory file. Announced as Make.
  static Result<BodyPtr> MakeForResponse(std::string bytes, std::string contentType,
                                         std::string_view acceptEncoding);

  // The bytes in `coding`; empty when the body is not kept in it.
  std::string_view Bytes(Coding coding = Coding::identity) const { return form(coding).bytes; }
  bool Has(Coding coding) const { return form(coding).kept; }
  // The quoted entity tag of the bytes in `coding`; empty when not kept.
  std::string_view ETag(Coding coding = Coding::identity) const { return form(coding).etag; }
  std::string_view ContentType() const { return contentType_; }
  // The file holding the bytes in `coding`, to send from; -1 when they are
  // held in memory only.
  int File(Coding coding = Coding::identity) const { return form(coding).file; }

  ~Body();
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  // Whether what a response sends depends on the request's Accept-Encoding:
  // the body is kept in a coding besides identity, or is one response's text
  // that another request would have been sent compressed.
  bool Encoded() const { return varies_; }

 private:
  struct Form {
    std::string_view bytes;  // of `held`, or of the mapping of `file`
    std::string held;
    int file = -1;
    void* mapping = nullptr;  // of `file`, kept for unmapping
    bool sealed = false;      // `file` is a memory file, counted against kMaxFiles
    std::string etag;
    bool kept = false;
  };

  // The codings a body is kept in besides identity, at what levels.
  struct Recipe {
    bool br;
    bool gzip;
    int brotliQuality;
    int gzipLevel;
    // For one response: its forms stay in memory, leaving the bound of files
    // to the bodies kept, and it varies even when kept in identity alone.
    bool oneResponse;
  };

  explicit Body(std::string contentType) : contentType_(std::move(contentType)) {}
  static Result<BodyPtr> make(std::string bytes, std::string contentType, const Recipe& recipe);
  const Form& form(Coding coding) const { return forms_[static_cast<std::size_t>(coding)]; }
  void keep(Coding coding, std::string bytes, bool mayUseFile);

  std::array<Form, 3> forms_;
  std::string contentType_;
  bool varies_ = false;
};

}  // namespace platform::http
