#include "internal/mapper/article.h"

#include "internal/helpers/datetime.h"

namespace mapper {

namespace {

dto::ArticleDTO articleDTO(const models::Article& m) {
  return dto::ArticleDTO{
      .ID = m.ID,
      .URL = m.URL,
      .Title = m.Title,
      .PublishTime = helpers::FormatDateStr(m.PublishTime),
      .Text = m.Text,
      .Image = m.Image.String,
      .MetaKeywords = m.MetaKeywords.String,
      .MetaDescription = m.MetaDescription.String,
  };
}

models::NullString nullUnlessEmpty(const std::string& text) {
  return models::NullString{text, !text.empty()};
}

}  // namespace

std::shared_ptr<const dto::ArticleDTO> ConvertArticleModelToDTO(const models::Article& m) {
  return std::make_shared<const dto::ArticleDTO>(articleDTO(m));
}

std::vector<dto::ArticleDTO> ConvertArticleModelsToDTO(const std::vector<models::Article>& m) {
  std::vector<dto::ArticleDTO> out;
  out.reserve(m.size());
  for (const auto& article : m) out.push_back(articleDTO(article));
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
        .PreviewText = preview.PreviewText.String,
        .Image = preview.Image.String,
    });
  }
  return out;
}

std::vector<dto::ArticleListItemDTO> ConvertArticleModelsToListItems(
    const std::vector<models::Article>& m, const std::map<std::int64_t, std::vector<std::string>>& tagNames) {
  std::vector<dto::ArticleListItemDTO> out;
  out.reserve(m.size());
  for (const auto& article : m) {
    const auto tags = tagNames.find(article.ID);
    out.push_back(dto::ArticleListItemDTO{
        .ID = article.ID,
        .URL = article.URL,
        .Title = article.Title,
        .PublishTime = helpers::FormatDateStr(article.PublishTime),
        .Draft = !article.IsActive,
        .Tags = tags == tagNames.end() ? std::vector<std::string>{} : tags->second,
    });
  }
  return out;
}

std::shared_ptr<models::ArticleForm> ConvertArticleModelToForm(const models::Article& a,
                                                               const std::vector<models::Tag>& tags) {
  std::map<std::int64_t, bool> activeTags;
  for (const auto& tag : tags) activeTags.emplace(tag.ID, true);
  return std::make_shared<models::ArticleForm>(models::ArticleForm{
      .ID = a.ID,
      .Title = a.Title,
      .Image = a.Image.String,
      .URL = a.URL,
      .Text = a.Text,
      .PreviewText = a.PreviewText.String,
      .MetaKeywords = a.MetaKeywords.String,
      .MetaDescription = a.MetaDescription.String,
      .IsActive = a.IsActive,
      .PublishTime = helpers::FormatDateForm(a.PublishTime),
      .Tags = {},
      .ActiveTags = std::move(activeTags),
  });
}

platform::Result<std::shared_ptr<models::Article>> ConvertArticleFormToModel(const models::ArticleForm& f) {
  auto publishTime = helpers::ParseDateTime(f.PublishTime);
  if (!publishTime) return platform::Fail(publishTime.error());
  return std::make_shared<models::Article>(models::Article{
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
  });
}

}  // namespace mapper
