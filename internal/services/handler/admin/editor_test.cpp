/*
 * Tests the shared form rules and the per-request check built on them. Running the rules over
 * empty forms exposes a broken rule table, a deliberately mistyped rule shows how such a table
 * fails, and two checks over one rule set show that messages are not shared.
 */
#include "internal/services/handler/admin/editor.h"

#include <gtest/gtest.h>

#include "internal/models/models.h"

namespace handler::admin {
namespace {

using Messages = std::map<std::string, std::string>;

// EXPECT is used because ASSERT needs a function returning void. A failure yields null, which the
// callers then assert on.
std::shared_ptr<const FormRules> rules() {
  auto made = FormRules::New();
  EXPECT_TRUE(made) << made.error().Text();
  return made ? *made : nullptr;
}

// The validator parses every rule of every field whatever the values, so an
// empty record runs them all: a mistyped rule shows here, naming its field,
// and not on the first POST.
template <class Form>
void expectEveryRuleRuns(const FormRules& rules) {
  auto messages = rules.Check(Form{});
  ASSERT_TRUE(messages) << messages.error().Text();
}

TEST(FormRules, EveryRuleOfEveryAdminFormRuns) {
  const auto shared = rules();
  ASSERT_TRUE(shared);
  expectEveryRuleRuns<models::LoginForm>(*shared);
  expectEveryRuleRuns<models::TagForm>(*shared);
  expectEveryRuleRuns<models::ArticleForm>(*shared);
}

// The empty Name also breaks "required", yet the unknown "mx" must surface as an error and not as
// a field message.
struct BrokenForm {
  std::string Name{};

  static constexpr std::string_view kName = "BrokenForm";
  static constexpr auto Fields() {
    return std::array{
        platform::record::Field<BrokenForm>{"Name", &BrokenForm::Name, "name", "required,mx=5"}};
  }
};

TEST(FormRules, AMistypedRuleFailsTheCheck) {
  const auto shared = rules();
  ASSERT_TRUE(shared);
  auto messages = shared->Check(BrokenForm{});
  ASSERT_FALSE(messages);
  EXPECT_EQ(messages.error().Text(), "validate: unknown rule \"mx\" on BrokenForm.Name");
}

TEST(FormCheck, RequestsSharingTheRulesKeepTheirOwnMessages) {
  const auto shared = rules();
  ASSERT_TRUE(shared);
  // Both checks use one rule set, and the failing one runs first, so messages kept in the rules
  // would leak into the second.
  FormCheck failing(*shared);
  FormCheck passing(*shared);
  ASSERT_TRUE(failing.Validate(models::TagForm{}));
  ASSERT_TRUE(passing.Validate(models::TagForm{.Tag = "Go", .URL = "go"}));
  EXPECT_EQ(failing.errors,
            (Messages{{"TagForm.Tag", "Тег обязательное поле"}, {"TagForm.URL", "URL обязательное поле"}}));
  EXPECT_EQ(passing.errors, Messages{});
}

}  // namespace
}  // namespace handler::admin
