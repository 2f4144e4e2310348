/*
 * Measures free space from the allocation bitmap, read in cluster order. Begin resets the counter
 * for a volume. Chunk extends the current free run over clear bits, and Close files each finished
 * run into a size class. Finish reads whatever the engine left unread, and Result gives the totals
 * or the first reason they were lost. SizeText and FreeSpaceHistogramLines turn the totals into a
 * table.
 */
#include "FreeSpace.h"

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace velk {

// Bit b of a word read from the bitmap is cluster i + b only where the first byte is the low one.
static_assert(std::endian::native == std::endian::little);

int FreeSpaceClassOf(int64_t clusters) noexcept
{
    if (clusters <= 0)
        return 0;
    // Class i holds runs of 2^(i-1) up to 2^i - 1 clusters: 1 is class 1, 2-3 is class 2, and 4-7
    // is class 3. Longer runs share the last class.
    const int index = std::bit_width(static_cast<uint64_t>(clusters)); // floor(log2) + 1
    return index < kFreeSpaceClasses ? index : kFreeSpaceClasses - 1;
}

void FreeSpaceCounter::Begin(uint32_t clusterSize, int64_t totalClusters)
{
    *this = FreeSpaceCounter{};
    m_space.clusterSize = clusterSize;
    m_total = totalClusters > 0 ? totalClusters : 0;
    m_begun = true;
}

void FreeSpaceCounter::Close()
{
    if (m_run == 0)
        return;
    FreeSpaceClass& c = m_space.classes[static_cast<std::size_t>(FreeSpaceClassOf(m_run))];
    ++c.extents;
    c.clusters += static_cast<uint64_t>(m_run);
    // The smallest is taken from the first run before extents is counted, so the zero start never
    // wins.
    if (m_space.extents == 0 || m_run < m_space.smallest)
        m_space.smallest = m_run;
    if (m_run > m_space.largest)
        m_space.largest = m_run;
    ++m_space.extents;
    m_space.freeClusters += m_run;
    m_run = 0;
}

void FreeSpaceCounter::Chunk(int64_t first, uint32_t count, const uint8_t* bits)
{
    // Once lost, every later chunk is ignored. A run is carried across chunks, so a chunk out of
    // order would join runs that are not adjacent.
    if (!m_begun || !m_lost.empty())
        return;
    if (first != m_next) {
        Lose(u"the bitmap was not read in order");
        return;
    }
    // Bits past the volume's end are neither free nor used.
    const int64_t usable = std::min<int64_t>(count, m_total - first > 0 ? m_total - first : 0);
    int64_t i = 0;
    // Whole 64-bit words at a time: a free word extends the run, a used word
    // ends it, and only mixed words are taken apart bit by bit.
    for (; i + 64 <= usable; i += 64) {
        uint64_t word;
        std::memcpy(&word, bits + i / 8, sizeof word);
        if (word == 0) {
            m_run += 64;
            continue;
        }
        if (word == ~uint64_t{0}) {
            Close();
            continue;
        }
        for (int b = 0; b < 64; ++b) {
            if ((word >> b) & 1u)
                Close();
            else
                ++m_run;
        }
    }
    for (; i < usable; ++i) {
        if ((bits[i / 8] >> (i % 8)) & 1u)
            Close();
        else
            ++m_run;
    }
    // m_next moves by the full count, even past the volume's end, and the next chunk must start
    // exactly there.
    m_next = first + count;
}

void FreeSpaceCounter::Lose(std::u16string why)
{
    if (m_lost.empty())
        m_lost = std::move(why);
}

void FreeSpaceCounter::Finish(IVolume& volume)
{
    if (!m_begun)
        return;
    // In the engine's chunks, from the chunk the engine stopped in: every
    // plug-in is asked for the ranges it is always asked for.
    constexpr int64_t kChunk = 65536;
    std::vector<uint8_t> buffer(kChunk / 8);
    while (m_lost.empty() && m_next < m_total) {
        // Reads start on the engine's chunk boundary. With m_next at 70000 the read starts at
        // 65536 and skip is 4464 clusters, which is 558 whole bytes into the buffer.
        const int64_t first = m_next / kChunk * kChunk;
        const auto count = static_cast<uint32_t>(std::min<int64_t>(kChunk, m_total - first));
        std::fill(buffer.begin(), buffer.end(), 0);
        if (volume.ReadBitmap(first, count, buffer.data()) == 0) {
            Lose(u"the allocation bitmap could not be read");
            break;
        }
        const int64_t skip = m_next - first; // counted already
        if (skip % 8 == 0) {
            Chunk(m_next, static_cast<uint32_t>(count - skip), buffer.data() + skip / 8);
        } else {
            // An unaligned skip has its bits copied down, so that bit 0 of rest is cluster m_next.
            std::vector<uint8_t> rest(static_cast<std::size_t>((count - skip + 7) / 8));
            for (int64_t i = 0; i < count - skip; ++i)
                if ((buffer[static_cast<std::size_t>((skip + i) / 8)] >> ((skip + i) % 8)) & 1u)
                    rest[static_cast<std::size_t>(i / 8)] |= static_cast<uint8_t>(1u << (i % 8));
            Chunk(m_next, static_cast<uint32_t>(count - skip), rest.data());
        }
    }
    // Closes the run that reaches the volume's end, since no used bit ended it.
    Close();
}

std::optional<FreeSpace> FreeSpaceCounter::Result(std::u16string* why) const
{
    if (!m_begun || !m_lost.empty()) {
        if (why)
            *why = m_begun ? m_lost : u"the volume was not scanned";
        return std::nullopt;
    }
    return m_space;
}

std::string SizeText(uint64_t bytes)
{
    static constexpr char kUnits[] = " KMGTPE";
    int unit = 0;
    // Divides only while the division is exact, up to E: 4096 gives 4K, while 1536 stays 1536.
    while (bytes >= 1024 && bytes % 1024 == 0 && unit + 1 < static_cast<int>(sizeof kUnits) - 1) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%" PRIu64, bytes);
    else
        std::snprintf(text, sizeof text, "%" PRIu64 "%c", bytes, kUnits[unit]);
    return text;
}

std::vector<std::string> FreeSpaceHistogramLines(const FreeSpace& space)
{
    std::vector<std::string> lines;
    // Without free extents no table is made. For a counter's result this also keeps the percentage
    // below from dividing by zero.
    if (space.extents == 0)
        return lines;
    char line[160];
    std::snprintf(line, sizeof line, "%s :  %12s  %12s  %7s", "Extent Size Range", "Free extents", "Free Blocks",
                  "Percent");
    lines.push_back(line);
    for (int i = 1; i < kFreeSpaceClasses; ++i) {
        const FreeSpaceClass& c = space.classes[static_cast<std::size_t>(i)];
        if (c.extents == 0)
            continue;
        // Class i starts at clusterSize << (i-1) bytes. With 4096-byte clusters, class 1 reads
        // 4K...8K-, and the last class ends in max.
        const uint64_t from = static_cast<uint64_t>(space.clusterSize) << (i - 1);
        const std::string start = SizeText(from);
        const std::string end = i == kFreeSpaceClasses - 1 ? "max " : SizeText(from * 2) + "-";
        // Right-aligned as e2freefrag aligns its numbers and units.
        std::snprintf(line, sizeof line, "%6s...%7s  :  %12" PRIu64 "  %12" PRIu64 "  %6.2f%%",
                      start.back() >= '0' && start.back() <= '9' ? (start + " ").c_str() : start.c_str(),
                      end.c_str(), c.extents, c.clusters,
                      static_cast<double>(c.clusters) * 100.0 / static_cast<double>(space.freeClusters));
        lines.push_back(line);
    }
    return lines;
}

} // namespace velk
