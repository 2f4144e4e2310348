#pragma once
// Which clusters a walk has already given to a file: the one place where
// cross-links (a cluster claimed by two files) and loops (a chain that comes
// back to its own cluster) are told apart. A cross-linked cluster is still
// delivered with every file that claims it, so the engine sees the overlap and
// warns; only a loop ends a chain.

#include <cstdint>

#include "ClusterBits.h"
#include "RunList.h"

namespace fsm {

enum class Claim { kNew, kCrossLinked, kLoop, kOutside };

class ClaimSet {
public:
    void Reset(uint64_t clusters) { m_bits.Reset(clusters); }
    uint64_t Claimed() const noexcept { return m_claimed; }

    // Claims one cluster of a chain whose clusters so far are `chain`.
    Claim ClaimCluster(int64_t cluster, const RunList& chain);
    // Claims a whole run: the first cluster in it that was claimed before, or -1.
    int64_t ClaimRun(int64_t first, int64_t length);

private:
    ClusterBits m_bits;
    uint64_t m_claimed = 0;
};

} // namespace fsm
