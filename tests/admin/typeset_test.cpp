// What one preview or save may cost the server, through the real server and
// templates: typesetting leaves the event loop to other clients, stops
// starting the highlighter once its client left, and tells the author what
// its bounds left plain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/http/test/client.h"
#include "tests/admin/admin.h"

namespace admintest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;

constexpr const char* kPreview = "/admin/article/preview";
// A block's code, as stored and as shown (where its <pre> also takes focus).
constexpr const char* kPlainBlock = "<code class=\"language-cpp\">int x;\n</code></pre>";
constexpr const char* kColouredBlock =
    "<code class=\"language-cpp\"><span class=\"hl fake\">int x;\n</span>\n</code></pre>";

std::string note(std::string_view text) {
  return "<p class=\"draft-note\" role=\"note\">" + std::string(text) + "</p>";
}

std::string cppBlocks(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "```cpp\nint x;\n```\n\n";
  return text;
}

std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != text.npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class TypesetTest : public AdminTest {
 protected:
  static Fields article(const std::string& text) {
    return {{"title", "Заметка"},  {"image", "/img/x.svg"},        {"url", "first"},      {"text", text},
            {"is_active", "true"}, {"publish_time", "2024-07-01"}, {"format", "markdown"}};
  }

  // Restarts the blog with a highlight program of its own, which counts its
  // runs in a file, takes `pause` seconds for each and marks the code it is
  // given. Without a pause it starts no program but the shell, so that a busy
  // machine still runs many within the highlighter's time bound.
  void useFakeHighlighter(const std::string& pause) {
    runs_ = project_->Root() / "runs";
    const fs::path program = project_->Root() / "highlight";
    std::ofstream(program)
        << "#!/bin/sh\necho run >> '" << runs_.string() << "'\n"
        << (pause == "0" ? "" : "/bin/sleep " + pause + "\n") << "printf '<span class=\"hl fake\">'\n"
        << "while IFS= read -r line || [ -n \"$line\" ]; do printf '%s\\n' \"$line\"; done\n"
        << "printf '</span>'\n";
    fs::permissions(program, fs::perms::owner_all);
    ASSERT_NO_FATAL_FAILURE(start(3600, "HIGHLIGHT_PROGRAM=" + program.string() + "\n"));
    ASSERT_NO_FATAL_FAILURE(signIn());
  }

  std::size_t runs() const {
    std::ifstream in(runs_);
    return occurrences(std::string(std::istreambuf_iterator<char>(in), {}), "run\n");
  }

  fs::path runs_;
};

TEST_F(TypesetTest, APreviewItsClientLeftStartsNoMoreHighlighting) {
  ASSERT_NO_FATAL_FAILURE(useFakeHighlighter("0.05"));
  auto client = platform::http::testing::Client::Connect(static_cast<std::uint16_t>(blog_->Port()));
  ASSERT_TRUE(client) << client.error().Text();
  ASSERT_TRUE(client->Send(platform::http::testing::Request(
      "POST", kPreview, {{"Cookie", cookie_}, {"Content-Type", "application/x-www-form-urlencoded"}},
      Encode(article(cppBlocks(3000))))));
  for (int i = 0; i < 2000 && runs() < 3; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(runs(), 3u) << "the highlighter started";
  client->Close();

  std::this_thread::sleep_for(1s);
  const std::size_t after = runs();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(runs(), after) << "a second after the client left";
  EXPECT_LT(after, interfaces::kMaxHighlightedBlocks) << "stopped by the client, not by the bound";
}

TEST_F(TypesetTest, ALargeTableIsRenderedOffTheLoopThatServesOthers) {
  ASSERT_NO_FATAL_FAILURE(signIn());
  warmCache();
  std::string table;
  for (int column = 0; column < 100; ++column) table += "|h";
  table += "|\n";
  for (int column = 0; column < 100; ++column) table += "|-";
  table += "|\n";
  std::string row;
  for (int column = 0; column < 100; ++column) row += "|x";
  row += "|\n";
  for (int i = 0; i < 5000; ++i) table += row;

  std::atomic<bool> answered = false;
  testsupport::HttpResponse page;
  std::thread preview([&] {
    page = postMultipart(kPreview, article(table), {});
    answered = true;
  });
  // Connections are dealt to the loops in turn, one loop for each CPU at
  // most: one in each round shares the preview's loop.
  std::size_t fetched = 0;
  while (!answered) {
    const auto start = std::chrono::steady_clock::now();
    const auto home = blog_->Get("/");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(home.status, 200);
    EXPECT_LT(took, 100ms) << "home page " << fetched;
    ++fetched;
  }
  preview.join();
  EXPECT_GT(fetched, std::thread::hardware_concurrency())
      << "a round of the loops while the preview was made";
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr(note("Таблицы слишком велики: их продолжение показано простым текстом.")));
  EXPECT_THAT(page.body, HasSubstr("</table>\n<p>|x|x|")) << "the rows beyond the bound as text";
}

TEST_F(TypesetTest, BlocksBeyondTheBoundStayPlainAndTheAuthorIsTold) {
  ASSERT_NO_FATAL_FAILURE(useFakeHighlighter("0"));
  const std::string text = cppBlocks(interfaces::kMaxHighlightedBlocks + 3);
  const std::string stopped = "Подсветка остановлена после 200 блоков кода: остальные показаны без цвета.";

  const auto page = post(kPreview, article(text));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(occurrences(page.body, kColouredBlock), interfaces::kMaxHighlightedBlocks);
  EXPECT_EQ(occurrences(page.body, kPlainBlock), 3u);
  EXPECT_THAT(page.body, HasSubstr(note(stopped)));
  EXPECT_EQ(runs(), interfaces::kMaxHighlightedBlocks);

  const std::string edit = "/admin/article/edit/" + id("article", "first");
  const auto saved = post(edit, article(text));
  ASSERT_EQ(saved.status, 302);
  EXPECT_EQ(occurrences(sql("SELECT text FROM article WHERE url = 'first'"), kPlainBlock), 3u);
  const std::string cookie = saved.Header("Set-Cookie");
  const auto list = blog_->Fetch(
      {.path = "/admin", .headers = {{"Cookie", cookie_ + "; " + cookie.substr(0, cookie.find(';'))}}});
  EXPECT_THAT(list.body,
              HasSubstr("<p class=\"notice\" role=\"status\">Статья сохранена. " + stopped + "</p>"));

  Fields apply = article(text);
  apply.emplace_back("action", "apply");
  EXPECT_THAT(post(edit, apply).body,
              HasSubstr("<p class=\"notice\" role=\"status\">Изменения сохранены. " + stopped + "</p>"));
}

}  // namespace
}  // namespace admintest
