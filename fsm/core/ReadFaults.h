#pragma once
// Every read a reader makes passes a watch, so a failed read is known as one
// whatever the reader made of it: an open it broke is a read error, not "no
// file system here", and a walk it cut short says what it could not read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ByteSource.h"

namespace fsm {

struct ReadFault {
    uint64_t count = 0; // reads that failed
    int error = 0;      // errno of the first of them
    uint64_t offset = 0;
    uint64_t length = 0;
    std::shared_ptr<const std::u16string> cause; // the source's own words for the first, when it has them
};

// The failed reads of one source since the last Reset; noted from any thread
// (readers read ahead on threads of their own).
class ReadFaults {
public:
    void Note(int error, uint64_t offset, uint64_t length, std::shared_ptr<const std::u16string> cause = nullptr) noexcept;
    ReadFault Snapshot() const noexcept;
    void Reset() noexcept;

private:
    mutable std::mutex m_mutex;
    ReadFault m_fault;
};

// `inner` with its reads watched by `faults`.
std::unique_ptr<ByteSource> WatchReads(std::unique_ptr<ByteSource> inner, std::shared_ptr<ReadFaults> faults);

// "a read of 4096 bytes at byte 1024 of the volume failed: Input/output error"
std::u16string DescribeReadFault(const ReadFault& fault);

// The status of an open that returned `status` after the reads in `fault`:
// an open that failed after a read failed failed because of it, so it is that
// read's status, with the read as the cause. A read past the end is damage the
// reader already judged, and stays its status.
int StatusAfterReads(int status, const ReadFault& fault);

} // namespace fsm
