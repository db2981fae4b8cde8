#include "internal/services/cache/cache.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace services::cache {

namespace {

class cache final : public interfaces::Cache {
 public:
  void FlushAll() override {
    std::unique_lock lock(mutex_);
    data_ = {};
    ++generation_;
  }

  Lookup Get(std::string_view key) const override {
    std::shared_lock lock(mutex_);
    const auto it = data_.find(key);
    if (it == data_.end()) return Lookup{{}, false, generation_};
    return Lookup{it->second, true, generation_};
  }

  void Set(std::string key, std::any value, Generation loadedIn) override {
    std::unique_lock lock(mutex_);
    if (loadedIn != generation_) return;
    data_.insert_or_assign(std::move(key), std::make_shared<const std::any>(std::move(value)));
  }

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<const std::any>, std::less<>> data_;
  Generation generation_ = 0;
};

}  // namespace

std::unique_ptr<interfaces::Cache> Init() { return std::make_unique<cache>(); }

}  // namespace services::cache
