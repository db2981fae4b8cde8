/*
 * Runs filled-in forms through the validator and compares the Russian messages that come out,
 * keyed by form and field name. The article cases start from one valid form and change it, so an
 * unexpected key points at the rule behind it. Whole maps are compared, so a surplus message fails
 * a case just as a missing one does. The last test skips validation and gives the formatter a
 * failure built by hand, which lets it try labels of its own choosing.
 */
#include "internal/helpers/validation.h"

#include <gtest/gtest.h>

#include <functional>

#include "internal/models/models.h"

namespace helpers {
namespace {

using Messages = std::map<std::string, std::string>;

template <class Form>
Messages check(const Form& form) {
  platform::validate::Validator validate;
  auto trans = GetDefaultTranslator(validate);
  EXPECT_TRUE(trans) << trans.error().Text();
  auto failures = validate.Struct(form);
  // Broken rules arrive as the value of a successful result; an error here means that the check
  // itself could not run. It is recorded as a test failure and then replaced by an empty list.
  EXPECT_TRUE(failures) << failures.error().Text();
  return FormatValidateErrors(failures.value_or(platform::validate::Errors{}), *trans);
}

// Articles and tags are held to the same wording for a malformed slug.
constexpr const char* kSlugMessage =
    "URL должен состоять из латинских букв, цифр и знаков - . _ ~ и не только из точек";

models::ArticleForm validArticle() {
  models::ArticleForm f;
  f.Title = "Статья";
  f.Image = "/img/a.png";
  f.URL = "article";
  f.Text = "Текст";
  f.PublishTime = "2024-05-01";
  return f;
}

// Each letter takes two bytes in UTF-8, so 255 letters make 510 bytes. Accepting them shows that
// the limit counts letters, not bytes.
std::string cyrillic(std::size_t letters) {
  std::string out;
  for (std::size_t i = 0; i < letters; ++i) out += "ж";
  return out;
}

TEST(FormatValidateErrors, ArticleForm) {
  struct Case {
    const char* name;
    std::function<void(models::ArticleForm&)> change;
    Messages want;
  };
  // One character over the limit of 255. The image case puts a slash in front, which keeps it a
  // valid URI, so only its length is reported.
  const std::string tooLong(256, 'x');
  // An empty image breaks the URI rule, so the case of empty required fields keeps an image to
  // leave that message out. A title of three blanks passes, since the required rule does not trim.
  const std::vector<Case> cases = {
      {"valid", [](models::ArticleForm&) {}, {}},
      {"255 Cyrillic letters", [](models::ArticleForm& f) { f.Title = cyrillic(255); }, {}},
      {"256 Cyrillic letters",
       [](models::ArticleForm& f) { f.Title = cyrillic(256); },
       {{"ArticleForm.Title", "Название должен содержать максимум 255 символов"}}},
      {"title of blanks", [](models::ArticleForm& f) { f.Title = "   "; }, {}},
      {"no tags, not active",
       [](models::ArticleForm& f) {
         f.Tags.clear();
         f.IsActive = false;
       },
       {}},
      {"empty image skips max",
       [](models::ArticleForm& f) { f.Image.clear(); },
       {{"ArticleForm.Image", "Картинка должен быть URI"}}},
      {"relative image",
       [](models::ArticleForm& f) { f.Image = "img/a.png"; },
       {{"ArticleForm.Image", "Картинка должен быть URI"}}},
      {"fragment only",
       [](models::ArticleForm& f) { f.Image = "#top"; },
       {{"ArticleForm.Image", "Картинка должен быть URI"}}},
      {"absolute URL", [](models::ArticleForm& f) { f.Image = "https://x/y"; }, {}},
      {"long image",
       [&](models::ArticleForm& f) { f.Image = "/" + tooLong; },
       {{"ArticleForm.Image", "Картинка должен содержать максимум 255 символов"}}},
      {"untranslated labels",
       [&](models::ArticleForm& f) {
         // These messages are expected to carry the bare field names. The overlong URL consists of
         // letters a slug may hold, so its length is the one thing wrong with it.
         f.PreviewText = tooLong;
         f.MetaKeywords = tooLong;
         f.MetaDescription = tooLong;
         f.URL = tooLong;
       },
       {{"ArticleForm.PreviewText", "PreviewText должен содержать максимум 255 символов"},
        {"ArticleForm.MetaKeywords", "MetaKeywords должен содержать максимум 255 символов"},
        {"ArticleForm.MetaDescription", "MetaDescription должен содержать максимум 255 символов"},
        {"ArticleForm.URL", "URL должен содержать максимум 255 символов"}}},
      {"every required field empty",
       [](models::ArticleForm& f) { f = models::ArticleForm{.Image = "/a.png"}; },
       {{"ArticleForm.Title", "Название обязательное поле"},
        {"ArticleForm.URL", "URL обязательное поле"},
        {"ArticleForm.Text", "Текст обязательное поле"},
        {"ArticleForm.PublishTime", "Дата публикации обязательное поле"}}},
      {"a date that is no date passes", [](models::ArticleForm& f) { f.PublishTime = "01.05.2024"; }, {}},
      {"slug of every sign it may hold", [](models::ArticleForm& f) { f.URL = "Go-1.22_beta~2"; }, {}},
      {"Cyrillic slug",
       [](models::ArticleForm& f) { f.URL = "статья"; },
       {{"ArticleForm.URL", kSlugMessage}}},
  };
  for (const Case& c : cases) {
    // A fresh form for each case keeps one change from leaking into the next.
    models::ArticleForm form = validArticle();
    c.change(form);
    EXPECT_EQ(check(form), c.want) << c.name;
  }
}

TEST(FormatValidateErrors, TagForm) {
  EXPECT_EQ(check(models::TagForm{.Tag = "Go", .URL = "go"}), Messages{});
  // An empty URL must give the required message, not the one about the slug.
  EXPECT_EQ(check(models::TagForm{}),
            (Messages{{"TagForm.Tag", "Тег обязательное поле"}, {"TagForm.URL", "URL обязательное поле"}}));
  EXPECT_EQ(check(models::TagForm{.Tag = cyrillic(256), .URL = "go"}),
            (Messages{{"TagForm.Tag", "Тег должен содержать максимум 255 символов"}}));
  // The plus sign is fine in a tag's name but not in its address.
  EXPECT_EQ(check(models::TagForm{.Tag = "C++", .URL = "c++"}), (Messages{{"TagForm.URL", kSlugMessage}}));
}

TEST(FormatValidateErrors, UpperCasesTheFirstLetterOfAnyScript) {
  platform::validate::Validator validate;
  auto trans = GetDefaultTranslator(validate);
  ASSERT_TRUE(trans);
  // Puts the label at the start of the message, where its first letter gets raised: "ёлка" gives
  // "ёлка нужно", then "Ёлка нужно".
  ASSERT_TRUE(trans->Add("required", "{0} нужно", true));
  struct Case {
    std::string label;
    std::string message;
  };
  // Only the first letter changes, so "url" becomes "Url". The single character "ǆ" takes its full
  // upper-case form, a digit has no case, and a byte that is not valid UTF-8 must come through
  // untouched.
  for (const Case& c : {Case{"ёлка", "Ёлка нужно"}, Case{"url", "Url нужно"}, Case{"ǆ", "Ǆ нужно"},
                        Case{"ω", "Ω нужно"}, Case{"1a", "1a нужно"}, Case{"\xff", "\xff нужно"}}) {
    const platform::validate::FieldError failure{"F",        "X", c.label,
                                                 "required", "",  platform::validate::Kind::Text};
    EXPECT_EQ(FormatValidateErrors({failure}, *trans), (Messages{{"F.X", c.message}})) << c.label;
  }
}

}  // namespace
}  // namespace helpers
