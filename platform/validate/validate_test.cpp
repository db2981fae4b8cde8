/*
 * Tests the validator and the translator with GoogleTest, mostly through tables of cases. Sample
 * is a record with valid defaults that single cases spoil, and failures() flattens the result into
 * short strings to compare. Broken is a record whose rule table is wrong on purpose, for the
 * errors of Struct itself. The text checks are called directly, without a record. The translator
 * tests start from russian(), which has the default messages registered, or from a bare translator
 * where a message or text has to be absent.
 */
#include "platform/validate/validate.h"

#include <gtest/gtest.h>

#include <functional>

namespace platform::validate {
namespace {

using record::Field;

// The defaults pass every rule, so a case changes only the fields it is about. A new field or rule
// must keep that true, or the "valid" case and most others break.
struct Sample {
  std::string Name = "abc";
  std::string Link = "/x";
  std::int64_t Count = 1;
  bool Agreed = true;
  std::vector<std::string> Items = {"a"};
  std::map<std::int64_t, bool> Marks{};
  std::string Free{};

  static constexpr std::string_view kName = "Sample";
  static constexpr auto Fields() {
    using F = Field<Sample>;
    // The order of this array is the order in which failures are expected. Link has no "required",
    // so an empty link is caught by "uri"; Marks has none either, so its empty default is valid.
    return std::array{F{"Name", &Sample::Name, "name", "required,max=3"},
                      F{"Link", &Sample::Link, "link", "uri,max=10"},
                      F{"Count", &Sample::Count, "count", "required,max=5"},
                      F{"Agreed", &Sample::Agreed, "agreed", "required"},
                      F{"Items", &Sample::Items, "items", "required,max=2"},
                      F{"Marks", &Sample::Marks, "", "max=1"},
                      F{"Free", &Sample::Free, "free"}};
  }
};

// "Field:rule" per failure, in order.
std::vector<std::string> failures(const Sample& s) {
  auto errors = Validator().Struct(s);
  // EXPECT doesn't stop the function, so value_or below supplies an empty list when Struct failed.
  EXPECT_TRUE(errors) << errors.error().Text();
  std::vector<std::string> out;
  for (const FieldError& e : errors.value_or(Errors{})) {
    out.push_back(e.field + ":" + e.tag + (e.param.empty() ? "" : "=" + e.param));
  }
  return out;
}

TEST(ValidatorTest, FirstFailingRuleOfEachFieldInFieldOrder) {
  struct Case {
    const char* name;
    std::function<void(Sample&)> change;
    std::vector<std::string> want;
  };
  // Three "ж" take six bytes but count as three code points, so they pass max=3 and a fourth one
  // fails. The empty link would pass max=10; the point of that case is that only one failure is
  // listed for a field.
  const std::vector<Case> cases = {
      {"valid", [](Sample&) {}, {}},
      {"blanks are not empty", [](Sample& s) { s.Name = "   "; }, {}},
      {"empty text", [](Sample& s) { s.Name.clear(); }, {"Name:required"}},
      {"code points, not bytes", [](Sample& s) { s.Name = "жжж"; }, {}},
      {"one code point too many", [](Sample& s) { s.Name = "жжжж"; }, {"Name:max=3"}},
      {"empty link fails uri and skips max", [](Sample& s) { s.Link.clear(); }, {"Link:uri"}},
      {"long link", [](Sample& s) { s.Link = "/0123456789"; }, {"Link:max=10"}},
      {"zero integer", [](Sample& s) { s.Count = 0; }, {"Count:required"}},
      {"large integer", [](Sample& s) { s.Count = 6; }, {"Count:max=5"}},
      {"false boolean", [](Sample& s) { s.Agreed = false; }, {"Agreed:required"}},
      {"empty list", [](Sample& s) { s.Items.clear(); }, {"Items:required"}},
      {"long list",
       [](Sample& s) {
         s.Items = {"a", "b", "c"};
       },
       {"Items:max=2"}},
      {"large map",
       [](Sample& s) {
         s.Marks = {{1, true}, {2, true}};
       },
       {"Marks:max=1"}},
      {"fields without rules are not looked at", [](Sample& s) { s.Free = std::string(1000, 'x'); }, {}},
      {"several fields",
       [](Sample& s) {
         // The fields are spoiled out of table order on purpose: the expected list follows
         // Fields(), not the order of these lines.
         s.Items.clear();
         s.Name.clear();
         // Has neither a leading slash nor a scheme, so it fails "uri".
         s.Link = "a.png";
       },
       {"Name:required", "Link:uri", "Items:required"}},
  };
  for (const Case& c : cases) {
    // A fresh record for each case keeps changes from leaking into the next.
    Sample s;
    c.change(s);
    EXPECT_EQ(failures(s), c.want) << c.name;
  }
}

TEST(ValidatorTest, FailuresNameRecordFieldLabelAndKind) {
  Validator v;
  // Renames one field and passes the other names through, so both a changed and an unchanged label
  // can be checked.
  v.SetLabelFunc([](std::string_view field) { return field == "Name" ? "Имя" : std::string(field); });
  Sample s;
  s.Name.clear();
  s.Count = 9;
  auto errors = v.Struct(s);
  ASSERT_TRUE(errors) << errors.error().Text();
  // Must be an ASSERT, because the lines below index both elements.
  ASSERT_EQ(errors->size(), 2u);
  const FieldError& name = (*errors)[0];
  EXPECT_EQ(name.Namespace(), "Sample.Name");
  EXPECT_EQ(name.label, "Имя");
  EXPECT_EQ(name.kind, Kind::Text);
  EXPECT_EQ((*errors)[1].label, "Count");
  EXPECT_EQ((*errors)[1].kind, Kind::Integer);
  EXPECT_EQ((*errors)[1].Error(), "Sample.Count failed the rule \"max=5\"");
}

// The rule string is a template argument because Fields() is static and can't read it from an
// object. The arrays passed in need static storage, so they stand at namespace scope.
template <const char* Rules>
struct Broken {
  bool Flag = false;
  std::string Text{};
  static constexpr std::string_view kName = "Broken";
  static constexpr auto Fields() {
    // Flag's "max=1" never fits a boolean, so every instance ends in an error; Text comes first,
    // so a fault in its rules is the one reported.
    return std::array{Field<Broken>{"Text", &Broken::Text, "", Rules},
                      Field<Broken>{"Flag", &Broken::Flag, "", "max=1"}};
  }
};
// The default Text is empty and already fails "required", so this also shows that later rules are
// still parsed after a failure.
constexpr char kUnknown[] = "required,email";
constexpr char kBadLimit[] = "max=ten";
constexpr char kNoLimit[] = "max";
constexpr char kExtraParam[] = "required=1";
// Valid for a text, which lets the check go on to Flag.
constexpr char kFine[] = "uri";

TEST(ValidatorTest, BrokenRuleTablesAreErrors) {
  const Validator v;
  EXPECT_EQ(v.Struct(Broken<kUnknown>{}).error().Text(), "validate: unknown rule \"email\" on Broken.Text");
  EXPECT_EQ(v.Struct(Broken<kBadLimit>{}).error().Text(),
            "validate: rule \"max=ten\" on Broken.Text needs a non-negative integer");
  EXPECT_EQ(v.Struct(Broken<kNoLimit>{}).error().Text(),
            "validate: rule \"max\" on Broken.Text needs a non-negative integer");
  // This message names the tag alone, without "=1", while the one for a bad limit quotes the whole
  // rule.
  EXPECT_EQ(v.Struct(Broken<kExtraParam>{}).error().Text(),
            "validate: rule \"required\" on Broken.Text takes no parameter");
  EXPECT_EQ(v.Struct(Broken<kFine>{.Text = "/"}).error().Text(),
            "validate: rule \"max\" does not apply to the boolean field Broken.Flag");
}

TEST(ValidatorTest, RequestURIs) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  for (const Case& c : {
           Case{"/a.png", true},
           Case{"/", true},
           Case{"*", true},
           Case{"https://x/y", true},
           Case{"https://x", true},
           Case{"https://user@example.com:8080/a?b=c#top", true},
           Case{"http://[::1]:80/", true},
           Case{"mailto:someone@example.com", true},
           Case{"/img/%D0%B0.png", true},
           Case{"/a.png#", true},
           Case{"//x/y", true},
           Case{"", false},
           Case{"#top", false},
           Case{"img/a.png", false},
           Case{"a.png", false},
           Case{"1http://x", false},
           Case{":x", false},
           Case{"/a%zz", false},
           Case{"/a\nb", false},
           Case{"https://x:port/", false},
           Case{"https://a:b:80/", false},
           Case{"https://[::1/", false},
           Case{"https://a b/", false},
       }) {
    EXPECT_EQ(IsRequestURI(c.text), c.ok) << c.text;
  }
}

TEST(ValidatorTest, Slugs) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  // Dots are refused only when nothing else is there, so ".env" passes. "%41" fails although it is
  // a well-formed escape, because a slug has to go into the path unescaped.
  for (const Case& c : {
           Case{"go", true},
           Case{"Go-1.22_beta~2", true},
           Case{"...", false},
           Case{"..", false},
           Case{".", false},
           Case{".env", true},
           Case{"", false},
           Case{"статья", false},
           Case{"a b", false},
           Case{"a?b", false},
           Case{"a#b", false},
           Case{"a/b", false},
           Case{"%41", false},
           Case{"a+b", false},
           Case{"go\xff", false},
       }) {
    EXPECT_EQ(IsSlug(c.text), c.ok) << c.text;
  }
}

TEST(ValidatorTest, CountsCodePoints) {
  struct Case {
    std::string_view text;
    std::size_t count;
  };
  // "€𝄞" is three bytes and four bytes, hence two code points. The rest are invalid: a lead byte
  // with nothing after it, a sequence cut short, and "\xc0\xaf", an overlong form of "/"; there
  // each stray byte counts as one.
  for (const Case& c : {Case{"", 0}, Case{"abc", 3}, Case{"ёж", 2}, Case{"€𝄞", 2}, Case{"\xff\xfe", 2},
                        Case{"a\xd0", 2}, Case{"\xe2\x82", 2}, Case{"\xc0\xaf", 2}}) {
    EXPECT_EQ(CountCodePoints(c.text), c.count) << c.text;
  }
}

Translator russian() {
  auto t = Translator::New("ru");
  // EXPECT and not ASSERT, since ASSERT returns without a value and can't be used in a function
  // that returns a Translator.
  EXPECT_TRUE(t) << t.error().Text();
  auto registered = RegisterDefaultTranslations(*t);
  EXPECT_TRUE(registered) << registered.error().Text();
  return std::move(*t);
}

TEST(TranslatorTest, RussianPluralForms) {
  const Translator t = russian();
  struct Case {
    std::string_view number;
    std::string_view text;
  };
  // The last digits decide: 1 and 21 share a form, as do 2, 22 and 104, but 11, 12 and 111 go with
  // 5 and 0. The fraction 1.5 has a fourth form.
  for (const Case& c :
       {Case{"1", "1 символ"}, Case{"2", "2 символа"}, Case{"5", "5 символов"}, Case{"11", "11 символов"},
        Case{"12", "12 символов"}, Case{"21", "21 символ"}, Case{"22", "22 символа"},
        Case{"25", "25 символов"}, Case{"111", "111 символов"}, Case{"0", "0 символов"},
        Case{"104", "104 символа"}, Case{"255", "255 символов"}, Case{"1.5", "1.5 символы"}}) {
    auto text = t.C("max-string-character", c.number);
    ASSERT_TRUE(text) << text.error().Text();
    EXPECT_EQ(*text, c.text) << c.number;
  }
}

TEST(TranslatorTest, EnglishPluralRules) {
  auto t = Translator::New("en");
  ASSERT_TRUE(t);
  // Comparing the Result with a plain value holds only when the call succeeded, so no separate
  // check is needed.
  EXPECT_EQ(t->CardinalRule("1"), PluralRule::One);
  EXPECT_EQ(t->CardinalRule("21"), PluralRule::Other);
  // By the CLDR rules English uses "one" only for an integer written without a fraction, so "1.0"
  // differs from "1".
  EXPECT_EQ(t->CardinalRule("1.0"), PluralRule::Other);
  EXPECT_EQ(t->CardinalRule("1x").error().Text(), "validate: \"1x\" is not a decimal number");
}

TEST(TranslatorTest, RussianMessagesOfEveryRuleAndKind) {
  const Translator t = russian();
  struct Case {
    FieldError error;
    std::string_view text;
  };
  // The errors are built by hand in member order: record, field, label, tag, param, kind. The kind
  // picks the wording of "max". The tag "len" has no message, so the plain description appears,
  // with the record and field names in place of the label.
  for (const Case& c : {
           Case{{"R", "F", "Название", "required", "", Kind::Text}, "Название обязательное поле"},
           Case{{"R", "F", "Название", "max", "255", Kind::Text},
                "Название должен содержать максимум 255 символов"},
           Case{{"R", "F", "Теги", "max", "3", Kind::List}, "Теги должен содержать максимум 3 элемента"},
           Case{{"R", "F", "Метки", "max", "1", Kind::Map}, "Метки должен содержать максимум 1 элемент"},
           Case{{"R", "F", "Число", "max", "5", Kind::Integer}, "Число должен быть меньше или равен 5"},
           Case{{"R", "F", "Картинка", "uri", "", Kind::Text}, "Картинка должен быть URI"},
           Case{{"R", "F", "URL", "slug", "", Kind::Text},
                "URL должен состоять из латинских букв, цифр и знаков - . _ ~ и не только из точек"},
           Case{{"R", "F", "X", "len", "2", Kind::Text}, "R.F failed the rule \"len=2\""},
       }) {
    EXPECT_EQ(c.error.Translate(t), c.text) << c.error.Error();
  }
  // Without the default messages even a known rule falls back to the plain description.
  auto bare = Translator::New("ru");
  ASSERT_TRUE(bare);
  EXPECT_EQ(FieldError({"R", "F", "X", "uri", "", Kind::Text}).Translate(*bare),
            "R.F failed the rule \"uri\"");
}

TEST(TranslatorTest, RegistrationErrors) {
  EXPECT_EQ(Translator::New("de").error().Text(), "validate: unknown locale \"de\"");

  auto en = Translator::New("en");
  ASSERT_TRUE(en);
  EXPECT_EQ(RegisterDefaultTranslations(*en).error().Text(),
            "validate: no default messages for locale \"en\"");
  EXPECT_EQ(en->AddCardinal("k", "{0} x", PluralRule::Few).error().Text(),
            "validate: locale \"en\" has no plural form \"few\"");

  Translator ru = russian();
  // Registering the defaults a second time runs into the first text already taken.
  EXPECT_EQ(RegisterDefaultTranslations(ru).error().Text(),
            "validate: text \"required\" is already registered");
  EXPECT_EQ(ru.AddCardinal("max-string-character", "{0} знак", PluralRule::One).error().Text(),
            "validate: plural form \"one\" of \"max-string-character\" is already registered");
  // The tag is taken, and that is the error reported even though the message given is empty.
  EXPECT_EQ(ru.AddRule("uri", nullptr).error().Text(),
            "validate: the message of rule \"uri\" is already registered");
  // In Russian 3 belongs to "few", so the category is found first and its missing form is what the
  // error names.
  EXPECT_EQ(ru.C("unknown", "3").error().Text(), "validate: no plural form \"few\" of \"unknown\"");

  ASSERT_TRUE(ru.Add("required", "{0} {1} нужно", true));
  EXPECT_EQ(ru.T("required", {"Поле", "очень"}), "Поле очень нужно");
  // The text now uses {1}, and one parameter fills only {0}; T fails rather than leave a gap in
  // the message.
  EXPECT_EQ(ru.T("required", {"Поле"}).error().Text(),
            "validate: text \"required\" uses {1} but has 1 parameters");
  EXPECT_EQ(ru.T("missing", {}).error().Text(), "validate: no text \"missing\"");
  // Braces that don't enclose a number, or are never closed, are ordinary text, so no parameters
  // are needed.
  ASSERT_TRUE(ru.Add("braces", "{a} {} {0"));
  EXPECT_EQ(ru.T("braces", {}), "{a} {} {0");
}

}  // namespace
}  // namespace platform::validate
