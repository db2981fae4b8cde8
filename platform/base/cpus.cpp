/*
 * Works out how many CPUs can be kept busy, from the thread's affinity mask and the cgroup CPU
 * quotas. CgroupCPULimit goes through /proc/self/cgroup and, for v2 and for v1's CPU controller,
 * climbs from the process's cgroup to the root, keeping the smallest quota. It reads files only
 * through the function it is given; UsableCPUs passes one that reads the real file system. A quota
 * file that is absent or holds no number counts as no limit, not as an error.
 */
#include "platform/base/cpus.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <thread>

#include "platform/base/file.h"

namespace platform {

namespace {

std::optional<std::string> readFile(const std::string& path) {
  auto text = ReadWholeFile(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Reads the leading number and ignores what follows it. "max", v2's word for no quota, has no
// digits and gives nothing, as does a number too large for long long.
std::optional<long long> number(std::string_view text) {
  long long n = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), n);
  if (parsed.ec != std::errc() || parsed.ptr == text.data()) return std::nullopt;
  return n;
}

// The result points into `text`, which must outlive it; quotaAt relies on this to find where the
// word ended.
std::string_view firstWord(std::string_view text, std::size_t from = 0) {
  while (from < text.size() && (text[from] == ' ' || text[from] == '\n')) ++from;
  std::size_t end = from;
  while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
  return text.substr(from, end - from);
}

// CPUs a quota of `quota` per `period` allows, rounded up; nothing for no limit.
std::optional<unsigned> cpusOf(std::optional<long long> quota, std::optional<long long> period) {
  // v1 writes a quota of -1 for no limit. Refusing a period of zero also keeps the division below
  // defined.
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  // 150000 per 100000 gives 249999 / 100000 = 2, and 50000 per 100000 gives 149999 / 100000 = 1.
  return static_cast<unsigned>((*quota + *period - 1) / *period);
}

// The quota of one cgroup directory: v2's "cpu.max" ("max 100000" or
// "200000 100000"), else v1's pair of files.
std::optional<unsigned> quotaAt(const std::string& dir, bool v2, const ReadFile& read) {
  if (v2) {
    const std::optional<std::string> max = read(dir + "/cpu.max");
    if (!max) return std::nullopt;
    const std::string_view quota = firstWord(*max);
    // The period is sought from the end of the first word: in "200000 100000" that is offset 0 +
    // 6, and the result is 2 CPUs.
    return cpusOf(number(quota), number(firstWord(*max, quota.data() - max->data() + quota.size())));
  }
  const auto quota = read(dir + "/cpu.cfs_quota_us");
  const auto period = read(dir + "/cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  return cpusOf(number(firstWord(*quota)), number(firstWord(*period)));
}

}  // namespace

std::optional<unsigned> CgroupCPULimit(const ReadFile& read) {
  const std::optional<std::string> cgroups = read("/proc/self/cgroup");
  if (!cgroups) return std::nullopt;
  std::optional<unsigned> limit;
  // Lines are "ID:CONTROLLERS:PATH": "0::/a/b" for v2, "4:cpu,cpuacct:/a" for v1's CPU controller.
  for (std::size_t start = 0, end = 0; start < cgroups->size(); start = end + 1) {
    // Without a final newline find gives npos; the minimum makes that the end of the text, which
    // also ends the loop.
    end = std::min(cgroups->find('\n', start), cgroups->size());
    const std::string line = cgroups->substr(start, end - start);
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
    // Only the first two colons separate fields, so a path may itself contain colons.
    std::string path = line.substr(second + 1);
    const bool v2 = controllers.empty();
    std::string root;
    if (v2) {
      root = "/sys/fs/cgroup";
    } else {
      bool cpu = false;
      for (std::string_view rest = controllers; !rest.empty();) {
        const std::size_t comma = rest.find(',');
        // Whole names are compared, so "cpuset" or "cpuacct" does not pass for "cpu".
        cpu = cpu || rest.substr(0, comma) == "cpu";
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      }
      if (!cpu) continue;
      // The v1 directory is named after the whole controller list, such as
      // "/sys/fs/cgroup/cpu,cpuacct".
      root = "/sys/fs/cgroup/" + std::string(controllers);
    }
    // A quota anywhere above the process's own cgroup holds for it too.
    for (;;) {
      if (const auto here = quotaAt(root + (path == "/" ? "" : path), v2, read)) {
        limit = std::min(limit.value_or(*here), *here);
      }
      if (path.empty() || path == "/") break;
      // "/a/b" becomes "/a" and then the empty path, which stands for the root and is still looked
      // at before the loop ends.
      path.erase(path.rfind('/'));
    }
  }
  return limit;
}

unsigned UsableCPUs() {
  // hardware_concurrency may return 0 when the number is unknown. This count stands only if the
  // affinity mask cannot be read.
  unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cpus = std::max(1, CPU_COUNT(&set));
  if (const auto limit = CgroupCPULimit(readFile)) cpus = std::min(cpus, std::max(1u, *limit));
  return cpus;
}

}  // namespace platform
