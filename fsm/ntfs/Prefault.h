#pragma once
// Memory in small pages faults in one page at a time, and each fault is a
// trap (dear on a virtual machine: about 15 us here, the parsing of dozens of
// records). Memory about to be written is asked for in one call instead.

#include <cstddef>
#include <sys/mman.h>

namespace fsm::ntfs {

// `start` is page-aligned; only advice: on a kernel without it the pages
// still fault in as they are touched.
inline void Prefault(void* start, std::size_t bytes) noexcept
{
#ifdef MADV_POPULATE_WRITE
    if (bytes > 0)
        ::madvise(start, bytes, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)bytes;
#endif
}

} // namespace fsm::ntfs
