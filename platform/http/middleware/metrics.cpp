/*
 * Turns the counters under /proc into process and system figures and serves them as JSON, or as an
 * HTML page that polls for that JSON. CPU percentages need two readings, so State::take pairs a
 * fresh CPUTimes with the one kept from the last complete sample, and sample reads the other files
 * on the spot. A finished Stats is published whole under the mutex and Latest copies it out, so a
 * request never reads /proc itself. The constructor samples once before it starts the thread; the
 * destructor stops and joins that thread before the state is freed.
 */
#include "platform/http/middleware/metrics.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/base/file.h"
#include "platform/base/html.h"

namespace platform::http::metrics {

namespace {

// The non-empty pieces of `text` between any of `separators`.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  // The pieces are views into text, so the string behind it must outlive them; the callers keep
  // each file's contents in a local for that reason.
  std::vector<std::string_view> pieces;
  for (std::size_t start = text.find_first_not_of(separators); start != std::string_view::npos;
       start = text.find_first_not_of(separators, start)) {
    // The last piece has no separator after it; min turns npos into the end of the text.
    const std::size_t end = std::min(text.find_first_of(separators, start), text.size());
    pieces.push_back(text.substr(start, end - start));
    start = end;
  }
  return pieces;
}

template <typename T>
std::optional<T> parse(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be the number: "12" parses, while "", "12kB" and a value out of T's
  // range give nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string number(double value) {
  char buffer[32];
  // to_chars ignores the locale, so the decimal point is a dot, as JSON requires: 7.5 becomes
  // "7.50".
  const auto printed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  return std::string(buffer, printed.ptr);
}

// count may exceed inodes.size(): a row with inode 0 is a socket of the system but cannot be
// matched to a descriptor.
struct TCPSockets {
  std::unordered_set<std::uint64_t> inodes;  // of those that have one (not TIME_WAIT)
  std::int64_t count = 0;
};

// The TCP sockets (IPv4 and IPv6) in the system.
std::optional<TCPSockets> tcpSockets() {
  TCPSockets sockets;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const Result<std::string> table = ReadWholeFile(path);
    if (!table && table.error().Code() == ENOENT) continue;  // a kernel without that protocol
    if (!table) return std::nullopt;
    const std::vector<std::string_view> rows = split(*table, "\n");
    for (std::size_t i = 1; i < rows.size(); ++i) {  // the first holds the column names
      const std::vector<std::string_view> columns = split(rows[i], " \t");
      // The inode is the tenth column. A row that is too short or not numeric there fails the
      // whole reading instead of giving a count that is too low.
      const std::optional<std::uint64_t> inode =
          columns.size() > 9 ? parse<std::uint64_t>(columns[9]) : std::nullopt;
      if (!inode) return std::nullopt;
      if (*inode != 0) sockets.inodes.insert(*inode);
      ++sockets.count;
    }
  }
  return sockets;
}

// Counts this process's descriptors that link to one of the given inodes. UDP and Unix sockets
// have links of the same form, so only the set tells which are TCP.
std::optional<std::int64_t> processConnections(const std::unordered_set<std::uint64_t>& inodes) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  std::int64_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    char target[64];
    // Closed since the listing, or a link too long to be a socket's: not ours to count.
    const ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) continue;
    const std::string_view link(target, static_cast<std::size_t>(n));
    if (!link.starts_with("socket:[") || !link.ends_with(']')) continue;
    // Drops the 8 characters of the prefix and the closing bracket: "socket:[12345]" has 14
    // characters, so 5 are taken from position 8, "12345".
    const std::optional<std::uint64_t> inode = parse<std::uint64_t>(link.substr(8, link.size() - 9));
    if (inode && inodes.contains(*inode)) ++count;
  }
  ::closedir(dir);
  return count;
}

// The tick counts are running totals, so only the difference of two readings means anything. The
// steady clock keeps changes of the wall time out of the interval.
struct CPUTimes {
  std::uint64_t process = 0;  // clock ticks of the process
  std::uint64_t busy = 0;     // clock ticks of the system, all CPUs
  std::uint64_t total = 0;
  std::chrono::steady_clock::time_point at;
};

std::optional<CPUTimes> cpuTimes() {
  CPUTimes times;
  times.at = std::chrono::steady_clock::now();
  const Result<std::string> own = ReadWholeFile("/proc/self/stat");
  const Result<std::string> system = ReadWholeFile("/proc/stat");
  if (!own || !system) return std::nullopt;

  // The command name sits in parentheses and may hold blanks and parentheses
  // itself; the fields after it start with the third, so utime and stime
  // (the 14th and 15th) come at 11 and 12.
  const std::size_t name = own->rfind(')');
  if (name == std::string::npos) return std::nullopt;
  const std::vector<std::string_view> fields = split(std::string_view(*own).substr(name + 1), " \n");
  if (fields.size() < 13) return std::nullopt;
  const std::optional<std::uint64_t> utime = parse<std::uint64_t>(fields[11]);
  const std::optional<std::uint64_t> stime = parse<std::uint64_t>(fields[12]);
  if (!utime || !stime) return std::nullopt;
  times.process = *utime + *stime;

  // "cpu" and then user, nice, system, idle, iowait, irq, softirq, steal.
  const std::vector<std::string_view> cpu =
      split(std::string_view(*system).substr(0, system->find('\n')), " ");
  if (cpu.size() < 9 || cpu[0] != "cpu") return std::nullopt;
  for (std::size_t i = 1; i <= 8; ++i) {
    const std::optional<std::uint64_t> ticks = parse<std::uint64_t>(cpu[i]);
    if (!ticks) return std::nullopt;
    times.total += *ticks;
    // Idle and iowait count towards the total only. For "cpu 100 5 30 800 20 0 1 0" busy grows to
    // 136 and total to 956.
    if (i != 4 && i != 5) times.busy += *ticks;
  }
  return times;
}

// The figures over the time from `before` to `after`; nothing when a file
// could not be read or did not hold what it should.
std::optional<Stats> sample(const CPUTimes& before, const CPUTimes& after) {
  const Result<std::string> statm = ReadWholeFile("/proc/self/statm");
  const Result<std::string> meminfo = ReadWholeFile("/proc/meminfo");
  const Result<std::string> loadavg = ReadWholeFile("/proc/loadavg");
  const std::optional<TCPSockets> sockets = tcpSockets();
  // One failed source discards the whole sample, so figures from different moments are never
  // mixed.
  if (!statm || !meminfo || !loadavg || !sockets) return std::nullopt;
  const std::optional<std::int64_t> connections = processConnections(sockets->inodes);
  if (!connections) return std::nullopt;

  Stats stats;
  const double seconds = std::chrono::duration<double>(after.at - before.at).count();
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  // The guards keep out a division by zero and an unsigned difference that would wrap; the figure
  // then stays 0. With 100 ticks a second, 150 ticks in 3 seconds are 50 percent, stored as 5.
  if (seconds > 0 && ticks > 0 && after.process >= before.process) {
    stats.pidCPU = static_cast<double>(after.process - before.process) / ticks / seconds * 100.0 / 10.0;
  }
  // No clock is needed here, since the total itself measures the elapsed ticks: 300 busy of 1200
  // gives 25 percent.
  if (after.total > before.total && after.busy >= before.busy) {
    stats.osCPU = static_cast<double>(after.busy - before.busy) /
                  static_cast<double>(after.total - before.total) * 100.0;
  }

  // The second field of statm is the resident size in pages, converted to bytes below.
  const std::vector<std::string_view> pages = split(*statm, " \n");
  const std::optional<std::uint64_t> resident =
      pages.size() > 1 ? parse<std::uint64_t>(pages[1]) : std::nullopt;
  // "MemTotal: 16316412 kB", one a line.
  const std::vector<std::string_view> memory = split(*meminfo, " \n");
  std::optional<std::uint64_t> total, available;
  for (std::size_t i = 0; i + 1 < memory.size(); ++i) {
    if (memory[i] == "MemTotal:") total = parse<std::uint64_t>(memory[i + 1]);
    if (memory[i] == "MemAvailable:") available = parse<std::uint64_t>(memory[i + 1]);
  }
  const std::vector<std::string_view> loads = split(*loadavg, " \n");
  const std::optional<double> load = loads.empty() ? std::nullopt : parse<double>(loads[0]);
  if (!resident || !total || !available || !load) return std::nullopt;

  stats.pidRAM = *resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  stats.totalRAM = *total * 1024;
  // The figures are in kB. A total of 16316412 with 8000000 available gives 8316412 * 1024 bytes;
  // the comparison keeps the unsigned difference from wrapping.
  stats.osRAM = *total > *available ? (*total - *available) * 1024 : 0;
  stats.loadAvg = *load;
  stats.osConns = sockets->count;
  stats.pidConns = *connections;
  return stats;
}

}  // namespace

// mutex_ guards stopping_ and stats_. It is not held while files are read, so a slow sample does
// not hold up Latest.
struct Sampler::State {
  explicit State(std::chrono::seconds refresh) : refresh_(refresh) {}

  void run() {
    std::unique_lock lock(mutex_);
    // wait_for returns false when the period ran out, which means a sample is due, and true once
    // stopping_ is set. It tests stopping_ before it sleeps, so a stop requested during take is
    // not missed.
    while (!wake_.wait_for(lock, refresh_, [&] { return stopping_; })) {
      // take locks the same non-recursive mutex, so keeping it here would deadlock.
      lock.unlock();
      take();
      lock.lock();
    }
  }

  // A sample that cannot be taken leaves the last figures, and the next one
  // measures CPU time from the last that could.
  void take() {
    const std::optional<CPUTimes> now = cpuTimes();
    if (!now) return;
    // The first time there is no earlier reading; now is compared with itself, the interval is
    // zero and both CPU figures come out as 0.
    const std::optional<Stats> fresh = sample(last_.value_or(*now), *now);
    if (!fresh) return;
    last_ = now;
    std::lock_guard lock(mutex_);
    stats_ = *fresh;
  }

  const std::chrono::seconds refresh_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  Stats stats_;
  std::optional<CPUTimes> last_;  // the sampling thread's alone
  std::thread thread_;
};

Sampler::Sampler(std::chrono::seconds refresh) : state_(std::make_unique<State>(refresh)) {
  // Runs on the constructing thread, so Latest has figures at once if the files can be read. last_
  // needs no lock, because the thread starts only afterwards.
  state_->take();
  // The thread holds a plain pointer to the state, which stays valid because the destructor joins
  // before state_ is released.
  state_->thread_ = std::thread([s = state_.get()] { s->run(); });
}

Sampler::~Sampler() {
  {
    // Setting the flag under the mutex keeps it from falling between the thread's test and its
    // sleep, where the notification would be lost for a whole period.
    std::lock_guard lock(state_->mutex_);
    state_->stopping_ = true;
  }
  state_->wake_.notify_all();
  state_->thread_.join();
}

Stats Sampler::Latest() const {
  std::lock_guard lock(state_->mutex_);
  return state_->stats_;
}

namespace {

// The title is escaped because it goes into the markup twice. The period reaches the script in
// milliseconds, so 3 seconds become 3000.
std::string dashboard(const Config& config) {
  const std::string title = html::Escape(config.title);
  return R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)" +
         title + R"(</title>
<style>
body{font-family:system-ui,sans-serif;margin:2rem;color:#222;background:#fafafa}
h1{font-size:1.4rem}
table{border-collapse:collapse;min-width:24rem}
th,td{padding:.4rem 1rem;border-bottom:1px solid #ddd;text-align:left}
td.v{text-align:right;font-variant-numeric:tabular-nums}
#status{color:#a00}
</style>
</head>
<body>
<h1>)" + title +
         R"(</h1>
<table>
<tr><th></th><th>Process</th><th>System</th></tr>
<tr><td>CPU</td><td class="v" id="pid-cpu">-</td><td class="v" id="os-cpu">-</td></tr>
<tr><td>Memory</td><td class="v" id="pid-ram">-</td><td class="v" id="os-ram">-</td></tr>
<tr><td>Load average</td><td></td><td class="v" id="os-load">-</td></tr>
<tr><td>TCP connections</td><td class="v" id="pid-conns">-</td><td class="v" id="os-conns">-</td></tr>
</table>
<p id="status"></p>
<script>
const refresh = )" +
         std::to_string(config.refresh.count() * 1000) + R"(;
function bytes(n) {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let i = 0;
  while (n >= 1024 && i < units.length - 1) { n /= 1024; i++; }
  return n.toFixed(i ? 1 : 0) + ' ' + units[i];
}
function show(id, text) { document.getElementById(id).textContent = text; }
async function poll() {
  try {
    const response = await fetch(location.pathname, {headers: {Accept: 'application/json'}, cache: 'no-store'});
    if (!response.ok) throw new Error('status ' + response.status);
    const s = await response.json();
    show('pid-cpu', s.pid.cpu.toFixed(2) + ' %');
    show('os-cpu', s.os.cpu.toFixed(2) + ' %');
    show('pid-ram', bytes(s.pid.ram));
    show('os-ram', bytes(s.os.ram) + ' / ' + bytes(s.os.total_ram));
    show('os-load', s.os.load_avg.toFixed(2));
    show('pid-conns', s.pid.conns);
    show('os-conns', s.os.conns);
    show('status', '');
  } catch (e) {
    show('status', 'No data: ' + e.message);
  }
}
poll();
setInterval(poll, refresh);
</script>
</body>
</html>
)";
}

}  // namespace

// The dashboard's script reads these same keys, so a renamed key has to change there too.
std::string ToJSON(const Stats& s) {
  return R"({"pid":{"cpu":)" + number(s.pidCPU) + R"(,"ram":)" + std::to_string(s.pidRAM) + R"(,"conns":)" +
         std::to_string(s.pidConns) + R"(},"os":{"cpu":)" + number(s.osCPU) + R"(,"ram":)" +
         std::to_string(s.osRAM) + R"(,"total_ram":)" + std::to_string(s.totalRAM) + R"(,"load_avg":)" +
         number(s.loadAvg) + R"(,"conns":)" + std::to_string(s.osConns) + "}}";
}

Handler New(Config config) {
  // A period of zero would let the sampling loop and the page's timer run without pause. This
  // comes before both the sampler and the page take the value.
  if (config.refresh.count() <= 0) config.refresh = std::chrono::seconds(3);
  auto sampler = config.sampler ? config.sampler : std::make_shared<Sampler>(config.refresh);
  auto page = std::make_shared<const std::string>(dashboard(config));
  // Copies of the handler share one sampler and one page; a sampler made here stops when the last
  // copy is gone.
  return [sampler, page](Ctx& c) -> Result<> {
    if (c.Method() != "GET") return Fail(NewError(405));
    // Compares the whole header value, so "application/json, text/plain" gets the HTML page.
    if (c.Get("Accept") == "application/json") {
      c.Set("Content-Type", "application/json");
      return c.Status(200).SendString(ToJSON(sampler->Latest()));
    }
    c.Set("Content-Type", "text/html; charset=utf-8");
    return c.Status(200).SendString(*page);
  };
}

}  // namespace platform::http::metrics
