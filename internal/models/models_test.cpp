/*
 * Pins the field tables of the forms: names, form keys and rules are compared as text, and the
 * member pointers are tried out on a real form. A changed rule shows up as a changed string, and a
 * name tied to the wrong text member as a wrong value.
 */
#include "internal/models/models.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace models {
namespace {

// name, form key and rules of every field, in declaration order
template <class R>
std::string describe() {
  std::string out = std::string(R::kName) + ":";
  for (const auto& field : R::Fields()) {
    out +=
        " " + std::string(field.name) + "[" + std::string(field.key) + "|" + std::string(field.rules) + "]";
  }
  return out;
}

TEST(Forms, FieldsKeysAndRules) {
  EXPECT_EQ(describe<LoginForm>(), "LoginForm: Username[username|required] Password[password|required]");
  EXPECT_EQ(describe<TagForm>(), "TagForm: ID[|] Tag[tag|required,max=255] URL[url|required,max=255,slug]");
  EXPECT_EQ(
      describe<ArticleForm>(),
      "ArticleForm: ID[|] Title[title|required,max=255] Image[image|uri,max=255] "
      "URL[url|required,max=255,slug] Text[text|required] PreviewText[preview_text|max=255] "
      "MetaKeywords[meta_keywords|max=255] MetaDescription[meta_description|max=255] "
      "IsActive[is_active|] PublishTime[publish_time|required] Format[format|] Tags[tag|] ActiveTags[|]");
}

TEST(Forms, MembersPointAtTheirFields) {
  ArticleForm form;
  for (const auto& field : ArticleForm::Fields()) {
    std::visit(
        [&]<class T>(T ArticleForm::*member) {
          // The pointer's type varies by field, so only std::string members are written here. Each
          // receives its own field's name; a pointer to a neighbouring member would leave that
          // name in the wrong place.
          if constexpr (std::same_as<T, std::string>) form.*member = std::string(field.name);
        },
        field.member);
  }
  EXPECT_EQ(form.Title, "Title");
  EXPECT_EQ(form.MetaDescription, "MetaDescription");
  EXPECT_EQ(form.PublishTime, "PublishTime");
}

}  // namespace
}  // namespace models
