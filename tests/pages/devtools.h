#pragma once

#include <array>
#include <deque>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/testing/process.h"

namespace pages {

using platform::Result;

using nlohmann::json;

struct Viewport {
  int width = 0;
  int height = 0;
  bool mobile = false;
};

// The widths every page is seen at.
struct Screen {
  const char* label;
  Viewport viewport;
};
inline constexpr std::array kScreens = {Screen{"phone", {390, 844, true}},
                                        Screen{"wide", {1366, 900, false}}};

// A program or file that a test needs: under make test the one `variable`
// names, which must work; elsewhere `fallback` when it exists, else nothing,
// and the test fails naming what to install.
std::optional<std::string> Peer(const char* variable, const std::string& fallback);

class Page;

// Headless Chromium driven over the DevTools protocol on a pipe (its
// descriptors 3 and 4), so no port is opened and nothing is polled by time.
class Browser {
 public:
  struct Options {
    std::string executable;
    std::filesystem::path profile;  // a fresh, empty directory
  };

  static Result<std::unique_ptr<Browser>> Launch(const Options& options);
  ~Browser();

  // Sends one command and returns its result; events that arrive meanwhile are kept.
  Result<json> Call(const std::string& method, json params = json::object(), const std::string& session = {});

  // A new tab of the given size showing `url` once its load event has fired.
  Result<std::unique_ptr<Page>> Open(const std::string& url, const Viewport& viewport);

 private:
  friend class Page;
  Browser() = default;

  Result<json> next();
  Result<json> awaitEvent(const std::string& method, const std::string& session);
  std::vector<json> takeEvents(const std::string& session);

  std::unique_ptr<platform::Process> process_;
  int to_ = -1;
  int from_ = -1;
  std::string pending_;
  std::deque<json> events_;
  long nextId_ = 1;
};

class Page {
 public:
  ~Page();

  // The value of a JavaScript expression evaluated in the page.
  Result<json> Evaluate(const std::string& expression);
  // Evaluates an expression that leads to another page (a click, a form
  // sent) and returns once that page's load event has fired.
  Result<> Navigate(const std::string& expression);
  // The value of a promise the expression gives, once it settles.
  Result<json> Await(const std::string& expression);
  // Picks these files in the file input `selector`, as a person would.
  Result<> SetFiles(const std::string& selector, const std::vector<std::string>& paths);
  // Lays the page out for the media type `media` ("print"; empty: the screen's).
  Result<> EmulateMedia(const std::string& media);
  // The whole page, beyond the window's height, as PNG bytes.
  Result<std::string> Screenshot();
  // Console errors, uncaught exceptions and failed loads seen so far.
  std::vector<std::string> Errors();

 private:
  friend class Browser;
  Page(Browser& browser, std::string target, std::string session, int width)
      : browser_(browser), target_(std::move(target)), session_(std::move(session)), width_(width) {}

  Result<json> evaluate(const std::string& expression, bool awaitPromise);

  Browser& browser_;
  std::string target_;
  std::string session_;
  int width_;
  std::vector<std::string> errors_;
};

}  // namespace pages
