/*
 * Plain structs that carry record data to the templates, each with a type name and a table pairing
 * field names with member pointers. Code that walks Fields() can reach a value by its name without
 * being written for that struct. The structs hold their own strings and do no checking or
 * formatting, so whoever fills them supplies the text in its final form. A member missing from
 * Fields() cannot be reached through the table.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/record.h"

// What templates see of the records: every value ready to print.
namespace dto {

using platform::record::Field;

struct TagDTO {
  std::int64_t ID = 0;
  std::string URL;
  std::string Tag;

  static constexpr std::string_view kName = "TagDTO";
  // The array's length and element type are deduced from its entries, so they must share one type:
  // Field<TagDTO> takes a pointer to an integer member as well as one to a string. A new member
  // needs its own entry here.
  static constexpr auto Fields() {
    return std::array{Field<TagDTO>{"ID", &TagDTO::ID}, Field<TagDTO>{"URL", &TagDTO::URL},
                      Field<TagDTO>{"Tag", &TagDTO::Tag}};
  }
};

struct ArticlePreviewDTO {
  std::int64_t ID = 0;
  std::string URL;
  std::string Title;
  // Text, not a time: comparing two of these compares characters, so any ordering by date belongs
  // before this struct is filled.
  std::string PublishTime;
  std::string PreviewText;
  std::string Image;

  static constexpr std::string_view kName = "ArticlePreviewDTO";
  static constexpr auto Fields() {
    using F = Field<ArticlePreviewDTO>;
    // The quoted names are written by hand beside the pointers. Renaming a member does not change
    // its quoted name, which lookups by name go by.
    return std::array{F{"ID", &ArticlePreviewDTO::ID},
                      F{"URL", &ArticlePreviewDTO::URL},
                      F{"Title", &ArticlePreviewDTO::Title},
                      F{"PublishTime", &ArticlePreviewDTO::PublishTime},
                      F{"PreviewText", &ArticlePreviewDTO::PreviewText},
                      F{"Image", &ArticlePreviewDTO::Image}};
  }
};

struct ArticleDTO {
  std::int64_t ID = 0;
  std::string URL;
  std::string Title;
  std::string PublishTime;
  std::string Text;
  std::string Image;
  std::string MetaKeywords;
  std::string MetaDescription;

  static constexpr std::string_view kName = "ArticleDTO";
  static constexpr auto Fields() {
    using F = Field<ArticleDTO>;
    return std::array{F{"ID", &ArticleDTO::ID},
                      F{"URL", &ArticleDTO::URL},
                      F{"Title", &ArticleDTO::Title},
                      F{"PublishTime", &ArticleDTO::PublishTime},
                      F{"Text", &ArticleDTO::Text},
                      F{"Image", &ArticleDTO::Image},
                      F{"MetaKeywords", &ArticleDTO::MetaKeywords},
                      F{"MetaDescription", &ArticleDTO::MetaDescription}};
  }
};

// A row of the admin list of articles.
struct ArticleListItemDTO {
  std::int64_t ID = 0;
  std::string URL;
  std::string Title;
  std::string PublishTime;
  // Separate from Scheduled, which concerns published articles only: a draft is marked here and
  // leaves that string empty.
  bool Draft = false;
  std::string Scheduled;          // the display date of a published article still to come; else empty
  std::vector<std::string> Tags;  // names

  static constexpr std::string_view kName = "ArticleListItemDTO";
  static constexpr auto Fields() {
    using F = Field<ArticleListItemDTO>;
    // The same table takes a bool and a vector of strings beside the text fields, so a reader of
    // it has to handle these kinds too.
    return std::array{
        F{"ID", &ArticleListItemDTO::ID},       F{"URL", &ArticleListItemDTO::URL},
        F{"Title", &ArticleListItemDTO::Title}, F{"PublishTime", &ArticleListItemDTO::PublishTime},
        F{"Draft", &ArticleListItemDTO::Draft}, F{"Scheduled", &ArticleListItemDTO::Scheduled},
        F{"Tags", &ArticleListItemDTO::Tags}};
  }
};

// A search result: Snippet is markup, its matches in <mark>.
struct SearchResultDTO {
  // There is no ID in a result, so the URL is what leads to the article.
  std::string URL;
  std::string Title;
  std::string PublishTime;
  // Escaping this when printing would show its tags as text, so any escaping of the article's own
  // words has to happen while the snippet is built.
  std::string Snippet;

  static constexpr std::string_view kName = "SearchResultDTO";
  static constexpr auto Fields() {
    using F = Field<SearchResultDTO>;
    return std::array{F{"URL", &SearchResultDTO::URL}, F{"Title", &SearchResultDTO::Title},
                      F{"PublishTime", &SearchResultDTO::PublishTime},
                      F{"Snippet", &SearchResultDTO::Snippet}};
  }
};

}  // namespace dto
