/*
 * Reads a volume's cluster bitmap in chunks of 65536 clusters and feeds each chunk to a
 * RunCounter, which yields the used and free run factors. When the volume's ReadBitmap returns 0,
 * the chunk's bytes are taken from the ClusterMarks map instead, and the result counts those
 * chunks. Progress is reported before each chunk, and a zero reply stops the pass.
 */
#include "BitmapPass.h"

#include <array>
#include <cstring>

#include "ClusterMarks.h"
#include "RunCounter.h"
#include "Int128.h"
#include "common/IVelkProgress.h"
#include "common/IVolume.h"

namespace engine {

namespace {

constexpr int64_t kChunkClusters = 65536;

// Copies only whole bytes of the map that cover the chunk, clipped at the map's end; a chunk that
// starts past the map is left all free. Example: position 65536 and count 65536 copy 8192 bytes
// starting at byte 8192.
void CopyFromMap(const ClusterMarks& map, int64_t position, int64_t count, uint8_t* buffer)
{
    const uint64_t from = static_cast<uint64_t>(position) / 8;
    if (from >= map.Size())
        return;
    uint64_t bytes = static_cast<uint64_t>(count) / 8; // a partial last byte counts as free
    if (bytes > map.Size() - from)
        bytes = map.Size() - from;
    std::memcpy(buffer, map.Data() + from, static_cast<size_t>(bytes));
}

} // namespace

BitmapPassResult RunBitmapPass(IVolume& volume, IVelkProgress* progress, int64_t end, const ClusterMarks& map)
{
    BitmapPassResult result;
    RunCounter runs;
    std::array<uint8_t, kChunkClusters / 8> buffer;
    for (int64_t position = 0; position < end;) {
        // The product is computed in Int128 so position*100 cannot overflow; for example, position
        // 32768 of an end at 131072 gives 25.
        const int percent = static_cast<int>(static_cast<Int128>(position) * 100 / end);
        if (progress != nullptr && progress->OnLevelProgress(percent) == 0) {
            result.stopped = true;
            break;
        }
        const int64_t count = end - position < kChunkClusters ? end - position : kChunkClusters;
        // The buffer is zeroed first, so any part the map does not cover reads as free clusters.
        buffer.fill(0);
        ++result.chunks;
        if (volume.ReadBitmap(position, static_cast<uint32_t>(count), buffer.data()) == 0) {
            CopyFromMap(map, position, count, buffer.data());
            ++result.chunksFromMap;
        }
        runs.Feed(buffer.data(), static_cast<size_t>(count));
        position += count;
    }
    // Closes the run still open at the end, so that it counts toward the factors.
    runs.CloseRun();
    result.usedRuns = runs.UsedFactor();
    result.freeRuns = runs.FreeFactor();
    return result;
}

} // namespace engine
