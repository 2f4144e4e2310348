// libFuzzer target: one input is a whole disk as a container holds it; its
// partition table is read, and the file-system signature of every partition.

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/volumes/DiskLayout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using namespace platform::volumes;
    const ReadBytes read = [&](uint64_t offset, void* buffer, std::size_t length) {
        if (offset > size || length > size - offset)
            return ENXIO;
        if (length != 0)
            std::memcpy(buffer, data + offset, length);
        return 0;
    };
    int error = 0;
    std::string type;
    std::vector<PartitionInfo> partitions;
    IdentifyFileSystem(read, 0, size, &error);
    if (ReadPartitionTable(read, size, &type, &partitions, &error))
        for (const PartitionInfo& p : partitions)
            if (p.offset < size)
                IdentifyFileSystem(read, p.offset, std::min<uint64_t>(p.length, size - p.offset), &error);
    return 0;
}
