#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "internal/dto/dto.h"
#include "internal/helpers/datetime.h"
#include "internal/services/handler/handler.h"
#include "internal/services/handler/page.h"
#include "platform/base/blocking.h"
#include "platform/base/utf8.h"
#include "platform/tmpl/engine.h"

namespace handler {

namespace {

constexpr std::int64_t kMaxResults = 50;
// Longer queries are cut: a search box needs no more, and every word is
// one more lookup in the index.
constexpr std::size_t kMaxQueryCharacters = 256;

// What a reader typed, as the database can take it: valid UTF-8 (each bad
// byte a U+FFFD), controls as blanks, trimmed, at most kMaxQueryCharacters.
std::string searchText(std::string_view typed) {
  std::string out;
  std::size_t characters = 0;
  while (!typed.empty() && characters < kMaxQueryCharacters) {
    const platform::utf8::Rune rune = platform::utf8::Decode(typed);
    typed.remove_prefix(rune.length);
    ++characters;
    if (!rune.valid) {
      platform::utf8::Append(out, U'\uFFFD');
    } else if (rune.value < 0x20 || rune.value == 0x7f) {
      out += ' ';
    } else {
      platform::utf8::Append(out, rune.value);
    }
  }
  const std::size_t begin = out.find_first_not_of(' ');
  if (begin == std::string::npos) return {};
  return out.substr(begin, out.find_last_not_of(' ') + 1 - begin);
}

// A snippet's text escaped, its matches in <mark>.
std::string snippetHTML(const std::string& snippet) {
  const std::string escaped = platform::tmpl::HTMLEscape(snippet);
  std::string out;
  out.reserve(escaped.size() + 32);
  for (const char c : escaped) {
    if (c == models::SearchHit::kMatchStart) {
      out += "<mark>";
    } else if (c == models::SearchHit::kMatchEnd) {
      out += "</mark>";
    } else {
      out += c;
    }
  }
  return out;
}

// Searches run at once on a quarter of the database pool at most, so that
// the pages that need the database keep the rest whatever the searches cost;
// with no limit on the pool, on as many connections as a quarter of 20.
constexpr std::int64_t kPoolShare = 4;
constexpr std::int64_t kSearchesWithoutPoolLimit = 5;
// A search waits this long for a running one to end, then is told to retry.
constexpr std::chrono::milliseconds kSlotWait{200};
constexpr std::string_view kRetryAfter = "5";

// The searches that may run at once, site-wide.
class searchSlots {
  struct giveBack {
    void operator()(searchSlots* slots) const { slots->give(); }
  };

 public:
  // A slot, given back on destruction; null when none came free in time.
  using Slot = std::unique_ptr<searchSlots, giveBack>;

  explicit searchSlots(std::int64_t count) : free_(count) {}

  Slot Take() {
    std::unique_lock lock(mutex_);
    if (free_ == 0) {
      lock.unlock();
      // The wait is short, yet long for an event loop's other clients.
      if (!platform::AboutToBlock()) return nullptr;
      lock.lock();
      if (!freed_.wait_for(lock, kSlotWait, [this] { return free_ > 0; })) return nullptr;
    }
    --free_;
    return Slot(this);
  }

 private:
  void give() {
    {
      std::lock_guard lock(mutex_);
      ++free_;
    }
    freed_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable freed_;
  std::int64_t free_;
};

std::int64_t slotCount(const interfaces::Env& env) {
  if (env.GetDBMaxOpenConns() <= 0) return kSearchesWithoutPoolLimit;
  return std::max<std::int64_t>(env.GetDBMaxOpenConns() / kPoolShare, 1);
}

// Whether a search failed for the load it met rather than for a fault: no
// slot or no thread to wait on, or the database taking too long.
bool busy(const platform::Error& error) {
  return error.Is(platform::kBusy) || error.Is(interfaces::kTimedOut);
}

}  // namespace

platform::http::Handler SearchHandler(const interfaces::ServiceProvider& sp) {
  auto slots = std::make_shared<searchSlots>(slotCount(sp.GetEnvService()));
  return [&sp, slots](platform::http::Ctx& c) -> platform::Result<> {
    const std::string query = searchText(c.Query("q"));
    platform::tmpl::Map values{
        {"headTitle",
         (query.empty() ? std::string("Поиск") : "Поиск: " + query) + " · " + std::string(kSiteName)},
        {"headDescription", "поиск по статьям"},
        {"headRobots", "noindex"},
        {"pageTitle", query.empty() ? std::string("Поиск") : heading("Поиск", query)},
        {"searchQuery", query},
        {"searched", !query.empty()},
    };
    std::vector<dto::SearchResultDTO> results;
    if (!query.empty()) {
      const searchSlots::Slot slot = slots->Take();
      auto hits = slot ? sp.GetArticleRepository().Search(c.UserContext(), query, kMaxResults)
                       : platform::Fail(platform::ErrBusy());
      if (!hits && busy(hits.error())) {
        c.Status(503).Set("Retry-After", kRetryAfter);
        values.emplace("busy", true);
      } else if (!hits) {
        return platform::Fail(hits.error());
      } else {
        Schedule(sp.Now()).Keep(*hits);
        for (const models::SearchHit& hit : *hits) {
          results.push_back(
              {hit.URL, hit.Title, helpers::FormatDateStr(hit.PublishTime), snippetHTML(hit.Snippet)});
        }
      }
    }
    values.emplace("results", platform::tmpl::Value::Records(std::move(results)));
    return c.Render("search", platform::tmpl::Value(std::move(values)), kPublicLayout);
  };
}

}  // namespace handler
