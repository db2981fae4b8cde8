/*
 * Turns article records into the shapes that the pages, the admin list and the admin form show,
 * and a submitted form back into a record. On the way out dates become text and NULL columns
 * become empty strings; on the way back empty optional texts become NULL again. Nothing is kept
 * between calls, and the only error reported is a publish date that does not parse.
 */
#include "internal/mapper/article.h"

#include "internal/helpers/datetime.h"

namespace mapper {

namespace {

// Undoes the value_or("") of the form converter: a NULL column shows as "" and goes back as NULL,
// so saving an untouched form does not turn it into an empty string.
std::optional<std::string> nullUnlessEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

dto::ArticleDTO ConvertArticleModelToDTO(models::Article m) {
  // value_or on a moved optional moves the string out instead of copying it.
  return dto::ArticleDTO{
      .ID = m.ID,
      .URL = std::move(m.URL),
      .Title = std::move(m.Title),
      .PublishTime = helpers::FormatDateStr(m.PublishTime),
      .Text = std::move(m.Text),
      .Image = std::move(m.Image).value_or(""),
      .MetaKeywords = std::move(m.MetaKeywords).value_or(""),
      .MetaDescription = std::move(m.MetaDescription).value_or(""),
  };
}

std::vector<dto::ArticleDTO> ConvertArticleModelsToDTO(std::vector<models::Article> m) {
  std::vector<dto::ArticleDTO> out;
  out.reserve(m.size());
  for (auto& article : m) out.push_back(ConvertArticleModelToDTO(std::move(article)));
  return out;
}

std::vector<dto::ArticlePreviewDTO> ConvertArticlePreviewModelsToDTO(
    const std::vector<models::ArticlePreview>& m) {
  std::vector<dto::ArticlePreviewDTO> out;
  out.reserve(m.size());
  for (const auto& preview : m) {
    out.push_back(dto::ArticlePreviewDTO{
        .ID = preview.ID,
        .URL = preview.URL,
        .Title = preview.Title,
        .PublishTime = helpers::FormatDateStr(preview.PublishTime),
        .PreviewText = preview.PreviewText.value_or(""),
        .Image = preview.Image.value_or(""),
    });
  }
  return out;
}

// Scheduled is filled only while `now` is before the start of the publish day: for an active
// article dated 10 May it holds that date on 9 May and is "" once 10 May begins. A draft leaves it
// empty whatever its date.
dto::ArticleListItemDTO ConvertArticleSummaryToListItem(models::ArticleSummary m, const platform::Time& now) {
  return dto::ArticleListItemDTO{
      .ID = m.ID,
      .URL = std::move(m.URL),
      .Title = std::move(m.Title),
      .PublishTime = helpers::FormatDateStr(m.PublishTime),
      .Draft = !m.IsActive,
      .Scheduled = m.IsActive && now.instant < helpers::DayStart(m.PublishTime, now)
                       ? helpers::FormatDateStr(m.PublishTime)
                       : "",
      .Tags = std::move(m.TagNames),
  };
}

models::ArticleForm ConvertArticleModelToForm(models::Article a, const std::vector<models::Tag>& tags) {
  std::map<std::int64_t, bool> activeTags;
  // ActiveTags has keys for linked tags only, so a tag that is not linked is absent rather than
  // false.
  for (const auto& tag : tags) activeTags.emplace(tag.ID, true);
  return models::ArticleForm{
      .ID = a.ID,
      .Title = std::move(a.Title),
      .Image = std::move(a.Image).value_or(""),
      .URL = std::move(a.URL),
      .Text = std::move(a.Text),
      .PreviewText = std::move(a.PreviewText).value_or(""),
      .MetaKeywords = std::move(a.MetaKeywords).value_or(""),
      .MetaDescription = std::move(a.MetaDescription).value_or(""),
      .IsActive = a.IsActive,
      .PublishTime = helpers::FormatDateForm(a.PublishTime),
      .Tags = {},
      .ActiveTags = std::move(activeTags),
  };
}

platform::Result<models::Article> ConvertArticleFormToModel(const models::ArticleForm& f) {
  // The form's Tags and Format have no field in the record: the caller has to handle them itself.
  auto publishTime = helpers::ParseDateTime(f.PublishTime);
  if (!publishTime) return platform::Fail(publishTime.error());
  return models::Article{
      .ID = f.ID,
      .URL = f.URL,
      .Title = f.Title,
      .PublishTime = *publishTime,
      .Text = f.Text,
      .PreviewText = nullUnlessEmpty(f.PreviewText),
      .IsActive = f.IsActive,
      .Image = nullUnlessEmpty(f.Image),
      .MetaKeywords = nullUnlessEmpty(f.MetaKeywords),
      .MetaDescription = nullUnlessEmpty(f.MetaDescription),
  };
}

}  // namespace mapper
