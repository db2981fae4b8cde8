// An author's session in headless Chromium against the blog in this process,
// a real PostgreSQL and the real templates, scripts and styles: sign in,
// write a Markdown article with a Go block and an uploaded cover, preview
// it, publish it, find it on the home page in colour, sign out. Screenshots
// of each step land in the build directory, tests/pages/author-*.png.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/pages/browsed.h"

namespace pages {
namespace {

namespace fs = std::filesystem;

constexpr Viewport kDesktop{1500, 1000, false};

// Waits in the page, at most 20 seconds, until `condition` holds.
std::string waitFor(const std::string& condition) {
  // The condition goes in twice, as code to run and as a quoted string for the error. It is tried
  // up to 200 times, 100 ms apart, and the timer lets the page work in between. It must not throw:
  // a throw on the first check rejects the promise at once.
  return "new Promise((done, fail) => { let tries = 0; const check = () => { if (" + condition +
         ") return done(true); if (++tries > 200) return fail(new Error('timed out: ' + " +
         json(condition).dump() + ")); setTimeout(check, 100); }; check(); })";
}

// Sets a control's value as typing would, events included.
std::string type(const std::string& selector, const std::string& value) {
  // Assigning a value from a script fires no event, so the input event is sent by hand, bubbling
  // to reach listeners on enclosing elements too. The value comes back as the control holds it.
  return "(() => { const e = document.querySelector(" + json(selector).dump() +
         "); e.value = " + json(value).dump() +
         "; e.dispatchEvent(new Event('input', {bubbles: true})); return e.value; })()";
}

class AuthorSessionTest : public BrowsedBlogTest {
 protected:
  // The one tag gives the editor a single checkbox to tick; there are no articles yet, which the
  // preview's check relies on.
  void SetUp() override { start("author", "INSERT INTO tag (tag, url) VALUES ('Go', 'go')"); }

  std::unique_ptr<Page> open(const std::string& path) { return BrowsedBlogTest::open(path, kDesktop); }

  // A fault is recorded and gives null, so the test goes on and later comparisons fail with it.
  static json eval(Page& page, const std::string& expression) {
    auto value = page.Evaluate(expression);
    EXPECT_TRUE(value) << value.error().Text();
    return value.value_or(json());
  }

  // A fatal failure leaves only this helper; the test itself continues with its next step.
  static void await(Page& page, const std::string& expression) {
    auto value = page.Await(expression);
    ASSERT_TRUE(value) << value.error().Text();
  }

  void shoot(Page& page, const std::string& step) {
    auto png = page.Screenshot();
    ASSERT_TRUE(png) << png.error().Text();
    std::ofstream(out_ / ("author-" + step + ".png"), std::ios::binary) << *png;
  }
};

TEST_F(AuthorSessionTest, WritesPreviewsPublishesAndSignsOut) {
  auto admin = open("/admin");
  ASSERT_TRUE(admin);
  EXPECT_EQ(eval(*admin, "location.pathname"), "/admin/login") << "closed before signing in";
  eval(*admin, type("#username", kAuthor));
  eval(*admin, type("#password", kAuthorPassword));
  // Unlike submit(), requestSubmit() validates the fields and fires the submit event, as pressing
  // the button would.
  ASSERT_TRUE(admin->Navigate("document.querySelector('form[action=\"/admin/login\"]').requestSubmit()"));
  EXPECT_EQ(eval(*admin, "location.pathname"), "/admin");

  ASSERT_TRUE(admin->Navigate("document.querySelector('a[href=\"/admin/article/add\"]').click()"));
  EXPECT_EQ(eval(*admin, "document.querySelector('#format').value"), "markdown")
      << "the default for new articles";
  // The typing expression gives the title, which is not empty, so && goes on to the value of the
  // address field after the input event was handled.
  EXPECT_EQ(eval(*admin, type("#title", "Щедрый цикл в Go") + " && document.querySelector('#url').value"),
            "shhedryj-czikl-v-go")
      << "a Latin address suggested from the title";
  eval(*admin, type("#text",
                    "## Цикл\n\nКод:\n\n```go\nfunc main() {\n\tfor i := 0; i < 3; i++ "
                    "{\n\t\tfmt.Println(i)\n\t}\n}\n```\n"));
  eval(*admin, type("#publish_time", "2024-07-01"));
  eval(*admin,
       "document.querySelector('#is_active').checked = true; "
       "document.querySelector('input[name=tag]').checked = true");

  ASSERT_TRUE(admin->SetFiles("#image_file", {BLOG_SOURCE_DIR "/platform/image/testdata/cover.png"}));
  // The upload runs in the background after the file is chosen; its end shows when the stored
  // address appears in the field.
  await(*admin, waitFor("document.querySelector('#image').value.startsWith('/uploads/')"));
  const std::string cover = eval(*admin, "document.querySelector('#image').value");
  EXPECT_EQ(blog_->Get(cover).status, 200) << cover;

  // The button sends the form into the frame, so the editor stays where it is and there is no
  // navigation to wait for.
  eval(*admin, "document.querySelector('button[formtarget=preview]').click()");
  const std::string framed = "document.querySelector('iframe[name=preview]').contentDocument";
  // Waits for a highlighted keyword and the loaded cover. The keyword comes first, so the image is
  // looked up only once the article is in the frame.
  await(*admin, waitFor(framed + ".querySelector('.prose .hl.kwa') && " + framed +
                        ".querySelector('.article-image').complete"));
  // textContent joins the label and the title of the heading without a space.
  EXPECT_EQ(eval(*admin, framed + ".querySelector('.page-title').textContent"), "СтатьяЩедрый цикл в Go");
  EXPECT_EQ(eval(*admin, framed + ".querySelector('.article-image').getAttribute('src')"), cover);
  // A colour from the style sheet, which shows that the frame's page is styled and not merely
  // marked up.
  EXPECT_EQ(eval(*admin, "getComputedStyle(" + framed + ".querySelector('.hl.kwa')).color"),
            "rgb(255, 157, 122)");
  EXPECT_EQ(db_->Exec("SELECT count(*) FROM article").value_or(""), "0") << "the preview stores nothing";
  shoot(*admin, "1-editor-preview");

  ASSERT_TRUE(admin->Navigate("document.querySelector('button[value=save]').click()"));
  EXPECT_EQ(eval(*admin, "location.pathname"), "/admin");
  EXPECT_EQ(eval(*admin, "document.querySelector('.notice').textContent"), "Статья добавлена");
  EXPECT_EQ(eval(*admin, "document.querySelector('tbody .tag-names').textContent"), "Go");
  shoot(*admin, "2-list");

  // The public pages get a tab of their own, leaving the admin one in place for signing out.
  auto home = open("/");
  ASSERT_TRUE(home);
  EXPECT_EQ(eval(*home, "document.querySelector('.card-title a').textContent"), "Щедрый цикл в Go");
  EXPECT_EQ(eval(*home, "document.querySelector('.card-image').getAttribute('src')"), cover);
  ASSERT_TRUE(home->Navigate("document.querySelector('.card-title a').click()"));
  EXPECT_EQ(eval(*home, "location.pathname"), "/article/shhedryj-czikl-v-go");
  // The filter keeps the first occurrence of each colour, so at least three different ones are
  // required.
  EXPECT_EQ(eval(*home,
                 "[...document.querySelectorAll('.prose pre .hl')].map(e => getComputedStyle(e).color)"
                 ".filter((c, i, all) => all.indexOf(c) === i).length > 2"),
            true)
      << "several colours";
  // An inline script has an empty src, for which new URL throws, so one of those would fail the
  // check as well.
  EXPECT_EQ(eval(*home,
                 "[...document.querySelectorAll('script:not([type=\"application/ld+json\"])')]"
                 ".map(s => [new URL(s.src).pathname, s.defer])"),
            json::parse(R"([["/js/code.js", true]])"))
      << "no script on the public page but its linked data and the code blocks' own, deferred";
  EXPECT_EQ(home->Errors(), std::vector<std::string>{});
  shoot(*home, "3-article");

  // The button is tied to its form by the form attribute, so it is looked up by that and not by
  // its place in the page.
  ASSERT_TRUE(admin->Navigate("document.querySelector('button[form=logout]').click()"));
  EXPECT_EQ(eval(*admin, "location.pathname"), "/admin/login");
  EXPECT_EQ(eval(*admin, "document.querySelector('.notice').textContent"), "Вы вышли из админки");
  shoot(*admin, "4-signed-out");
  // Asks for an author's page again to see that signing out took the access away, beyond just
  // changing what is shown.
  auto closed = open("/admin/article/add");
  ASSERT_TRUE(closed);
  EXPECT_EQ(eval(*closed, "location.pathname"), "/admin/login") << "closed again";
  EXPECT_EQ(admin->Errors(), std::vector<std::string>{});
}

}  // namespace
}  // namespace pages
