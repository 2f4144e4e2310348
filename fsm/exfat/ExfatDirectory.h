#pragma once
// Turns an exFAT directory's 32-byte entries, fed in order, into entry sets:
// a file entry (0x85) with its stream extension (0xC0) and name entries
// (0xC1), and the root's allocation bitmap (0x81) and label (0x83).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fsm::exfat {

constexpr uint16_t kAttrDirectory = 0x10;
constexpr uint8_t kFlagAllocationPossible = 0x01;
constexpr uint8_t kFlagNoFatChain = 0x02;

struct FileSet {
    std::u16string name;
    uint16_t attributes = 0;
    uint8_t flags = 0; // of the stream extension
    uint32_t firstCluster = 0;
    uint64_t dataLength = 0;
};

enum class SetKind { kNone, kFile, kBitmap, kUpcase, kLabel, kEnd };

struct SetEvent {
    FileSet file;
    uint8_t bitmapFlags = 0;
    uint32_t firstCluster = 0; // of the bitmap or up-case table
    uint64_t dataLength = 0;
    std::u16string label;
    const char16_t* problem = nullptr; // damage met at this entry; reported by the caller
};

class EntrySetParser {
public:
    // Optional, before the entries of `data` are fed one by one: checks the
    // checksums of the file entry sets that lie wholly inside it several at a
    // time. Feed gives the same events with or without it.
    void Prepare(const uint8_t* data, uint64_t length);
    SetKind Feed(const uint8_t* raw, SetEvent* event);

private:
    struct Checked {
        const uint8_t* start;
        unsigned entries;
        bool matches;
    };

    SetKind Finish(SetEvent* event);
    bool ChecksumMatches(unsigned entries);

    std::array<uint8_t, 19 * 32> m_set{};
    unsigned m_have = 0; // entries collected; 0: no set open
    unsigned m_want = 0;
    const uint8_t* m_start = nullptr; // the open set's first entry in the prepared data
    std::vector<Checked> m_checked;   // in the order of the data
    std::size_t m_nextChecked = 0;
};

uint16_t EntrySetChecksum(const uint8_t* set, unsigned entries) noexcept;

// The checksums of `count` (at most 16) sets of `entries` entries each,
// computed side by side: each set's sum is one long serial chain, so
// independent sets share the wait.
void EntrySetChecksums(const uint8_t* const* sets, unsigned entries, unsigned count, uint16_t* sums) noexcept;

} // namespace fsm::exfat
