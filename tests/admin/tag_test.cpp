// The tag editor through the real server, a real PostgreSQL and the real
// templates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/admin/admin.h"

namespace admintest {
namespace {

using testing::HasSubstr;
using testing::Not;

// Posts the tag forms and checks three things after each: the answer, the rows in the tag table
// and whether the cached pages survived. A refused form answers 200 with the form shown again, and
// must leave both table and cache alone; an accepted one answers 302 to the list and must drop the
// cache. Tests therefore call warmCache() before a post whose effect they read with cached().
// tags() gives the whole table as one string, to be compared with kSeeded.
constexpr const char* kTaken = R"(<p class="field-error" id="url-error">Тег с данным URL уже существует</p>)";

class TagEditorTest : public AdminTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AdminTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(signIn());
  }

  // The id is looked up by the URL at each call, so the tag must have that URL at that moment.
  std::string editPath(const std::string& url) const { return "/admin/tag/edit/" + id("tag", url); }
  // Ordering by id keeps the string stable when a tag is edited and puts a new tag last, so one
  // comparison shows additions, changes and losses alike.
  std::string tags() const { return sql("SELECT string_agg(tag || '=' || url, ',' ORDER BY id) FROM tag"); }
};

// The tags each test starts with, in id order. No article carries the last one, which is what the
// deletion test needs for a tag without a warning.
constexpr const char* kSeeded = "Go=go,SQL=sql,Rust=rust,Пустой=empty";

TEST_F(TagEditorTest, ListShowsEveryTag) {
  const auto page = get("/admin/tag");
  EXPECT_EQ(page.status, 200);
  for (const char* name : {"Go", "SQL", "Rust", "Пустой"}) EXPECT_THAT(page.body, HasSubstr(name));
  EXPECT_THAT(page.body, HasSubstr(R"(aria-current="page">Теги</a>)"));
}

TEST_F(TagEditorTest, AddingChecksTheFormAndTheUrl) {
  const auto form = get("/admin/tag/add");
  EXPECT_EQ(form.status, 200);
  EXPECT_THAT(form.body, HasSubstr("<h1>Добавление тега</h1>"));

  // Fills the cache before the refused posts; without this, cached() could not show that they left
  // it alone.
  warmCache();
  struct Case {
    const char* name;
    Fields form;
    std::vector<std::string> messages;
  };
  for (const Case& c : {
           Case{"taken URL", {{"tag", "Другой Go"}, {"url", "go"}}, {kTaken}},
           Case{"empty fields",
                {{"tag", ""}, {"url", ""}},
                {R"(<p class="field-error" id="tag-error">Тег обязательное поле</p>)",
                 R"(<p class="field-error" id="url-error">URL обязательное поле</p>)"}},
       }) {
    const auto page = post("/admin/tag/add", c.form);
    EXPECT_EQ(page.status, 200) << c.name;
    for (const std::string& message : c.messages) EXPECT_THAT(page.body, HasSubstr(message)) << c.name;
    // form[0] is the tag name, so that field must come first in each case.
    EXPECT_THAT(page.body, HasSubstr("value=\"" + c.form[0].second + "\"")) << c.name << ": as submitted";
  }
  // Checked once after both refusals, as neither may have added a row or flushed the cache.
  EXPECT_EQ(tags(), kSeeded);
  EXPECT_TRUE(cached());

  const auto added = post("/admin/tag/add", {{"tag", "C++"}, {"url", "cpp"}});
  EXPECT_EQ(added.status, 302);
  EXPECT_EQ(added.Header("Location"), "/admin/tag");
  EXPECT_EQ(tags(), std::string(kSeeded) + ",C++=cpp");
  EXPECT_FALSE(cached());
}

TEST_F(TagEditorTest, TheUniquenessMessageReplacesARuleMessage) {
  // One character over the limit of 255, and inserted by SQL because the form would refuse it. The
  // same URL posted again breaks the length rule and the uniqueness rule together, so the test can
  // see which message wins.
  const std::string longURL(256, 'x');
  sql("INSERT INTO tag (tag, url) VALUES ('Длинный', '" + longURL + "')");
  const auto page = post("/admin/tag/add", {{"tag", "Ещё"}, {"url", longURL}});
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr(kTaken));
  EXPECT_THAT(page.body, Not(HasSubstr("URL должен содержать максимум 255 символов")));
}

TEST_F(TagEditorTest, EditingRenamesAndKeepsWhatTheBodyLacks) {
  const auto form = get(editPath("go"));
  EXPECT_EQ(form.status, 200);
  EXPECT_THAT(form.body, HasSubstr("<h1>Редактирование тега</h1>"));
  EXPECT_THAT(form.body, HasSubstr(R"(name="url" type="text" value="go")"));

  struct Case {
    const char* name;
    Fields form;
    std::string tag;
  };
  // The second case sends no url at all, and the stored "go" must survive. Both cases edit the
  // same tag, which works because neither changes the URL that editPath looks it up by.
  for (const Case& c : {
           Case{"rename keeping the URL", {{"tag", "Golang"}, {"url", "go"}}, "Golang"},
           Case{"only the name", {{"tag", "Го"}}, "Го"},
       }) {
    // Puts the article page in the cache with the old tag name. Without this request the page
    // would be built afresh after the edit, and the sidebar check would pass even if nothing had
    // been flushed.
    EXPECT_EQ(blog_->Get("/article/first").status, 200) << c.name << ": cached";
    const auto response = post(editPath("go"), c.form);
    EXPECT_EQ(response.status, 302) << c.name;
    EXPECT_EQ(response.Header("Location"), "/admin/tag") << c.name;
    EXPECT_EQ(sql("SELECT tag || '=' || url FROM tag WHERE id = " + id("tag", "go")), c.tag + "=go")
        << c.name;
    EXPECT_THAT(blog_->Get("/article/first").body, HasSubstr("<a href=\"/tag/go\">" + c.tag + "</a>"))
        << c.name << ": the sidebar shows the change at once";
  }
}

TEST_F(TagEditorTest, TakenUrlOnEditShowsTheSubmittedValues) {
  warmCache();
  // "go" belongs to another tag here, so it is refused; a tag posting its own URL, as in the
  // renaming test, is not.
  const auto page = post(editPath("sql"), {{"tag", "Базы"}, {"url", "go"}});
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr(kTaken));
  EXPECT_THAT(page.body, HasSubstr(R"(name="tag" type="text" value="Базы")"));
  EXPECT_THAT(page.body, HasSubstr(R"(name="url" type="text" value="go")"));
  // The form shows the submitted values, but the table must still hold the old ones.
  EXPECT_EQ(tags(), kSeeded);
  EXPECT_TRUE(cached());
}

TEST_F(TagEditorTest, DeletingWarnsAboutUsedTagsAndDeletesAnyway) {
  constexpr const char* kWarning = "Этот тег стоит у одной или нескольких статей";
  const auto unused = get("/admin/tag/delete/" + id("tag", "empty"));
  EXPECT_EQ(unused.status, 200);
  EXPECT_THAT(unused.body, HasSubstr("Удалить тег «Пустой»?"));
  EXPECT_THAT(unused.body, Not(HasSubstr(kWarning)));

  const std::string path = "/admin/tag/delete/" + id("tag", "go");
  const auto used = get(path);
  EXPECT_THAT(used.body, HasSubstr("Удалить тег «Go»?"));
  EXPECT_THAT(used.body, HasSubstr(kWarning));

  // Warmed only now, just before the post, so that a missing cache afterwards is the deletion's
  // doing.
  warmCache();
  // An empty form is enough: the path names the tag, and the warning shown on the page does not
  // have to be answered.
  const auto response = post(path, {});
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.Header("Location"), "/admin/tag");
  EXPECT_EQ(tags(), "SQL=sql,Rust=rust,Пустой=empty");
  EXPECT_FALSE(cached());
  EXPECT_EQ(blog_->Get("/tag/go").status, 404) << "the tag page is gone at once";
}

TEST_F(TagEditorTest, MissingTag) {
  const auto edit = get("/admin/tag/edit/999999");
  EXPECT_EQ(edit.status, 500);
  EXPECT_THAT(edit.body, HasSubstr("Внутренняя ошибка сервера, идем исправлять..."));
  const std::string remove = "/admin/tag/delete/999999";
  // Both requests are made while the list is built, the GET before the POST, and only then does
  // the loop check the pages.
  for (const auto& [request, page] : std::vector<std::pair<std::string, testsupport::HttpResponse>>{
           {"GET " + remove, get(remove)},
           {"POST " + remove, post(remove, {})},
       }) {
    EXPECT_EQ(page.status, 404) << request;
    EXPECT_THAT(page.body, HasSubstr("Запрашиваемая вами страница не найдена")) << request;
  }
}

}  // namespace
}  // namespace admintest
