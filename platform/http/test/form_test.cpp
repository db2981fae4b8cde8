/*
 * Checks the decoding of form data: single values as booleans and integers, percent escapes, and
 * whole bodies in the url-encoded and multipart forms. Most tests are tables of inputs with
 * expected results, and the helpers build bodies just at a limit and one step past it. Bodies go
 * through ParseBody, which takes the content type, the bytes and the keys to keep, and gives
 * either Values or an error. The last tests compare it with the query string decoder and watch
 * when it announces a blocking wait.
 */
#include "platform/http/form.h"

#include <gtest/gtest.h>

#include "platform/base/blocking.h"
#include "platform/http/error.h"

namespace platform::http::form {
namespace {

constexpr std::string_view kURLEncoded = "application/x-www-form-urlencoded";
// The boundary b0 has to match the "--b0" lines written by parts() and by the literal bodies
// below.
constexpr std::string_view kMultipart = "multipart/form-data; boundary=b0";

// `count` copies of `text`, with `separator` between them.
std::string repeated(std::size_t count, std::string_view text, std::string_view separator) {
  // The separator goes before each copy but the first: 3 copies of "a" with "&" give "a&a&a", and
  // a count of 0 gives an empty string.
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out.append(i == 0 ? "" : separator).append(text);
  return out;
}

// A multipart body of `count` parts of the given Content-Disposition.
std::string parts(std::size_t count, std::string_view disposition) {
  // The disposition text follows "form-data" directly, so it must bring its own "; ". An empty one
  // makes a part without a name. The closing boundary is written once, after the last part.
  std::string out;
  for (std::size_t i = 0; i < count; ++i)
    out.append("--b0\r\nContent-Disposition: form-data").append(disposition).append("\r\n\r\nv\r\n");
  return out + "--b0--\r\n";
}

TEST(Form, ParsesBooleans) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True", "on"})
    EXPECT_EQ(ParseBool(yes), true) << yes;
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseBool(no), false) << no;
  // Case is not simply ignored: "on" and "TRUE" are accepted, "ON" and "tRUE" are not. No value is
  // distinct from false, so a caller can tell a bad field from a negative one.
  for (const char* neither : {"", "yes", "ON", "tRUE", " 1", "2"})
    EXPECT_EQ(ParseBool(neither), std::nullopt) << neither;
}

TEST(Form, ParsesIntegers) {
  struct Row {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // The two ends of the 64-bit range parse, and one past the upper end gives no value instead of
  // wrapping. Leading zeros stay decimal, and the whole text must be a number, so "1.5" does not
  // become 1.
  const Row rows[] = {
      {"0", 0},
      {"-12", -12},
      {"+7", 7},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {" 1", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(ParseInt(row.text), row.value) << row.text;
}

TEST(Form, UnescapesStrictlyOrLeniently) {
  // The second argument decides whether "+" means a space, as in form data, or stays a plus, as in
  // a path.
  EXPECT_EQ(Unescape("a%2Fb+c", false), "a/b+c");
  EXPECT_EQ(Unescape("a%2fb+c", true), "a/b c");
  EXPECT_EQ(Unescape("%4", false), std::nullopt);
  EXPECT_EQ(Unescape("%g0", false), std::nullopt);
  // This decoder keeps broken escapes as they stand. The pairs read as a="%zz", an empty pair that
  // is skipped, ""="x", b="" and a="A%", where %41 became A and the lone % stayed.
  const Values values = ParseURLEncoded("a=%zz&&=x&b&a=%41%");
  EXPECT_EQ(values.All("a"), (std::vector<std::string_view>{"%zz", "A%"}));
  EXPECT_EQ(values.All(""), (std::vector<std::string_view>{"x"}));
  ASSERT_NE(values.First("b"), nullptr);
  EXPECT_EQ(*values.First("b"), "");
}

TEST(Form, EscapesAPathSegment) {
  EXPECT_EQ(EscapePathSegment("go-1.22_x~Y"), "go-1.22_x~Y");
  // A space becomes %20 and a plus %2B, because "+" does not stand for a space in a path.
  EXPECT_EQ(EscapePathSegment("a b/c?d#e%f+g&"), "a%20b%2Fc%3Fd%23e%25f%2Bg%26");
  EXPECT_EQ(EscapePathSegment("тег"), "%D1%82%D0%B5%D0%B3");
  // The byte 0xff is not valid UTF-8, so this round trip shows that escaping works on bytes and
  // not on characters.
  EXPECT_EQ(Unescape(EscapePathSegment("тег \xff/.."), false), "тег \xff/..");
}

TEST(Form, BoundsTheFieldsOfABodyAndTheirKeys) {
  const std::string longKey(kMaxKeyBytes, 'k');
  // These texts spell the limits as numbers while the rows use the constants, so a changed limit
  // concerns both.
  const std::string tooMany = "form body with more than 1000 fields";
  const std::string tooLong = "form key longer than 256 bytes";
  struct Row {
    std::string name;
    std::string_view type;
    std::string body;
    std::string refusal;  // empty: decoded
  };
  // The key limit counts decoded bytes: kMaxKeyBytes copies of "%41" take three times as many
  // bytes in the body and still pass. Parts without a name count towards the field limit, but
  // empty pairs between "&&" do not.
  const Row rows[] = {
      {"as many fields as allowed", kURLEncoded, repeated(kMaxFields, "a", "&"), ""},
      {"one field more", kURLEncoded, repeated(kMaxFields + 1, "a", "&"), tooMany},
      {"empty pairs between them, which are no fields", kURLEncoded, repeated(kMaxFields, "a=", "&&"), ""},
      {"a key as long as allowed", kURLEncoded, longKey + "=v", ""},
      {"a key one byte longer", kURLEncoded, longKey + "k=v", tooLong},
      {"an escaped key as long as allowed", kURLEncoded, repeated(kMaxKeyBytes, "%41", "") + "=v", ""},
      {"an escaped key one byte longer", kURLEncoded, repeated(kMaxKeyBytes + 1, "%41", "") + "=v", tooLong},
      {"a key of a megabyte", kURLEncoded, std::string(1 << 20, 'k'), tooLong},
      {"a value of a megabyte", kURLEncoded, "a=" + std::string(1 << 20, 'v'), ""},
      {"as many parts as allowed", kMultipart, parts(kMaxFields, "; name=\"a\""), ""},
      {"one part more", kMultipart, parts(kMaxFields + 1, "; name=\"a\""), tooMany},
      {"one part more, without names", kMultipart, parts(kMaxFields + 1, ""), tooMany},
      {"a part's name as long as allowed", kMultipart, parts(1, "; name=\"" + longKey + "\""), ""},
      {"a part's name one byte longer", kMultipart, parts(1, "; name=\"" + longKey + "k\""), tooLong},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Result<Values> values = ParseBody(row.type, row.body, {});
    if (row.refusal.empty()) {
      EXPECT_TRUE(values) << values.error().Text();
      continue;
    }
    ASSERT_FALSE(values);
    EXPECT_TRUE(values.error().Is(kError));
    // Both limits answer with the same status, so only the text tells which one was hit.
    EXPECT_EQ(values.error().Code(), 413);
    EXPECT_EQ(values.error().Text(), row.refusal);
  }
}

TEST(Form, KeepsTheValuesOfTheKeysAskedForAlone) {
  const std::string multipart =
      "--b0\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
      "--b0\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n"
      "--b0\r\nContent-Disposition: form-data; name=\"f\"; filename=\"f.txt\"\r\n\r\nfile\r\n"
      "--b0\r\nContent-Disposition: form-data; name=\"g\"; filename=\"g.txt\"\r\n\r\nother\r\n"
      "--b0\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n3\r\n--b0--";
  // "f" is an ordinary field in the url-encoded body and a file in the multipart one; "b" and "g"
  // are left out to show that unlisted keys are dropped.
  constexpr std::string_view kKeys[] = {"a", "f"};
  // The second "a" is written %61 in the url-encoded body, so keys are compared after decoding.
  // Both bodies must give 1 and then 3, in the order sent.
  for (const auto& [type, body] :
       {std::pair{kURLEncoded, std::string("a=1&b=2&f=x&%61=3")}, std::pair{kMultipart, multipart}}) {
    SCOPED_TRACE(type);
    const Result<Values> values = ParseBody(type, body, kKeys);
    ASSERT_TRUE(values) << values.error().Text();
    EXPECT_EQ(values->All("a"), (std::vector<std::string_view>{"1", "3"}));
    EXPECT_EQ(values->First("b"), nullptr);
    EXPECT_EQ(values->FirstFile("g"), nullptr);
  }
  // Decoded again outside the loop because only the multipart body can carry a file.
  const Result<Values> files = ParseBody(kMultipart, multipart, kKeys);
  ASSERT_TRUE(files);
  ASSERT_NE(files->FirstFile("f"), nullptr);
  EXPECT_EQ(files->FirstFile("f")->bytes, "file");
}

// What a body's decoding keeps of every key is what the decoding of a query
// string, which keeps everything, finds.
TEST(Form, DecodesABodyAsAQueryString) {
  for (const std::string_view body :
       {"a=%zz&&=x&b&a=%41%", "name=%D0%BF%D1%80%D0%B8+x%21&empty=&dup=1&dup=2", "%6B+ey=%2B&k+ey=+"}) {
    SCOPED_TRACE(body);
    const Values query = ParseURLEncoded(body);
    // Lists each decoded key of the bodies above, plus one found in none. A key added to a body
    // goes unchecked until it is added here; "%6B+ey" and "k+ey" both decode to "k ey".
    constexpr std::string_view kKeys[] = {"a", "", "b", "name", "empty", "dup", "k ey", "missing"};
    const Result<Values> decoded = ParseBody(kURLEncoded, body, kKeys);
    ASSERT_TRUE(decoded) << decoded.error().Text();
    for (const std::string_view key : kKeys) EXPECT_EQ(decoded->All(key), query.All(key)) << key;
  }
}

// Decoding a large body is a wait that the thread serving a loop passes on.
TEST(Form, ALargeBodyIsDecodedOnlyWhereAWaitMay) {
  struct Hook {
    bool allow = true;
    int calls = 0;
    static bool Count(void* self) {
      auto& hook = *static_cast<Hook*>(self);
      ++hook.calls;
      return hook.allow;
    }
  };
  struct Row {
    std::string name;
    std::string_view type;
    std::size_t size;
    bool allow;
    int calls;
    bool busy;
  };
  // The bound is inclusive: a body of exactly kDecodeOnLoop bytes is decoded without calling the
  // hook, even one that would refuse, and one byte more calls it once.
  const Row rows[] = {
      {"a small url-encoded body", kURLEncoded, kDecodeOnLoop, false, 0, false},
      {"a large url-encoded body", kURLEncoded, kDecodeOnLoop + 1, true, 1, false},
      {"a large url-encoded body, the wait refused", kURLEncoded, kDecodeOnLoop + 1, false, 1, true},
      {"a small multipart body", kMultipart, kDecodeOnLoop, false, 0, false},
      {"a large multipart body, the wait refused", kMultipart, kDecodeOnLoop + 1, false, 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // One field whose value fills the body.
    std::string body = row.type == kURLEncoded ? "a=" : parts(1, "; name=\"a\"");
    // The padding goes at the end of "a=", or just before the closing boundary in a multipart
    // body, to keep it well formed. row.size must be at least the size of the frame, since the
    // unsigned subtraction would wrap.
    body.insert(row.type == kURLEncoded ? body.size() : body.find("\r\n--b0--"), row.size - body.size(), 'v');
    ASSERT_EQ(body.size(), row.size);
    Hook hook{.allow = row.allow};
    // Declared after hook and so destroyed before it, which keeps the installed pointer valid.
    // Each row gets a fresh count.
    const BlockingHook installed(&Hook::Count, &hook);
    const Result<Values> values = ParseBody(row.type, body, {});
    EXPECT_EQ(hook.calls, row.calls);
    if (row.busy) {
      ASSERT_FALSE(values);
      EXPECT_TRUE(values.error().Is(kBusy)) << values.error().Text();
    } else {
      EXPECT_TRUE(values) << values.error().Text();
    }
  }
}

}  // namespace
}  // namespace platform::http::form
