/*
 * Holds SELECT statements and the functions that read rows into records. A scan goes by position,
 * so the columns of a statement and the arguments of its scan have to keep the same order. The row
 * is auto, so one scan serves both Rows and a single Row.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/models/models.h"

// The statements and scans that more than one operation sends and reads.
namespace repositories {

inline constexpr std::string_view kArticleByID =
    "SELECT id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, is_active "
    "FROM "
    "article WHERE id = $1 LIMIT 1";
// There is no ORDER BY here or in kAllTags, so callers cannot count on an order.
inline constexpr std::string_view kTagsByArticleID =
    "SELECT t.id, t.url, t.tag FROM article_tag at, tag t WHERE t.id = at.tag_id AND at.article_id = $1";
inline constexpr std::string_view kAllTags = "SELECT id, url, tag FROM tag";
inline constexpr std::string_view kMarkdownByID = "SELECT markdown FROM article WHERE id = $1";

inline constexpr auto scanArticle = [](auto& row, models::Article& a) {
  return row.Scan(a.ID, a.URL, a.PublishTime, a.Title, a.Image, a.Text, a.PreviewText, a.MetaKeywords,
                  a.MetaDescription, a.IsActive);
};

inline constexpr auto scanTag = [](auto& row, models::Tag& t) { return row.Scan(t.ID, t.URL, t.Tag); };

inline constexpr auto scanURL = [](auto& row, std::string& url) { return row.Scan(url); };

// NULL becomes an empty optional, which differs from a missing article, where there is no row to
// scan.
inline constexpr auto scanMarkdown = [](auto& row, std::optional<std::string>& markdown) {
  return row.Scan(markdown);
};

}  // namespace repositories
