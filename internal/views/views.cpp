#include "internal/views/views.h"

#include <optional>
#include <utility>

#include "platform/base/time.h"

namespace views {

using platform::tmpl::Value;

namespace {

// A template function of no arguments that returns what `make` gives.
template <typename Make>
platform::tmpl::Function noArguments(std::string_view name, Make make) {
  return [name, make = std::move(make)](std::span<const Value> args) -> platform::Result<Value> {
    if (!args.empty()) return platform::Fail(std::string(name) + " takes no arguments");
    return make();
  };
}

// Whether a setting is the one seen before. Keys are short: their bytes are
// compared in place, which is quicker than a call of memcmp.
bool same(std::int64_t a, std::int64_t b) { return a == b; }
bool same(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The value of `setting` as text, made again only when it differs from the
// one this thread saw last: settings stay the same after start-up, and every
// page asks for them several times.
template <typename Setting, typename Text>
Value lastText(const Setting& setting, Text text) {
  thread_local std::optional<std::pair<Setting, Value>> last;
  if (!last || !same(last->first, setting)) last.emplace(setting, Value(text(setting)));
  return last->second;
}

}  // namespace

std::unique_ptr<platform::tmpl::Engine> NewEngine(std::string directory,
                                                  std::function<std::int64_t()> version,
                                                  std::function<std::string()> ga) {
  auto engine = std::make_unique<platform::tmpl::Engine>(std::move(directory));
  engine->AddFunc("now", noArguments("now", [] { return Value::ClockTime(platform::Time::Now()); }));
  engine->AddFunc("noescape", [](std::span<const Value> args) -> platform::Result<Value> {
    if (args.size() != 1 || !(args[0].IsText() || args[0].IsHTML())) {
      return platform::Fail("noescape takes one text");
    }
    return args[0].AsHTML();
  });
  engine->AddFunc("gridsep", [](std::span<const Value> args) -> platform::Result<Value> {
    if (args.size() != 2 || args[0].kind() != Value::Kind::Int || args[1].kind() != Value::Kind::Int) {
      return platform::Fail("gridsep takes two integers");
    }
    // Wrapping like the 64-bit arithmetic it mirrors: i + 1 of the largest value is the smallest.
    const auto next = static_cast<std::int64_t>(static_cast<std::uint64_t>(args[0].AsInt()) + 1);
    return Value(next % 3 == 0 && args[1].AsInt() != next);
  });
  engine->AddFunc("version", noArguments("version", [version = std::move(version)] {
                    return lastText(version(), [](std::int64_t v) { return std::to_string(v); });
                  }));
  engine->AddFunc("ga", noArguments("ga", [ga = std::move(ga)] {
                    return lastText(ga(), [](const std::string& key) { return key; });
                  }));
  return engine;
}

platform::Result<> ViewsEngine::Load() { return engine_->Load(); }

platform::Result<> ViewsEngine::Render(std::string& out, std::string_view name, const std::any& values,
                                       std::string_view layout, platform::Time::Instant* validUntil) {
  const auto* v = std::any_cast<Value>(&values);
  if (!v) return platform::Fail("render: values of " + std::string(name) + " are not template values");
  platform::tmpl::RenderInfo info;
  auto rendered = engine_->Render(out, name, *v, layout, &info);
  if (validUntil) *validUntil = info.validUntil;
  return rendered;
}

}  // namespace views
