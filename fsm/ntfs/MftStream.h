#pragma once
// The MFT's records in record order, chunk by chunk, with their update
// sequences applied. Chunks are read straight from the byte source along the
// MFT's runs; a thread of its own reads and fixes up the next chunks while
// the walk parses this one, where the source can be read from two threads.
// A chunk that is not plain clusters on the volume (a hole, a run not mapped,
// a read that fails or ends early) is read through the library instead, as
// the walk always did, so its failures are reported as before.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "fsm/core/LargePages.h"
#include "NtfsLib.h"
#include "fsm/core/ByteSource.h"

namespace fsm::ntfs {

class MftStream {
public:
    struct Chunk {
        int64_t first = 0; // the first record's number
        int64_t count = 0; // records asked for
        int64_t got = 0;   // records read (fewer: the read failed there), or -1
        const uint8_t* records = nullptr;
    };

    // Records [0, records) of `volume`'s MFT, read `chunkBytes` at a time.
    MftStream(ntfs_volume* volume, ByteSource& source, int64_t records, uint32_t recordSize, int64_t chunkBytes);
    ~MftStream();
    MftStream(const MftStream&) = delete;
    MftStream& operator=(const MftStream&) = delete;

    // The next chunk; false after the last. Its bytes stay valid until the
    // next call.
    bool Next(Chunk& chunk);

private:
    struct Extent {
        int64_t vcn;
        int64_t lcn;
        int64_t length;
    };
    enum : uint8_t { kPlain = 1, kThroughLibrary = 2 };
    static constexpr int64_t kSlots = 4;

    void Produce() noexcept;
    // Reads chunk `index` into its slot: kPlain, or kThroughLibrary.
    uint8_t Fill(int64_t index) noexcept;
    bool ReadPlain(int64_t index, uint8_t* out) noexcept;
    uint8_t* Slot(int64_t index) const noexcept { return m_buffer.Data() + (index % kSlots) * m_slotBytes; }

    ntfs_volume* m_volume;
    ByteSource& m_source;
    int64_t m_records;
    uint32_t m_recordSize;
    int64_t m_perChunk;
    int64_t m_chunks;
    std::size_t m_slotBytes;
    std::vector<Extent> m_extents; // the MFT's clusters; empty: every chunk through the library
    LargePages m_buffer;
    std::vector<uint8_t> m_states; // per slot: how the chunk there was read
    int64_t m_next = 0;            // the chunk Next gives out next
    std::size_t m_extentAt = 0;    // where the last plain read found its first cluster
    std::atomic<int64_t> m_filled{0};   // chunks read
    std::atomic<int64_t> m_consumed{0}; // chunks the walk is done with
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
};

} // namespace fsm::ntfs
