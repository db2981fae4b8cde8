/*
 * Drives a headless browser over two pipes that carry JSON messages ended by a NUL byte. Launch
 * starts the process and asks its version before handing the Browser out. A command goes through
 * Call, which writes it and then reads messages with next until the reply with its id comes;
 * events met on the way queue in events_. Open, Navigate and Errors later take their events from
 * that queue, matched by session id. Pages share their browser's pipes and queue through a
 * reference, so a Page must be destroyed before its Browser.
 */
#include "tests/pages/devtools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/base/base64.h"

namespace pages {
namespace {

using Clock = std::chrono::steady_clock;

// A guard against a browser that hangs, not a measure of speed.
constexpr auto kPatience = std::chrono::seconds(60);

// A pipe may take just part of the data, so the loop goes on from what was accepted: of 10 bytes
// with 4 taken, the next write starts at offset 4 with 6 left. An interrupted write is repeated,
// and a result of zero counts as a failure so the loop cannot spin.
Result<> writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return platform::Fail(std::string("writing to the browser: ") + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Turns a protocol remote object into text. A string is given without JSON quotes and other values
// as JSON. Objects sent without a value fall back to their description, then to their type, so
// undefined reads "undefined".
std::string remoteValue(const json& object) {
  if (object.contains("value")) {
    const json& value = object["value"];
    return value.is_string() ? value.get<std::string>() : value.dump();
  }
  return object.value("description", object.value("type", std::string("?")));
}

// One line for each event that means the page is broken.
std::string describeFault(const json& event) {
  // An empty result means the event is no fault, and Errors relies on that to filter. As a worked
  // case, console.error("x", 3) becomes "console.error: x 3".
  const std::string method = event.value("method", "");
  const json& params = event["params"];
  if (method == "Runtime.exceptionThrown") {
    const json& details = params["exceptionDetails"];
    std::string text = details.value("text", "exception");
    if (details.contains("exception")) text += " " + remoteValue(details["exception"]);
    return text;
  }
  if (method == "Runtime.consoleAPICalled") {
    std::string type = params.value("type", "");
    if (type != "error" && type != "assert") return {};
    std::string text = "console." + type + ":";
    for (const json& arg : params["args"]) text += " " + remoteValue(arg);
    return text;
  }
  if (method == "Log.entryAdded") {
    const json& entry = params["entry"];
    if (entry.value("level", "") != "error") return {};
    return entry.value("text", "") + " " + entry.value("url", "");
  }
  return {};
}

}  // namespace

// A variable that is set wins even when empty: the result is then a text naming the variable, not
// the fallback, so a misconfigured run does not quietly use another program.
std::optional<std::string> Peer(const char* variable, const std::string& fallback) {
  if (const char* value = std::getenv(variable))
    return std::string(*value ? value : "(" + std::string(variable) + " is empty)");
  if (std::filesystem::exists(fallback)) return fallback;
  return std::nullopt;
}

Result<std::unique_ptr<Browser>> Browser::Launch(const Options& options) {
  // A browser that died must fail a write, not end the test process.
  signal(SIGPIPE, SIG_IGN);
  int commands[2], replies[2];
  if (pipe2(commands, O_CLOEXEC) != 0) return platform::Fail(std::string("pipe: ") + std::strerror(errno));
  if (pipe2(replies, O_CLOEXEC) != 0) {
    // close may overwrite errno, so the cause of the failed pipe2 is saved before the first pair
    // is closed.
    const int saved = errno;
    close(commands[0]);
    close(commands[1]);
    return platform::Fail(std::string("pipe: ") + std::strerror(saved));
  }

  std::vector<std::string> argv = {options.executable,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-extensions",
                                   "--disable-dev-shm-usage",
                                   "--hide-scrollbars",
                                   "--mute-audio",
                                   "--password-store=basic",
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + options.profile.string()};
  // Chromium refuses to run as root with its sandbox on.
  if (geteuid() == 0) argv.push_back("--no-sandbox");
  argv.push_back("about:blank");

  std::unique_ptr<Browser> browser(new Browser());
  browser->process_ = std::make_unique<platform::Process>(
      argv, platform::ProcessOptions{.fds = {{commands[0], 3}, {replies[1], 4}}});
  // The child's ends must not stay open here. While this process held replies[1], a read would
  // never see end of file after the browser exits, and while it held commands[0], a write to a
  // dead browser would not fail.
  close(commands[0]);
  close(replies[1]);
  browser->to_ = commands[1];
  browser->from_ = replies[0];
  // The first command doubles as the readiness check. If it fails, what the browser wrote to its
  // standard error goes into the message, since that usually tells why it did not start.
  if (auto version = browser->Call("Browser.getVersion"); !version)
    return platform::Fail("the browser does not answer: " + version.error().Text() + "\n" +
                          browser->process_->Err());
  return browser;
}

Browser::~Browser() {
  // It may close the pipe before it answers; either way give it time to exit.
  (void)Call("Browser.close");
  (void)process_->Wait(std::chrono::seconds(10));
  // Both ends stay open until here because Call above still writes to one and reads its reply from
  // the other.
  close(to_);
  close(from_);
}

// Returns one message, a reply or an event. Reads do not follow message borders: one chunk may
// hold several messages or part of one, so the bytes after a NUL stay in pending_ for the next
// call. The time limit starts anew with each call, so it bounds the wait for one message and not
// for a whole command.
Result<json> Browser::next() {
  const auto deadline = Clock::now() + kPatience;
  while (true) {
    if (auto end = pending_.find('\0'); end != std::string::npos) {
      // With exceptions turned off, the parser marks bad input as discarded, which is tested after
      // the bytes are dropped from the buffer.
      json message = json::parse(pending_.substr(0, end), nullptr, false);
      pending_.erase(0, end + 1);
      if (message.is_discarded()) return platform::Fail("unreadable message from the browser");
      return message;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return platform::Fail("the browser did not answer in time");
    pollfd p{from_, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A poll that ran out returns to the top, where the deadline check gives the error.
    if (ready <= 0) continue;
    std::array<char, 65536> chunk;
    ssize_t n = read(from_, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return platform::Fail("the browser closed its pipe");
    pending_.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

Result<json> Browser::Call(const std::string& method, json params, const std::string& session) {
  const long id = nextId_++;
  json command = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) command["sessionId"] = session;
  // The appended NUL ends the message; writeAll goes by the string's size, so the byte is sent
  // too.
  if (auto sent = writeAll(to_, command.dump() + '\0'); !sent) return platform::Fail(sent.error());
  while (true) {
    auto message = next();
    if (!message) return platform::Fail(method + ": " + message.error().Text());
    // Replies carry an id and events do not. Events are queued because the load event or a console
    // error may come before the reply being waited for.
    if (!message->contains("id")) {
      events_.push_back(std::move(*message));
      continue;
    }
    // A reply to some other command is dropped; commands run one at a time, so nobody is waiting
    // for it.
    if ((*message)["id"] != id) continue;
    if (message->contains("error"))
      return platform::Fail(method + ": " + (*message)["error"].value("message", "failed"));
    return (*message)["result"];
  }
}

Result<json> Browser::awaitEvent(const std::string& method, const std::string& session) {
  // The queue is searched first, since the event may have arrived while Call was waiting for its
  // reply; going straight to the pipe would then wait for a second one. The match is removed, so
  // one event satisfies one wait.
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if ((*it).value("method", "") == method && (*it).value("sessionId", "") == session) {
      json event = std::move(*it);
      events_.erase(it);
      return event;
    }
  }
  while (true) {
    auto message = next();
    if (!message) return platform::Fail("waiting for " + method + ": " + message.error().Text());
    if (message->value("method", "") == method && message->value("sessionId", "") == session) return *message;
    if (!message->contains("id")) events_.push_back(std::move(*message));
  }
}

// Splits the queue by session and keeps the order in both halves. What it returns is gone from the
// queue, including a load event nobody has waited for yet.
std::vector<json> Browser::takeEvents(const std::string& session) {
  std::vector<json> taken;
  std::deque<json> rest;
  for (auto& event : events_) {
    if (event.value("sessionId", "") == session)
      taken.push_back(std::move(event));
    else
      rest.push_back(std::move(event));
  }
  events_ = std::move(rest);
  return taken;
}

// The tab starts blank so that event reporting and the window size are in place before the real
// address loads. Otherwise early errors would be missed and the page first laid out at another
// size.
Result<std::unique_ptr<Page>> Browser::Open(const std::string& url, const Viewport& viewport) {
  auto target = Call("Target.createTarget", {{"url", "about:blank"}});
  if (!target) return platform::Fail(target.error());
  std::string targetId = (*target)["targetId"];
  // With flatten set, the tab's messages travel over the same pipe and are told apart by
  // sessionId.
  auto attached = Call("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}});
  if (!attached) return platform::Fail(attached.error());
  // From here the Page owns the tab, so an early return below closes it through the destructor.
  std::unique_ptr<Page> page(new Page(*this, targetId, (*attached)["sessionId"], viewport.width));

  const std::string& session = page->session_;
  for (const char* domain : {"Runtime.enable", "Log.enable", "Page.enable"})
    if (auto on = Call(domain, json::object(), session); !on) return platform::Fail(on.error());
  json metrics = {{"width", viewport.width},
                  {"height", viewport.height},
                  {"deviceScaleFactor", 1},
                  {"mobile", viewport.mobile}};
  if (auto sized = Call("Emulation.setDeviceMetricsOverride", metrics, session); !sized)
    return platform::Fail(sized.error());
  auto navigated = Call("Page.navigate", {{"url", url}}, session);
  if (!navigated) return platform::Fail(navigated.error());
  // The command itself succeeds when the address cannot be reached; the failure is told in
  // errorText.
  if (navigated->contains("errorText"))
    return platform::Fail(url + ": " + (*navigated)["errorText"].get<std::string>());
  if (auto loaded = awaitEvent("Page.loadEventFired", session); !loaded)
    return platform::Fail(loaded.error());
  return page;
}

// Target commands go to the browser itself, so no session is given. The result is dropped because
// a destructor has no way to report it.
Page::~Page() { (void)browser_.Call("Target.closeTarget", {{"targetId", target_}}); }

Result<json> Page::Evaluate(const std::string& expression) { return evaluate(expression, false); }

Result<json> Page::evaluate(const std::string& expression, bool awaitPromise) {
  auto result = browser_.Call(
      "Runtime.evaluate",
      {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", awaitPromise}}, session_);
  if (!result) return platform::Fail(result.error());
  // An exception in the page still comes as a successful reply. It holds exceptionDetails just
  // where the exception event does, so describeFault can word both.
  if (result->contains("exceptionDetails"))
    return platform::Fail(expression + ": " +
                          describeFault({{"method", "Runtime.exceptionThrown"}, {"params", *result}}));
  const json& value = (*result)["result"];
  // An expression that gives undefined has no value field and comes back as JSON null, the same as
  // a real null.
  return value.contains("value") ? value["value"] : json();
}

Result<> Page::Navigate(const std::string& expression) {
  // The load event may come before or after the reply to this evaluation; awaitEvent covers both
  // by looking in the queue first.
  if (auto started = Evaluate(expression); !started) return platform::Fail(started.error());
  if (auto loaded = browser_.awaitEvent("Page.loadEventFired", session_); !loaded)
    return platform::Fail(loaded.error());
  return {};
}

Result<json> Page::Await(const std::string& expression) { return evaluate(expression, true); }

Result<> Page::SetFiles(const std::string& selector, const std::vector<std::string>& paths) {
  // This goes around evaluate because returnByValue would give a copy, while the file command
  // needs the handle in objectId. Dumping the selector as JSON quotes and escapes it for the
  // script. When nothing matches, the result is null and has no objectId.
  auto input =
      browser_.Call("Runtime.evaluate",
                    {{"expression", "document.querySelector(" + json(selector).dump() + ")"}}, session_);
  if (!input) return platform::Fail(input.error());
  const std::string object = (*input)["result"].value("objectId", "");
  if (object.empty()) return platform::Fail("no element " + selector);
  if (auto set = browser_.Call("DOM.setFileInputFiles", {{"files", paths}, {"objectId", object}}, session_);
      !set)
    return platform::Fail(set.error());
  return {};
}

Result<> Page::EmulateMedia(const std::string& media) {
  if (auto set = browser_.Call("Emulation.setEmulatedMedia", {{"media", media}}, session_); !set)
    return platform::Fail(set.error());
  return {};
}

Result<std::string> Page::Screenshot() {
  auto layout = browser_.Call("Page.getLayoutMetrics", json::object(), session_);
  if (!layout) return platform::Fail(layout.error());
  double height = (*layout)["cssContentSize"].value("height", 0.0);
  // The width is the viewport's and the height the content's, in CSS pixels: a phone page 390 wide
  // with 2000 of content gives a picture of 390 by 2000, as both scales are 1.
  json clip = {{"x", 0}, {"y", 0}, {"width", width_}, {"height", height}, {"scale", 1}};
  auto shot = browser_.Call("Page.captureScreenshot",
                            {{"format", "png"}, {"captureBeyondViewport", true}, {"clip", clip}}, session_);
  if (!shot) return platform::Fail(shot.error());
  auto png = platform::base64::Decode((*shot)["data"].get<std::string>());
  if (!png) return platform::Fail("bad base64 from the browser");
  return std::move(*png);
}

// Looks just at events already read from the pipe and does not wait for more. As takeEvents
// removes them, the faults are gathered in errors_, and a later call returns the earlier ones
// again.
std::vector<std::string> Page::Errors() {
  for (const json& event : browser_.takeEvents(session_))
    if (auto fault = describeFault(event); !fault.empty()) errors_.push_back(fault);
  return errors_;
}

}  // namespace pages
