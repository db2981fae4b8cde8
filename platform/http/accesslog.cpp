#include "platform/http/accesslog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/base/counter.h"
#include "platform/base/hex.h"
#include "platform/base/thread.h"
#include "platform/log/log.h"

namespace platform::http::accesslog {

namespace {

using Clock = std::chrono::steady_clock;

// "[21/Dec/2026:18:35:55 +0000]" for the second of `at`, kept per thread as
// most lines of a second share it.
std::string_view localStamp(std::chrono::system_clock::time_point at) {
  thread_local std::time_t second = -1;
  thread_local char text[40];
  thread_local std::size_t length = 0;
  const std::time_t now = std::chrono::system_clock::to_time_t(at);
  if (now != second) {
    std::tm local{};
    ::localtime_r(&now, &local);
    length = std::strftime(text, sizeof text, "[%d/%b/%Y:%H:%M:%S %z]", &local);
    second = now;
  }
  return {text, length};
}

// Appends `text` with '"', '\' and bytes outside printable ASCII as \xHH.
void appendEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || byte < 0x20 || byte >= 0x7f) {
      out.append("\\x");
      hex::Append(out, byte);
    } else {
      out += c;
    }
  }
}

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  if (text.empty()) out += '-';
  appendEscaped(out, text);
  out += '"';
}

void appendNumber(std::string& out, std::uint64_t value) {
  char buffer[24];
  const auto printed = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, printed.ptr);
}

}  // namespace

void AppendLine(std::string& out, const Exchange& e) {
  const Ctx& c = e.ctx;
  out.append(c.IP().empty() ? "-" : c.IP()).append(" - - ").append(localStamp(e.received)).append(" ");
  if (c.Method().empty()) {
    appendQuoted(out, {});
  } else {
    out += '"';
    appendEscaped(out, c.Method());
    out += ' ';
    appendEscaped(out, c.OriginalURL());
    out.append(e.version == 10 ? " HTTP/1.0\"" : " HTTP/1.1\"");
  }
  out += ' ';
  appendNumber(out, static_cast<std::uint64_t>(c.StatusCode()));
  out += ' ';
  appendNumber(out, e.bodyBytes);
  out += ' ';
  appendQuoted(out, c.Get("Referer"));
  out += ' ';
  appendQuoted(out, c.Get("User-Agent"));
  const auto micros =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(e.elapsed).count());
  out += ' ';
  appendNumber(out, micros / 1'000'000);
  char fraction[8] = {'.', '0', '0', '0', '0', '0', '0', '\n'};
  for (std::uint64_t rest = micros % 1'000'000, i = 6; rest > 0; rest /= 10, --i) {
    fraction[i] = static_cast<char>('0' + rest % 10);
  }
  out.append(fraction, sizeof fraction);
}

struct Log::State {
  std::string path;  // empty for standard output
  int fd = -1;
  Options options;

  // Each thread queues into a shard of its own, so loops never contend.
  struct alignas(64) Shard {
    std::mutex mutex;
    std::string waiting;  // whole lines
    std::size_t lines = 0;
    std::uint64_t dropped = 0;
  };
  std::array<Shard, kShards> shards;
  std::size_t shardCapacity = 0;
  // Set by the first line after the writer took the queue; a set flag means
  // the writer is woken already.
  std::atomic<bool> signaled = false;

  std::mutex mutex;  // guards stopping, for the writer's wait
  std::condition_variable wake;
  bool stopping = false;
  std::thread writer;

  std::uint64_t told = 0;  // dropped lines told so far; the writer's own

  // The writer's own.
  Clock::time_point nextReport{};
  Clock::time_point nextCheck{};

  ~State() {
    if (fd >= 0 && !path.empty()) ::close(fd);
  }

  void tell(const std::string& text) {
    if (options.log) {
      options.log(text);
    } else {
      log::Print(text);
    }
  }

  // Tells of trouble at most once per quiet span; false when it must wait.
  bool mayTell(Clock::time_point now) {
    if (now < nextReport) return false;
    nextReport = now + options.quiet;
    return true;
  }

  void write(const std::string& bytes) {
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (mayTell(Clock::now())) tell(std::string("access log: write: ") + std::strerror(errno));
        return;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // A file that rotation moved or removed is opened again at its path.
  void reopenIfMoved(Clock::time_point now) {
    if (path.empty() || now < nextCheck) return;
    nextCheck = now + std::chrono::seconds(1);
    struct stat named {
    }, open{};
    if (::stat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_ino == open.st_ino &&
        named.st_dev == open.st_dev) {
      return;
    }
    const int fresh = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fresh < 0) {
      if (mayTell(now)) tell("access log: reopen " + path + ": " + std::strerror(errno));
      return;
    }
    ::close(fd);
    fd = fresh;
  }

  std::uint64_t droppedInAll() {
    std::uint64_t sum = 0;
    for (Shard& shard : shards) {
      std::lock_guard lock(shard.mutex);
      sum += shard.dropped;
    }
    return sum;
  }

  void signal() {
    // Read first: a flag that is set stays in every core's cache unwritten.
    if (signaled.load(std::memory_order_acquire) || signaled.exchange(true, std::memory_order_acq_rel))
      return;
    std::lock_guard lock(mutex);
    wake.notify_one();
  }

  // Dropped lines are told with a later batch once the quiet span is over,
  // and at the end.
  void run() {
    std::array<std::string, kShards> taken;  // swapped with the shards', so both keep their memory
    for (;;) {
      bool last = false;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || signaled.load(std::memory_order_acquire); });
        last = stopping;
      }
      // Cleared before the shards are taken: a line queued after this wakes the writer again.
      signaled.store(false, std::memory_order_release);
      for (std::size_t i = 0; i < kShards; ++i) {
        std::lock_guard lock(shards[i].mutex);
        taken[i].swap(shards[i].waiting);
        shards[i].lines = 0;
      }
      const auto now = Clock::now();
      reopenIfMoved(now);
      for (std::string& lines : taken) {
        write(lines);
        lines.clear();
      }
      const std::uint64_t dropped = droppedInAll();
      if (dropped > told && (last || mayTell(now))) {
        const std::uint64_t lost = dropped - told;
        tell(std::to_string(lost) + (lost == 1 ? " access log line" : " access log lines") +
             " dropped: the queue was full");
        told = dropped;
      }
      if (last) return;
      std::unique_lock lock(mutex);
      wake.wait_for(lock, options.gather, [&] { return stopping; });
    }
  }
};

Result<std::shared_ptr<Log>> Log::Open(const std::string& path, Options options) {
  auto state = std::make_unique<State>();
  state->options = std::move(options);
  state->shardCapacity = std::max<std::size_t>(1, state->options.capacity / kShards);
  if (path == "-") {
    state->fd = STDOUT_FILENO;
  } else {
    state->path = path;
    state->fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (state->fd < 0) return Fail("access log: open " + path + ": " + std::strerror(errno));
  }
  std::shared_ptr<Log> log(new Log(std::move(state)));
  auto writer = StartThread([s = log->state_.get()] { s->run(); });
  if (!writer) return Fail("access log: " + writer.error().Text());
  log->state_->writer = std::move(*writer);
  return log;
}

Log::Log(std::unique_ptr<State> state) : state_(std::move(state)) {}

Log::~Log() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_one();
  if (state_->writer.joinable()) state_->writer.join();
}

void Log::Observe(const Exchange& exchange) {
  State::Shard& shard = state_->shards[ThreadShard()];
  {
    // The writer takes this lock once per gathering span; formatting under it costs nobody.
    std::lock_guard lock(shard.mutex);
    if (shard.lines >= state_->shardCapacity) {
      ++shard.dropped;
      return;
    }
    AppendLine(shard.waiting, exchange);
    ++shard.lines;
  }
  state_->signal();
}

std::uint64_t Log::Dropped() const { return state_->droppedInAll(); }

}  // namespace platform::http::accesslog
