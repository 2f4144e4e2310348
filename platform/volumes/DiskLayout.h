#pragma once
// Partition tables and file-system signatures read over any reader of bytes:
// how a disk inside a container is probed, where libblkid, which reads only
// from a file descriptor, cannot see. The answers follow libblkid's for the
// same bytes: the numbers it gives partitions (primary 1..4 kept in place,
// logical from 5, GPT entries by their index), the protective MBR whose GPT
// cannot be read ("PMBR"), the file-system names and usages it reports.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/volumes/Probe.h"

namespace platform::volumes {

// All `length` bytes at `offset` of the disk: 0 or an errno value.
using ReadBytes = std::function<int(uint64_t offset, void* buffer, std::size_t length)>;

// The file system whose signature lies at the start of the window
// [offset, offset + length): name, usage, label and UUID as libblkid reports
// them for the types that matter here; unrecognised otherwise. A read that
// fails leaves it unrecognised with the errno in *readError.
ProbeResult IdentifyFileSystem(const ReadBytes& read, uint64_t offset, uint64_t length, int* readError);

// The partition table of a disk of `size` bytes, as ProbeImageLayout reports
// one: false when there is none. A read that fails gives false with the errno
// in *readError.
bool ReadPartitionTable(const ReadBytes& read, uint64_t size, std::string* tableType,
                        std::vector<PartitionInfo>* partitions, int* readError);

} // namespace platform::volumes
