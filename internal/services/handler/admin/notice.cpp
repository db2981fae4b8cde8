#include "internal/services/handler/admin/notice.h"

#include <array>
#include <chrono>
#include <utility>

#include "internal/services/handler/admin/admin.h"

namespace handler::admin {

namespace {

constexpr std::string_view kCookie = "notice";
constexpr std::string_view kPath = "/admin";

struct Text {
  Notice notice;
  std::string_view code;  // the cookie's value
  std::string_view text;
};

constexpr std::array<Text, 8> kTexts = {{
    {Notice::kArticleAdded, "article-added", "Статья добавлена"},
    {Notice::kArticleSaved, "article-saved", "Статья сохранена"},
    {Notice::kArticleDeleted, "article-deleted", "Статья удалена"},
    {Notice::kTagSaved, "tag-saved", "Тег сохранён"},
    {Notice::kTagDeleted, "tag-deleted", "Тег удалён"},
    {Notice::kImageUploaded, "image-uploaded", "Картинка загружена"},
    {Notice::kSignedOut, "signed-out", "Вы вышли из админки"},
    {Notice::kSignedOutEverywhere, "signed-out-everywhere", "Вы вышли из админки на всех устройствах"},
}};

}  // namespace

void setNotice(platform::http::Ctx& c, const interfaces::Env& env, Notice notice) {
  for (const Text& entry : kTexts) {
    if (entry.notice != notice) continue;
    c.SetCookie({.name = std::string(kCookie),
                 .value = std::string(entry.code),
                 .path = std::string(kPath),
                 .sameSite = "Lax",
                 .expires = std::chrono::system_clock::now() + std::chrono::minutes(1),
                 .httpOnly = true,
                 .secure = ServedOverHTTPS(env)});
  }
}

std::optional<std::string_view> takeNotice(platform::http::Ctx& c) {
  const std::string_view code = c.Cookies(kCookie);
  if (code.empty()) return std::nullopt;
  c.SetCookie({.name = std::string(kCookie),
               .path = std::string(kPath),
               .sameSite = "Lax",
               .expires = std::chrono::system_clock::time_point(),
               .httpOnly = true});
  for (const Text& entry : kTexts) {
    if (entry.code == code) return entry.text;
  }
  return std::nullopt;
}

}  // namespace handler::admin
