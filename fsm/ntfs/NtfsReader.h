#pragma once
// Reads one NTFS volume through libntfs-3g, read-only: the volume's facts,
// every file and directory with its physical extents (LCNs), and the cluster
// allocation bitmap.

#include <cstdint>
#include <memory>
#include <string>

#include "fsm/core/VolumeReader.h"

namespace fsm::ntfs {

struct NtfsFacts {
    uint32_t mftRecordSize = 0;
    int64_t mftBytes = 0;
    int64_t mftRecords = 0;
    int majorVersion = 0;
    int minorVersion = 0;
};

class NtfsReader final : public VolumeReader {
public:
    NtfsReader();
    ~NtfsReader() override;
    NtfsReader(const NtfsReader&) = delete;
    NtfsReader& operator=(const NtfsReader&) = delete;

    int Open(std::unique_ptr<ByteSource> source) override;
    void Close() noexcept override;
    bool IsOpen() const noexcept override;
    const VolumeFacts& Facts() const noexcept override { return m_facts; }
    WalkResult Walk(WalkSink& sink) override;
    bool ReadBitmap(int64_t first, uint32_t count, uint8_t* buffer) override;
    std::u16string DetailLines() const override;

private:
    struct State;
    std::unique_ptr<State> m_state;
    VolumeFacts m_facts;
    NtfsFacts m_ntfs;
};

} // namespace fsm::ntfs
