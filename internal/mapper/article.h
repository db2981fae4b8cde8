#pragma once

#include <map>
#include <vector>

#include "internal/dto/dto.h"
#include "internal/models/models.h"
#include "platform/base/error.h"

// The converters that take records by value move their texts out of them:
// hand them over with std::move where they are no longer needed.
namespace mapper {

dto::ArticleDTO ConvertArticleModelToDTO(models::Article m);
std::vector<dto::ArticleDTO> ConvertArticleModelsToDTO(std::vector<models::Article> m);
std::vector<dto::ArticlePreviewDTO> ConvertArticlePreviewModelsToDTO(
    const std::vector<models::ArticlePreview>& m);

// A row of the admin list; a published article dated after the day of `now`
// is marked as scheduled.
dto::ArticleListItemDTO ConvertArticleSummaryToListItem(models::ArticleSummary m, const platform::Time& now);

// The admin form of a stored article, its linked tags marked in ActiveTags.
models::ArticleForm ConvertArticleModelToForm(models::Article a, const std::vector<models::Tag>& tags);
// The article of a submitted form; empty optional texts become NULL (nullopt). Fails
// when the publish date is not YYYY-MM-DD.
platform::Result<models::Article> ConvertArticleFormToModel(const models::ArticleForm& f);

}  // namespace mapper
