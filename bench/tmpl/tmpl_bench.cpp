// Renders an article page inside its layout, against copying as many bytes
// as the page has: the render should cost at most a few copies.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/dto/dto.h"
#include "internal/views/views.h"

namespace {

using platform::tmpl::Map;
using platform::tmpl::Value;

// The size test counts bytes, not letters, and each Cyrillic letter takes two in UTF-8. Whole
// paragraphs are added until 20 * 1024 = 20480 bytes are reached, so the text overshoots by less
// than one paragraph and no tag or letter is cut in half.
std::string body() {
  std::string text;
  const std::string paragraph =
      "<p>Сегодня разберём, как устроен планировщик горутин в Go: что такое <code>G</code>, <code>M</code> и "
      "<code>P</code>, когда горутина уступает процессор и почему <em>work stealing</em> так хорошо работает "
      "на "
      "практике. Примеры кода ниже.</p>\n<pre><code class=\"language-go\">for i := 0; i &lt; n; i++ {\n"
      "\tgo worker(i, jobs, results)\n}</code></pre>\n";
  while (text.size() < 20 * 1024) text += paragraph;
  return text;
}

Value values() {
  dto::ArticleDTO article{
      42,     "scheduler",     "Планировщик горутин изнутри", "12 марта 2024",
      body(), "scheduler.png", "go, горутины, планировщик",   "Как устроен планировщик горутин в Go"};
  std::vector<dto::ArticlePreviewDTO> previews;
  for (int i = 0; i < 3; ++i) {
    previews.push_back({i, "post-" + std::to_string(i),
                        "Статья номер " + std::to_string(i) + " про <алгоритмы>", "1 апреля 2024",
                        "Короткое описание статьи, чтобы было что прочитать в превью & заманить.",
                        "post-" + std::to_string(i) + ".png"});
  }
  std::vector<dto::TagDTO> tags;
  for (int i = 0; i < 10; ++i) tags.push_back({i, "tag-" + std::to_string(i), "Тег " + std::to_string(i)});
  // The record and the two lists are moved in, so the locals above are spent after this and the
  // returned value doesn't depend on them.
  return Value(Map{
      {"headTitle", "Планировщик горутин изнутри - Буквоплёт"},
      {"headDescription", "Как устроен планировщик горутин в Go"},
      {"headKeywords", "go, горутины, планировщик"},
      {"pageTitle", "Планировщик горутин<br>изнутри"},
      {"article", Value::Record(std::move(article))},
      {"sidebarArticles", Value::Records(std::move(previews))},
      {"sidebarTags", Value::Records(std::move(tags))},
  });
}

// Builds a loaded engine or aborts, since no timing means anything without templates. The two
// callbacks return constants, so the page comes out the same on every render.
std::unique_ptr<platform::tmpl::Engine> engine(bool shortcuts = true) {
  auto e = views::NewEngine(
      BENCH_TEMPLATES, [] { return std::int64_t{17}; }, [] { return std::string("G-XYZ"); });
  // Set before Load, so the choice is already in place when the templates are read.
  e->SetShortcuts(shortcuts);
  if (auto r = e->Load(); !r) {
    std::fprintf(stderr, "%s\n", r.error().Text().c_str());
    std::abort();
  }
  return e;
}

// Renders the page once, on the first call, and keeps its length in a static. The copy benchmark
// takes its size from here, so it follows the templates when they change.
std::size_t pageSize() {
  static const std::size_t size = [] {
    std::string out;
    if (auto r = engine()->Render(out, "article", values(), "_layout"); !r) {
      std::fprintf(stderr, "%s\n", r.error().Text().c_str());
      std::abort();
    }
    return out.size();
  }();
  return size;
}

// The engine and the values are built before the timed loop, so loading templates and filling
// records don't count towards the result.
void renderArticle(benchmark::State& state, bool shortcuts) {
  const auto e = engine(shortcuts);
  const Value v = values();
  std::string out;
  for (auto _ : state) {
    // Clearing in practice keeps the buffer's capacity, so after the first pass the loop measures
    // rendering rather than growth of the string.
    out.clear();
    if (!e->Render(out, "article", v, "_layout")) state.SkipWithError("render failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Every pass renders the same values, so the size left by the last one stands for all: 1000
  // passes of 25000 bytes count as 25000000.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void BM_RenderArticle(benchmark::State& state) { renderArticle(state, true); }
BENCHMARK(BM_RenderArticle);

// The same by the general evaluation alone: what the shortcuts are worth.
void BM_RenderArticleGeneral(benchmark::State& state) { renderArticle(state, false); }
BENCHMARK(BM_RenderArticleGeneral);

void BM_CopyPageBytes(benchmark::State& state) {
  // Only the length matters for a copy, so filler bytes replace the real page.
  const std::string page(pageSize(), 'x');
  std::string out;
  for (auto _ : state) {
    out.clear();
    out.append(page);
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler treat the copied bytes as read, so it can't drop the append.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_CopyPageBytes);

}  // namespace

BENCHMARK_MAIN();
