// The word-at-a-time cluster map and run counter against the plain
// cluster-at-a-time rules, on random volumes.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/ClusterMarks.h"
#include "engine/RunCounter.h"

namespace {

// Marking one cluster at a time.
struct ReferenceMap {
    std::vector<uint8_t> bytes;

    bool Mark(int64_t first, int64_t length)
    {
        bool overlap = false;
        if (length <= 0)
            return false;
        for (int64_t c = first; c < first + length; ++c) {
            if (c < 0 || static_cast<uint64_t>(c / 8) >= bytes.size()) {
                overlap = true;
                continue;
            }
            const uint8_t bit = static_cast<uint8_t>(1u << (c % 8));
            if (!overlap)
                overlap = (bytes[static_cast<size_t>(c / 8)] & bit) != 0;
            bytes[static_cast<size_t>(c / 8)] |= bit;
        }
        return overlap;
    }
};

// Measuring runs one bit at a time.
struct ReferenceRuns {
    enum { None, Used, Free } state = None;
    int64_t usedRun = 0, freeRun = 0, usedCount = 0, freeCount = 0;
    double b = 0, c = 0;

    void Feed(const uint8_t* bits, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            if ((bits[i / 8] >> (i % 8)) & 1) {
                ++usedCount;
                if (state == Free)
                    c += static_cast<double>(freeRun) * static_cast<double>(freeRun);
                ++usedRun;
                state = Used;
                freeRun = 0;
            } else {
                ++freeCount;
                if (state == Used)
                    b += static_cast<double>(usedRun) * static_cast<double>(usedRun);
                ++freeRun;
                state = Free;
                usedRun = 0;
            }
        }
    }
    void Close()
    {
        if (state == Free)
            c += static_cast<double>(freeRun) * static_cast<double>(freeRun);
        if (state == Used)
            b += static_cast<double>(usedRun) * static_cast<double>(usedRun);
    }
};

} // namespace

TEST(MarkingEquivalence, RandomVolumes)
{
    std::mt19937_64 random(20261211);
    // One map for all rounds, as the engine keeps it: a round smaller than an
    // earlier one clears only its own bytes.
    engine::ClusterMarks map;
    ReferenceMap reference;
    for (int round = 0; round < 300; ++round) {
        const int64_t clusters = std::uniform_int_distribution<int64_t>(1, round % 4 == 0 ? 300000 : 5000)(random);
        const uint64_t bytes = static_cast<uint64_t>(clusters + 8) / 8;
        ASSERT_TRUE(map.Prepare(bytes));
        if (reference.bytes.size() < bytes)
            reference.bytes.assign(bytes, 0);
        else
            std::fill_n(reference.bytes.begin(), bytes, 0);

        const int extents = std::uniform_int_distribution<int>(0, 200)(random);
        for (int e = 0; e < extents; ++e) {
            // Mostly inside the map, sometimes across or past its ends.
            const int64_t first = std::uniform_int_distribution<int64_t>(-70, clusters + 70)(random);
            const int64_t longest = random() % 16 == 0 ? 70000 : random() % 4 == 0 ? 900 : 40; // some span pages
            const int64_t length = std::uniform_int_distribution<int64_t>(-3, longest)(random);
            ASSERT_EQ(map.Mark(first, length), reference.Mark(first, length))
                << "round " << round << " extent " << first << "+" << length;
        }
        const std::vector<uint8_t> marked(map.Data(), map.Data() + map.Size());
        ASSERT_EQ(marked, reference.bytes) << round;

        // Feed the map in chunks of random lengths, as a bitmap pass whose
        // volume delivers chunks of any size would, and stop at a random one.
        engine::RunCounter runs;
        ReferenceRuns expected;
        const size_t total = static_cast<size_t>(bytes * 8);
        const size_t stopAt = random() % 3 == 0 ? std::uniform_int_distribution<size_t>(0, total)(random) : total;
        std::vector<uint8_t> chunk;
        for (size_t at = 0; at < stopAt;) {
            const size_t count = std::min<size_t>(stopAt - at, std::uniform_int_distribution<size_t>(1, 700)(random));
            chunk.assign((count + 7) / 8 + 1, 0);
            for (size_t i = 0; i < count; ++i)
                if ((marked[(at + i) / 8] >> ((at + i) % 8)) & 1)
                    chunk[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
            // Stray bits past the chunk's end must be ignored.
            chunk.back() = 0xFF;
            if (count % 8 != 0)
                chunk[count / 8] |= static_cast<uint8_t>(0xFF << (count % 8));
            runs.Feed(chunk.data(), count);
            expected.Feed(chunk.data(), count);
            at += count;
        }
        runs.CloseRun();
        expected.Close();
        ASSERT_EQ(runs.UsedCount(), expected.usedCount) << round;
        ASSERT_EQ(runs.FreeCount(), expected.freeCount) << round;
        ASSERT_EQ(runs.UsedSquares(), expected.b) << round;
        ASSERT_EQ(runs.FreeSquares(), expected.c) << round;
    }
}

TEST(MarkingEquivalence, EveryExtentAroundWordsAndTheMapEnd)
{
    // A map of 1,600 bits (25 words) over an earlier mark, short or many
    // words long: every start, with lengths that begin, end or cross a word
    // edge, several words or the map's ends.
    const int64_t lengths[] = {-1,  0,   1,   2,   3,   62,  63,  64,  65,  127, 128, 129,  447,  448,  449, 510,
                               511, 512, 513, 575, 576, 577, 960, 1023, 1024, 1025, 1535, 1536, 1537, 1700};
    engine::ClusterMarks map;
    ReferenceMap reference;
    for (int64_t first = -70; first <= 1670; ++first) {
        for (int64_t length : lengths) {
            ASSERT_TRUE(map.Prepare(200));
            reference.bytes.assign(200, 0);
            const int64_t earlier = (first * 7 + length * 13) % 1700;
            const int64_t earlierLength = first % 3 == 0 ? 600 : 3;
            map.Mark(earlier, earlierLength);
            reference.Mark(earlier, earlierLength);
            ASSERT_EQ(map.Mark(first, length), reference.Mark(first, length)) << first << "+" << length;
            ASSERT_EQ(std::vector<uint8_t>(map.Data(), map.Data() + map.Size()), reference.bytes) << first << "+" << length;
        }
    }
}

TEST(MarkingEquivalence, MapGrowsAndClearsOnlyWhatIsAsked)
{
    engine::ClusterMarks map;
    ASSERT_TRUE(map.Prepare(10));
    EXPECT_FALSE(map.Mark(0, 80));
    ASSERT_TRUE(map.Prepare(3)); // keeps 10 bytes, clears 3
    EXPECT_EQ(map.Size(), 10u);
    EXPECT_FALSE(map.Mark(0, 24));
    EXPECT_TRUE(map.Mark(24, 1));
    EXPECT_TRUE(map.Mark(79, 2)); // 80 lies past the map
    EXPECT_TRUE(map.Mark(INT64_MAX - 2, INT64_MAX));
    EXPECT_FALSE(map.Mark(5, 0));
    EXPECT_FALSE(map.Prepare(uint64_t{1} << 62)); // no such memory: an empty map, no crash
    EXPECT_EQ(map.Size(), 0u);
    EXPECT_TRUE(map.Mark(0, 1));
}

namespace {

// A bitmap built from alternating runs, and what adding their squares one run
// at a time, in order, gives.
struct RunBitmap {
    std::vector<uint8_t> bytes;
    size_t bits = 0;
    int64_t usedCount = 0, freeCount = 0;
    double usedSquares = 0, freeSquares = 0;

    void Append(bool used, int64_t length)
    {
        const size_t end = bits + static_cast<size_t>(length);
        bytes.resize((end + 7) / 8 + 8, 0);
        if (used) {
            for (; bits < end && bits % 8 != 0; ++bits)
                bytes[bits / 8] |= static_cast<uint8_t>(1u << (bits % 8));
            std::memset(bytes.data() + bits / 8, 0xFF, (end - bits) / 8);
            for (bits += (end - bits) / 8 * 8; bits < end; ++bits)
                bytes[bits / 8] |= static_cast<uint8_t>(1u << (bits % 8));
        }
        bits = end;
        (used ? usedCount : freeCount) += length;
        (used ? usedSquares : freeSquares) += static_cast<double>(length) * static_cast<double>(length);
    }
};

// A way this processor lacks runs portably, so each is checked where it can be.
constexpr engine::RunCounter::Instructions kEveryWay[] = {
    engine::RunCounter::Instructions::Best, engine::RunCounter::Instructions::Portable,
    engine::RunCounter::Instructions::Vector256, engine::RunCounter::Instructions::Vector512};

std::string WayName(engine::RunCounter::Instructions instructions)
{
    switch (instructions) {
    case engine::RunCounter::Instructions::Best: return "best";
    case engine::RunCounter::Instructions::Portable: return "portable";
    case engine::RunCounter::Instructions::Vector256: return "256-bit";
    case engine::RunCounter::Instructions::Vector512: return "512-bit";
    }
    return "?";
}

void ExpectSameRuns(engine::RunCounter::Instructions instructions, const RunBitmap& bitmap,
                    const std::vector<size_t>& chunks, const std::string& what)
{
    engine::RunCounter runs(instructions);
    std::vector<uint8_t> chunk;
    size_t at = 0;
    for (size_t count : chunks) {
        // A chunk of its own, as a volume delivers it, with stray bits past its end.
        chunk.assign((count + 7) / 8 + 1, 0xFF);
        size_t i = 0;
        if (at % 8 == 0) {
            std::memcpy(chunk.data(), bitmap.bytes.data() + at / 8, count / 8);
            i = count / 8 * 8;
        }
        for (; i < count; ++i)
            if (!((bitmap.bytes[(at + i) / 8] >> ((at + i) % 8)) & 1))
                chunk[i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
        runs.Feed(chunk.data(), count);
        at += count;
    }
    runs.CloseRun();
    EXPECT_EQ(runs.UsedCount(), bitmap.usedCount) << what;
    EXPECT_EQ(runs.FreeCount(), bitmap.freeCount) << what;
    EXPECT_EQ(runs.UsedSquares(), bitmap.usedSquares) << what;
    EXPECT_EQ(runs.FreeSquares(), bitmap.freeSquares) << what;
}

} // namespace

TEST(MarkingEquivalence, RunsAcrossWordsBlocksAndChunks)
{
    using Instructions = engine::RunCounter::Instructions;
    std::mt19937_64 random(20261213);
    for (int round = 0; round < 60; ++round) {
        // Runs of one to three bits (several changes in one word) up to runs
        // longer than a chunk, in proportions that change from round to round.
        // Runs of one to three bits only make words with dozens of changes.
        const int64_t longest = round % 4 == 0 ? 200000 : round % 4 == 1 ? 5000 : round % 4 == 2 ? 70 : 3;
        RunBitmap bitmap;
        const size_t total = std::uniform_int_distribution<size_t>(1, 400000)(random);
        bool used = random() % 2 == 0;
        while (bitmap.bits < total) {
            const int64_t remaining = static_cast<int64_t>(total - bitmap.bits);
            const int64_t length = random() % 4 == 0 ? std::uniform_int_distribution<int64_t>(1, 3)(random)
                                                     : std::uniform_int_distribution<int64_t>(1, longest)(random);
            bitmap.Append(used, std::min(length, remaining));
            used = !used;
        }
        // Whole chunks as the bitmap pass feeds them, or any length.
        std::vector<size_t> chunks;
        for (size_t at = 0; at < total;) {
            const size_t count = std::min(total - at, random() % 2 == 0 ? size_t{65536}
                                                                          : std::uniform_int_distribution<size_t>(1, 70000)(random));
            chunks.push_back(count);
            at += count;
        }
        for (Instructions instructions : kEveryWay)
            ExpectSameRuns(instructions, bitmap, chunks, "round " + std::to_string(round) + " way " + WayName(instructions));
    }
}

TEST(MarkingEquivalence, RunsWhoseSquaresOutgrowExactDoubles)
{
    // Squares past 2^53 round, so the sums hold only if they are added run by
    // run in the order the runs lie.
    using Instructions = engine::RunCounter::Instructions;
    RunBitmap bitmap;
    const int64_t lengths[] = {(int64_t{1} << 27) - 1, 3, (int64_t{1} << 27) - 5, 1, 7, 2, (int64_t{1} << 26) + 3, 1, 12345};
    bool used = true;
    for (int64_t length : lengths) {
        bitmap.Append(used, length);
        used = !used;
    }
    const std::vector<size_t> chunks((bitmap.bits + 65535) / 65536, 65536);
    std::vector<size_t> exact = chunks;
    exact.back() = bitmap.bits - (chunks.size() - 1) * 65536;
    for (Instructions instructions : kEveryWay)
        ExpectSameRuns(instructions, bitmap, exact, WayName(instructions));
}

// The map of a large volume is reused scan after scan: zeroing it again
// writes only where marks were, so pages no file ever touched stay unbacked,
// and every mark is gone all the same.
TEST(MarkingEquivalence, ReusedMapZeroesOnlyWhereItWasMarked)
{
    constexpr uint64_t kBytes = uint64_t{128} << 20; // 2^30 clusters
    engine::ClusterMarks map;
    ASSERT_TRUE(map.Prepare(kBytes));
    const int64_t stretch = 64 * 1024 * 8; // clusters a 64 KiB stretch holds
    const std::pair<int64_t, int64_t> marks[] = {
        {0, 1}, {stretch - 3, 7}, {5 * stretch + 100, 3 * stretch}, {int64_t{1} << 29, 1}, {(int64_t{1} << 30) - 2, 2}};
    for (int round = 0; round < 3; ++round) {
        for (auto [first, length] : marks)
            ASSERT_FALSE(map.Mark(first, length)) << "round " << round << ": " << first << " kept an earlier mark";
        ASSERT_TRUE(map.Prepare(kBytes));
    }
    // Pages in memory now: the marked stretches alone.
    const long page = sysconf(_SC_PAGESIZE);
    const auto begin = reinterpret_cast<uintptr_t>(map.Data()) / static_cast<uintptr_t>(page) * static_cast<uintptr_t>(page);
    const std::size_t length = reinterpret_cast<uintptr_t>(map.Data()) + kBytes - begin;
    std::vector<unsigned char> resident((length + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page));
    ASSERT_EQ(mincore(reinterpret_cast<void*>(begin), length, resident.data()), 0);
    std::size_t inMemory = 0;
    for (unsigned char r : resident)
        inMemory += r & 1;
    EXPECT_LT(inMemory * static_cast<std::size_t>(page), std::size_t{4} << 20) << "of a 128 MiB map";

    // Zeroing less than the whole map leaves the marks past it, in the same
    // stretch and the next.
    ASSERT_FALSE(map.Mark(stretch * 2 - 16, 32));
    ASSERT_TRUE(map.Prepare(static_cast<uint64_t>(stretch * 2) / 8 - 1));
    EXPECT_FALSE(map.Mark(stretch * 2 - 16, 8));
    EXPECT_TRUE(map.Mark(stretch * 2 - 8, 1));
    EXPECT_TRUE(map.Mark(stretch * 2 + 8, 1));
    ASSERT_TRUE(map.Prepare(kBytes));
    EXPECT_FALSE(map.Mark(stretch * 2 - 8, 16)) << "a stretch cut short stays to be zeroed";
}
