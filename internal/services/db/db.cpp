/*
 * Turns the configured database settings into a libpq connection string and opens PostgreSQL pools
 * with it. Init builds the main pool: limits and timeouts go on first, then a ping proves that the
 * server can be reached. InitProbe builds a small separate pool and skips the ping, leaving the
 * first contact to its user.
 */
#include "internal/services/db/db.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace services::db {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds kStatementTimeout = 10s;
constexpr std::chrono::nanoseconds kWaitTimeout = 5s;
constexpr std::chrono::nanoseconds kProbeTimeout = 1s;

// Keeps a value that libpq would otherwise misread (an empty one, or one with
// a blank, a quote or a backslash) intact.
std::string value(std::string_view text) {
  // Unquoted, an empty value would swallow the next pair: in `password= dbname=d` libpq skips the
  // blank and reads `dbname=d` as the password.
  if (!text.empty() && text.find_first_of(" \t\n\r\f\v'\\") == std::string_view::npos)
    return std::string(text);
  std::string out = "'";
  for (char c : text) {
    // A bare quote would end the quoted value early, so `it's` becomes `'it\'s'`.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// Configured whole seconds, capped where nanoseconds would overflow.
std::chrono::nanoseconds seconds(std::int64_t n) {
  // That is 9223372036 seconds; one more would not fit in 64 bits of nanoseconds. The lower end
  // needs no cap, as Init passes values above zero.
  constexpr std::int64_t kMax = std::chrono::nanoseconds::max().count() / 1'000'000'000;
  return std::chrono::seconds(std::min(n, kMax));
}

}  // namespace

std::string ConnectionString(const interfaces::Env& env) {
  return "user=" + value(env.GetDBUser()) + " password=" + value(env.GetDBPassword()) +
         " dbname=" + value(env.GetDBName()) + " host=" + value(env.GetDBHost()) +
         " port=" + value(env.GetDBPort()) + " sslmode=disable";
}

platform::Result<std::shared_ptr<platform::sql::Pool>> Init(const interfaces::Env& env) {
  auto pool = platform::sql::Pool::Open(ConnectionString(env));
  if (!pool) return pool;
  auto& db = **pool;
  // Zero and negative settings skip the setter and so keep the pool's own defaults.
  if (env.GetDBMaxOpenConns() > 0) db.SetMaxOpenConns(env.GetDBMaxOpenConns());
  if (env.GetDBMaxIdleConns() > 0) db.SetMaxIdleConns(env.GetDBMaxIdleConns());
  if (env.GetDBMaxConnLifetime() > 0) db.SetConnMaxLifetime(seconds(env.GetDBMaxConnLifetime()));
  if (env.GetDBMaxIdleConnLifetime() > 0) {
    db.SetConnMaxIdleTime(seconds(env.GetDBMaxIdleConnLifetime()));
  }
  db.SetStatementTimeout(env.GetDBStatementTimeout() > 0 ? seconds(env.GetDBStatementTimeout())
                                                         : kStatementTimeout);
  db.SetWaitTimeout(env.GetDBWaitTimeout() > 0 ? seconds(env.GetDBWaitTimeout()) : kWaitTimeout);
  if (auto pinged = db.Ping(platform::Context::Background()); !pinged) return std::unexpected(pinged.error());
  return pool;
}

platform::Result<std::shared_ptr<platform::sql::Pool>> InitProbe(const interfaces::Env& env) {
  auto pool = platform::sql::Pool::Open(ConnectionString(env));
  if (!pool) return pool;
  (*pool)->SetMaxIdleConns(1);
  (*pool)->SetStatementTimeout(kProbeTimeout);
  return pool;
}

}  // namespace services::db
