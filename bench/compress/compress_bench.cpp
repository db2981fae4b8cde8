// What compressing a page once per response costs against what it saves on
// the wire: for each page file given, gzip at levels 1, 4, 6 and 9 and Brotli
// at qualities 1, 4, 5, 6 and 7, the bytes, the fastest of many compressions, and the
// time gained at 1 and 10 Mbit/s (the transfer time of the bytes saved less
// the time to compress). Ends with the level of each coding that gains the
// most at 10 Mbit/s over all the pages.
//
//   bench_compress PAGE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/compress/compress.h"

namespace {

struct Level {
  const char* coding;
  int level;
};

constexpr Level kLevels[] = {{"gzip", 1}, {"gzip", 4}, {"gzip", 6}, {"gzip", 9}, {"br", 1},
                             {"br", 4},   {"br", 5},   {"br", 6},   {"br", 7}};
constexpr double kLinks[] = {1e6, 10e6};  // bits per second

platform::Result<std::string> compress(const Level& level, const std::string& bytes) {
  return std::string_view(level.coding) == "gzip" ? platform::compress::Gzip(bytes, level.level)
                                                  : platform::compress::Brotli(bytes, level.level);
}

// The fastest of enough compressions to fill about 0.2 s, in microseconds:
// load from elsewhere only ever adds time.
double fastest(const Level& level, const std::string& bytes) {
  using Clock = std::chrono::steady_clock;
  double best = 1e300;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(200);
  for (int run = 0; run < 20 || (Clock::now() < end && run < 100000); ++run) {
    const Clock::time_point start = Clock::now();
    (void)compress(level, bytes);
    best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_compress PAGE...\n");
    return 2;
  }
  std::map<std::string, double> gained;  // "coding level" -> µs gained at 10 Mbit/s over every page
  std::printf("%-24s %8s %-7s %8s %7s %9s %12s %12s\n", "page", "bytes", "coding", "sent", "ratio", "µs",
              "µs @1Mbit", "µs @10Mbit");
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in || page.empty()) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    std::string name = argv[i];
    name = name.substr(name.find_last_of('/') + 1);
    for (const Level& level : kLevels) {
      const auto sent = compress(level, page);
      if (!sent) {
        std::fprintf(stderr, "%s\n", sent.error().Text().c_str());
        return 1;
      }
      const double micros = fastest(level, page);
      const double saved = 8.0 * static_cast<double>(page.size() - sent->size());
      double net[2];
      for (int link = 0; link < 2; ++link) net[link] = saved / kLinks[link] * 1e6 - micros;
      gained[std::string(level.coding) + " " + std::to_string(level.level)] += net[1];
      std::printf("%-24s %8zu %-4s %2d %8zu %7.3f %9.0f %12.0f %12.0f\n", name.c_str(), page.size(),
                  level.coding, level.level, sent->size(),
                  static_cast<double>(sent->size()) / static_cast<double>(page.size()), micros, net[0],
                  net[1]);
    }
  }
  for (const char* coding : {"gzip", "br"}) {
    std::string best;
    for (const auto& [name, net] : gained) {
      if (name.starts_with(std::string(coding) + " ") && (best.empty() || net > gained[best])) best = name;
    }
    std::printf("most gained at 10 Mbit/s over these pages: %s (%.0f µs)\n", best.c_str(), gained[best]);
  }
  return 0;
}
