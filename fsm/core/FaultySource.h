#pragma once
// A ByteSource over another that misbehaves on purpose, so tests can see what
// a reader does when its device does: fail the Nth read, answer every read
// short, or hand back damaged bytes for a range the first few times it is read
// (a block the kernel is rewriting while we look).

#include <cerrno>
#include <cstdint>
#include <memory>

#include "ByteSource.h"

namespace fsm {

class FaultySource final : public ByteSource {
public:
    explicit FaultySource(std::unique_ptr<ByteSource> inner) noexcept : m_inner(std::move(inner)) {}

    // Read number `n` (counted from 1, over every underlying read) fails with `error`.
    void FailRead(uint64_t n, int error = EIO) noexcept
    {
        m_failAt = n;
        m_error = error;
    }
    // Every read delivers at most half of what was asked (at least one byte).
    void ShortReads(bool on) noexcept { m_short = on; }
    // The next `times` reads touching [offset, offset + length) get those bytes inverted.
    void Garble(uint64_t offset, uint64_t length, uint64_t times) noexcept
    {
        m_garbleOffset = offset;
        m_garbleLength = length;
        m_garbleTimes = times;
    }

    uint64_t Reads() const noexcept { return m_reads; }
    uint64_t Size() const noexcept override { return m_inner->Size(); }

protected:
    int ReadSome(uint64_t offset, void* buffer, std::size_t length, std::size_t* got) noexcept override;

private:
    std::unique_ptr<ByteSource> m_inner;
    uint64_t m_reads = 0;
    uint64_t m_failAt = 0;
    int m_error = EIO;
    bool m_short = false;
    uint64_t m_garbleOffset = 0;
    uint64_t m_garbleLength = 0;
    uint64_t m_garbleTimes = 0;
};

} // namespace fsm
