// What a response with a shared body sends: the coding for Accept-Encoding,
// its entity tag, and 304 for a conditional request.
#include "platform/http/detail/representation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/base/blocking.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/http/http.h"
#include "platform/http/test/app.h"
#include "platform/http/test/client.h"

namespace platform::http {
namespace {

namespace client = platform::http::testing;
using detail::ChooseCoding;
using detail::NoneMatchNames;

// A page that compression shrinks, at least kCompressFrom bytes.
std::string page() {
  // The output is the same on each call, so tests can call page() again to get the expected bytes.
  // The repeated markup is what makes it shrink to less than half.
  std::string text;
  for (int i = 0; text.size() < 4 * Body::kCompressFrom; ++i)
    text += "<p>Абзац " + std::to_string(i) + ".</p>\n";
  return text;
}

// A failure is recorded without ending the test, and the caller then gets a null pointer.
BodyPtr make(std::string bytes, std::string type) {
  Result<BodyPtr> body = Body::Make(std::move(bytes), std::move(type));
  EXPECT_TRUE(body) << body.error().Text();
  return body.value_or(nullptr);
}

TEST(HttpBody, KeepsCompressedFormsOfTextWorthIt) {
  struct Row {
    const char* name;
    std::string bytes, type;
    bool encoded;
  };
  // The type is matched without regard to case or parameters, as the feed row shows. SVG is text
  // and gets compressed although other images are not, and the small text is one byte short of the
  // threshold.
  const Row rows[] = {
      {"html page", page(), "text/html; charset=utf-8", true},
      {"svg", page(), "image/svg+xml", true},
      {"feed", page(), "Application/Atom+XML; charset=utf-8", true},
      {"json", page(), "application/json", true},
      {"small text", std::string(Body::kCompressFrom - 1, 'a'), "text/plain; charset=utf-8", false},
      {"image", page(), "image/png", false},
      {"binary", page(), "application/octet-stream", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const BodyPtr body = make(row.bytes, row.type);
    EXPECT_EQ(body->Bytes(), row.bytes);
    EXPECT_EQ(body->ContentType(), row.type);
    EXPECT_EQ(body->Encoded(), row.encoded);
    EXPECT_EQ(body->Has(Coding::gzip), row.encoded);
    EXPECT_EQ(body->Has(Coding::br), row.encoded);
    EXPECT_TRUE(body->ETag().starts_with('"') && body->ETag().ends_with('"')) << body->ETag();
    // Two quotes with 22 characters between them.
    EXPECT_EQ(body->ETag().size(), 24u);
    if (row.encoded) {
      EXPECT_LT(body->Bytes(Coding::br).size(), row.bytes.size() / 2);
      // A gzip stream starts with the bytes 1f 8b.
      EXPECT_EQ(body->Bytes(Coding::gzip).substr(0, 2), "\x1f\x8b");
      // Each coding has a tag of its own, because the bytes sent differ and a strong tag must not
      // name two different byte sequences.
      EXPECT_NE(body->ETag(Coding::gzip), body->ETag());
      EXPECT_NE(body->ETag(Coding::br), body->ETag(Coding::gzip));
    } else {
      // Asking for a coding the body does not keep gives an empty result, not the plain bytes, so
      // callers have to check Has or choose with ChooseCoding.
      EXPECT_EQ(body->Bytes(Coding::gzip), "");
      EXPECT_EQ(body->ETag(Coding::br), "");
    }
  }
  EXPECT_EQ(make("same", "text/plain")->ETag(), make("same", "text/html")->ETag())
      << "the tag names the bytes";
  EXPECT_NE(make("same", "text/plain")->ETag(), make("Same", "text/plain")->ETag());
}

TEST(HttpBody, CompressingALargeBodyIsAnnouncedAsAWait) {
  // This hook refuses each wait for the rest of the test, so a call that succeeds below has not
  // depended on one.
  BlockingHook refuse([](void*) { return false; }, nullptr);
  std::string large = page();
  while (large.size() < 256 * 1024) large += large;
  const Result<BodyPtr> refused = Body::Make(large, "text/html");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(kBusy));
  EXPECT_TRUE(Body::Make(large, "image/png")) << "nothing to compress, nothing to wait for";
  EXPECT_TRUE(Body::Make(page(), "text/html")) << "a page of kilobytes is compressed at once";
}

TEST(HttpBody, OneResponsesBodyKeepsOnlyTheCodingItsRequestPrefers) {
  struct Row {
    const char* name;
    std::string bytes;
    const char* type;
    const char* acceptEncoding;
    Coding kept;  // besides identity
    bool varies;
  };
  // With equal weights Brotli wins wherever it stands in the list; "br;q=0.5, gzip" goes to gzip
  // because a missing weight counts as 1. The rows with plain text too small or an image do not
  // vary, since no request would get them compressed.
  const Row rows[] = {
      {"gzip asked", page(), "text/html; charset=utf-8", "gzip", Coding::gzip, true},
      {"Brotli first at equal quality", page(), "text/html; charset=utf-8", "gzip, deflate, br", Coding::br,
       true},
      {"gzip weighed higher", page(), "text/html; charset=utf-8", "br;q=0.5, gzip", Coding::gzip, true},
      {"nothing asked", page(), "text/html; charset=utf-8", "", Coding::identity, true},
      {"both refused", page(), "text/html; charset=utf-8", "gzip;q=0, br;q=0", Coding::identity, true},
      {"small text", std::string(Body::kCompressFrom - 1, 'a'), "text/html", "gzip, br", Coding::identity,
       false},
      {"image", page(), "image/png", "gzip, br", Coding::identity, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Result<BodyPtr> made = Body::MakeForResponse(row.bytes, row.type, row.acceptEncoding);
    ASSERT_TRUE(made) << made.error().Text();
    const Body& body = **made;
    EXPECT_EQ(body.Bytes(), row.bytes);
    EXPECT_EQ(body.Has(Coding::gzip), row.kept == Coding::gzip);
    EXPECT_EQ(body.Has(Coding::br), row.kept == Coding::br);
    // Encoded() is true even when just the plain bytes were kept: another request for the same
    // page could get a compressed form, so caches must still be told that the answer varies.
    EXPECT_EQ(body.Encoded(), row.varies) << "Vary: Accept-Encoding";
    // Choosing at send time with the same header must land on the one coding that was made for it.
    EXPECT_EQ(ChooseCoding(row.acceptEncoding, body), row.kept);
    if (row.kept != Coding::identity) {
      EXPECT_LT(body.Bytes(row.kept).size(), row.bytes.size() / 2);
      EXPECT_NE(body.ETag(row.kept), body.ETag());
    }
  }
  const Result<BodyPtr> gzip = Body::MakeForResponse(page(), "text/html", "gzip");
  ASSERT_TRUE(gzip);
  EXPECT_EQ((*gzip)->Bytes(Coding::gzip).substr(0, 2), "\x1f\x8b");
}

TEST(HttpBody, OneResponsesLargeBodyIsAnnouncedAndStaysInMemory) {
  // Doubled until well past the size at which Make moves bytes to a file, so that size cannot be
  // the reason for staying in memory.
  std::string large = page();
  while (large.size() < 2 * Body::kFileFrom) large += large;
  const Result<BodyPtr> made = Body::MakeForResponse(large, "text/html", "br");
  ASSERT_TRUE(made) << made.error().Text();
  // -1 means the form has no file and is sent from memory.
  EXPECT_EQ((*made)->File(), -1);
  EXPECT_EQ((*made)->File(Coding::br), -1);
  EXPECT_GE(make(large, "text/html")->File(), 0) << "a body kept for many responses lives in a file";

  // Installed only now, because the calls above compress a large body and need their wait granted.
  BlockingHook refuse([](void*) { return false; }, nullptr);
  const Result<BodyPtr> refused = Body::MakeForResponse(large, "text/html", "gzip");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(kBusy));
  EXPECT_TRUE(Body::MakeForResponse(large, "text/html", "")) << "nothing to compress, nothing to wait for";
}

// Bytes that no compression shrinks.
std::string noise(std::size_t size) {
  std::string bytes(size, '\0');
  // A xorshift generator with a fixed seed, so equal sizes give equal bytes and equal tags on each
  // run. The seed must not be zero: shifts and xors would keep the state at zero and fill the
  // string with zeros.
  std::uint32_t state = 2463534242u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  return bytes;
}

TEST(HttpBody, LargeFormsLiveInSealedMemoryFilesWithinTheBound) {
  // Exactly kFileFrom bytes is the smallest size that goes to a file; one byte less, tested below,
  // stays in memory.
  const std::string large = noise(Body::kFileFrom);
  const BodyPtr file = make(large, "application/octet-stream");
  ASSERT_GE(file->File(), 0);
  EXPECT_EQ(file->Bytes(), large);
  const int seals = ::fcntl(file->File(), F_GET_SEALS);
  // The mask ignores other seals the file may carry. These three fix its content and length, so a
  // reader of the descriptor sees the bytes the tag was made for.
  EXPECT_EQ(seals & (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW), F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW);
  EXPECT_EQ(make(noise(Body::kFileFrom - 1), "application/octet-stream")->File(), -1);

  // The first file already counts towards the bound, so the loop adds kMaxFiles - 1 more.
  std::vector<BodyPtr> held{file};
  while (held.size() < static_cast<std::size_t>(Body::kMaxFiles)) held.push_back(make(large, "image/png"));
  for (const BodyPtr& body : held) EXPECT_GE(body->File(), 0);
  const BodyPtr beyond = make(large, "image/png");
  EXPECT_EQ(beyond->File(), -1) << "past the bound the bytes stay in memory";
  EXPECT_EQ(beyond->Bytes(), large);
  // The last element has no other owner, so dropping it frees its file. The first one would not
  // do, because `file` still holds it.
  held.pop_back();
  EXPECT_GE(make(large, "image/png")->File(), 0) << "a body gone gives its file back";
}

TEST(HttpBody, ABodyOfAFileIsSentFromItWithTheTagItsBytesHave) {
  platform::TempDir dir("http-body-file");
  const std::string bytes = noise(3 * Body::kFileFrom + 5);
  const std::string path = dir.Write("file.css", bytes);
  // Each body gets a newly opened descriptor, which the test hands over and does not close itself.
  const auto open = [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); };

  const Result<BodyPtr> tagged = Body::FromFile(open(), bytes.size(), "text/css");
  ASSERT_TRUE(tagged) << tagged.error().Text();
  const Body& body = **tagged;
  // Without a given tag it is worked out from the content, and must equal that of an in-memory
  // body, so a client's cached copy stays valid whichever way the bytes are served.
  EXPECT_EQ(body.ETag(), make(bytes, "text/css")->ETag());
  EXPECT_GE(body.File(), 0);
  EXPECT_EQ(body.Bytes(), bytes);
  EXPECT_EQ(body.ContentType(), "text/css");
  EXPECT_FALSE(body.Encoded()) << "never compressed";

  // A tag passed in is used as it stands, quotes included.
  const Result<BodyPtr> given = Body::FromFile(open(), bytes.size(), "text/css", "\"given\"");
  ASSERT_TRUE(given);
  EXPECT_EQ((*given)->ETag(), "\"given\"");
  // The size claims one byte more than the file holds. That is an error and not a shorter body.
  const Result<BodyPtr> shorter = Body::FromFile(open(), bytes.size() + 1, "text/css");
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.error().Text(), "read: the file got shorter");

  std::vector<BodyPtr> files;
  // The loop runs to kMaxFiles inclusive, one body more than the bound. If these counted towards
  // it, the body made next would have to stay in memory.
  for (int i = 0; i <= Body::kMaxFiles; ++i)
    files.push_back(Body::FromFile(open(), bytes.size(), "a", "\"t\"").value());
  EXPECT_GE(make(bytes, "image/png")->File(), 0) << "files of their own take no memory file from the bound";
}

TEST(HttpRepresentation, AcceptEncodingChoosesACodingTheBodyKeeps) {
  const BodyPtr both = make(page(), "text/html");
  // Too short to be compressed, so it keeps nothing but its plain bytes.
  const BodyPtr plain = make("short", "text/html");
  struct Row {
    const char* acceptEncoding;
    Coding coding;
  };
  // "*" gives its weight to codings not listed: in "*;q=0.5, br;q=0.2" gzip gets 0.5 and beats br.
  // Identity wins over an accepted coding only when it is listed with a higher weight. An
  // unreadable weight or an unknown parameter drops that entry: "gzip;q=abc, br;q=0.001" gives br,
  // and "br;level=5, gzip" gives gzip.
  const Row rows[] = {
      {"", Coding::identity},
      {"gzip", Coding::gzip},
      {"br", Coding::br},
      {"gzip, deflate, br", Coding::br},
      {"GZIP;Q=1", Coding::gzip},
      {"x-gzip", Coding::gzip},
      {"deflate", Coding::identity},
      {"identity", Coding::identity},
      {"br;q=0.5, gzip", Coding::gzip},
      {"br;q=0.9, gzip;q=1.0", Coding::gzip},
      {" gzip ; q=0.5 , br ; q=0.4", Coding::gzip},
      {"gzip;q=0, br;q=0", Coding::identity},
      {"gzip;q=0", Coding::identity},
      {"*", Coding::br},
      {"*;q=0.5, br;q=0.2", Coding::gzip},
      {"gzip;q=0, *", Coding::br},
      {"*;q=0", Coding::identity},
      {"identity;q=0, gzip;q=0.1", Coding::gzip},
      {"identity;q=1, gzip;q=0.9", Coding::identity},
      {"gzip;q=abc, br;q=0.001", Coding::br},
      {"br;level=5, gzip", Coding::gzip},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ChooseCoding(row.acceptEncoding, *both), row.coding) << row.acceptEncoding;
    // The plain bytes are the fallback even for "identity;q=0", so a body without compressed forms
    // is still sent.
    EXPECT_EQ(ChooseCoding(row.acceptEncoding, *plain), Coding::identity) << row.acceptEncoding;
  }
}

TEST(HttpRepresentation, IfNoneMatchListsTagsComparedWeakly) {
  const std::string tag = "\"abc\"";
  // A W/ prefix is ignored when comparing, but must touch the opening quote. A comma inside quotes
  // belongs to the tag, so "a,b" is one entry. Text without quotes or with no closing quote
  // matches nothing.
  const std::pair<const char*, bool> rows[] = {
      {"\"abc\"", true},
      {"*", true},
      {" * ", true},
      {"W/\"abc\"", true},
      {"\"x\", \"abc\"", true},
      {"\"x\",W/\"abc\",\"y\"", true},
      {"\"a,b\", \"abc\"", true},
      {"\"abcd\"", false},
      {"abc", false},
      {"\"ab", false},
      {"\"x\", abc", false},
      {"W/ \"abc\"", false},
  };
  for (const auto& [field, matches] : rows) EXPECT_EQ(NoneMatchNames(field, tag), matches) << field;
}

// Serves one shared body at /page and again with status 404 at /missing, next to a static
// directory, so the tests can compare what arrives with what body_ holds.
class HttpRepresentationServer : public client::AppTest {
 protected:
  void SetUp() override {
    web_.Write("site.css", page());
    app_ = std::make_unique<App>(client::QuietConfig());
    app_->Static("/", web_.Path().string(),
                 StaticConfig{.cacheControl = "public, max-age=3600",
                              .versionedCacheControl = "public, max-age=31536000, immutable"});
    body_ = make(page(), "text/html; charset=utf-8");
    // Registered for all methods because one test sends a POST here. The handlers read body_
    // through the fixture, so it is set before serving starts.
    app_->All("/page", [this](Ctx& c) { return c.Send(body_); });
    app_->Get("/missing", [this](Ctx& c) { return c.Status(404).Send(body_); });
    serve();
  }

  platform::TempDir web_{"http-representation"};
  BodyPtr body_;
};

TEST_F(HttpRepresentationServer, SendsTheCodingTheClientPrefersWithItsTag) {
  struct Row {
    const char* acceptEncoding;
    Coding coding;
  };
  for (const Row& row : {Row{"", Coding::identity}, Row{"gzip", Coding::gzip}, Row{"gzip, br", Coding::br},
                         Row{"br;q=0", Coding::identity}}) {
    SCOPED_TRACE(row.acceptEncoding);
    const client::Response get = fetch("GET", "/page", {{"Accept-Encoding", row.acceptEncoding}});
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body, body_->Bytes(row.coding));
    EXPECT_EQ(get.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(get.Header("Content-Encoding"), row.coding == Coding::identity ? "" : CodingName(row.coding));
    // Expected on the uncompressed answer too; otherwise a shared cache could hand one client's
    // coding to another.
    EXPECT_EQ(get.Header("Vary"), "Accept-Encoding");
    EXPECT_EQ(get.Header("ETag"), body_->ETag(row.coding));

    const client::Response head = fetch("HEAD", "/page", {{"Accept-Encoding", row.acceptEncoding}});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    // HEAD announces the length of the body that GET would send in the same coding, while sending
    // none itself.
    EXPECT_EQ(head.Header("Content-Length"), std::to_string(get.body.size()));
    EXPECT_EQ(head.Header("Content-Encoding"), get.Header("Content-Encoding"));
    EXPECT_EQ(head.Header("ETag"), get.Header("ETag"));
  }
}

TEST_F(HttpRepresentationServer, AnswersConditionalRequestsWith304) {
  // Copied into strings so that the rows can build longer header values from them.
  const std::string plain(body_->ETag()), br(body_->ETag(Coding::br));
  struct Row {
    const char* name;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // The tag is compared with that of the coding chosen for this very request. The Brotli tag
  // without Accept-Encoding meets the plain form, and the plain tag with "br" meets the Brotli
  // form, so both get the full answer. The far future date changes nothing because this body has
  // no modification time.
  const Row rows[] = {
      {"its tag", "GET", {{"If-None-Match", plain}}, 304},
      {"HEAD", "HEAD", {{"If-None-Match", plain}}, 304},
      {"a weak tag", "GET", {{"If-None-Match", "W/" + plain}}, 304},
      {"in a list", "GET", {{"If-None-Match", "\"old\", " + plain}}, 304},
      {"any", "GET", {{"If-None-Match", "*"}}, 304},
      {"the Brotli tag", "GET", {{"If-None-Match", br}, {"Accept-Encoding", "br"}}, 304},
      {"the Brotli tag, no Brotli accepted", "GET", {{"If-None-Match", br}}, 200},
      {"the plain tag, Brotli accepted", "GET", {{"If-None-Match", plain}, {"Accept-Encoding", "br"}}, 200},
      {"another tag", "GET", {{"If-None-Match", "\"old\""}}, 200},
      {"not for POST", "POST", {{"If-None-Match", plain}}, 200},
      {"no Last-Modified", "GET", {{"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}}, 200},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const client::Response response = fetch(row.method, "/page", row.headers);
    EXPECT_EQ(response.status, row.status);
    // The validator and Vary go out with 304 as well as 200, so a cache can match the answer to
    // its stored copy.
    EXPECT_EQ(response.Has("ETag"), true);
    EXPECT_EQ(response.Header("Vary"), "Accept-Encoding");
    if (row.status == 304) {
      EXPECT_EQ(response.body, "");
      EXPECT_FALSE(response.Has("Content-Encoding"));
      EXPECT_FALSE(response.Has("Content-Length"));
      EXPECT_FALSE(response.Has("Content-Type"));
    }
  }
  // The tag matches and Brotli is accepted, yet the plain bytes arrive without a tag: neither
  // revalidation nor the choice of coding applies to the 404.
  const client::Response missing =
      fetch("GET", "/missing", {{"If-None-Match", plain}, {"Accept-Encoding", "br"}});
  EXPECT_EQ(missing.status, 404) << "only a 200 answer is a representation to revalidate";
  EXPECT_EQ(missing.body, body_->Bytes());
  EXPECT_FALSE(missing.Has("ETag"));
}

TEST_F(HttpRepresentationServer, StaticFilesAreCompressedAndCachedByVersion) {
  const client::Response plain = fetch("GET", "/site.css");
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body, page());
  EXPECT_EQ(plain.Header("Cache-Control"), "public, max-age=3600");
  // A non-empty v parameter selects the long-lived policy, since a new version gets a new address.
  // An empty "v=", tried below, counts as no version.
  const client::Response versioned = fetch("GET", "/site.css?v=7", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(versioned.Header("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(versioned.Header("Content-Encoding"), "gzip");
  // A static file goes through the same compression as a body made directly from its bytes, so the
  // results can be compared byte for byte.
  EXPECT_EQ(versioned.body, make(page(), "text/css")->Bytes(Coding::gzip));
  EXPECT_EQ(fetch("GET", "/site.css?v=").Header("Cache-Control"), "public, max-age=3600");

  // The validators come from the first answer, as a browser would send them back.
  const std::string modified = plain.Header("Last-Modified");
  const std::string tag = plain.Header("ETag");
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // When If-None-Match is present the date is not consulted, so an old tag gives 200 even with a
  // current date. A date equal to the file's own already counts as unchanged.
  const Row rows[] = {
      {"its tag", {{"If-None-Match", tag}}, 304},
      {"its date", {{"If-Modified-Since", modified}}, 304},
      {"another tag wins over the date",
       {{"If-None-Match", "\"old\""}, {"If-Modified-Since", modified}},
       200},
      {"an older date", {{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}}, 200},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const client::Response response = fetch("GET", "/site.css", row.headers);
    EXPECT_EQ(response.status, row.status);
    EXPECT_EQ(response.Header("ETag"), tag);
    EXPECT_EQ(response.Header("Last-Modified"), modified);
    // The request has no version, so the short policy is expected on 200 and 304 alike.
    EXPECT_EQ(response.Header("Cache-Control"), "public, max-age=3600");
  }
}

}  // namespace
}  // namespace platform::http
