// A burst of allocations freed, then platform::heap::Trim: prints the
// resident bytes before and after the trim, and how long it took, for the
// test of trimming. Built without the sanitizers, whose allocators keep
// their own heaps, so that its allocator is the C library's.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base/heap.h"

namespace {

long resident() {
  long pages = 0, residentPages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  const int read = std::fscanf(statm, "%ld %ld", &pages, &residentPages);
  std::fclose(statm);
  return read == 2 ? residentPages * ::sysconf(_SC_PAGESIZE) : -1;
}

}  // namespace

// heap_probe BYTES: a burst of BYTES in blocks of a kilobyte.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::size_t bytes = std::strtoull(argv[1], nullptr, 10);
  constexpr std::size_t kBlock = 1000;
  std::vector<char*> blocks(bytes / kBlock);
  for (char*& block : blocks) {
    block = static_cast<char*>(std::malloc(kBlock));
    std::memset(block, 1, kBlock);
  }
  // Held above the burst, it keeps the heap from shrinking as the blocks go.
  void* pin = std::malloc(kBlock);
  for (char* block : blocks) std::free(block);
  const long before = resident();
  const auto start = std::chrono::steady_clock::now();
  platform::heap::Trim();
  const auto took = std::chrono::steady_clock::now() - start;
  std::printf("%ld %ld %lld\n", before, resident(),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  std::free(pin);
  return 0;
}
