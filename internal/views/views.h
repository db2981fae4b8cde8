#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/http/views.h"
#include "platform/tmpl/engine.h"

namespace views {

// The template engine for `directory` with the system's functions, added in
// this order: now, noescape, gridsep, version, ga. `version` and `ga` are read
// on every call. `now` is a clock time, so a render that prints it tells until
// when its bytes hold; the settings behind `version` and `ga` never change
// while the process runs.
std::unique_ptr<platform::tmpl::Engine> NewEngine(std::string directory,
                                                  std::function<std::int64_t()> version,
                                                  std::function<std::string()> ga);

// The engine behind the HTTP framework's renders; values must hold a
// platform::tmpl::Value.
class ViewsEngine : public platform::http::Views {
 public:
  explicit ViewsEngine(std::unique_ptr<platform::tmpl::Engine> engine) : engine_(std::move(engine)) {}

  platform::Result<> Load() override;
  platform::Result<> Render(std::string& out, std::string_view name, const std::any& values,
                            std::string_view layout, platform::Time::Instant* validUntil) override;

 private:
  std::unique_ptr<platform::tmpl::Engine> engine_;
};

}  // namespace views
