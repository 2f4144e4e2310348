#pragma once
// Reads one ext4 (or ext2/ext3) volume through libext2fs, read-only: the volume's
// facts, every file with its physical extents, and the block allocation bitmap.
// Cluster numbers are block numbers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fsm/core/VolumeReader.h"

namespace fsm::ext4 {

struct Ext4Facts {
    uint32_t blockSize = 0;
    int64_t totalBlocks = 0;
    int64_t blocksInUse = 0;       // counted from the bitmap
    int64_t freeBlocksCounter = 0; // the superblock's own, possibly lagging
    uint32_t groupCount = 0;
    uint32_t inodeCount = 0;
    uint32_t inodesPerGroup = 0;
    uint32_t firstDataBlock = 0;
    std::string uuid;
    bool bitmapAvailable = false;
    // Block groups whose bitmap failed its checksum on every read (a volume
    // being written): their bits are not trusted.
    std::vector<uint32_t> untrustedGroups;
};

class Ext4Reader final : public VolumeReader {
public:
    // How often a bitmap block that fails its checksum is read again.
    static constexpr int kBitmapReads = 5;

    Ext4Reader();
    ~Ext4Reader() override;
    Ext4Reader(const Ext4Reader&) = delete;
    Ext4Reader& operator=(const Ext4Reader&) = delete;

    int Open(std::unique_ptr<ByteSource> source) override;
    void Close() noexcept override;
    bool IsOpen() const noexcept override;
    const VolumeFacts& Facts() const noexcept override { return m_facts; }
    WalkResult Walk(WalkSink& sink) override;
    bool ReadBitmap(int64_t first, uint32_t count, uint8_t* buffer) override;
    std::u16string DetailLines() const override;

    const Ext4Facts& Ext4() const noexcept { return m_ext4; }

protected:
    // Size, label and free space from the superblock and the group
    // descriptors, without reading a single bitmap block.
    int OpenForFacts(std::unique_ptr<ByteSource> source) override { return OpenWith(std::move(source), false); }

private:
    int OpenWith(std::unique_ptr<ByteSource> source, bool readBitmap);

    struct State;
    std::unique_ptr<State> m_state;
    VolumeFacts m_facts;
    Ext4Facts m_ext4;
};

} // namespace fsm::ext4
