#pragma once
// The VolumeAccess object mountx hands out: plug-ins and volumes fixed at
// creation, texts in buffers it owns.

#include <vector>

#include "PluginSet.h"
#include "VolumeAccess.h"
#include "VolumeAccessFacts.h"
#include "VolumeList.h"
#include "VolumeRecord.h"
#include "platform/VolumeTable.h"

namespace mountx {

constexpr std::size_t kTextBufferUnits = 260;
constexpr std::size_t kDumpNameUnits = 260;
constexpr std::size_t kSummaryNameUnits = 128;
constexpr std::size_t kDetailsUnits = 520;

// VolumeAccess comes first: its slots are the object's primary table.
class MountVolumeAccess final : public VolumeAccess, public IVolumeAccessFacts {
public:
    MountVolumeAccess(unsigned driveTypeMask, const char16_t* pluginFolder);
    ~MountVolumeAccess() override;
    MountVolumeAccess(const MountVolumeAccess&) = delete;
    MountVolumeAccess& operator=(const MountVolumeAccess&) = delete;

    int GetVolumeCount() override;
    const char16_t* GetVolumeDescription(unsigned index) override;
    IVolume* OpenVolume(unsigned index, int* status) override;
    const char16_t* GetDumpFileName(unsigned index) override;
    const char16_t* GetSummaryFileName(unsigned index) override;
    const char16_t* GetVolumeCaption(unsigned index) override;
    const char16_t* GetVolumeDetails(unsigned index) override;
    void RefreshFreeSpace(unsigned index) override;

    int GetPluginFailureCount() override;
    const char16_t* GetPluginFailure(unsigned index) override;
    const char16_t* GetDriveCause(char16_t letter) override;
    const char16_t* GetOpenCause(unsigned index) override;
    bool GetVolumeSize(unsigned index, uint64_t* totalBytes) override;

private:
    // The volume table asks the loaded plug-ins about images it cannot probe.
    static bool ReadImage(const std::string& imagePath, uint64_t offset, uint64_t length,
                          platform::ImageReading* reading, void* context);

    // Empties the object's text buffer and gives the volume at index, or null.
    const VolumeRecord* BeginText(unsigned index) noexcept;

    PluginSet m_plugins;
    std::vector<VolumeRecord> m_volumes;
    char16_t m_text[kTextBufferUnits] = {};
    DriveCauses m_driveCauses;
    std::vector<std::u16string> m_openCauses; // one per listed volume
};

} // namespace mountx
