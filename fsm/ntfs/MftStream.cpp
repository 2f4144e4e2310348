#include "MftStream.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Prefault.h"

namespace fsm::ntfs {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

// Sleeps while `word` holds `value`; any wake-up, or a word already changed, returns.
void FutexWait(std::atomic<uint32_t>& word, uint32_t value) noexcept
{
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& word) noexcept
{
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

} // namespace

MftStream::MftStream(ntfs_volume* volume, ByteSource& source, int64_t records, uint32_t recordSize,
                     int64_t chunkBytes)
    : m_volume(volume), m_source(source), m_records(std::max<int64_t>(records, 0)), m_recordSize(recordSize),
      m_perChunk(std::max<int64_t>(1, std::min<int64_t>(chunkBytes / recordSize, m_records))),
      m_chunks((m_records + m_perChunk - 1) / m_perChunk),
      m_slotBytes(static_cast<std::size_t>(m_perChunk) * recordSize)
{
    const std::size_t bufferBytes = m_slotBytes * kSlots;
    // Small pages: the few faults of half a megabyte cost less than a whole
    // huge page of memory on a small volume.
    m_buffer = LargePages(bufferBytes, false);
    // Every slot in use is written whole: fault its pages in at once.
    Prefault(m_buffer.Data(), m_slotBytes * static_cast<std::size_t>(std::min(m_chunks, kSlots)));
    m_slots = std::make_unique<SlotState[]>(kSlots);

    // Only plain non-resident data is read past the library: what it would
    // decompress, decrypt or cut at the data size it reads itself.
    ntfs_attr* mft = volume->mft_na;
    if (mft != nullptr && NAttrNonResident(mft) && !NAttrCompressed(mft) && !NAttrEncrypted(mft)
        && mft->initialized_size <= mft->data_size && mft->rl != nullptr && volume->cluster_size_bits < 32) {
        // A runlist that goes backwards or overflows ends the plain part.
        int64_t next = 0;
        for (const runlist_element* run = mft->rl; run->length != 0; ++run) {
            if (run->vcn != next || run->length < 0 || run->vcn > std::numeric_limits<int64_t>::max() - run->length)
                break;
            m_extents.push_back({run->vcn, run->lcn, run->length});
            next = run->vcn + run->length;
        }
    }

    if (m_chunks > 1 && source.ConcurrentReads()) {
        try {
            m_reader = std::thread([this] { Produce(); });
        } catch (const std::system_error&) {
            // No thread to be had: every chunk is read when it is asked for.
        }
    }
}

MftStream::~MftStream()
{
    if (m_reader.joinable()) {
        m_stop.store(true);
        m_consumed.store(std::numeric_limits<int64_t>::max());
        Wake(std::numeric_limits<int64_t>::max(), m_filler);
        m_reader.join();
    }
}

bool MftStream::Next(Chunk& chunk)
{
    // The chunk given out last is done with: its slot may be filled again.
    if (m_next > 0 && m_reader.joinable()) {
        m_consumed.store(m_next);
        Wake(m_next, m_filler);
    }
    if (m_next >= m_chunks)
        return false;
    const int64_t index = m_next++;
    SlotState& slot = m_slots[static_cast<std::size_t>(index % kSlots)];
    int64_t unclaimed = index;
    if (!m_reader.joinable() || m_claimed.compare_exchange_strong(unclaimed, index + 1))
        slot.how = Fill(index, m_walkExtentAt);
    else
        Await(slot.ready, index + 1, m_walk); // the reader has it in hand
    chunk.first = index * m_perChunk;
    chunk.count = std::min(m_perChunk, m_records - chunk.first);
    chunk.records = Slot(index);
    chunk.got = chunk.count;
    if (slot.how == kThroughLibrary)
        chunk.got = ntfs_attr_mst_pread(m_volume->mft_na, chunk.first * m_recordSize, chunk.count, m_recordSize,
                                        Slot(index));
    return true;
}

// The sleeper says what it waits for, then that it sleeps, then looks once
// more; the other side moves its count, then looks whether anyone sleeps.
// Both in that order (sequentially consistent), one of them sees the other.
void MftStream::Await(const std::atomic<int64_t>& count, int64_t target, Sleeper& sleeper) noexcept
{
    while (count.load(std::memory_order_acquire) < target && !m_stop.load(std::memory_order_acquire)) {
        sleeper.until.store(target, std::memory_order_relaxed);
        sleeper.asleep.store(1);
        if (count.load() >= target || m_stop.load()) {
            sleeper.asleep.store(0, std::memory_order_relaxed);
            continue;
        }
        FutexWait(sleeper.asleep, 1);
    }
}

void MftStream::Wake(int64_t count, Sleeper& sleeper) noexcept
{
    if (sleeper.asleep.load() != 0 && count >= sleeper.until.load(std::memory_order_relaxed)
        && sleeper.asleep.exchange(0) != 0)
        FutexWake(sleeper.asleep);
}

void MftStream::Produce() noexcept
{
    std::size_t extentAt = 0;
    for (;;) {
        int64_t index = m_claimed.load();
        if (index >= m_chunks)
            return;
        // A slot is free once the walk is done with the chunk kSlots before;
        // with none free, wait until half of them are.
        if (index - m_consumed.load(std::memory_order_acquire) >= kSlots)
            Await(m_consumed, index - kSlots / 2, m_filler);
        if (m_stop.load(std::memory_order_acquire))
            return;
        // The walk may have taken this chunk (and more) meanwhile.
        if (!m_claimed.compare_exchange_strong(index, index + 1))
            continue;
        SlotState& slot = m_slots[static_cast<std::size_t>(index % kSlots)];
        slot.how = Fill(index, extentAt);
        slot.ready.store(index + 1);
        Wake(index + 1, m_walk);
    }
}

uint8_t MftStream::Fill(int64_t index, std::size_t& extentAt) noexcept
{
    uint8_t* out = Slot(index);
    if (!ReadPlain(index, out, extentAt))
        return kThroughLibrary;
    const int64_t count = std::min(m_perChunk, m_records - index * m_perChunk);
    for (int64_t i = 0; i < count; ++i)
        ntfs_mst_post_read_fixup_warn(reinterpret_cast<NTFS_RECORD*>(out + i * m_recordSize), m_recordSize, FALSE);
    return kPlain;
}

// The chunk's bytes from the clusters the MFT's runs name, or false for
// anything that is not a plain read of allocated clusters inside the source.
bool MftStream::ReadPlain(int64_t index, uint8_t* out, std::size_t& extentAt) noexcept
{
    if (m_extents.empty())
        return false;
    const int bits = m_volume->cluster_size_bits;
    const int64_t first = index * m_perChunk;
    int64_t position = first * m_recordSize;
    int64_t left = std::min(m_perChunk, m_records - first) * m_recordSize;
    while (left > 0) {
        const int64_t vcn = position >> bits;
        // Reads go forward: look from the extent the last one ended in.
        if (extentAt >= m_extents.size() || m_extents[extentAt].vcn > vcn)
            extentAt = 0;
        while (extentAt < m_extents.size()
               && vcn - m_extents[extentAt].vcn >= m_extents[extentAt].length)
            ++extentAt;
        if (extentAt >= m_extents.size())
            return false;
        const Extent& extent = m_extents[extentAt];
        if (extent.vcn > vcn || extent.lcn < 0 || extent.length <= 0
            || extent.lcn > (std::numeric_limits<int64_t>::max() >> bits) - extent.length)
            return false;
        const int64_t within = position - (extent.vcn << bits);
        const int64_t take = std::min(left, (extent.length << bits) - within);
        const auto at = static_cast<uint64_t>((extent.lcn << bits) + within);
        if (m_source.Read(at, out, static_cast<std::size_t>(take)) != 0)
            return false;
        out += take;
        position += take;
        left -= take;
    }
    return true;
}

} // namespace fsm::ntfs
