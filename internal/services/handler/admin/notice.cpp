/*
 * Carries a short message over a redirect in a cookie that holds codes, not text. setNotice joins
 * the codes with a separator, one from kNotices first and then those from kBounds. On a later
 * request takeNotice splits the value, looks the codes up in the same tables and joins the
 * sentences found. boundText and withBounds give the same bound sentences without a cookie.
 */
#include "internal/services/handler/admin/notice.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "internal/services/handler/admin/admin.h"

namespace handler::admin {

namespace {

constexpr std::string_view kCookie = "notice";
constexpr std::string_view kPath = "/admin";
// No code in the tables may contain this character, or takeNotice would cut that code in two and
// find neither half.
constexpr char kSeparator = '.';  // between the codes of one cookie

struct Text {
  std::string_view code;  // in the cookie's value
  std::string_view text;
};

constexpr std::array<std::pair<Notice, Text>, 8> kNotices = {{
    {Notice::kArticleAdded, {"article-added", "Статья добавлена"}},
    {Notice::kArticleSaved, {"article-saved", "Статья сохранена"}},
    {Notice::kArticleDeleted, {"article-deleted", "Статья удалена"}},
    {Notice::kTagSaved, {"tag-saved", "Тег сохранён"}},
    {Notice::kTagDeleted, {"tag-deleted", "Тег удалён"}},
    {Notice::kImageUploaded, {"image-uploaded", "Картинка загружена"}},
    {Notice::kSignedOut, {"signed-out", "Вы вышли из админки"}},
    {Notice::kSignedOutEverywhere, {"signed-out-everywhere", "Вы вышли из админки на всех устройствах"}},
}};

// The sentences in kBounds spell out 200 and 5 as literal text, so changing either constant stops
// the build until the wording is changed with it.
static_assert(interfaces::kMaxHighlightedBlocks == 200 && interfaces::kMaxHighlightTime.count() == 5,
              "the texts below name the bounds");
constexpr std::array<std::pair<interfaces::Bound, Text>, 3> kBounds = {{
    {interfaces::Bound::kTables,
     {"tables", "Таблицы слишком велики: их продолжение показано простым текстом."}},
    {interfaces::Bound::kHighlightedBlocks,
     {"highlight-blocks", "Подсветка остановлена после 200 блоков кода: остальные показаны без цвета."}},
    {interfaces::Bound::kHighlightTime,
     {"highlight-time", "Подсветка остановлена через 5 секунд: остальные блоки кода показаны без цвета."}},
}};

template <class Key, std::size_t N>
const Text& textOf(const std::array<std::pair<Key, Text>, N>& table, Key key) {
  for (const auto& [entry, text] : table) {
    if (entry == key) return text;
  }
  // An enumerator added later needs a row as well: without one it would get the first row's text.
  return table.front().second;  // every key has its row
}

// The code comes from a request here, so a miss is an ordinary result and gives null. A pointer
// that is returned refers to a constant table and stays valid.
template <class Key, std::size_t N>
const Text* textOf(const std::array<std::pair<Key, Text>, N>& table, std::string_view code) {
  for (const auto& entry : table) {
    if (entry.second.code == code) return &entry.second;
  }
  return nullptr;
}

// One message of its sentences.
void append(std::string& message, std::string_view sentence) {
  // Notices have no full stop and bound sentences do, so "Тег сохранён" gets ". " before the next
  // sentence, while a bound sentence gets only a space.
  if (!message.empty()) message += message.ends_with('.') ? " " : ". ";
  message += sentence;
}

}  // namespace

void setNotice(platform::http::Ctx& c, const interfaces::Env& env, Notice notice,
               std::span<const interfaces::Bound> reached) {
  std::string value(textOf(kNotices, notice).code);
  // The inner += returns the string itself, so the code lands after the separator. kArticleSaved
  // with kTables and kHighlightTime gives "article-saved.tables.highlight-time".
  for (const interfaces::Bound bound : reached) (value += kSeparator) += textOf(kBounds, bound).code;
  c.SetCookie({.name = std::string(kCookie),
               .value = std::move(value),
               .path = std::string(kPath),
               .sameSite = "Lax",
               .expires = std::chrono::system_clock::now() + std::chrono::minutes(1),
               .httpOnly = true,
               .secure = ServedOverHTTPS(env)});
}

std::optional<std::string> takeNotice(platform::http::Ctx& c) {
  const std::string_view value = c.Cookies(kCookie);
  if (value.empty()) return std::nullopt;
  // The name and path repeat those of setNotice, because a browser replaces a cookie only when
  // they match; the expiry in the past makes it drop the cookie. This comes before the codes are
  // read, so a value with an unknown code is cleared too.
  c.SetCookie({.name = std::string(kCookie),
               .path = std::string(kPath),
               .sameSite = "Lax",
               .expires = std::chrono::system_clock::time_point(),
               .httpOnly = true});
  std::string message;
  // For "article-saved.tables" the first pass ends at 13 and goes on from 14; the second finds no
  // separator, ends at 20 and sets 21, which stops the loop. With <=, a trailing separator yields
  // an empty code, which no row has.
  for (std::size_t at = 0; at <= value.size();) {
    const std::size_t end = std::min(value.find(kSeparator, at), value.size());
    const std::string_view code = value.substr(at, end - at);
    // Position decides the table: the first code must be a notice and later ones bounds. One code
    // out of place discards the whole message.
    const Text* text = at == 0 ? textOf(kNotices, code) : textOf(kBounds, code);
    if (text == nullptr) return std::nullopt;
    append(message, text->text);
    at = end + 1;
  }
  return message;
}

std::string_view boundText(interfaces::Bound bound) { return textOf(kBounds, bound).text; }

std::string withBounds(std::string_view text, std::span<const interfaces::Bound> reached) {
  std::string message(text);
  for (const interfaces::Bound bound : reached) append(message, boundText(bound));
  return message;
}

}  // namespace handler::admin
