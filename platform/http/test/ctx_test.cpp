/*
 * Tests Ctx from the outside: HttpCtx starts an App whose handlers write what Ctx gave them into
 * the answer, and the tests compare that text with what they sent. Most handlers join values with
 * "|", so an empty value shows as nothing between two bars. The tests cover query, form and file
 * input, records filled by BodyParser, request and response headers, cookies, redirects, rendering
 * and compression. SetUp registers the routes before it serves, and each test gets an App of its
 * own. The last test builds its own Apps, as it needs other views settings.
 */
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "platform/http/http.h"
#include "platform/http/test/app.h"
#include "platform/http/test/client.h"

namespace platform::http {
namespace {

namespace client = platform::http::testing;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The target of BodyParser, with one member for each kind of value it is tested on. The defaults
// -1 and "keep" differ from what an empty form value would suggest, so a member that was left
// alone can be told from one that was set. Untouched is described without a form name and must
// keep its default in each row.
struct ArticleLike {
  std::string title;
  bool published = false;
  std::int64_t id = -1;
  std::vector<std::string> tags;
  std::map<std::int64_t, bool> picked;
  std::string untouched = "keep";

  static constexpr std::string_view kName = "ArticleLike";
  static constexpr auto Fields() {
    using F = record::Field<ArticleLike>;
    return std::array{
        F{"Title", &ArticleLike::title, "title"},
        F{"Published", &ArticleLike::published, "published"},
        F{"ID", &ArticleLike::id, "id"},
        F{"Tags", &ArticleLike::tags, "tags"},
        F{"Picked", &ArticleLike::picked, "picked"},
        F{"Untouched", &ArticleLike::untouched},
    };
  }
};

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : ",") + part;
  return out;
}

// Views without template files. Render appends the layout, the name and the value, so "page" with
// "v" in "_layout" gives "[_layout]page:v". The name "missing" fails, and a non-empty loadError
// makes Load fail. The value must be a std::string, or any_cast throws.
class PageViews : public Views {
 public:
  explicit PageViews(std::string loadError = {}) : loadError_(std::move(loadError)) {}
  Result<> Load() override {
    if (!loadError_.empty()) return Fail(loadError_);
    return {};
  }
  Result<> Render(std::string& out, std::string_view name, const std::any& values, std::string_view layout,
                  platform::Time::Instant*) override {
    if (name == "missing") return Fail("template \"missing\" is not defined");
    out += "[" + std::string(layout) + "]" + std::string(name) + ":" + std::any_cast<std::string>(values);
    return {};
  }

 private:
  std::string loadError_;
};

// A render value that makes a page worth compressing.
std::string longValue() {
  std::string value;
  // size() counts bytes, and the loop runs until there are at least four times kCompressFrom of
  // them. The result is the same on each call, so a test can rebuild the page that the handler
  // rendered.
  for (int i = 0; value.size() < 4 * Body::kCompressFrom; ++i)
    value += "<p>Абзац " + std::to_string(i) + "</p>";
  return value;
}

class HttpCtx : public client::AppTest {
 protected:
  void SetUp() override {
    Config config;
    config.disableStartupMessage = true;
    config.ioThreads = 1;
    config.views = std::make_shared<PageViews>();
    app_ = std::make_unique<App>(std::move(config));
    App& app = *app_;
    app.Get("/query", [](Ctx& c) {
      return c.SendString(c.Query("name") + "|" + c.Query("empty") + "|" + c.Query("dup") + "|" +
                          c.Query("missing"));
    });
    app.All("/form", [](Ctx& c) {
      return c.SendString(c.FormValue("a") + "|" + c.FormValue("b") + "|" + c.FormValue("c"));
    });
    // FormFile has three outcomes: an error for a malformed body, a null pointer when there is no
    // such file, and the file itself. The FormValue at the end shows that a text field of the same
    // name is kept apart from the file.
    app.Post("/file", [](Ctx& c) -> Result<> {
      auto file = c.FormFile("f");
      if (!file) return Fail(std::move(file.error()));
      if (*file == nullptr) return c.SendString("none|" + c.FormValue("f"));
      const form::File& f = **file;
      return c.SendString(f.filename + "|" + f.contentType + "|" + std::to_string(f.bytes.size()) + "|" +
                          f.bytes + "|" + c.FormValue("f"));
    });
    app.Post("/parse", [](Ctx& c) -> Result<> {
      ArticleLike form;
      if (Result<> parsed = c.BodyParser(form); !parsed) return parsed;
      std::vector<std::string> picked;
      // The map is ordered by key, so picked=5&picked=3 is answered as "3,5". A "!" would mark a
      // key that is present but false.
      for (const auto& [key, on] : form.picked) picked.push_back(std::to_string(key) + (on ? "" : "!"));
      return c.SendString(form.title + "|" + (form.published ? "1" : "0") + "|" + std::to_string(form.id) +
                          "|" + join(form.tags) + "|" + join(picked) + "|" + form.untouched);
    });
    app.Get("/request", [](Ctx& c) {
      return c.SendString(std::string(c.Method()) + "|" + std::string(c.Path()) + "|" +
                          std::string(c.OriginalURL()) + "|" + std::string(c.Get("x-custom")) + "|" +
                          std::string(c.Cookies("token")) + "|" + std::string(c.Cookies("none")) + "|" +
                          std::string(c.IP()));
    });
    // This handler stores the value and passes on with Next; the Get handler below then reads it
    // within the same request.
    app.Use("/locals", [](Ctx& c) {
      c.Locals("user", std::string("ann"));
      return c.Next();
    });
    app.Get("/locals", [](Ctx& c) {
      // Locals gives a pointer, which is null for a name that was not stored; the cast needs the
      // exact type stored, std::string.
      const std::any* user = c.Locals("user");
      return c.SendString(std::any_cast<std::string>(*user) +
                          (c.Locals("nobody") ? " and someone" : " alone"));
    });
    // The third Append differs from the first in letter case alone and must add nothing, while the
    // second Set must replace the first although the name is written differently.
    app.Get("/response", [](Ctx& c) {
      c.Append("Vary", "Origin");
      c.Append("Vary", "Accept");
      c.Append("Vary", "origin");
      c.Set("X-Once", "first");
      c.Set("x-once", "second");
      c.SetCookie(Cookie{.name = "token",
                         .value = "abc",
                         .path = "/",
                         .sameSite = "Lax",
                         .expires = std::chrono::sys_days{std::chrono::year{2030} / 1 / 2} +
                                    std::chrono::hours(3) + std::chrono::minutes(4) + std::chrono::seconds(5),
                         .httpOnly = true,
                         .secure = true});
      c.SetCookie(Cookie{.name = "plain", .value = "1"});
      // The body repeats the header and the status as Ctx reports them before the answer is sent.
      return c.Status(201).SendString(std::string(c.GetRespHeader("X-ONCE")) + " " +
                                      std::to_string(c.StatusCode()));
    });
    app.Get("/redirect", [](Ctx& c) { return c.Redirect("/elsewhere"); });
    app.Get("/moved", [](Ctx& c) { return c.Redirect("/new", 301); });
    app.Get("/status", [](Ctx& c) { return c.SendStatus(418); });
    // Status, header and body are all set first, so the test can see that ResetResponse drops each
    // of them: the answer must be 200 and "fresh", without X-Gone.
    app.Get("/reset", [](Ctx& c) {
      c.Set("X-Gone", "1");
      (void)c.Status(500).SendString("gone");
      c.ResetResponse();
      return c.SendString("fresh");
    });
    app.Get("/render",
            [](Ctx& c) { return c.Status(203).Render("page", std::any(std::string("v")), "_layout"); });
    app.Get("/render-long", [](Ctx& c) { return c.Render("page", std::any(longValue()), "_layout"); });
    app.Get("/render-long-missing",
            [](Ctx& c) { return c.Status(404).Render("page", std::any(longValue()), "_layout"); });
    // The error goes into a header and the handler itself succeeds, so the answer shows what a
    // failed Render leaves behind of the body and content type set before it.
    app.Get("/render-fail", [](Ctx& c) {
      (void)c.SendString("before");
      Result<> rendered = c.Render("missing", std::any(std::string("v")));
      c.Set("X-Error", rendered ? "none" : rendered.error().Text());
      return Result<>{};
    });
    serve();
  }
};

TEST_F(HttpCtx, DecodesQueryStrings) {
  // The escapes are UTF-8 bytes, "+" stands for a space and %21 for "!". Of the two dup values the
  // first is given.
  EXPECT_EQ(fetch("GET", "/query?name=%D0%BF%D1%80%D0%B8+x%21&empty=&dup=1&dup=2").body, "при x!||1|");
  // "%zz" and "%4" lack two hex digits after the percent sign, so they stay as they were sent.
  EXPECT_EQ(fetch("GET", "/query?name=%zz%4").body, "%zz%4|||");
}

TEST_F(HttpCtx, TakesFormValuesFromTheQueryThenTheBody) {
  const std::string multipart =
      "--XyZ\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nfrom multipart\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"c\"; filename=\"c.txt\"\r\nContent-Type: "
      "text/plain\r\n\r\n"
      "file\r\n--XyZ--\r\n";
  struct Row {
    std::string name, target, type, body, expected;
  };
  // In the second row the query's a=q wins over the body's a=body, but its empty b gives way to
  // the body's "x y". In the multipart row c is a file part, so FormValue gives nothing for it.
  // The JSON body is not searched, so a keeps its query value.
  const Row rows[] = {
      {"query only", "/form?a=1&b=2", "", "", "1|2|"},
      {"url-encoded body", "/form?a=q&b=", "application/x-www-form-urlencoded", "a=body&b=x+y&c=%3D",
       "q|x y|="},
      {"multipart body, files skipped", "/form", "multipart/form-data; boundary=XyZ", multipart,
       "|from multipart|"},
      {"body of another type", "/form?a=1", "application/json", "{\"a\":2}", "1||"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // An empty type in a row means that no Content-Type header is sent.
    const Headers headers = row.type.empty() ? Headers{} : Headers{{"Content-Type", row.type}};
    EXPECT_EQ(fetch("POST", row.target, headers, row.body).body, row.expected);
  }
}

TEST_F(HttpCtx, GivesFilePartsWithTheirBytes) {
  // The length is given because the bytes contain a NUL, where a plain literal would end. The
  // closing "--b" looks like the start of the delimiter "--b0" and must still be kept as content.
  const std::string bytes("\x89PNG\r\n\x1a\n\0\xff--b", 13);
  // Each line in `headers` must bring its own "\r\n"; the one added after them makes the blank
  // line that ends the part's head.
  const auto part = [](const std::string& disposition, const std::string& headers, const std::string& body) {
    return "--b0\r\nContent-Disposition: form-data; " + disposition + "\r\n" + headers + "\r\n" + body +
           "\r\n";
  };
  struct Row {
    std::string name, type, body;
    int status;
    std::string expected;
  };
  const std::string multipart = "multipart/form-data; boundary=b0";
  // The file name arrives exactly as the client sent it, directories included, so a handler must
  // not take it for a plain name. An input with an empty filename still counts as a file, of 0
  // bytes, while a body without a file part named f gives "none". A part without a Content-Type
  // leaves contentType empty.
  const Row rows[] = {
      {"a file beside a field of the same name", multipart,
       part("name=\"f\"; filename=\"../../etc/x.png\"", "Content-Type: image/png\r\n", bytes) +
           part("name=\"f\"", "", "text") + "--b0--",
       200, "../../etc/x.png|image/png|13|" + bytes + "|text"},
      {"the first of two files", multipart,
       part("name=\"f\"; filename=\"a\"", "", "first") + part("name=\"f\"; filename=\"b\"", "", "second") +
           "--b0--",
       200, "a||5|first|"},
      {"an empty file input", multipart,
       part("name=\"f\"; filename=\"\"", "Content-Type: application/octet-stream\r\n", "") + "--b0--", 200,
       "|application/octet-stream|0||"},
      {"no file", multipart, part("name=\"g\"; filename=\"g\"", "", "x") + "--b0--", 200, "none|"},
      {"an url-encoded body", "application/x-www-form-urlencoded", "f=x", 200, "none|x"},
      {"a broken body", multipart, "--b0\r\nContent-Disposition: form-data; name=\"f\"", 400,
       "malformed multipart form: unterminated part header"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const client::Response response = fetch("POST", "/file", {{"Content-Type", row.type}}, row.body);
    EXPECT_EQ(response.status, row.status);
    EXPECT_EQ(response.body, row.expected);
  }
}

TEST_F(HttpCtx, BodyParserFillsDescribedRecords) {
  // The text before the first delimiter is not part of the form. The line break inside
  // "Multi\r\npart" belongs to the value; the one right before a delimiter does not.
  const std::string multipart =
      "preamble\r\n--b0\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nMulti\r\npart\r\n"
      "--b0\r\nContent-Disposition: form-data; name=\"published\"\r\n\r\ntrue\r\n"
      "--b0\r\nContent-Disposition: form-data; name=\"tags\"\r\n\r\na\r\n"
      "--b0\r\nContent-Disposition: form-data; name=\"tags\"\r\n\r\nb\r\n--b0--";
  // `expected` lists title, published, id, tags, picked and untouched in that order, or holds the
  // error text when the status is 400.
  struct Row {
    std::string name, type, body;
    int status;
    std::string expected;
  };
  const std::string form = "application/x-www-form-urlencoded";
  // An empty value clears a text but leaves a boolean or an integer alone, so "id=" keeps -1. %2B7
  // is "+7", which reads as 7. 9223372036854775808 is one more than the largest 64-bit signed
  // integer, so it is refused rather than wrapped. %C0%AF is a two-byte spelling of "/", which
  // UTF-8 forbids. An empty body needs no content type, but a body that is not empty does.
  const Row rows[] = {
      {"every kind of field", form,
       "title=Hello+World&published=on&id=-42&tags=go&tags=c%2B%2B&picked=5&picked=3&unknown=x", 200,
       "Hello World|1|-42|go,c++|3,5|keep"},
      {"multipart", "multipart/form-data; boundary=\"b0\"", multipart, 200, "Multi\r\npart|1|-1|a,b||keep"},
      {"empty values keep booleans and integers", form, "published=&id=&title=", 200, "|0|-1|||keep"},
      {"false", form, "published=False&id=%2B7", 200, "|0|7|||keep"},
      {"empty body", "", "", 200, "|0|-1|||keep"},
      {"not an integer", form, "id=12abc", 400, "form value \"12abc\" of \"id\" is not an integer"},
      {"integer overflow", form, "id=9223372036854775808", 400,
       "form value \"9223372036854775808\" of \"id\" is not an integer"},
      {"not a boolean", form, "published=yes", 400, "form value \"yes\" of \"published\" is not a boolean"},
      {"UTF-8 text", form, "title=%D1%91%D0%B6+%E2%82%AC", 200, "ёж €|0|-1|||keep"},
      {"invalid UTF-8 text", form, "title=go%FF", 400,
       "form value of \"title\" is not UTF-8 text without NUL bytes"},
      {"NUL in a text", form, "title=nul%00byte", 400,
       "form value of \"title\" is not UTF-8 text without NUL bytes"},
      {"NUL in a multipart text", "multipart/form-data; boundary=b0",
       std::string("--b0\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nnul") + '\0' +
           "byte\r\n--b0--",
       400, "form value of \"title\" is not UTF-8 text without NUL bytes"},
      {"overlong UTF-8 in a list", form, "tags=go&tags=%C0%AF", 400,
       "form value of \"tags\" is not UTF-8 text without NUL bytes"},
      {"not an integer key", form, "picked=x", 400, "form value \"x\" of \"picked\" is not an integer"},
      {"unsupported type", "text/plain", "title=x", 400,
       "form body with unsupported content type \"text/plain\""},
      {"no type", "", "title=x", 400, "form body without a content type"},
      {"broken multipart", "multipart/form-data; boundary=b0",
       "--b0\r\nContent-Disposition: form-data; name=\"x\"", 400,
       "malformed multipart form: unterminated part header"},
      {"multipart without boundary", "multipart/form-data", "--b0--", 400,
       "malformed multipart form: no boundary"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Headers headers = row.type.empty() ? Headers{} : Headers{{"Content-Type", row.type}};
    const client::Response response = fetch("POST", "/parse", headers, row.body);
    EXPECT_EQ(response.status, row.status);
    EXPECT_EQ(response.body, row.expected);
  }
}

TEST_F(HttpCtx, ReadsTheRequest) {
  // The path comes without the query, and the original URL keeps %41 undecoded. The cookie loses
  // its quotes but keeps the "=" inside its value. The cookie "none" was not sent, hence the empty
  // place before the address.
  const client::Response response =
      fetch("GET", "/request/?x=%41", {{"X-Custom", "yes"}, {"Cookie", "a=1; token=\"t=1\"; b=2"}});
  EXPECT_EQ(response.body, "GET|/request/|/request/?x=%41|yes|t=1||127.0.0.1");
  EXPECT_EQ(fetch("GET", "/locals").body, "ann alone");
}

TEST_F(HttpCtx, BuildsTheResponse) {
  const client::Response response = fetch("GET", "/response");
  EXPECT_EQ(response.status, 201);
  // "second" shows that Set replaced the value and that GetRespHeader finds it under a third
  // spelling of the name.
  EXPECT_EQ(response.body, "second 201");
  EXPECT_EQ(response.Header("Vary"), "Origin, Accept");
  std::vector<std::string> cookies;
  for (const auto& [name, value] : response.headers) {
    if (name == "Set-Cookie") cookies.push_back(value);
  }
  // Each cookie gets a header line of its own, in the order they were set. The whole line is
  // compared, so the order of the attributes counts, and a cookie without options has none.
  EXPECT_EQ(cookies,
            (std::vector<std::string>{
                "token=abc; Expires=Wed, 02 Jan 2030 03:04:05 GMT; Path=/; HttpOnly; Secure; SameSite=Lax",
                "plain=1"}));

  struct Row {
    std::string target;
    int status;
    std::string location, body;
  };
  // Redirect answers 302 unless told otherwise, and SendStatus uses the status text as the body.
  const Row rows[] = {
      {"/redirect", 302, "/elsewhere", ""},
      {"/moved", 301, "/new", ""},
      {"/status", 418, "", "I'm a teapot"},
      {"/reset", 200, "", "fresh"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    const client::Response answer = fetch("GET", row.target);
    EXPECT_EQ(answer.status, row.status);
    EXPECT_EQ(answer.Header("Location"), row.location);
    EXPECT_EQ(answer.body, row.body);
    // Matters for /reset, whose handler sets X-Gone before the reset.
    EXPECT_FALSE(answer.Has("X-Gone"));
  }
}

// A connection's context is kept for its next request, header lines and all:
// nothing of one request or its answer may show in the next.
TEST_F(HttpCtx, TheNextRequestOnAConnectionStartsWithNoLinesOfTheLast) {
  // The four requests share this client and so its connection; fetch would open a new one for each
  // and prove nothing here.
  Result<client::Client> connection = client::Client::Connect(port_);
  ASSERT_TRUE(connection) << connection.error().Text();
  const std::string longValue(1000, 'v');  // longer than a kept line
  Result<client::Response> first = connection->Roundtrip(client::Request(
      "GET", "/request/?x=1", {{"X-Custom", longValue}, {"Cookie", "token=\"t=1\""}, {"X-Other", "o"}}));
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->body, "GET|/request/|/request/?x=1|" + longValue + "|t=1||127.0.0.1");

  Result<client::Response> second = connection->Roundtrip(client::Request("GET", "/response"));
  ASSERT_TRUE(second) << second.error().Text();
  // Shows that this answer did carry two cookies, so their absence from the next one means
  // something.
  EXPECT_EQ(second->Headers("Set-Cookie").size(), 2u);

  Result<client::Response> third = connection->Roundtrip(client::Request("GET", "/request/"));
  ASSERT_TRUE(third) << third.error().Text();
  // The request has neither X-Custom nor a cookie, so a value left from the first would appear
  // between the bars.
  EXPECT_EQ(third->body, "GET|/request/|/request/||||127.0.0.1");
  for (const char* name : {"Set-Cookie", "X-Once", "Vary"}) EXPECT_FALSE(third->Has(name)) << name;

  Result<client::Response> fourth =
      connection->Roundtrip(client::Request("GET", "/request/", {{"X-Custom", "short"}}));
  ASSERT_TRUE(fourth) << fourth.error().Text();
  // A short value follows the one of 1000 characters; a leftover tail would show after "short".
  EXPECT_EQ(fourth->body, "GET|/request/|/request/|short|||127.0.0.1");
}

TEST_F(HttpCtx, RendersThroughTheViews) {
  const client::Response page = fetch("GET", "/render");
  // Render keeps the status that the handler set.
  EXPECT_EQ(page.status, 203);
  EXPECT_EQ(page.body, "[_layout]page:v");
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");

  const client::Response failed = fetch("GET", "/render-fail");
  EXPECT_EQ(failed.status, 200);
  // A failed Render leaves the earlier body and its content type as they were, and puts "failed to
  // render: " before the error of the views.
  EXPECT_EQ(failed.body, "before");
  EXPECT_EQ(failed.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(failed.Header("X-Error"), "failed to render: template \"missing\" is not defined");
}

TEST_F(HttpCtx, ARenderedPageGoesInTheCodingTheRequestPrefers) {
  const std::string page = "[_layout]page:" + longValue();
  struct Row {
    const char* acceptEncoding;
    Coding coding;
  };
  // With equal weights br wins over gzip although it is listed later, and q=0 refuses a coding, so
  // the last row gets the plain page.
  for (const Row& row : {Row{"", Coding::identity}, Row{"gzip", Coding::gzip}, Row{"gzip, br", Coding::br},
                         Row{"br;q=0, gzip;q=0", Coding::identity}}) {
    SCOPED_TRACE(row.acceptEncoding);
    // The expected bytes come from Body itself, so this checks which coding is sent and with which
    // headers, not the compression. The page must match the rendered one byte for byte, or the
    // bytes and the ETag differ.
    const Result<BodyPtr> made = Body::MakeForResponse(page, "text/html", row.acceptEncoding);
    ASSERT_TRUE(made);
    const client::Response get = fetch("GET", "/render-long", {{"Accept-Encoding", row.acceptEncoding}});
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body, (*made)->Bytes(row.coding));
    EXPECT_EQ(get.Header("Content-Encoding"), row.coding == Coding::identity ? "" : CodingName(row.coding));
    EXPECT_EQ(get.Header("Vary"), "Accept-Encoding") << "also when the request took no coding";
    EXPECT_EQ(get.Header("ETag"), (*made)->ETag(row.coding));
    // The tag belongs to one coding, so the second request repeats the same Accept-Encoding with
    // it.
    const client::Response again =
        fetch("GET", "/render-long",
              {{"Accept-Encoding", row.acceptEncoding}, {"If-None-Match", get.Header("ETag")}});
    EXPECT_EQ(again.status, 304);
  }
  const client::Response missing = fetch("GET", "/render-long-missing", {{"Accept-Encoding", "br, gzip"}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, page) << "only a 200 answer is sent compressed";
  EXPECT_FALSE(missing.Has("Content-Encoding"));
  EXPECT_FALSE(missing.Has("ETag"));
}

TEST(HttpViews, RenderWithoutViewsFailsAndAFailedLoadIsAWarning) {
  ::testing::internal::CaptureStderr();
  Config config;
  config.disableStartupMessage = true;
  config.views = std::make_shared<PageViews>("no such directory");
  // The views are loaded in the constructor, so stderr is captured just around it. The failed Load
  // leaves a warning and the App is still built.
  App warned(std::move(config));
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Just the end is compared, as the log line has more text before the level.
  EXPECT_TRUE(log.ends_with(" [Warning]: failed to load views: no such directory\n")) << log;

  Config bare;
  bare.disableStartupMessage = true;
  App app(std::move(bare));
  // Nothing was set for views, so Render fails, and the error that the handler returns becomes a
  // 500 with its text as the body.
  app.Get("/", [](Ctx& c) -> Result<> { return c.Render("page", std::any{}); });
  Result<std::uint16_t> port = app.Start("127.0.0.1:0");
  ASSERT_TRUE(port);
  Result<client::Response> response = client::Fetch(*port, "GET", "/");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 500);
  EXPECT_EQ(response->body, "failed to render: no views are configured");
}

}  // namespace
}  // namespace platform::http
