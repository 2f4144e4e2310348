#pragma once
// A file's clusters as physical runs, in file order. A run that continues the
// previous one on disk extends it, so a file split only in its metadata (a
// long extent, adjacent compressed blocks) is one run.

#include <cstdint>
#include <vector>

namespace fsm {

struct Run {
    int64_t first;
    int64_t length;
};

class RunList {
public:
    void Clear() noexcept
    {
        m_runs.clear();
        m_clusters = 0;
    }
    void Append(int64_t first, int64_t length)
    {
        if (length <= 0)
            return;
        if (!m_runs.empty() && m_runs.back().first + m_runs.back().length == first)
            m_runs.back().length += length;
        else
            m_runs.push_back({first, length});
        m_clusters += length;
    }
    bool Contains(int64_t cluster) const noexcept
    {
        for (const Run& run : m_runs) {
            if (cluster >= run.first && cluster - run.first < run.length)
                return true;
        }
        return false;
    }
    const std::vector<Run>& Runs() const noexcept { return m_runs; }
    int64_t Clusters() const noexcept { return m_clusters; }
    bool Empty() const noexcept { return m_runs.empty(); }
    void Reserve(std::size_t runs) { m_runs.reserve(runs); }

private:
    std::vector<Run> m_runs;
    int64_t m_clusters = 0;
};

} // namespace fsm
