#pragma once
// The one IVolume of every plug-in: the volume behind a drive letter, read-only,
// over one file-system reader. One set of answers for all plug-ins:
//   - a walk with no volume open returns 21 (not ready) and calls nothing back,
//     as the engine expects of a walk that never began;
//   - a letter with nothing behind it opens with 21; a missing image with 2;
//   - damage goes to IVolumeLog, and a walk that could not reach everything
//     ends as interrupted;
//   - a walk returns 0 only when it read everything: a failed read (at the
//     open or in the walk) makes it return that read's status (30 for EIO),
//     and damage met or an unfinished walk 1392, so a front end can tell a
//     measurement that left something out from a whole one;
//   - an open broken by a failed read returns that read's status, never
//     "not this file system".

#include <memory>
#include <string>

#include "ReadFaults.h"
#include "VolumeReader.h"
#include "common/IVolume.h"

namespace fsm {

class ReaderVolume final : public IVolume {
public:
    ReaderVolume(std::u16string fileSystemName, std::unique_ptr<VolumeReader> reader);
    ~ReaderVolume();
    ReaderVolume(const ReaderVolume&) = delete;
    ReaderVolume& operator=(const ReaderVolume&) = delete;

    int Open(const char16_t* path) override;
    int EnumerateFiles(IFileExtentSink* sink, IVolumeLog* log, void* cache) override;
    void Close() override;
    void Unused() override {}
    const char16_t* GetFileSystemName() override { return m_name.c_str(); }
    int ReadBitmap(int64_t firstCluster, uint32_t count, uint8_t* buffer) override;
    const char16_t* GetDetails() override;

    // Opens an image or device by its file path, bypassing the volume table;
    // `letter` 0 leaves the volume line out of the details.
    int OpenTarget(const std::string& target, char16_t letter);
    // Opens the window of an image that is one partition of it.
    int OpenPartition(const std::string& image, uint64_t offset, uint64_t length, char16_t letter);
    // Opens a source the caller made (a window of an image, a test's faulty source).
    int OpenSource(std::unique_ptr<ByteSource> source, char16_t letter);

private:
    std::u16string m_name;
    std::unique_ptr<VolumeReader> m_reader;
    std::u16string m_details;
    std::shared_ptr<ReadFaults> m_faults = std::make_shared<ReadFaults>();
    ReadFault m_openFault; // reads that failed while the volume was opened
};

} // namespace fsm
