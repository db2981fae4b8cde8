#pragma once

#include <memory>

#include "internal/interfaces/service_provider.h"
#include "platform/base/error.h"

namespace service_provider {

// Builds every service once, strictly in this order: configuration (from the
// command line's -config file), cache, mailer, error reporter (whose sender
// thread the provider stops when destroyed), authentication, the database
// pool (opened and pinged), the repositories over that pool, and the
// listener that flushes the cache when another instance on the database
// changed content, and the sessions with the listener that learns of their
// endings. Stops at the first failure and returns it unchanged.
platform::Result<std::unique_ptr<interfaces::ServiceProvider>> Init(int argc, char** argv);
// The same with `clock` in place of the system's, for tests.
platform::Result<std::unique_ptr<interfaces::ServiceProvider>> Init(int argc, char** argv,
                                                                    platform::Clock clock);

}  // namespace service_provider
