/*
 * Builds three plain-text handlers: one that shows the server is answering, one that shows the
 * database is reachable, and one that exports metrics for Prometheus. Each factory returns a
 * closure that marks its response with noStore and sends a string. The closures for readiness and
 * metrics hold the provider by reference, so it has to outlive them. Metrics are gathered anew on
 * each request: the request statistics write themselves first, then the figures of the
 * application, the process and the system follow through write.
 */
#include "internal/server/operations.h"

#include "internal/server/settings.h"
#include "platform/prometheus/prometheus.h"

namespace server {

namespace {

// A family of one sample.
struct Figure {
  // The views do not own their text. That is enough here because the figures are built from
  // literals and used up within a single call of write.
  std::string_view name, type, help;
  double value;
};

void write(platform::prometheus::Writer& out, std::initializer_list<Figure> figures) {
  // Each figure becomes a family of its own, in the order of the list.
  for (const Figure& f : figures) out.Single(f.name, f.type, f.help, f.value);
}

template <typename N>
double real(N n) {
  // Turns the integer counts into the double that a sample holds; whole numbers are exact up to 2
  // to the power of 53.
  return static_cast<double>(n);
}

}  // namespace

// Probes answer from the server itself, never from a cache between (noStore).
platform::http::Handler healthHandler() {
  // Asks neither the database nor any service, so an outage there does not make this probe fail.
  return [](platform::http::Ctx& c) -> platform::Result<> {
    noStore(c);
    return c.SendString("ok");
  };
}

platform::http::Handler readyHandler(const interfaces::ServiceProvider& provider) {
  return [&provider](platform::http::Ctx& c) -> platform::Result<> {
    noStore(c);
    // The database is pinged on every request, so the answer follows its present state. While it
    // cannot be reached, the 503 marks the server as not ready even though it still responds.
    if (!provider.PingDB()) {
      return c.Status(503).SendString("database unavailable");
    }
    return c.SendString("ok");
  };
}

platform::http::Handler prometheusHandler(const interfaces::ServiceProvider& provider,
                                          std::shared_ptr<const platform::http::RequestStats> requests,
                                          std::shared_ptr<const platform::http::metrics::Sampler> sampler) {
  // The two shared pointers are copied into the closure, which keeps the statistics and the
  // sampler alive as long as the handler.
  return [&provider, requests, sampler](platform::http::Ctx& c) -> platform::Result<> {
    namespace prometheus = platform::prometheus;
    // The writer is local to the request, so scrapes running at the same time do not mix their
    // output.
    prometheus::Writer out;
    requests->Write(out);

    // Each source is read once and its figures are taken from that one copy. The sources are read
    // one after another, so figures from different ones may be moments apart.
    const interfaces::Cache::Stats cache = provider.GetCacheService().GetStats();
    const interfaces::DBStats db = provider.GetDBStats();
    const interfaces::Reporter::Stats mail = provider.GetReporterService().GetStats();
    // Takes the sampler's latest values instead of measuring now, so the CPU figures describe its
    // last sample and not the time of this request.
    const platform::http::metrics::Stats s = sampler->Latest();
    // Counters end in _total, as is the custom in Prometheus, and gauges hold a current level that
    // can also fall. Integers pass through real because a braced list does not allow them to
    // narrow to double; the CPU and load figures go in without it.
    write(out,
          {
              {"blog_cache_hits_total", "counter", "Public page lookups that found the page cached.",
               real(cache.hits)},
              {"blog_cache_misses_total", "counter", "Public page lookups that had to load the page.",
               real(cache.misses)},
              {"blog_cache_flushes_total", "counter", "Cache flushes, after local and remote changes.",
               real(cache.flushes)},
              {"blog_db_connections_open", "gauge", "Open database connections, in use or idle.",
               real(db.OpenConnections)},
              {"blog_db_connections_idle", "gauge", "Idle database connections.", real(db.Idle)},
              {"blog_db_connections_in_use", "gauge", "Database connections in use.", real(db.InUse)},
              {"blog_db_connection_waits_total", "counter",
               "Requests that had to wait for a free connection.", real(db.WaitCount)},
              {"blog_report_mails_sent_total", "counter", "Error report mails the mail server took.",
               real(mail.sent)},
              {"blog_report_mails_failed_total", "counter", "Error report mails that could not be sent.",
               real(mail.failed)},
              {"blog_reports_dropped_total", "counter", "Error reports dropped because the queue was full.",
               real(mail.dropped)},
              {"process_cpu_percent", "gauge",
               "CPU use of the process over the last sample, percent of one CPU.", s.pidCPU * 10},
              {"process_resident_memory_bytes", "gauge", "Resident memory of the process.", real(s.pidRAM)},
              {"process_tcp_connections", "gauge", "TCP connections of the process.", real(s.pidConns)},
              {"system_cpu_percent", "gauge",
               "CPU use of the system over the last sample, percent of all CPUs.", s.osCPU},
              {"system_memory_used_bytes", "gauge", "Memory in use on the system.", real(s.osRAM)},
              {"system_memory_total_bytes", "gauge", "Memory of the system.", real(s.totalRAM)},
              {"system_load1", "gauge", "One-minute load average of the system.", s.loadAvg},
              {"system_tcp_connections", "gauge", "TCP connections of the system.", real(s.osConns)},
          });
    // Names the exposition format, which tells the scraper how to parse the body.
    c.Set("Content-Type", prometheus::kContentType);
    noStore(c);
    return c.SendString(out.Text());
  };
}

}  // namespace server
