// Hostile input through the real server, a real PostgreSQL, a real SMTP
// server and the real templates: bytes no text can hold, slugs no link can
// reach and markup in names end in the right answer, store nothing by
// surprise, mail nobody and never reach a reader's page as markup.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <span>

#include "platform/base/utf8.h"
#include "platform/smtp/testing/peer.h"
#include "tests/admin/admin.h"

namespace admintest {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr const char* kNotFound = "Запрашиваемая вами страница не найдена";
constexpr const char* kErrorPage = "Внутренняя ошибка сервера, идем исправлять...";
constexpr const char* kSlugRefused =
    R"(<p class="field-error" id="url-error">URL должен состоять из латинских букв, цифр и знаков - . _ ~ )"
    R"(и не только из точек</p>)";
constexpr const char* kFailure = "a failure on purpose";

class HostileInputTest : public AdminTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AdminTest::SetUp());
    auto peer = platform::smtp::testing::Peer::Start({.authWithoutTls = true});
    ASSERT_TRUE(peer) << peer.error().Text();
    peer_ = std::move(*peer);
    start(3600, "SMTP_HOST=127.0.0.1\nSMTP_PORT=" + std::to_string(peer_->Port()) +
                    "\nSMTP_USER=blog@example.org\nSMTP_PASSWORD=secret\nERRORS_EMAIL=ops@example.org\n");
    ASSERT_TRUE(blog_);
    blog_->App().Get("/fail",
                     [](platform::http::Ctx&) -> platform::Result<> { return platform::Fail(kFailure); });
    blog_->App().Get("/fail/:what",
                     [](platform::http::Ctx&) -> platform::Result<> { return platform::Fail(kFailure); });
    ASSERT_NO_FATAL_FAILURE(signIn());
  }

  // The error reports the mail server took, in order; ends it. Reports are
  // sent before the answer, so every request so far has mailed its own.
  // The reports mailed, once `expected` of them have arrived (they are sent
  // after the answer) or the wait is over.
  std::vector<std::string> reports(std::size_t expected) {
    peer_->Await("DATA ", expected, std::chrono::seconds(30));
    std::vector<std::string> out;
    for (const std::string& line : peer_->Stop()) {
      if (line.starts_with("DATA ")) out.push_back(line.substr(5));
    }
    return out;
  }

  // Every stored article, tag and link.
  std::string content() const {
    return sql(
        "SELECT concat_ws(' | ', (SELECT string_agg(a::text, ';' ORDER BY id) FROM article a), "
        "(SELECT string_agg(t::text, ';' ORDER BY id) FROM tag t), "
        "(SELECT string_agg(l::text, ';' ORDER BY article_id, tag_id) FROM article_tag l))");
  }

  // A new article's form with every field.
  Fields newArticle() const {
    return {{"title", "Новая"},        {"image", "/img/new.svg"},      {"url", "new"},
            {"text", "Текст"},         {"preview_text", "Анонс"},      {"meta_keywords", "ключ"},
            {"meta_description", "о"}, {"publish_time", "2024-07-01"}, {"is_active", "true"},
            {"tag", id("tag", "go")}};
  }

  std::unique_ptr<platform::smtp::testing::Peer> peer_;
};

// `fields` with the value of `key` replaced.
Fields with(Fields fields, const std::string& key, const std::string& value) {
  for (auto& [k, v] : fields) {
    if (k == key) v = value;
  }
  return fields;
}

const std::string& valueOf(const Fields& fields, const std::string& key) {
  return std::ranges::find(fields, key, &Fields::value_type::first)->second;
}

TEST_F(HostileInputTest, RefusedRequestsStoreNothingAndMailNobody) {
  struct Row {
    std::string name;
    std::string path;
    std::optional<Fields> form;  // posted when set, else a GET
    int status;
    std::string shows;    // a text of the page
    bool mailed = false;  // an error report goes out
  };
  const Fields article = newArticle();
  const Fields tag = {{"tag", "Новый"}, {"url", "new"}};
  const Fields login = {{"username", kUser}, {"password", kPassword}};
  const std::string editArticle = "/admin/article/edit/" + id("article", "first");
  const std::string editTag = "/admin/tag/edit/" + id("tag", "go");

  std::vector<Row> rows = {
      {"tag page, raw 0xFF", "/tag/go\xff", {}, 404, kNotFound},
      {"article page, raw 0xFF", "/article/first\xff", {}, 404, kNotFound},
      {"article page, an overlong slash", "/article/\xc0\xaf", {}, 404, kNotFound},
      {"article editor, raw 0xFF for the id", "/admin/article/edit/1\xff", {}, 404, kNotFound},
      {"tag deletion, raw 0xFF for the id", "/admin/tag/delete/\xff", {}, 404, kNotFound},
  };
  struct Form {
    const char* name;
    std::string path;
    Fields fields;
    std::vector<std::string> keys;
  };
  const Form forms[] = {
      {"new article",
       "/admin/article/add",
       article,
       {"title", "image", "url", "text", "preview_text", "meta_keywords", "meta_description", "publish_time",
        "tag"}},
      {"edited article", editArticle, with(article, "url", "first"), {"title", "text"}},
      {"new tag", "/admin/tag/add", tag, {"tag", "url"}},
      {"edited tag", editTag, with(tag, "url", "go"), {"tag"}},
      {"login", "/admin/login", login, {"username", "password"}},
  };
  const std::pair<const char*, std::string> badBytes[] = {{"invalid UTF-8", "\xff"},
                                                          {"NUL", std::string("nul\0byte", 8)}};
  for (const Form& form : forms) {
    for (const std::string& key : form.keys) {
      for (const auto& [what, bytes] : badBytes) {
        rows.push_back({std::string(form.name) + ", " + what + " in " + key, form.path,
                        with(form.fields, key, valueOf(form.fields, key) + bytes), 400, kErrorPage});
      }
    }
  }
  for (const char* slug : {"статья", "a?b", "a#b", "a/b", "a b", "..", "100%"}) {
    for (const Form& form : std::span(forms).first(4)) {  // the editors
      rows.push_back({std::string(form.name) + ", slug \"" + slug + "\"", form.path,
                      with(form.fields, "url", slug), 200, kSlugRefused});
    }
  }
  rows.push_back({"an internal failure is mailed", "/fail", {}, 500, kErrorPage, true});

  const std::string before = content();
  std::size_t mailed = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto response = row.form ? post(row.path, *row.form) : get(row.path);
    EXPECT_EQ(response.status, row.status);
    EXPECT_THAT(response.body, HasSubstr(row.shows));
    EXPECT_EQ(response.Header("Set-Cookie"), "");
    EXPECT_EQ(content(), before);
    mailed += row.mailed ? 1 : 0;
  }
  const std::vector<std::string> sent = reports(mailed);
  EXPECT_EQ(sent.size(), mailed);
  for (const std::string& report : sent) EXPECT_THAT(report, HasSubstr(kFailure));
}

TEST_F(HostileInputTest, MarkupInTitlesAndTagNamesIsShownAsText) {
  constexpr const char* kMarkup = R"("><script>alert(1)</script>)";
  constexpr const char* kEscaped = "&#34;&gt;&lt;script&gt;alert(1)&lt;/script&gt;";
  ASSERT_EQ(post("/admin/tag/add", {{"tag", kMarkup}, {"url", "markup"}}).status, 302);
  ASSERT_EQ(post("/admin/article/add", {{"title", kMarkup},
                                        {"image", "/img/1.svg"},
                                        {"url", "markup"},
                                        {"text", "Текст"},
                                        {"is_active", "true"},
                                        {"publish_time", "2024-08-01"},
                                        {"tag", id("tag", "markup")}})
                .status,
            302);
  EXPECT_EQ(
      sql("SELECT a.title || '|' || t.tag FROM article a, tag t WHERE a.url = 'markup' AND t.url = 'markup'"),
      std::string(kMarkup) + "|" + kMarkup);

  struct Page {
    const char* path;
    const char* heading;  // empty: the page's heading has neither
  };
  for (const Page& page : {
           Page{"/", ""}, Page{"/article/markup", "Статья<br>"}, Page{"/tag/markup", "Тег<br>"},
           Page{"/article/first", ""},  // the newest articles and the used tags in the sidebar
       }) {
    SCOPED_TRACE(page.path);
    const auto response = blog_->Get(page.path);
    EXPECT_EQ(response.status, 200);
    EXPECT_THAT(response.body, Not(HasSubstr("<script>alert")));
    EXPECT_THAT(response.body, HasSubstr(kEscaped));
    if (*page.heading != '\0') {
      EXPECT_THAT(response.body,
                  HasSubstr(std::string("<h1 class=\"page-title\">") + page.heading + kEscaped + "</h1>"));
    }
  }
  // Reports go out in order: had anything above been mailed, it would come before this one.
  EXPECT_EQ(get("/fail").status, 500);
  const std::vector<std::string> sent = reports(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(sent[0], HasSubstr(kFailure));
}

// Whether a text holds a control character (C0, DEL, C1) or a byte that is no UTF-8.
bool holdsControl(std::string_view text) {
  while (!text.empty()) {
    const platform::utf8::Rune rune = platform::utf8::Decode(text);
    if (!rune.valid || rune.value < 0x20 || (rune.value >= 0x7f && rune.value < 0xa0)) return true;
    text.remove_prefix(rune.length);
  }
  return false;
}

// Outside text in a logged error, whatever it holds, makes one log line
// without a control byte: nobody reading the log sees an event that never
// happened, nor a terminal's escape sequence.
TEST_F(HostileInputTest, EachLoggedEventIsOneLineWithoutControlBytes) {
  const std::string forged = "2027/01/04 12:00:00 FORGED LOG LINE";
  ASSERT_TRUE(
      db_->Exec("CREATE FUNCTION refuse_tag() RETURNS trigger LANGUAGE plpgsql AS $$ "
                "BEGIN RAISE EXCEPTION E'refused\\n" +
                forged +
                "\\x1b[31m'; END $$; "
                "CREATE TRIGGER refuse_tag BEFORE INSERT ON tag "
                "FOR EACH ROW EXECUTE FUNCTION refuse_tag()"));
  struct Row {
    std::string name;
    std::function<testsupport::HttpResponse()> send;
    std::string logged;  // a part of the line
  };
  const Row rows[] = {
      {"an editor's date with a line of its own",
       [&] {
         return post("/admin/article/add",
                     with(newArticle(), "publish_time", "2026-01-01\n" + forged + "\x1b[31m"));
       },
       R"(2026-01-01\n2027/01/04 12:00:00 FORGED LOG LINE\x1B[31m)"},
      {"a path with C1 controls and a byte that is no UTF-8",
       [&] {
         return get(
             "/fail/a\xc2\x85"
             "FORGED\xc2\x9b"
             "31m\xff");
       },
       R"(GET /fail/a\xC2\x85FORGED\xC2\x9B31m\xFF: a failure on purpose)"},
      {"a database error over two lines",
       [&] {
         return post("/admin/tag/add", {{"tag", "Новый"}, {"url", "new"}});
       },
       R"(refused\n2027/01/04 12:00:00 FORGED LOG LINE\x1B[31m)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::internal::CaptureStderr();
    const auto response = row.send();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(response.status, 500);
    ASSERT_TRUE(log.ends_with('\n')) << log;
    EXPECT_EQ(std::ranges::count(log, '\n'), 1) << log;
    EXPECT_FALSE(holdsControl(std::string_view(log).substr(0, log.size() - 1))) << log;
    EXPECT_THAT(log, HasSubstr(row.logged));
  }
}

}  // namespace
}  // namespace admintest
