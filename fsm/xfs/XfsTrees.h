#pragma once
// Walking the B+trees of one allocation group (free space, inodes): short
// block pointers within the group, records in key order. Every block is
// checked (magic, level, record count, and on v5 its checksum, address and
// owning group) before a record of it is used; a tree that visits more
// blocks than its group has is a loop.

#include <cstdint>
#include <string>
#include <vector>

#include "XfsFormat.h"
#include "XfsReader.h"
#include "fsm/core/ByteSource.h"
#include "platform/Format.h"

namespace fsm::xfs {

constexpr uint32_t kMaxTreeLevels = 9;

struct ShortTree {
    const char16_t* name; // "free-space", "inode"
    uint32_t magic;
    uint32_t magicV5;
    std::size_t recordSize;
    std::size_t keySize;
};

constexpr ShortTree kFreeSpaceTree{u"free-space", kBnoMagic, kBnoMagicV5, 8, 8};
constexpr ShortTree kInodeTree{u"inode", kInoMagic, kInoMagicV5, 16, 4};

// Calls `record(bytes)` for every leaf record of the tree of `ag` rooted at
// `root` with `levels` levels, in key order; `record` returns false to stop.
// Returns 0 or the errno of a failed read; `problem` says what was damaged
// (the records before the damage have been delivered).
template <typename Record>
int WalkShortTree(ByteSource& source, const XfsLayout& layout, uint32_t ag, uint32_t root, uint32_t levels,
                  const ShortTree& tree, std::vector<uint8_t>& block, std::u16string* problem, Record record)
{
    problem->clear();
    const uint32_t agLength = layout.AgLength(ag);
    auto fail = [&](const char16_t* what, uint32_t agbno) {
        *problem = platform::Format(u"allocation group %u: %s B+tree block %u: %s", ag, tree.name, agbno, what);
        return 0;
    };
    if (levels == 0 || levels > kMaxTreeLevels)
        return fail(u"the tree's height is impossible", root);
    const std::size_t header = layout.V5() ? kShortHeaderV5 : kShortHeader;
    const uint32_t magic = layout.V5() ? tree.magicV5 : tree.magic;
    const std::size_t leafMax = (layout.blockSize - header) / tree.recordSize;
    const std::size_t nodeMax = (layout.blockSize - header) / (tree.keySize + 4);
    block.resize(layout.blockSize);
    struct Pending {
        uint32_t agbno;
        uint32_t level;
    };
    std::vector<Pending> stack{{root, levels - 1}};
    uint64_t visited = 0;
    while (!stack.empty()) {
        const Pending at = stack.back();
        stack.pop_back();
        if (at.agbno == 0 || at.agbno >= agLength)
            return fail(u"points outside its allocation group", at.agbno);
        if (++visited > agLength)
            return fail(u"the tree loops", at.agbno);
        const uint64_t volumeBlock = layout.AgStart(ag) + at.agbno;
        if (const int error = source.Read(layout.ByteOffset(volumeBlock), block.data(), block.size()); error != 0)
            return error;
        const uint8_t* b = block.data();
        if (Be32(b) != magic)
            return fail(u"wrong magic number", at.agbno);
        if (layout.V5()) {
            if (!ChecksumGood(b, block.size(), kShortCrc))
                return fail(u"checksum mismatch", at.agbno);
            if (Be64(b + 16) != layout.ByteOffset(volumeBlock) / 512 || Be32(b + 48) != ag)
                return fail(u"block names another address or group", at.agbno);
        }
        const uint32_t count = Be16(b + 6);
        if (Be16(b + 4) != at.level)
            return fail(u"wrong level", at.agbno);
        if (count > (at.level == 0 ? leafMax : nodeMax))
            return fail(u"more records than a block holds", at.agbno);
        if (at.level == 0) {
            for (uint32_t i = 0; i < count; ++i) {
                if (!record(b + header + i * tree.recordSize))
                    return 0;
            }
            continue;
        }
        if (count == 0)
            return fail(u"empty node", at.agbno);
        // Children in reverse onto the stack: the leftmost is walked first.
        const uint8_t* pointers = b + header + nodeMax * tree.keySize;
        for (uint32_t i = count; i-- > 0;)
            stack.push_back({Be32(pointers + 4 * i), at.level - 1});
    }
    return 0;
}

} // namespace fsm::xfs
