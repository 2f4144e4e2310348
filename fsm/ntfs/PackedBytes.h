#pragma once
// A byte store that grows in fixed blocks, never moving what it holds: what
// the walk keeps of a million records (names, runs as varints) costs what it
// holds and no more, without the doubling of a vector and its copy. The first
// block is taken a small page at a time (a small volume pays for what it
// uses, a stretch at a time); once a store outgrows it, every further block
// is one huge page.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Prefault.h"
#include "fsm/core/LargePages.h"

namespace fsm::ntfs {

class PackedBytes {
public:
    static constexpr uint64_t kBlockBytes = LargePages::kHugePage;

    // `large`: the store is expected to outgrow one block, so the first one
    // is a huge page too.
    explicit PackedBytes(bool large = false) noexcept : m_large(large) {}

    uint64_t Size() const noexcept { return m_size; }

    void Push(uint8_t byte) { Append(&byte, 1); }
    void Append(const uint8_t* bytes, std::size_t count)
    {
        while (count > 0) {
            if (m_size == m_blocks.size() * kBlockBytes) {
                const bool huge = m_large || !m_blocks.empty();
                m_blocks.emplace_back(kBlockBytes, huge);
                m_ready = huge ? kBlockBytes : 0; // a huge page faults once
            }
            const uint64_t at = m_size % kBlockBytes;
            const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(count, kBlockBytes - at));
            if (at + take > m_ready) {
                const uint64_t ready = std::min(kBlockBytes, (at + take + kStretch - 1) / kStretch * kStretch);
                Prefault(m_blocks.back().Data() + m_ready, static_cast<std::size_t>(ready - m_ready));
                m_ready = ready;
            }
            std::memcpy(m_blocks.back().Data() + at, bytes, take);
            m_size += take;
            bytes += take;
            count -= take;
        }
    }
    // Seven bits a byte, least significant first; the top bit says more follow.
    static std::size_t EncodeVarint(uint64_t value, uint8_t* out) noexcept
    {
        std::size_t used = 0;
        for (; value >= 0x80; value >>= 7)
            out[used++] = static_cast<uint8_t>(value | 0x80);
        out[used++] = static_cast<uint8_t>(value);
        return used;
    }
    static constexpr std::size_t kMaxVarint = 10;
    void PushVarint(uint64_t value)
    {
        uint8_t bytes[kMaxVarint];
        Append(bytes, EncodeVarint(value, bytes));
    }
    uint8_t At(uint64_t position) const noexcept { return m_blocks[position / kBlockBytes].Data()[position % kBlockBytes]; }

    // Reads the store from a position on.
    class Reader {
    public:
        Reader(const PackedBytes& bytes, uint64_t position = 0) noexcept : m_bytes(bytes), m_position(position) {}
        uint64_t Position() const noexcept { return m_position; }
        uint8_t Next() noexcept { return m_bytes.At(m_position++); }
        uint64_t NextVarint() noexcept
        {
            uint64_t value = 0;
            for (unsigned shift = 0; shift < 64; shift += 7) {
                const uint8_t byte = Next();
                value |= static_cast<uint64_t>(byte & 0x7F) << shift;
                if ((byte & 0x80) == 0)
                    break;
            }
            return value;
        }
        void Skip(uint64_t count) noexcept { m_position += count; }
        // The next `count` bytes (at most 2 * 255) in one piece: where they lie
        // in the store when they do not straddle two blocks, else copied into
        // `scratch`.
        const uint8_t* Span(std::size_t count, uint8_t* scratch) noexcept
        {
            const uint64_t at = m_position % kBlockBytes;
            const uint64_t position = m_position;
            m_position += count;
            if (at + count <= kBlockBytes)
                return m_bytes.m_blocks[position / kBlockBytes].Data() + at;
            for (std::size_t i = 0; i < count; ++i)
                scratch[i] = m_bytes.At(position + i);
            return scratch;
        }

    private:
        const PackedBytes& m_bytes;
        uint64_t m_position;
    };

private:
    // Small pages are asked for this much at a time.
    static constexpr uint64_t kStretch = 64 << 10;

    std::vector<LargePages> m_blocks;
    uint64_t m_size = 0;
    uint64_t m_ready = 0; // bytes of the last block known to be in memory
    bool m_large;
};

} // namespace fsm::ntfs
