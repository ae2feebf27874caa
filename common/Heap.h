// Heap policy for programs that build and free large PDU trees (an object list is hundreds of
// thousands of small objects). glibc returns freed memory to the kernel as soon as the top of the
// heap is free, so every conversion of a large value pays for faulting the same pages back in;
// keeping a generous top pad makes repeated conversions several times faster.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace brannick {

inline void TuneHeapForLargeTrees() {
#if defined(__GLIBC__)
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_TOP_PAD, 64 * 1024 * 1024);
  mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
  // Freeing a tree of small nodes fills the fast bins, and the next large request (a list's element
  // vector) then spends more time consolidating them than the conversion itself takes.
  mallopt(M_MXFAST, 0);
#endif
}

}  // namespace brannick
