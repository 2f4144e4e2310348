/*
 * Gives front ends a list of drives and disk images that are read through file-system plug-ins
 * loaded from a folder. The constructor loads the plug-ins, registers ReadImage with the platform
 * as an image reader and lists the drives; the destructor unregisters it before anything else is
 * torn down. The text getters go through BeginText and copy into fixed buffers: m_text belongs to
 * each object, while the dump-name, summary-name and details buffers are shared by every object in
 * the process. So a returned pointer stays valid only until the next call that writes the same
 * buffer. OpenVolume and ReadImage hand the actual reading to the plug-in chosen for a volume, or
 * to the first one that recognizes an image.
 */
#include "MountVolumeAccess.h"

#include <algorithm>

#include "IsLegacyPlatform.h"
#include "MakeTimestamp.h"
#include "PercentFree.h"
#include "VolumeList.h"
#include "VolumeTexts.h"
#include "ImageFacts.h"
#include "platform/Format.h"
#include "platform/Status.h"

namespace mountx {
namespace {

// One buffer per text kind for the whole process, shared by every object.
char16_t g_dumpName[kDumpNameUnits];
char16_t g_summaryName[kSummaryNameUnits];
char16_t g_details[kDetailsUnits];

// Copies as much of `text` as fits with its terminator; never half a surrogate pair.
template <std::size_t N> const char16_t* CopyInto(char16_t (&buffer)[N], const std::u16string& text) noexcept
{
    // Room is left for the terminator. If the cut would end on a high surrogate, that unit is
    // dropped too: with N = 4 and a high surrogate at text[2], n drops from 3 to 2.
    std::size_t n = std::min(text.size(), N - 1);
    if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
        --n;
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    buffer[n] = 0;
    return buffer;
}

} // namespace

// If listing the drives throws, the reader is unregistered before rethrowing, because the
// destructor will not run for an object whose constructor failed.
MountVolumeAccess::MountVolumeAccess(unsigned driveTypeMask, const char16_t* pluginFolder)
{
    const bool legacy = IsLegacyPlatform();
    m_plugins.Load(pluginFolder, legacy);
    platform::AddImageReader(&MountVolumeAccess::ReadImage, this);
    try {
        m_volumes = ListDrives(driveTypeMask, legacy, m_plugins, &m_driveCauses);
        // One open-cause slot per listed volume, so GetOpenCause and OpenVolume can index both
        // vectors with the same number.
        m_openCauses.resize(m_volumes.size());
    } catch (...) {
        platform::RemoveImageReader(&MountVolumeAccess::ReadImage, this);
        throw;
    }
}

MountVolumeAccess::~MountVolumeAccess()
{
    // Unregistering first means the platform cannot call ReadImage on an object that is partly
    // destroyed.
    platform::RemoveImageReader(&MountVolumeAccess::ReadImage, this);
    // The volume list goes first, then the plug-ins (m_plugins' destructor), the text buffer last.
    m_volumes.clear();
    m_volumes.shrink_to_fit();
}

// Clearing m_text lets every getter return it as an empty string when the index is out of range or
// a later step throws.
const VolumeRecord* MountVolumeAccess::BeginText(unsigned index) noexcept
{
    m_text[0] = 0;
    return index < m_volumes.size() ? &m_volumes[index] : nullptr;
}

int MountVolumeAccess::GetVolumeCount() { return static_cast<int>(m_volumes.size()); }

const char16_t* MountVolumeAccess::GetVolumeDescription(unsigned index)
{
    try {
        const VolumeRecord* volume = BeginText(index);
        return volume ? CopyInto(m_text, VolumeDescription(*volume)) : m_text;
    } catch (...) {
        m_text[0] = 0;
        return m_text;
    }
}

IVolume* MountVolumeAccess::OpenVolume(unsigned index, int* status)
{
    // A bad index returns null without writing *status at all.
    if (index >= m_volumes.size())
        return nullptr;
    // Until Open answers, the reported status is kNotSupported, which is also what a volume
    // without a usable plug-in reports.
    if (status)
        *status = platform::status::kNotSupported;
    PluginRecord* plugin = m_plugins.At(m_volumes[index].pluginIndex);
    if (!plugin || !plugin->volume)
        return nullptr;
    try {
        const std::u16string path = platform::Format(u"\\\\.\\%c:", m_volumes[index].driveLetter);
        // The plug-in has a single volume object that it shares across every volume mapped to it,
        // so opening one volume closes whichever was open before.
        plugin->volume->Close();
        // Any stale cause is discarded, so the cause taken after Open belongs to this call; a
        // successful open clears the stored cause.
        platform::TakeLastCause();
        const int result = plugin->volume->Open(path.c_str());
        if (status)
            *status = result;
        m_openCauses[index] = result != 0 ? platform::TakeLastCause() : std::u16string();
    } catch (...) {
        // After an exception the status is derived from it, and the stored open cause for this
        // index is left unchanged.
        const int result = platform::StatusFromCurrentException("OpenVolume");
        if (status)
            *status = result;
    }
    // The plug-in's volume is returned even when Open failed, so callers must check the status.
    return plugin->volume;
}

const char16_t* MountVolumeAccess::GetDumpFileName(unsigned index)
{
    try {
        const VolumeRecord* volume = BeginText(index);
        // The name carries a fresh timestamp and goes into the process-wide buffer, so a later
        // call from any object overwrites it.
        return volume ? CopyInto(g_dumpName, DumpFileName(*volume, MakeTimestamp())) : m_text;
    } catch (...) {
        return m_text;
    }
}

const char16_t* MountVolumeAccess::GetSummaryFileName(unsigned index)
{
    try {
        const VolumeRecord* volume = BeginText(index);
        return volume ? CopyInto(g_summaryName, SummaryFileName(*volume, MakeTimestamp())) : m_text;
    } catch (...) {
        return m_text;
    }
}

const char16_t* MountVolumeAccess::GetVolumeCaption(unsigned index)
{
    try {
        const VolumeRecord* volume = BeginText(index);
        return volume ? CopyInto(m_text, VolumeCaption(*volume)) : m_text;
    } catch (...) {
        m_text[0] = 0;
        return m_text;
    }
}

const char16_t* MountVolumeAccess::GetVolumeDetails(unsigned index)
{
    try {
        const VolumeRecord* volume = BeginText(index);
        return volume ? CopyInto(g_details, VolumeDetails(*volume)) : m_text;
    } catch (...) {
        return m_text;
    }
}

// An out-of-range index is ignored; a failed or throwing query leaves the free percentage unknown
// instead of stale.
void MountVolumeAccess::RefreshFreeSpace(unsigned index)
{
    if (index >= m_volumes.size())
        return;
    VolumeRecord& volume = m_volumes[index];
    try {
        const std::optional<DriveFreeSpace> space = QueryFreeSpace(volume.driveLetter);
        volume.percentFree = space ? std::optional<int>(space->percentFree) : std::nullopt;
    } catch (...) {
        volume.percentFree.reset();
    }
}

// context is the object passed at registration. Plug-ins are tried in index order until At returns
// null. A length of 0 asks for facts about the whole image, while a nonzero length asks about the
// window that starts at offset.
bool MountVolumeAccess::ReadImage(const std::string& imagePath, uint64_t offset, uint64_t length,
                                  platform::ImageReading* reading, void* context)
{
    auto* self = static_cast<MountVolumeAccess*>(context);
    for (int i = 0; PluginRecord* plugin = self->m_plugins.At(i); ++i) {
        VelkImageFacts facts{};
        // Starting from kUnrecognizedVolume means a plug-in that lacks the export is skipped.
        int rc = platform::status::kUnrecognizedVolume;
        try {
            if (length == 0) {
                if (const auto read = plugin->module.Function<ReadImageFactsFn>("ReadImageFacts"))
                    rc = read(imagePath.c_str(), &facts);
            } else if (const auto read = plugin->module.Function<ReadImageWindowFactsFn>("ReadImageWindowFacts")) {
                rc = read(imagePath.c_str(), offset, length, &facts);
            }
        } catch (...) {
            continue;
        }
        // kNotSupported still counts as a match, but with the space figures marked unknown; any
        // other nonzero code, or an exception, moves on to the next plug-in.
        if (rc != 0 && rc != platform::status::kNotSupported)
            continue;
        reading->spaceKnown = rc == 0;
        // The plug-in's label is forced to end inside its array before it is used.
        facts.label[std::size(facts.label) - 1] = 0;
        reading->fileSystemName = plugin->fileSystemName;
        reading->label = facts.label;
        reading->serial = facts.serial;
        reading->totalBytes = facts.totalBytes;
        reading->freeBytes = facts.freeBytes;
        return true;
    }
    // No plug-in recognized the image.
    return false;
}

int MountVolumeAccess::GetPluginFailureCount() { return static_cast<int>(m_plugins.Failures().size()); }

const char16_t* MountVolumeAccess::GetPluginFailure(unsigned index)
{
    const auto& failures = m_plugins.Failures();
    // An out-of-range index yields an empty string rather than null.
    return index < failures.size() ? failures[index].c_str() : u"";
}

const char16_t* MountVolumeAccess::GetDriveCause(char16_t letter)
{
    // Lower-case letters are folded to upper case, so 'c' and 'C' find the same cause; anything
    // other than a letter gives "".
    if (letter >= u'a' && letter <= u'z')
        letter = static_cast<char16_t>(letter - u'a' + u'A');
    return letter >= u'A' && letter <= u'Z' ? m_driveCauses[letter - u'A'].c_str() : u"";
}

const char16_t* MountVolumeAccess::GetOpenCause(unsigned index)
{
    return index < m_openCauses.size() ? m_openCauses[index].c_str() : u"";
}

bool MountVolumeAccess::GetVolumeSize(unsigned index, uint64_t* totalBytes)
{
    // The call fails, leaving *totalBytes untouched, when the index is bad, the size was never
    // learned or the output pointer is null.
    if (index >= m_volumes.size() || !m_volumes[index].totalBytes || !totalBytes)
        return false;
    *totalBytes = *m_volumes[index].totalBytes;
    return true;
}

} // namespace mountx
