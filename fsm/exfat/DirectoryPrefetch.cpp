/*
 * Reads planned directories ahead on one background thread; a single mutex guards the jobs, the
 * plan's order, the spare buffers and the count of bytes held. Plan turns the walk's list into
 * queued jobs with buffers drawn from m_spare, and the first non-empty plan starts the reader.
 * Produce asks NextJob for the nearest queued job that fits the budget, reads it with the lock
 * released and marks it done. Take hands a job that is being read or is done to the walk, waiting
 * on m_done; a job still queued when taken is dropped so the walk reads it itself, and Recycle
 * returns the buffer afterwards.
 */
#include "DirectoryPrefetch.h"

#include <algorithm>
#include <system_error>

namespace fsm::exfat {

DirectoryPrefetch::~DirectoryPrefetch()
{
    {
        // m_stop is set under the lock so Produce's wait predicate cannot miss it between testing
        // and sleeping; a read already under way finishes before the reader sees it.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_work.notify_all();
    if (m_reader.joinable())
        m_reader.join();
}

bool DirectoryPrefetch::Fits(const RunList& runs) const noexcept
{
    const auto clusters = static_cast<uint64_t>(runs.Clusters());
    // Dividing the limit rather than multiplying cannot overflow: with 4096-byte clusters at most
    // 256 clusters (1 MiB) qualify, and an empty run list never does.
    return clusters != 0 && clusters <= kLargest / m_layout.clusterSize;
}

std::vector<std::unique_ptr<DirectoryPrefetch::Job>>::iterator DirectoryPrefetch::Find(uint64_t id) noexcept
{
    return std::find_if(m_jobs.begin(), m_jobs.end(), [id](const std::unique_ptr<Job>& job) { return job->id == id; });
}

void DirectoryPrefetch::Plan(const std::vector<Wanted>& next)
{
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        // Only jobs not yet begun are dropped; a job being read or done stays, since the reader
        // holds a pointer to it or Take can still collect it.
        std::erase_if(m_jobs, [&](std::unique_ptr<Job>& job) {
            const bool drop = job->state == State::kQueued &&
                              std::none_of(next.begin(), next.end(), [&](const Wanted& w) { return w.id == job->id; });
            if (drop)
                m_spare.push_back(std::move(job->bytes.data));
            return drop;
        });
        m_order.clear();
        for (const Wanted& wanted : next) {
            m_order.push_back(wanted.id);
            // A job already planned keeps its state and buffer; only its place in m_order is
            // renewed.
            if (Find(wanted.id) != m_jobs.end())
                continue;
            auto job = std::make_unique<Job>();
            job->id = wanted.id;
            job->runs = wanted.runs->Runs();
            job->size = static_cast<uint64_t>(wanted.runs->Clusters()) * m_layout.clusterSize;
            // The buffer comes from this thread, and from the ones taken
            // before: fresh pages fault in one by one, on whichever thread
            // first writes them.
            if (!m_spare.empty()) {
                // The first spare that is big enough, else the biggest, which grows.
                auto spare = std::find_if(m_spare.begin(), m_spare.end(),
                                          [&](const Buffer& b) { return b.capacity() >= job->size; });
                if (spare == m_spare.end())
                    spare = std::max_element(m_spare.begin(), m_spare.end(), [](const Buffer& a, const Buffer& b) {
                        return a.capacity() < b.capacity();
                    });
                job->bytes.data = std::move(*spare);
                // The chosen slot is refilled from the back so removal takes constant time;
                // m_spare's order does not matter.
                if (spare != m_spare.end() - 1)
                    *spare = std::move(m_spare.back());
                m_spare.pop_back();
            }
            job->bytes.data.Reserve(job->size);
            m_jobs.push_back(std::move(job));
        }
        // The reader is woken only when it is idle and a job fits; a busy reader calls NextJob
        // itself after its read.
        wake = m_reading == nullptr && NextJob() != nullptr;
        if (!m_started && !next.empty()) {
            m_started = true;
            try {
                // m_started stays set even when this fails, so no later Plan tries again and every
                // later Take finds its job queued and returns false.
                m_reader = std::thread([this] { Produce(); });
            } catch (const std::system_error&) {
                // No thread to be had: the walk reads every directory itself.
                m_jobs.clear();
                m_order.clear();
            }
        }
    }
    if (wake)
        m_work.notify_one();
}

bool DirectoryPrefetch::Take(uint64_t id, Bytes* bytes)
{
    std::unique_lock lock(m_mutex);
    const auto it = Find(id);
    if (it == m_jobs.end())
        return false;
    Job* job = it->get();
    if (job->state == State::kQueued) {
        m_spare.push_back(std::move(job->bytes.data));
        m_jobs.erase(it);
        return false;
    }
    // Plan never drops a job in kReading or kDone, so the pointer stays valid while waiting; the
    // lock is released meanwhile, so m_jobs may change and the job is looked up again below rather
    // than through `it`.
    m_done.wait(lock, [job] { return job->state == State::kDone; });
    *bytes = std::move(job->bytes);
    m_held -= job->size;
    m_jobs.erase(Find(id));
    const bool wake = m_reading == nullptr && NextJob() != nullptr;
    lock.unlock();
    if (wake)
        m_work.notify_one();
    return true;
}

void DirectoryPrefetch::Recycle(Bytes&& bytes)
{
    std::lock_guard lock(m_mutex);
    m_spare.push_back(std::move(bytes.data));
}

DirectoryPrefetch::Job* DirectoryPrefetch::NextJob() noexcept
{
    // Once full, the reader goes on only when half the budget is free again:
    // every wake-up is a switch between threads, so it should buy several reads.
    if (m_full && m_held > kBudget / 2)
        return nullptr;
    m_full = false;
    // In the plan's order: a job that does not fit yet waits, and none after it is begun.
    for (uint64_t id : m_order) {
        const auto it = Find(id);
        if (it == m_jobs.end() || (*it)->state != State::kQueued)
            continue;
        Job* job = it->get();
        // An empty hold admits any job, even one above kBudget (up to kLargest), so a big
        // directory never stalls. Example: with 200 KiB held and a 64 KiB job next, 264 KiB
        // exceeds 256 KiB, so m_full is set and the reader waits until takes bring the hold to 128
        // KiB or less.
        if (m_held == 0 || m_held + job->size <= kBudget)
            return job;
        m_full = true;
        return nullptr;
    }
    return nullptr;
}

void DirectoryPrefetch::Produce() noexcept
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        Job* job = nullptr;
        // The predicate stores NextJob's choice in `job`; m_stop is tested first so no job is
        // begun once destruction has started.
        m_work.wait(lock, [&] { return m_stop || (job = NextJob()) != nullptr; });
        if (m_stop)
            return;
        job->state = State::kReading;
        // Bytes count as held from the start of the read, so the budget covers the job in flight.
        m_held += job->size;
        m_reading = job;
        // Plan and Take proceed during the read; they leave a job in kReading and its buffer
        // alone.
        lock.unlock();
        Read(*job);
        lock.lock();
        job->state = State::kDone;
        m_reading = nullptr;
        m_done.notify_one();
    }
}

void DirectoryPrefetch::Read(Job& job) noexcept
{
    Bytes& bytes = job.bytes;
    uint64_t at = 0;
    for (const Run& run : job.runs) {
        // ClusterOffset subtracts 2, so adding 2 here makes run.first a count of clusters from the
        // heap's start.
        const auto cluster = static_cast<uint32_t>(run.first + 2);
        const uint64_t length = static_cast<uint64_t>(run.length) * m_layout.clusterSize;
        if (m_source.Read(m_layout.ClusterOffset(cluster), bytes.data.data() + at, length) != 0) {
            // The first failing run ends the read; `good` keeps the bytes of the runs before it,
            // and later runs stay unread.
            bytes.failed = cluster;
            break;
        }
        at += length;
    }
    bytes.good = at;
}

} // namespace fsm::exfat
