#include "platform/http/middleware/metrics.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_set>

namespace platform::http::metrics {

namespace {

std::string readFile(const char* path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string number(double value) {
  char buffer[32];
  const auto printed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  return std::string(buffer, printed.ptr);
}

// Socket inodes of the TCP sockets (IPv4 and IPv6) in the system; `count`
// gets every socket, those without an inode (TIME_WAIT) included.
std::unordered_set<std::uint64_t> tcpInodes(std::int64_t& count) {
  std::unordered_set<std::uint64_t> inodes;
  count = 0;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(readFile(path));
    std::string line;
    std::getline(lines, line);  // column names
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string field;
      for (int i = 0; i < 10 && fields >> field; ++i) {
      }
      std::uint64_t inode = 0;
      std::from_chars(field.data(), field.data() + field.size(), inode);
      if (inode != 0) inodes.insert(inode);
      ++count;
    }
  }
  return inodes;
}

std::int64_t processConnections(const std::unordered_set<std::uint64_t>& inodes) {
  std::int64_t count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    char target[64];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string_view link(target, static_cast<std::size_t>(n));
    if (!link.starts_with("socket:[")) continue;
    std::uint64_t inode = 0;
    std::from_chars(link.data() + 8, link.data() + link.size(), inode);
    if (inodes.contains(inode)) ++count;
  }
  ::closedir(dir);
  return count;
}

struct CPUTimes {
  std::uint64_t process = 0;  // clock ticks of the process
  std::uint64_t busy = 0;     // clock ticks of the system, all CPUs
  std::uint64_t total = 0;
  std::chrono::steady_clock::time_point at;
};

CPUTimes cpuTimes() {
  CPUTimes times;
  times.at = std::chrono::steady_clock::now();
  {
    // Fields after the command name, which sits in parentheses and may hold blanks.
    const std::string stat = readFile("/proc/self/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    std::uint64_t utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
      if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    times.process = utime + stime;
  }
  std::istringstream line(readFile("/proc/stat"));
  std::string name;
  line >> name;
  std::uint64_t value = 0;
  for (int i = 0; i < 8 && line >> value; ++i) {
    times.total += value;
    if (i != 3 && i != 4) times.busy += value;  // idle and iowait
  }
  return times;
}

Stats sample(const CPUTimes& before, const CPUTimes& after) {
  Stats stats;
  const double seconds = std::chrono::duration<double>(after.at - before.at).count();
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  if (seconds > 0 && ticks > 0) {
    stats.pidCPU = static_cast<double>(after.process - before.process) / ticks / seconds * 100.0 / 10.0;
  }
  if (after.total > before.total) {
    stats.osCPU = static_cast<double>(after.busy - before.busy) /
                  static_cast<double>(after.total - before.total) * 100.0;
  }

  std::istringstream statm(readFile("/proc/self/statm"));
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  stats.pidRAM = resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));

  std::istringstream meminfo(readFile("/proc/meminfo"));
  std::string key;
  std::uint64_t kilobytes = 0, available = 0;
  std::string unit;
  while (meminfo >> key >> kilobytes) {
    std::getline(meminfo, unit);
    if (key == "MemTotal:") stats.totalRAM = kilobytes * 1024;
    if (key == "MemAvailable:") available = kilobytes * 1024;
  }
  stats.osRAM = stats.totalRAM > available ? stats.totalRAM - available : 0;

  std::istringstream(readFile("/proc/loadavg")) >> stats.loadAvg;
  const auto inodes = tcpInodes(stats.osConns);
  stats.pidConns = processConnections(inodes);
  return stats;
}

class Sampler {
 public:
  explicit Sampler(std::chrono::seconds refresh) : refresh_(refresh) {
    last_ = cpuTimes();
    stats_ = sample(last_, last_);
    thread_ = std::thread([this] { run(); });
  }
  ~Sampler() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  Stats Latest() {
    std::lock_guard lock(mutex_);
    return stats_;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, refresh_, [&] { return stopping_; })) {
      lock.unlock();
      const CPUTimes now = cpuTimes();
      const Stats fresh = sample(last_, now);
      last_ = now;
      lock.lock();
      stats_ = fresh;
    }
  }

  const std::chrono::seconds refresh_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  Stats stats_;
  CPUTimes last_;
  std::thread thread_;
};

std::string escapeHTML(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string dashboard(const Config& config) {
  const std::string title = escapeHTML(config.title);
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

std::string ToJSON(const Stats& s) {
  return R"({"pid":{"cpu":)" + number(s.pidCPU) + R"(,"ram":)" + std::to_string(s.pidRAM) + R"(,"conns":)" +
         std::to_string(s.pidConns) + R"(},"os":{"cpu":)" + number(s.osCPU) + R"(,"ram":)" +
         std::to_string(s.osRAM) + R"(,"total_ram":)" + std::to_string(s.totalRAM) + R"(,"load_avg":)" +
         number(s.loadAvg) + R"(,"conns":)" + std::to_string(s.osConns) + "}}";
}

Handler New(Config config) {
  if (config.refresh.count() <= 0) config.refresh = std::chrono::seconds(3);
  auto sampler = std::make_shared<Sampler>(config.refresh);
  auto page = std::make_shared<const std::string>(dashboard(config));
  return [sampler, page](Ctx& c) -> Result<> {
    if (c.Method() != "GET") return Fail(NewError(405));
    if (c.Get("Accept") == "application/json") {
      c.Set("Content-Type", "application/json");
      return c.Status(200).SendString(ToJSON(sampler->Latest()));
    }
    c.Set("Content-Type", "text/html; charset=utf-8");
    return c.Status(200).SendString(*page);
  };
}

}  // namespace platform::http::metrics
