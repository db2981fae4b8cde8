#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What the article page adds to an article's stored HTML when the page is
// built: the stored bytes stay as they were saved.
namespace helpers {

// Words a minute of technical Russian text, code included.
inline constexpr std::size_t kWordsPerMinute = 180;

// The words a reader reads in `html`: runs of letters and digits in its text,
// tags and comments left out, a character reference ("&nbsp;") a break.
std::size_t WordCount(std::string_view html);

// How long `words` take to read, in whole minutes and at least one, with
// the Russian plural: "1 минута чтения", "3 минуты чтения", "8 минут чтения".
std::string ReadingTime(std::size_t words);

// `html` with every <pre> a named region that takes keyboard focus, so a
// block that scrolls sideways can be scrolled from the keyboard:
// tabindex="0" role="region" aria-label="Код: go" when its code names a
// language, else "Фрагмент кода". A <pre> that has any of these attributes
// already is left as written, so a second pass changes nothing.
std::string FocusableCodeBlocks(std::string_view html);

}  // namespace helpers
