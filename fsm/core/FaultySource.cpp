#include "FaultySource.h"

#include <algorithm>

namespace fsm {

// Counts every call, including failed and garbled ones. A m_failAt of 0 never matches, because the
// count is at least 1 here. Garbling applies only to the bytes actually delivered, and each read
// that overlaps the range uses up one of m_garbleTimes.
int FaultySource::ReadSome(uint64_t offset, void* buffer, std::size_t length, std::size_t* got) noexcept
{
    ++m_reads;
    if (m_reads == m_failAt)
        return m_error;
    if (m_short && length > 1)
        length /= 2;
    const int error = m_inner->ReadSome(offset, buffer, length, got);
    if (error != 0)
        return error;
    const uint64_t end = offset + *got;
    const uint64_t garbleEnd = m_garbleOffset + m_garbleLength;
    if (m_garbleTimes > 0 && offset < garbleEnd && m_garbleOffset < end) {
        --m_garbleTimes;
        auto* bytes = static_cast<uint8_t*>(buffer);
        for (uint64_t at = std::max(offset, m_garbleOffset); at < std::min(end, garbleEnd); ++at)
            bytes[at - offset] = static_cast<uint8_t>(~bytes[at - offset]);
    }
    return 0;
}

} // namespace fsm
