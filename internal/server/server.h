#pragma once

#include <memory>

#include "internal/interfaces/service_provider.h"
#include "platform/base/error.h"
#include "platform/http/app.h"

namespace server {

// The HTTP application: settings, views, error handler, middleware and the
// route table. Handler factories are called once here with the provider.
platform::Result<std::unique_ptr<platform::http::App>> Init(const interfaces::ServiceProvider& provider);

}  // namespace server
