/*
 * Asks the C library's allocator for its free bytes and makes it release free pages.
 */
#include "platform/base/heap.h"

#include <malloc.h>

namespace platform::heap {

std::size_t FreeBytes() { return ::mallinfo2().fordblks; }

void Trim() { ::malloc_trim(0); }

}  // namespace platform::heap
