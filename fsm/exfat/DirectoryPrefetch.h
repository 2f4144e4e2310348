#pragma once
// Reads the directories a walk will enter next on a thread of its own while
// the walk parses the one before. The walk says which directories come next,
// in the order it expects to enter them (Plan), and takes each directory's
// bytes when it gets there (Take). A directory that was not read ahead is
// read by the walk itself, so a wrong guess costs nothing but the read.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "ExfatLayout.h"
#include "fsm/core/ByteSource.h"
#include "fsm/core/RunList.h"

namespace fsm::exfat {

class DirectoryPrefetch {
public:
    // A directory larger than this is read by the walk in pieces, as before.
    // Up to this size every run is a single read of the walk's own, so a
    // failed read stops at the same cluster either way.
    static constexpr uint64_t kLargest = uint64_t{1} << 20;
    // Bytes read ahead and not yet taken, at most. The reads take a fraction of the parsing,
    // so a few directories ahead keep the walk from waiting; more would only
    // cost fresh pages.
    static constexpr uint64_t kBudget = uint64_t{256} << 10;
    // Bytes the walk plans ahead: more than the reader may hold, so that it
    // stops for want of room (and then reads several at once) rather than
    // for want of work, which would wake it for every directory.
    static constexpr uint64_t kPlanned = 2 * kBudget;

    struct Wanted {
        uint64_t id;
        const RunList* runs; // copied by Plan
    };
    // Room for a directory's bytes. Never zeroed: the reader writes every
    // byte the walk looks at, and zeroing would fault the pages in on the
    // walk's thread rather than the reader's.
    class Buffer {
    public:
        Buffer() = default;
        Buffer(Buffer&& other) noexcept
            : m_bytes(std::move(other.m_bytes)), m_capacity(std::exchange(other.m_capacity, 0))
        {
        }
        Buffer& operator=(Buffer&& other) noexcept
        {
            if (this != &other) {
                m_bytes = std::move(other.m_bytes);
                m_capacity = std::exchange(other.m_capacity, 0);
            }
            return *this;
        }
        uint8_t* data() noexcept { return m_bytes.get(); }
        uint64_t capacity() const noexcept { return m_capacity; }
        // Room for `size` bytes; what the buffer held is not kept.
        void Reserve(uint64_t size)
        {
            if (size <= m_capacity)
                return;
            m_bytes = std::make_unique_for_overwrite<uint8_t[]>(static_cast<std::size_t>(size));
            m_capacity = size;
        }

    private:
        std::unique_ptr<uint8_t[]> m_bytes;
        uint64_t m_capacity = 0;
    };
    struct Bytes {
        Buffer data; // may be longer than the directory
        uint64_t good = 0;   // bytes read before the first failed read; all of them when none failed
        uint32_t failed = 0; // the first cluster of the failed read, or 0
    };

    DirectoryPrefetch(ByteSource& source, const ExfatLayout& layout) noexcept : m_source(source), m_layout(layout)
    {
    }
    ~DirectoryPrefetch();
    DirectoryPrefetch(const DirectoryPrefetch&) = delete;
    DirectoryPrefetch& operator=(const DirectoryPrefetch&) = delete;

    // Whether a directory of these runs is read ahead at all.
    bool Fits(const RunList& runs) const noexcept;
    // The directories expected next, nearest first; replaces the last plan.
    // Directories of the last plan that are not in this one and not begun
    // are dropped.
    void Plan(const std::vector<Wanted>& next);
    // Directory `id`'s bytes, waiting while they are read; false when it was
    // not read ahead (the caller reads it).
    bool Take(uint64_t id, Bytes* bytes);
    // Gives the buffer of a taken directory back for the next ones.
    void Recycle(Bytes&& bytes);

private:
    enum class State { kQueued, kReading, kDone };
    struct Job {
        uint64_t id = 0;
        std::vector<Run> runs;
        uint64_t size = 0;
        State state = State::kQueued;
        Bytes bytes;
    };

    void Produce() noexcept;
    Job* NextJob() noexcept;
    void Read(Job& job) noexcept;
    std::vector<std::unique_ptr<Job>>::iterator Find(uint64_t id) noexcept;

    ByteSource& m_source;
    const ExfatLayout& m_layout;
    std::mutex m_mutex;
    std::condition_variable m_work; // the reader waits for a job or for room
    std::condition_variable m_done; // the walk waits for a job being read
    std::vector<std::unique_ptr<Job>> m_jobs;
    std::vector<uint64_t> m_order;             // the last plan's ids, nearest first
    std::vector<Buffer> m_spare; // buffers of directories taken or dropped
    uint64_t m_held = 0;                       // bytes of jobs begun and not yet taken
    Job* m_reading = nullptr; // the job the reader is at; it looks for the next one itself
    bool m_full = false;      // the reader waits for half the budget to be free
    bool m_stop = false;
    bool m_started = false;
    std::thread m_reader;
};

} // namespace fsm::exfat
