#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/record.h"
#include "platform/base/time.h"

// The records that travel between the database and the rest of the program,
// and the records the admin forms are read into. A column that may be NULL
// is an optional, nullopt for NULL.
namespace models {

using platform::record::Field;

struct Article {
  std::int64_t ID = 0;
  std::string URL{};
  std::string Title{};
  platform::Time PublishTime{};
  std::string Text{};
  std::optional<std::string> PreviewText{};
  bool IsActive = false;
  std::optional<std::string> Image{};
  std::optional<std::string> MetaKeywords{};
  std::optional<std::string> MetaDescription{};

  friend bool operator==(const Article&, const Article&) = default;
};

struct ArticlePreview {
  std::int64_t ID = 0;
  std::string URL{};
  std::string Title{};
  platform::Time PublishTime{};
  std::optional<std::string> PreviewText{};
  std::optional<std::string> Image{};

  friend bool operator==(const ArticlePreview&, const ArticlePreview&) = default;
};

struct Tag {
  std::int64_t ID = 0;
  std::string Tag{};
  std::string URL{};

  friend bool operator==(const models::Tag&, const models::Tag&) = default;
};

// An article with the tags linked to it, and every tag to choose from.
struct ArticleWithTags {
  models::Article Article{};
  std::vector<models::Tag> Linked{};
  std::vector<models::Tag> All{};
  std::optional<std::string> Markdown{};  // the article's source when it is written in Markdown
};

// What the admin list shows of an article: with the names of its tags, in
// alphabetical order.
struct ArticleSummary {
  std::int64_t ID = 0;
  std::string URL{};
  std::string Title{};
  platform::Time PublishTime{};
  bool IsActive = false;
  std::vector<std::string> TagNames{};

  friend bool operator==(const ArticleSummary&, const ArticleSummary&) = default;
};

// A published article as a feed carries it: its whole text and when its row last changed.
struct FeedArticle {
  std::int64_t ID = 0;
  std::string URL{};
  std::string Title{};
  platform::Time PublishTime{};
  platform::Time UpdatedAt{};
  std::string Text{};
  std::optional<std::string> PreviewText{};

  friend bool operator==(const FeedArticle&, const FeedArticle&) = default;
};

// A published article's address and when its row last changed, as the sitemap lists it.
struct ArticleStamp {
  std::string URL{};
  platform::Time UpdatedAt{};

  friend bool operator==(const ArticleStamp&, const ArticleStamp&) = default;
};

// A tag linked to an article.
struct ArticleTag {
  std::int64_t ArticleID = 0;
  models::Tag Tag{};

  friend bool operator==(const ArticleTag&, const ArticleTag&) = default;
};

// A published article that matches a search. Snippet is plain text from the
// article (markup dropped) around what matched, each match between
// kMatchStart and kMatchEnd, characters that never stand in it otherwise.
struct SearchHit {
  static constexpr char kMatchStart = '\x01';
  static constexpr char kMatchEnd = '\x02';

  std::int64_t ID = 0;
  std::string URL{};
  std::string Title{};
  platform::Time PublishTime{};
  std::string Snippet{};

  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

struct User {
  std::int64_t ID = 0;
  std::string Username{};
  std::string Password{};  // the bcrypt hash
  platform::Time CreatedAt{};
  platform::Time UpdatedAt{};

  friend bool operator==(const User&, const User&) = default;
};

struct LoginForm {
  std::string Username{};
  std::string Password{};

  static constexpr std::string_view kName = "LoginForm";
  static constexpr auto Fields() {
    using F = Field<LoginForm>;
    return std::array{F{"Username", &LoginForm::Username, "username", "required"},
                      F{"Password", &LoginForm::Password, "password", "required"}};
  }
};

struct TagForm {
  std::int64_t ID = 0;  // from the route when editing; 0 when adding
  std::string Tag{};
  std::string URL{};

  static constexpr std::string_view kName = "TagForm";
  static constexpr auto Fields() {
    using F = Field<TagForm>;
    return std::array{F{"ID", &TagForm::ID}, F{"Tag", &TagForm::Tag, "tag", "required,max=255"},
                      F{"URL", &TagForm::URL, "url", "required,max=255,slug"}};
  }
};

struct ArticleForm {
  std::int64_t ID = 0;  // from the route when editing; 0 when adding
  std::string Title{};
  std::string Image{};
  std::string URL{};
  std::string Text{};
  std::string PreviewText{};
  std::string MetaKeywords{};
  std::string MetaDescription{};
  bool IsActive = false;
  std::string PublishTime{};                  // YYYY-MM-DD
  std::string Format{};                       // "markdown"; anything else is HTML
  std::vector<std::string> Tags{};            // the selected tags' identifiers, in decimal
  std::map<std::int64_t, bool> ActiveTags{};  // set by the handler: the tags shown as selected

  static constexpr std::string_view kName = "ArticleForm";
  static constexpr auto Fields() {
    using F = Field<ArticleForm>;
    return std::array{F{"ID", &ArticleForm::ID},
                      F{"Title", &ArticleForm::Title, "title", "required,max=255"},
                      F{"Image", &ArticleForm::Image, "image", "uri,max=255"},
                      F{"URL", &ArticleForm::URL, "url", "required,max=255,slug"},
                      F{"Text", &ArticleForm::Text, "text", "required"},
                      F{"PreviewText", &ArticleForm::PreviewText, "preview_text", "max=255"},
                      F{"MetaKeywords", &ArticleForm::MetaKeywords, "meta_keywords", "max=255"},
                      F{"MetaDescription", &ArticleForm::MetaDescription, "meta_description", "max=255"},
                      F{"IsActive", &ArticleForm::IsActive, "is_active"},
                      F{"PublishTime", &ArticleForm::PublishTime, "publish_time", "required"},
                      F{"Format", &ArticleForm::Format, "format"},
                      F{"Tags", &ArticleForm::Tags, "tag"},
                      F{"ActiveTags", &ArticleForm::ActiveTags}};
  }
};

}  // namespace models
