#include "internal/views/views.h"

#include <charconv>

#include "platform/base/time.h"

namespace views {

using platform::tmpl::Value;

namespace {

platform::Error takesNoArguments(std::string_view name) {
  return platform::Error(std::string(name) + " takes no arguments");
}

}  // namespace

std::unique_ptr<platform::tmpl::Engine> NewEngine(std::string directory,
                                                  std::function<std::int64_t()> version,
                                                  std::function<std::string()> ga) {
  auto engine = std::make_unique<platform::tmpl::Engine>(std::move(directory));
  engine->AddFunc("now", [](std::span<const Value> args) -> platform::Result<Value> {
    if (!args.empty()) return std::unexpected(takesNoArguments("now"));
    return Value(platform::Time::Now());
  });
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
  engine->AddFunc("version",
                  [version = std::move(version)](std::span<const Value> args) -> platform::Result<Value> {
                    if (!args.empty()) return std::unexpected(takesNoArguments("version"));
                    char digits[24];
                    const auto end = std::to_chars(digits, digits + sizeof digits, version()).ptr;
                    return Value(std::string_view(digits, static_cast<std::size_t>(end - digits)));
                  });
  engine->AddFunc("ga", [ga = std::move(ga)](std::span<const Value> args) -> platform::Result<Value> {
    if (!args.empty()) return std::unexpected(takesNoArguments("ga"));
    return Value(ga());
  });
  return engine;
}

platform::Result<> ViewsEngine::Load() { return engine_->Load(); }

platform::Result<> ViewsEngine::Render(std::string& out, std::string_view name, const std::any& values,
                                       std::string_view layout) {
  const auto* v = std::any_cast<Value>(&values);
  if (!v) return platform::Fail("render: values of " + std::string(name) + " are not template values");
  return engine_->Render(out, name, *v, layout);
}

}  // namespace views
