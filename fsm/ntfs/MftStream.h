#pragma once
// The MFT's records in record order, chunk by chunk, with their update
// sequences applied. Chunks are read straight from the byte source along the
// MFT's runs; a thread of its own reads and fixes up the next chunks while
// the walk parses this one, where the source can be read from two threads.
// A chunk that is not plain clusters on the volume (a hole, a run not mapped,
// a read that fails or ends early) is read through the library instead, as
// the walk always did, so its failures are reported as before.
// The walk never waits for a chunk nobody has started: it reads that one
// itself, so the two threads share the reading however the cores are shared
// with other work. Whoever waits sleeps on a futex, never spinning. The
// reader, once it has filled every slot, sleeps until half of them are free
// again, so it is woken once for several chunks.

#include <atomic>
#include <cstdint>
#include <memory>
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
    static constexpr int64_t kSlots = 8;

    // One side's sleep: the futex word is 1 while it sleeps (or is about to).
    struct Sleeper {
        std::atomic<uint32_t> asleep{0};
        std::atomic<int64_t> until{0}; // the other side's count that ends the sleep
    };
    struct SlotState {
        std::atomic<int64_t> ready{0}; // the chunk last filled here, plus one
        uint8_t how = 0;               // how it was read (kPlain, kThroughLibrary)
    };
    // Sleeps until `count` reaches `target` (or the stream stops).
    void Await(const std::atomic<int64_t>& count, int64_t target, Sleeper& sleeper) noexcept;
    // After `count` moved: wakes the other side if it sleeps and may go on.
    static void Wake(int64_t count, Sleeper& sleeper) noexcept;
    void Produce() noexcept;
    // Reads chunk `index` into its slot: kPlain, or kThroughLibrary.
    // `extentAt` is the reading thread's own: where its last read found its
    // first cluster (reads go forward).
    uint8_t Fill(int64_t index, std::size_t& extentAt) noexcept;
    bool ReadPlain(int64_t index, uint8_t* out, std::size_t& extentAt) noexcept;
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
    std::unique_ptr<SlotState[]> m_slots;
    int64_t m_next = 0;            // the chunk Next gives out next
    std::size_t m_walkExtentAt = 0; // Fill's cursor for the chunks read by the walk
    std::atomic<int64_t> m_claimed{0};  // chunks someone has started to read
    std::atomic<int64_t> m_consumed{0}; // chunks the walk is done with
    Sleeper m_walk;   // the walk, waiting for a chunk the reader is reading
    Sleeper m_filler; // the reader, waiting for free slots
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
};

} // namespace fsm::ntfs
