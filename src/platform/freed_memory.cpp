#include "platform/freed_memory.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace talvoren {

void keepFreedMemory() {
#ifdef __GLIBC__
  // Setting either one fixes both for good: glibc no longer moves them with
  // the sizes it sees freed.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
#endif
}

void returnFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace talvoren
