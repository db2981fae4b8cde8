#include "internal/services/sessions/sessions.h"

#include <chrono>
#include <mutex>
#include <unordered_map>

#include "platform/base/sharded_mutex.h"
#include "platform/log/log.h"
#include "platform/sql/listener.h"

namespace services::sessions {

namespace {

// An ended session is remembered this long past its token's exp, which the
// server computes a moment apart from the row's (and on another clock than
// an instance on another host).
constexpr std::int64_t kSlackSeconds = 60;

std::int64_t now() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
      .time_since_epoch()
      .count();
}

class sessions final : public interfaces::Sessions {
 public:
  sessions(const interfaces::Env& env, std::unique_ptr<interfaces::SessionRepository> repository)
      : env_(env), repository_(std::move(repository)) {}

  platform::Result<std::int64_t> Start(const platform::ContextPtr& ctx,
                                       const models::User& user) const override {
    return repository_->Start(ctx, user.ID, now() + env_.GetJWTLifetime());
  }

  platform::Result<> Renew(const platform::ContextPtr& ctx, std::int64_t id) const override {
    return repository_->Extend(ctx, id, now() + env_.GetJWTLifetime());
  }

  bool Ended(std::int64_t id) const override {
    std::shared_lock lock(mutex_);
    return ended_.contains(id);
  }

  platform::Result<> End(const platform::ContextPtr& ctx, std::int64_t id) const override {
    if (auto ended = repository_->End(ctx, id); !ended) return ended;
    return Load(ctx);
  }

  platform::Result<> EndAll(const platform::ContextPtr& ctx, std::string_view username) const override {
    if (auto ended = repository_->EndAll(ctx, username); !ended) return ended;
    return Load(ctx);
  }

  // Adds what the database holds to what is known: an ending is never undone,
  // so a read that began before another one's ending cannot lose it. Drops
  // the sessions whose tokens have all expired.
  platform::Result<> Load(const platform::ContextPtr& ctx) const {
    const std::int64_t after = now() - kSlackSeconds;
    auto rows = repository_->Ended(ctx, after);
    if (!rows) return platform::Fail(std::move(rows.error()));
    std::lock_guard lock(mutex_);
    std::erase_if(ended_, [after](const auto& entry) { return entry.second <= after; });
    for (const interfaces::EndedSession& s : *rows) ended_[s.ID] = s.Expires;
    return {};
  }

  void LoadOrTell() const {
    if (auto loaded = Load(platform::Context::Background()); !loaded) {
      platform::log::Print("[Warning]: reading the ended sessions: " + loaded.error().Text());
    }
  }

  void Listen(std::unique_ptr<platform::sql::Listener> listener) { listener_ = std::move(listener); }

 private:
  const interfaces::Env& env_;
  std::unique_ptr<interfaces::SessionRepository> repository_;
  mutable platform::ShardedSharedMutex mutex_;
  mutable std::unordered_map<std::int64_t, std::int64_t> ended_;  // id to its token's exp
  // Last, so that it ends before what its thread reads.
  std::unique_ptr<platform::sql::Listener> listener_;
};

}  // namespace

platform::Result<std::unique_ptr<interfaces::Sessions>> Init(
    const interfaces::Env& env, std::unique_ptr<interfaces::SessionRepository> repository,
    std::string connString) {
  auto service = std::make_unique<sessions>(env, std::move(repository));
  platform::sql::Listener::Config config;
  config.connString = std::move(connString);
  config.channel = std::string(interfaces::kSessionEndChannel);
  config.applicationName = "brambleink session listener";
  config.onNotify = [s = service.get()](std::string_view) { s->LoadOrTell(); };
  config.onReconnect = [s = service.get()] { s->LoadOrTell(); };
  config.log = platform::log::Print;
  // Listening first: an ending between the read and the LISTEN is told.
  auto listener = platform::sql::Listener::Start(std::move(config));
  if (!listener) return platform::Fail("session listener: " + listener.error().Text());
  service->Listen(std::move(*listener));
  if (auto loaded = service->Load(platform::Context::Background()); !loaded) {
    return platform::Fail("reading the ended sessions: " + loaded.error().Text());
  }
  return service;
}

}  // namespace services::sessions
