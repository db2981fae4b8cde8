#pragma once

#include <memory>

#include "internal/interfaces/service_provider.h"
#include "platform/http/ctx.h"
#include "platform/http/middleware/metrics.h"
#include "platform/http/stats.h"

// The routes for machines that watch the server: load balancers and
// monitoring.
namespace server {

// GET /healthz: 200 "ok" while the process serves.
platform::http::Handler healthHandler();

// GET /readyz: 200 "ok" when the database answers within a second, else 503.
platform::http::Handler readyHandler(const interfaces::ServiceProvider& provider);

// The Prometheus exposition: the requests' figures, the cache's, the pool's,
// the error reports' and the sampler's process and system figures.
platform::http::Handler prometheusHandler(const interfaces::ServiceProvider& provider,
                                          std::shared_ptr<const platform::http::RequestStats> requests,
                                          std::shared_ptr<const platform::http::metrics::Sampler> sampler);

}  // namespace server
