// The author's desk through the real server, a real PostgreSQL, the real
// templates and the real Markdown library and highlighter: formats, the
// preview, notices after a save, the list's marks and signing out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/admin/admin.h"

namespace admintest {
namespace {

using testing::HasSubstr;
using testing::Not;

// The source mixes a heading, a fenced Go block for the highlighter, and a paragraph with a bare
// ampersand beside inline HTML. The ampersand has to come out escaped while the b element passes
// through as markup.
constexpr const char* kMarkdown = "## Пример\n\n```go\nfunc main() {}\n```\n\nТекст & <b>разметка</b>\n";

class AuthorTest : public AdminTest {
 protected:
  // A fatal failure inside a called function returns from that function alone, so both calls are
  // wrapped: without the first wrapper signIn would still run against a fixture that failed to
  // start.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AdminTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(signIn());
  }

  // Values in extra are appended, not merged: a key already in the base list would be sent twice.
  // To change or drop a base field, edit the returned list, as the preview test does.
  static Fields article(const std::string& url, const std::string& format, const std::string& text,
                        const Fields& extra = {}) {
    Fields fields = {{"title", "Заметка"},  {"image", "/img/x.svg"},        {"url", url},      {"text", text},
                     {"is_active", "true"}, {"publish_time", "2024-07-01"}, {"format", format}};
    fields.insert(fields.end(), extra.begin(), extra.end());
    return fields;
  }

  // The path holds the database id, not the article's address, so the article has to be stored
  // before this is called.
  std::string editPath(const std::string& url) const { return "/admin/article/edit/" + id("article", url); }

  // The value of the Set-Cookie header for `name`, empty when none came.
  static std::string setCookie(const testsupport::HttpResponse& response, const std::string& name) {
    // A response can carry several Set-Cookie headers; signing out sends both token and notice.
    // Matching on the name plus "=" keeps a longer name with the same beginning from being taken
    // for this one.
    for (const std::string& header : response.Headers("Set-Cookie")) {
      if (header.starts_with(name + "=")) return header;
    }
    return "";
  }

  // Both cookies travel in one Cookie header joined by "; ", as a browser sends them, so the
  // request is signed in and also carries the extra cookie.
  testsupport::HttpResponse getWith(const std::string& path, const std::string& cookies) const {
    return blog_->Fetch({.path = path, .headers = {{"Cookie", cookie_ + "; " + cookies}}});
  }
};

TEST_F(AuthorTest, MarkdownIsStoredAsHighlightedHTMLBesideItsSource) {
  const auto added = post("/admin/article/add", article("md", "markdown", kMarkdown));
  ASSERT_EQ(added.status, 302);
  // Compared whole, so a change in the output of the Markdown library or the highlighter shows up
  // here. The fence's language becomes the class of the code element, and the raw b tags survive.
  EXPECT_EQ(
      sql("SELECT text FROM article WHERE url = 'md'"),
      "<h2>Пример</h2>\n<pre><code class=\"language-go\"><span class=\"hl kwa\">func</span> <span class=\"hl "
      "kwd\">main</span><span class=\"hl opt\">() {}</span>\n</code></pre>\n<p>Текст &amp; "
      "<b>разметка</b></p>\n");
  // The source comes back exactly as it was posted, final newline included.
  EXPECT_EQ(sql("SELECT markdown FROM article WHERE url = 'md'"), kMarkdown);

  const auto page = blog_->Get("/article/md");
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("<span class=\"hl kwa\">func</span>"));
  EXPECT_THAT(page.body, HasSubstr("<link rel=\"stylesheet\" href=\"/css/code.css?v=0\">"));

  // The editor has to be filled from the markdown column. If it showed the text column, the next
  // save would send generated HTML back as the source.
  const auto editor = get(editPath("md"));
  EXPECT_THAT(editor.body, HasSubstr("<option value=\"markdown\" selected>Markdown</option>"));
  EXPECT_THAT(editor.body,
              HasSubstr("## Пример\n\n```go\nfunc main() {}\n```\n\nТекст &amp; &lt;b&gt;разметка&lt;/b&gt;"))
      << "the source, escaped";
  EXPECT_THAT(editor.body, Not(HasSubstr("hl kwa"))) << "never the generated HTML";
}

TEST_F(AuthorTest, HTMLArticlesStayHTMLAndSaveByteForByte) {
  // The stored text is read first and posted back, so the check holds whatever the article
  // contains. The markdown column must stay NULL, which PostgreSQL prints as "t" for a bare
  // boolean.
  const std::string before = sql("SELECT text FROM article WHERE url = 'first'");
  const auto editor = get(editPath("first"));
  EXPECT_THAT(editor.body, HasSubstr("<option value=\"html\" selected>HTML</option>"));
  EXPECT_EQ(post(editPath("first"), article("first", "html", before)).status, 302);
  EXPECT_EQ(sql("SELECT text FROM article WHERE url = 'first'"), before);
  EXPECT_EQ(sql("SELECT markdown IS NULL FROM article WHERE url = 'first'"), "t");

  // Code blocks in HTML articles are highlighted on saving too. The result is then posted again,
  // because an author who reopens the article sends back text that already has the spans: a second
  // pass must neither nest nor escape them.
  const std::string code = "<p>a</p>\n<pre><code class=\"language-sql\">SELECT 1;</code></pre>";
  EXPECT_EQ(post(editPath("first"), article("first", "html", code)).status, 302);
  const std::string highlighted = sql("SELECT text FROM article WHERE url = 'first'");
  EXPECT_THAT(highlighted, HasSubstr("<span class=\"hl kwa\">SELECT</span>"));
  EXPECT_EQ(post(editPath("first"), article("first", "html", highlighted)).status, 302);
  EXPECT_EQ(sql("SELECT text FROM article WHERE url = 'first'"), highlighted) << "saved again, unchanged";

  // Here the format field is sent with an empty value. The text begins with a Markdown heading
  // mark, so a wrong choice of format would show at once as an h1 element.
  const auto noFormat = post("/admin/article/add", Fields(article("plain", "", "# не заголовок")));
  EXPECT_EQ(noFormat.status, 302);
  EXPECT_EQ(sql("SELECT text FROM article WHERE url = 'plain'"), "# не заголовок")
      << "a form without a format is HTML";
}

TEST_F(AuthorTest, TheSourceIsStoredInTheSameTransactionAndDroppedForHTML) {
  ASSERT_EQ(post(editPath("second"), article("second", "markdown", "*x*")).status, 302);
  EXPECT_EQ(sql("SELECT text || '|' || markdown FROM article WHERE url = 'second'"),
            "<p><em>x</em></p>\n|*x*");
  // The stored row cannot show whether both columns were written together, so the order of
  // statements in the database log is checked. With separate transactions, a failure between the
  // two updates would leave the HTML and its source out of step.
  auto statements = testsupport::LoggedStatements(db_->Name());
  ASSERT_TRUE(statements);
  // Only the start of the statement is compared, so its list of columns may grow without breaking
  // the search.
  const auto update = std::ranges::find_if(
      *statements, [](const std::string& s) { return s.starts_with("UPDATE article SET url"); });
  ASSERT_NE(update, statements->end());
  // The next check reads the statement before the update, so the update must not be the first in
  // the log.
  ASSERT_GE(update - statements->begin(), 1);
  EXPECT_EQ(*(update - 1), "BEGIN");
  // Searching from the update onwards skips the commits of earlier transactions. In the check
  // below, std::find returns commit itself when the source update is absent from the range, so
  // inequality means it was found before the commit.
  const auto commit = std::find(update, statements->end(), "COMMIT");
  EXPECT_NE(std::find(update, commit, "UPDATE article SET markdown = $1 WHERE id = $2"), commit) << "inside";

  // Switching to HTML has to clear the source, or the editor would bring back the old Markdown.
  // Joined to text, the boolean reads "true" and not "t".
  ASSERT_EQ(post(editPath("second"), article("second", "html", "<p>html</p>")).status, 302);
  EXPECT_EQ(sql("SELECT text || '|' || (markdown IS NULL) FROM article WHERE url = 'second'"),
            "<p>html</p>|true");
}

TEST_F(AuthorTest, ANoticeFollowsTheRedirectOnceAndNothingElse) {
  struct Case {
    const char* name;
    std::string path;
    Fields form;
    std::string next;
    const char* text;
  };
  // The ids in the paths are read while the table is built, before any request is sent, so the
  // draft still exists when its deletion path is made.
  const Case cases[] = {
      {"add", "/admin/article/add", article("new", "markdown", "x"), "/admin", "Статья добавлена"},
      {"save", editPath("second"), article("second", "markdown", "x"), "/admin", "Статья сохранена"},
      {"delete", "/admin/article/delete/" + id("article", "draft"), {}, "/admin", "Статья удалена"},
      {"tag", "/admin/tag/add", {{"tag", "Новый"}, {"url", "new"}}, "/admin/tag", "Тег сохранён"},
  };
  for (const Case& c : cases) {
    const auto response = post(c.path, c.form);
    ASSERT_EQ(response.status, 302) << c.name;
    const std::string cookie = setCookie(response, "notice");
    EXPECT_THAT(cookie, testing::StartsWith("notice=")) << c.name;
    EXPECT_THAT(cookie, HasSubstr("; Path=/admin; HttpOnly; SameSite=Lax")) << c.name;
    // Cutting at the first ";" drops the attributes and leaves name=value, which is the part a
    // browser returns: "notice=x; Path=/admin" becomes "notice=x".
    const auto next = getWith(c.next, cookie.substr(0, cookie.find(';')));
    EXPECT_THAT(next.body, HasSubstr(std::string("<p class=\"notice\" role=\"status\">") + c.text + "</p>"))
        << c.name;
    // The clearing cookie repeats Path=/admin because browsers tell cookies apart by path as well
    // as name. With another path the notice would stay and appear again on the next page.
    EXPECT_EQ(setCookie(next, "notice"),
              "notice=; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Path=/admin; HttpOnly; SameSite=Lax")
        << c.name << ": cleared once shown";
  }
  EXPECT_THAT(get("/admin").body, Not(HasSubstr("class=\"notice\""))) << "without the cookie";
  // The value decodes to an opening script tag. No notice paragraph may appear at all, which is
  // stricter than showing the value escaped.
  EXPECT_THAT(getWith("/admin", "notice=%3Cscript%3E").body, Not(HasSubstr("class=\"notice\"")))
      << "a forged cookie shows nothing";

  // With action=apply the answer is the editor itself, not a redirect, so the notice is part of
  // that page. A cookie as well would repeat it on the next page opened.
  const auto applied = post(editPath("first"), article("first", "html", "<p>x</p>", {{"action", "apply"}}));
  EXPECT_EQ(applied.status, 200);
  EXPECT_THAT(applied.body, HasSubstr("<p class=\"notice\" role=\"status\">Изменения сохранены</p>"));
  EXPECT_EQ(setCookie(applied, "notice"), "") << "shown on the page itself";
}

TEST_F(AuthorTest, TheListMarksDraftsAndShowsTags) {
  const auto page = get("/admin");
  EXPECT_EQ(page.status, 200);
  const std::string draft = id("article", "draft");
  // The match runs from the title to the second link without a gap, so it also proves that the
  // badge belongs to this article. A draft links to its preview, since its public address answers
  // 404.
  EXPECT_THAT(page.body, HasSubstr(">Черновик</a> <span class=\"badge\">Черновик</span><a class=\"slug\" "
                                   "href=\"/admin/article/preview/" +
                                   draft + "\">Предпросмотр</a>"));
  EXPECT_THAT(page.body, HasSubstr(">Первая</a><a class=\"slug\" href=\"/article/first\">/article/first</a>"
                                   "<span class=\"tag-names\">Go, SQL</span>"));
  // Counts the badges by searching on from one character past the last match. The draft accounts
  // for the one badge expected.
  size_t badges = 0;
  for (size_t at = page.body.find("class=\"badge\""); at != std::string::npos;
       at = page.body.find("class=\"badge\"", at + 1))
    ++badges;
  EXPECT_EQ(badges, 1u) << "published articles carry no mark";
}

TEST_F(AuthorTest, PreviewShowsTheUnsavedArticleAsReadersWouldAndStoresNothing) {
  // The cache is filled first, so that cached() at the end can tell whether the preview left it
  // alone.
  warmCache();
  // The count and the highest id are kept in one string, so a newly inserted article would change
  // it.
  const std::string before = sql("SELECT count(*)::text || '/' || max(id) FROM article");
  const auto page = post("/admin/article/preview", article("first", "markdown", kMarkdown),
                         {{"Origin", "http://127.0.0.1"}});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  // Other admin pages forbid framing altogether, as the defences test checks. The preview may be
  // framed by pages of the same origin, and the older X-Frame-Options header has to agree.
  EXPECT_EQ(page.Header("Content-Security-Policy"), "frame-ancestors 'self'");
  EXPECT_EQ(page.Header("X-Frame-Options"), "SAMEORIGIN");
  EXPECT_THAT(page.body, HasSubstr("<link rel=\"stylesheet\" href=\"/css/site.css?v=0\">"))
      << "the public layout";
  EXPECT_THAT(page.body, HasSubstr("<h1 class=\"page-title\">Статья<br>Заметка</h1>"));
  EXPECT_THAT(page.body, HasSubstr("<span class=\"hl kwa\">func</span>"));
  EXPECT_THAT(page.body, HasSubstr("class=\"sidebar-list\"")) << "with the sidebars";
  EXPECT_THAT(page.body, Not(HasSubstr("draft-note"))) << "marked as published";
  EXPECT_EQ(sql("SELECT count(*)::text || '/' || max(id) FROM article"), before);
  EXPECT_TRUE(cached()) << "nothing flushed";

  Fields unpublished = article("x", "html", "<p>x</p>");
  // A browser sends no field for an unticked checkbox, so an unpublished article is made by
  // removing is_active and not by setting it to false.
  std::erase_if(unpublished, [](const auto& field) { return field.first == "is_active"; });
  // There is no month 13 and the day is missing, yet the preview must still answer 200 and not
  // fail on the date.
  for (auto& [key, value] : unpublished) {
    if (key == "publish_time") value = "2024-13";
  }
  const auto draft = post("/admin/article/preview", unpublished);
  EXPECT_EQ(draft.status, 200);
  EXPECT_THAT(draft.body,
              HasSubstr("<p class=\"draft-note\" role=\"note\">Черновик: читатели эту статью не видят</p>"));

  // Built directly with Fetch so that no Cookie header is sent. The request is redirected to the
  // sign-in page.
  const auto stranger = blog_->Fetch({.method = "POST",
                                      .path = "/admin/article/preview",
                                      .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                                      .body = Encode(article("x", "html", "x"))});
  EXPECT_EQ(stranger.status, 302);
  EXPECT_EQ(stranger.Header("Location"), "/admin/login") << "the token is needed";
}

TEST_F(AuthorTest, DraftsOpenAtTheirAdminAddress) {
  const auto draft = get("/admin/article/preview/" + id("article", "draft"));
  EXPECT_EQ(draft.status, 200);
  EXPECT_THAT(draft.body, HasSubstr("<h1 class=\"page-title\">Статья<br>Черновик</h1>"));
  EXPECT_THAT(draft.body, HasSubstr("Текст черновика"));
  EXPECT_THAT(draft.body, HasSubstr("class=\"draft-note\""));
  // This request carries no token, so it sees the site as a reader does.
  EXPECT_EQ(blog_->Get("/article/draft").status, 404) << "readers still do not see it";
  EXPECT_THAT(get("/admin/article/preview/" + id("article", "first")).body,
              Not(HasSubstr("class=\"draft-note\"")));
  EXPECT_EQ(get("/admin/article/preview/999999").status, 404);
}

TEST_F(AuthorTest, SigningOutClearsTheTokenAndClosesTheAdminArea) {
  const std::string list = get("/admin").body;
  // The button names its form through the form attribute, so it works only if a form with id
  // "logout" is on the same page. That is why both pieces are checked.
  EXPECT_THAT(
      list, HasSubstr("<button class=\"link-button logout\" type=\"submit\" form=\"logout\">Выйти</button>"));
  EXPECT_THAT(list, HasSubstr("<form id=\"logout\" method=\"post\" action=\"/admin/logout\" hidden></form>"));
  EXPECT_EQ(post("/admin/logout", {}, {{"Origin", "http://evil.example"}}).status, 403)
      << "other sites cannot";

  const auto out = post("/admin/logout", {});
  EXPECT_EQ(out.status, 302);
  EXPECT_EQ(out.Header("Location"), "/admin/login");
  // The path matches the one used when the token is set at sign-in; the date in the past makes the
  // browser drop the cookie.
  EXPECT_EQ(setCookie(out, "token"),
            "token=; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Path=/; HttpOnly; SameSite=Lax");
  // The notice is carried to the sign-in page without the token, since the visitor is signed out
  // by then and must still see it.
  const std::string notice = setCookie(out, "notice");
  const auto login =
      blog_->Fetch({.path = "/admin/login", .headers = {{"Cookie", notice.substr(0, notice.find(';'))}}});
  EXPECT_THAT(login.body, HasSubstr("<p class=\"notice\" role=\"status\">Вы вышли из админки</p>"));

  const auto closed = blog_->Get("/admin");
  EXPECT_EQ(closed.status, 302);
  EXPECT_EQ(closed.Header("Location"), "/admin/login");
  // The token is sent here so that the answer depends on the method: signed out, a redirect could
  // hide the 405.
  EXPECT_EQ(blog_->Fetch({.method = "GET", .path = "/admin/logout", .headers = {{"Cookie", cookie_}}}).status,
            405);
}

}  // namespace
}  // namespace admintest
