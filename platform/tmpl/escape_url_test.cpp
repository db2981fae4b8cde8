/*
 * Covers both halves of URL handling: whether a text may stand where a URL goes, and how its bytes
 * are percent-encoded. The first two tests expect yes or no, the others the encoded text.
 * NormalizeURL suits a whole URL and keeps its structure, while EscapeURL suits one part of it and
 * encodes separators too.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/tmpl/detail/escapers.h"
#include "platform/tmpl/test/escape_rows.h"

namespace platform::tmpl::detail {
namespace {

// Only what precedes the first colon is weighed, in lower case; a slash there, as in ./a:b, means
// that there is no scheme.
TEST(EscapeURL, Schemes) {
  ExpectAnswers(SafeURL, {
                             {"a path", "/tag/x", "yes"},
                             {"empty", "", "yes"},
                             {"http", "http://example.com", "yes"},
                             {"https in capitals", "HTTPS://example.com", "yes"},
                             {"mailto", "mailto:a@example.com", "yes"},
                             {"a colon after a slash", "./a:b", "yes"},
                             {"javascript", "javascript:alert(1)", "no"},
                             {"javascript in any case", "JavaScript:x", "no"},
                             {"data", "data:text/html,x", "no"},
                         });
}

// Stricter than SafeURL: text ahead of the value may already have begun a scheme, so even http:
// would be refused.
TEST(EscapeURL, InsideASchemeNothingEndsIt) {
  ExpectAnswers(SafeInScheme, {
                                  {"letters", "abc", "yes"},
                                  {"empty", "", "yes"},
                                  {"a colon", "a:b", "no"},
                                  {"a colon after a slash", "a/b:c", "yes"},
                                  {"a colon after a query mark", "a?:", "yes"},
                                  {"a colon after a fragment mark", "#x:y", "yes"},
                              });
}

// Valid escapes stay, so a second pass changes nothing: /a b gives /a%20b both times. In %4 the
// second digit is missing, so the percent sign itself becomes %25.
TEST(EscapeURL, Normalized) {
  ExpectRows(NormalizeURL, {
                               {"plain", "/tag/post-1.png", "/tag/post-1.png"},
                               {"reserved characters", "?q=1&r=[2]#a!$*+,;:@", "?q=1&r=[2]#a!$*+,;:@"},
                               {"a blank", "/a b", "/a%20b"},
                               {"an escape", "/a%2fb%41", "/a%2fb%41"},
                               {"a percent sign alone", "/100%", "/100%25"},
                               {"a percent sign before no digits", "%zz%4", "%25zz%254"},
                               {"quote and parentheses", "a'b(c)", "a%27b%28c%29"},
                               {"markup", "<>\"", "%3C%3E%22"},
                               {"Cyrillic", "\xD0\xB4", "%D0%B4"},
                           });
}

// Here %41 becomes %2541, which decodes back to the text %41 and not to A.
TEST(EscapeURL, Escaped) {
  ExpectRows(EscapeURL, {
                            {"unreserved", "aZ0-._~", "aZ0-._~"},
                            {"a query", "a b&c=d", "a%20b%26c%3Dd"},
                            {"a slash", "/", "%2F"},
                            {"an escape", "%41", "%2541"},
                            {"Cyrillic", "\xD0\xB4", "%D0%B4"},
                        });
}

}  // namespace
}  // namespace platform::tmpl::detail
