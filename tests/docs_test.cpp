// The documents against the tree they describe: every package, every
// configuration key and every make target is named where a reader looks for
// it, and every link between the documents leads to a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/file.h"

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = BLOG_SOURCE_DIR;

// The text of a file of the tree; a failure of the test when it cannot be read.
std::string read(const fs::path& relative) {
  auto text = platform::ReadWholeFile((kRoot / relative).string());
  if (!text) {
    ADD_FAILURE() << text.error().Text();
    return {};
  }
  return *text;
}

// Whether `text` holds `phrase` not followed by more of a name, so that
// `make test` is not found in `make tests`.
bool names(std::string_view text, std::string_view phrase) {
  for (std::size_t at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + 1)) {
    const std::size_t end = at + phrase.size();
    if (end == text.size()) return true;
    const char next = text[end];
    if (std::isalnum(static_cast<unsigned char>(next)) == 0 && next != '_' && next != '-') return true;
  }
  return false;
}

// Every folder under platform/, internal/ and cmd/ that the build makes a target of.
std::vector<std::string> packageFolders() {
  std::vector<std::string> folders;
  for (const char* top : {"platform", "internal", "cmd"}) {
    for (const auto& entry : fs::recursive_directory_iterator(kRoot / top)) {
      if (entry.is_directory() && fs::exists(entry.path() / "CMakeLists.txt")) {
        folders.push_back(entry.path().lexically_relative(kRoot).generic_string());
      }
    }
  }
  std::ranges::sort(folders);
  return folders;
}

// The keys that .env.example sets, one KEY= line each.
std::vector<std::string> configurationKeys() {
  static const std::regex kKey("^([A-Z][A-Z0-9_]*)=", std::regex::multiline);
  const std::string text = read(".env.example");
  std::vector<std::string> keys;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kKey); it != std::sregex_iterator(); ++it) {
    keys.push_back((*it)[1]);
  }
  return keys;
}

// The targets of the Makefile's .PHONY lines.
std::vector<std::string> makeTargets() {
  static const std::regex kPhony("^\\.PHONY:(.*)$", std::regex::multiline);
  static const std::regex kWord("[^ \t]+");
  const std::string text = read("Makefile");
  std::vector<std::string> targets;
  for (auto line = std::sregex_iterator(text.begin(), text.end(), kPhony); line != std::sregex_iterator();
       ++line) {
    const std::string list = (*line)[1];
    for (auto word = std::sregex_iterator(list.begin(), list.end(), kWord); word != std::sregex_iterator();
         ++word) {
      targets.push_back(word->str());
    }
  }
  return targets;
}

std::string backticked(const std::string& name) { return "`" + name + "`"; }

struct Rule {
  const char* name;
  const char* what;  // of the names, for messages
  std::function<std::vector<std::string>()> all;
  fs::path document;
  std::function<std::string(const std::string&)> mention;  // how the document names one
  const char* where;                                       // where a missing one goes
};

const Rule kRules[] = {
    {"PackageFolders", "package folders (folders with a CMakeLists.txt)", packageFolders,
     "docs/architecture.md", backticked,
     "add each, in backticks, with what it knows and may include, to the layers of docs/architecture.md"},
    {"ConfigurationKeys", "keys of .env.example", configurationKeys, "docs/configuration.md", backticked,
     "add each, in backticks, with its type, default and meaning, to the table of docs/configuration.md"},
    {"MakeTargets", "make targets (the Makefile's .PHONY)", makeTargets, "README.md",
     [](const std::string& target) { return "make " + target; },
     "add each as `make TARGET` with what it does to the make targets of README.md"},
};

// A rule prints as its name rather than as bytes.
void PrintTo(const Rule& rule, std::ostream* out) { *out << rule.name; }

class Docs : public testing::TestWithParam<Rule> {};

TEST_P(Docs, NameEveryOne) {
  const Rule& rule = GetParam();
  const std::string text = read(rule.document);
  const std::vector<std::string> all = rule.all();
  ASSERT_FALSE(all.empty()) << "found no " << rule.what << " at all in " << kRoot;
  std::string missing;
  for (const std::string& name : all) {
    if (!names(text, rule.mention(name))) missing += "\n  " + rule.mention(name);
  }
  EXPECT_TRUE(missing.empty()) << rule.document.string() << " does not name these " << rule.what << ":"
                               << missing << "\n"
                               << rule.where;
}

INSTANTIATE_TEST_SUITE_P(Tree, Docs, testing::ValuesIn(kRules),
                         [](const auto& info) { return std::string(info.param.name); });

// The documents a reader moves between.
std::vector<fs::path> documents() {
  std::vector<fs::path> found = {"README.md", "CONTRIBUTING.md"};
  if (!fs::is_directory(kRoot / "docs")) {
    ADD_FAILURE() << "no folder docs/ in " << kRoot;
    return found;
  }
  for (const auto& entry : fs::directory_iterator(kRoot / "docs")) {
    if (entry.path().extension() == ".md") found.push_back(entry.path().lexically_relative(kRoot));
  }
  return found;
}

TEST(DocsLinks, LeadToFilesOfTheTree) {
  // [text](target) where the target is no web address and no anchor of the same page.
  static const std::regex kLink(R"(\]\(([^)#\s]+)(#[^)\s]*)?\))");
  for (const fs::path& document : documents()) {
    const std::string text = read(document);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kLink); it != std::sregex_iterator();
         ++it) {
      const std::string target = (*it)[1];
      if (target.starts_with("http://") || target.starts_with("https://") || target.starts_with("mailto:")) {
        continue;
      }
      EXPECT_TRUE(fs::exists(kRoot / document.parent_path() / target))
          << document.string() << " links " << target
          << ", which is no file of the tree: point it at the file's "
          << "path relative to "
          << (document.parent_path().empty() ? "the root" : document.parent_path().string());
    }
  }
}

}  // namespace
