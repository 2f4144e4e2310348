#pragma once
// What every reader's libFuzzer target shares: a sink that takes everything,
// a volume whose rest reads as zeros, and one pass over a reader.

#include <algorithm>
#include <cstring>
#include <vector>

#include "fsm/core/ByteSource.h"
#include "fsm/core/VolumeReader.h"

namespace fsm::fuzzing {

class NullSink final : public WalkSink {
public:
    bool OnFile(int, std::u16string_view, const RunList&) override { return true; }
    void OnDamage(const void*, std::size_t, std::u16string_view) override {}
};

// A fuzz input as the first bytes of a 64 MiB volume whose rest is zeros, so
// small inputs reach every part of a reader.
class ZeroPaddedSource final : public ByteSource {
public:
    static constexpr uint64_t kSize = uint64_t{64} << 20;
    ZeroPaddedSource(const uint8_t* data, std::size_t size) noexcept : m_data(data), m_size(size) {}
    uint64_t Size() const noexcept override { return std::max<uint64_t>(kSize, m_size); }

protected:
    int ReadSome(uint64_t offset, void* buffer, std::size_t length, std::size_t* got) noexcept override
    {
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, length);
        if (offset < m_size)
            std::memcpy(out, m_data + offset, std::min<uint64_t>(length, m_size - offset));
        *got = length;
        return 0;
    }

private:
    const uint8_t* m_data;
    std::size_t m_size;
};

// Opens `source` with `reader`, walks every file, reads the bitmap (the first
// chunks and the last) and the details.
inline void Exercise(VolumeReader& reader, std::unique_ptr<ByteSource> source)
{
    if (reader.Open(std::move(source)) != 0)
        return;
    NullSink sink;
    reader.Walk(sink);
    std::vector<uint8_t> chunk(8192);
    const int64_t total = reader.Facts().totalClusters;
    for (int64_t first = 0; first < total && first < 16 * 65536; first += 65536)
        reader.ReadBitmap(first, 65536, chunk.data());
    reader.ReadBitmap(std::max<int64_t>(0, total - 5), 65536, chunk.data());
    (void)reader.DetailLines();
}

} // namespace fsm::fuzzing
