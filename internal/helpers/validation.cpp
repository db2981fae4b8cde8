/*
 * Prepares validation messages for Russian forms. GetDefaultTranslator loads the default messages
 * and makes the validator label fields from fieldNames; FormatValidateErrors then translates each
 * failure and capitalises its first letter. The translator from the first is what the second
 * expects.
 */
#include "internal/helpers/validation.h"

#include <locale.h>
#include <wctype.h>

#include "platform/base/utf8.h"

namespace helpers {

// The keys and labels are views of string literals, which live as long as the program.
const std::map<std::string_view, std::string_view, std::less<>> fieldNames = {
    {"Tag", "Тег"},    {"Title", "Название"}, {"Image", "Картинка"}, {"PublishTime", "Дата публикации"},
    {"Text", "Текст"},
};

namespace {

// The C library's Unicode case tables, whatever the process locale is.
char32_t toUpper(char32_t rune) {
  // Created once, on the first call, and kept for the life of the process.
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // Without that locale just ASCII letters change: 'a' is 0x61, less 0x20 gives 0x41, 'A'.
  // Cyrillic letters then stay as they are.
  if (unicode == static_cast<locale_t>(nullptr)) return rune >= 'a' && rune <= 'z' ? rune - 0x20 : rune;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(rune), unicode));
}

std::string upperFirst(const std::string& text) {
  const auto first = platform::utf8::Decode(text);
  // Text that doesn't begin with valid UTF-8 is returned unchanged.
  if (!first.valid) return text;
  std::string out;
  platform::utf8::Append(out, toUpper(first.value));
  // The offset is in bytes: for "тег" the first letter takes two, so copying resumes at byte 2.
  return out.append(text, first.length);
}

}  // namespace

platform::Result<platform::validate::Translator> GetDefaultTranslator(
    platform::validate::Validator& validate) {
  auto trans = platform::validate::Translator::New("ru");
  if (!trans) return platform::Fail(std::move(trans.error()));
  if (auto registered = platform::validate::RegisterDefaultTranslations(*trans); !registered) {
    return platform::Fail(std::move(registered.error()));
  }
  // Captures nothing and reads the global map, so it may outlive this call.
  validate.SetLabelFunc([](std::string_view field) {
    const auto it = fieldNames.find(field);
    return std::string(it == fieldNames.end() ? field : it->second);
  });
  return trans;
}

std::map<std::string, std::string> FormatValidateErrors(const platform::validate::Errors& errors,
                                                        const platform::validate::Translator& trans) {
  std::map<std::string, std::string> messages;
  // Two failures under the same key leave the later message.
  for (const auto& failure : errors) messages[failure.Namespace()] = upperFirst(failure.Translate(trans));
  return messages;
}

}  // namespace helpers
