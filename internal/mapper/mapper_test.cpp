/*
 * Checks the conversions between stored records, page records and admin forms on records built in
 * memory, without a database. One sample article feeds both the page conversion and the round trip
 * through the form, so its values have to come through both. The remaining tests cover the order
 * of lists, the change between null and empty text, and the error for a malformed date.
 */
#include <gtest/gtest.h>

#include "internal/mapper/article.h"
#include "internal/mapper/tag.h"

namespace mapper {
namespace {

using namespace std::chrono;

// MetaDescription is the one optional left null, so null and filled texts go through the same
// conversion. IsActive differs from its default, so losing it would break the round trip.
models::Article article() {
  return models::Article{
      .ID = 7,
      .URL = "go-scheduler",
      .Title = "Планировщик Go",
      .PublishTime = platform::Time::Midnight(2023y / March / 5),
      .Text = "<p>Текст</p>",
      .PreviewText = "Коротко",
      .IsActive = true,
      .Image = "/img/go.svg",
      .MetaKeywords = "go",
      .MetaDescription = std::nullopt,
  };
}

TEST(Mapper, ArticleToViewRecord) {
  const auto view = ConvertArticleModelToDTO(article());
  EXPECT_EQ(view.ID, 7);
  EXPECT_EQ(view.URL, "go-scheduler");
  EXPECT_EQ(view.Title, "Планировщик Go");
  EXPECT_EQ(view.PublishTime, "5 марта 2023");
  EXPECT_EQ(view.Text, "<p>Текст</p>");
  EXPECT_EQ(view.Image, "/img/go.svg");
  EXPECT_EQ(view.MetaKeywords, "go");
  EXPECT_EQ(view.MetaDescription, "") << "null becomes empty text";
  const auto list = ConvertArticleModelsToDTO({article(), article()});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].PublishTime, "5 марта 2023");
}

TEST(Mapper, PreviewsAndTagsKeepTheirOrder) {
  // The older article with the higher ID stands first, so sorting by ID or by newest date would
  // swap the two.
  const std::vector<models::ArticlePreview> previews = {
      {.ID = 2,
       .URL = "b",
       .Title = "B",
       .PublishTime = platform::Time::Midnight(2021y / May / 9),
       .PreviewText = {},
       .Image = {}},
      {.ID = 1,
       .URL = "a",
       .Title = "A",
       .PublishTime = platform::Time::Midnight(2023y / January / 1),
       .PreviewText = "p",
       .Image = "/i.png"},
  };
  const auto views = ConvertArticlePreviewModelsToDTO(previews);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].ID, 2);
  EXPECT_EQ(views[0].PublishTime, "9 мая 2021");
  EXPECT_EQ(views[0].PreviewText, "");
  EXPECT_EQ(views[0].Image, "");
  EXPECT_EQ(views[1].PreviewText, "p");
  EXPECT_EQ(views[1].Image, "/i.png");
  EXPECT_TRUE(ConvertArticlePreviewModelsToDTO({}).empty());

  const auto tags =
      ConvertTagModelsToDTO({{.ID = 3, .Tag = "Go", .URL = "go"}, {.ID = 1, .Tag = "SQL", .URL = "sql"}});
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0].ID, 3);
  EXPECT_EQ(tags[0].Tag, "Go");
  EXPECT_EQ(tags[0].URL, "go");
  EXPECT_TRUE(ConvertTagModelsToDTO({}).empty());
}

TEST(Mapper, ArticleToFormAndBack) {
  const auto form = ConvertArticleModelToForm(
      article(), {{.ID = 3, .Tag = "Go", .URL = "go"}, {.ID = 9, .Tag = "x", .URL = "x"}});
  EXPECT_EQ(form.PublishTime, "2023-03-05");
  EXPECT_EQ(form.MetaDescription, "");
  EXPECT_TRUE(form.Tags.empty());
  // The map holds the linked tags by ID, each set to true; the form's Tags stay empty, as they
  // carry what a submitted form selected.
  EXPECT_EQ(form.ActiveTags, (std::map<std::int64_t, bool>{{3, true}, {9, true}}));
  EXPECT_TRUE(ConvertArticleModelToForm(article(), {}).ActiveTags.empty());

  const auto back = ConvertArticleFormToModel(form);
  ASSERT_TRUE(back) << back.error().Text();
  // Equality needs MetaDescription to go from null to "" and back to null. The form keeps only the
  // date, which suits this article because its time is midnight.
  EXPECT_EQ(*back, article());
}

TEST(Mapper, EmptyOptionalFormFieldsBecomeNull) {
  models::ArticleForm form;
  form.ID = 4;
  form.Title = "T";
  form.URL = "t";
  form.Text = "x";
  form.PublishTime = "2024-02-29";
  const auto model = ConvertArticleFormToModel(form);
  ASSERT_TRUE(model);
  for (const std::optional<std::string>* field :
       {&model->PreviewText, &model->Image, &model->MetaKeywords, &model->MetaDescription}) {
    EXPECT_EQ(*field, std::nullopt);
  }
  EXPECT_EQ(model->ID, 4);
  EXPECT_EQ(model->PublishTime, platform::Time::Midnight(2024y / February / 29));
}

TEST(Mapper, BadPublishDateIsTheParseError) {
  models::ArticleForm form;
  // Title, URL and Text are empty too, yet the error concerns the date alone: the converter does
  // not apply the form's "required" rules.
  form.PublishTime = "05.03.2023";
  const auto model = ConvertArticleFormToModel(form);
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().Text(), "parsing time \"05.03.2023\": want a date as YYYY-MM-DD");
}

TEST(Mapper, TagFormCopiesItsFields) {
  EXPECT_EQ(ConvertTagFormToModel({.ID = 5, .Tag = "Алгоритмы", .URL = "algo"}),
            (models::Tag{.ID = 5, .Tag = "Алгоритмы", .URL = "algo"}));
}

}  // namespace
}  // namespace mapper
