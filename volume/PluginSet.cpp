#include "PluginSet.h"

#include <algorithm>

#include "platform/Format.h"
#include "platform/Utf.h"

namespace mountx {

std::vector<int> PluginNumbers(bool legacy)
{
    if (legacy)
        return {1, 2, 4};
    return {0, 1, 2, 3, 5, 6};
}

std::u16string PluginLibraryPath(const char16_t* folder, int number)
{
    std::u16string path;
    if (folder) {
        path = folder;
        if (path.size() > 1 && path.back() != u'/')
            path += u'/';
    }
    return path + platform::Format(u"fsm%d", number);
}

PluginSet::~PluginSet()
{
    for (auto& record : m_records) {
        if (record->volume && record->deleteEntry) {
            try {
                record->volume->Close();
                record->deleteEntry(&record->volume);
            } catch (...) {
                // A plug-in that throws is still unloaded.
            }
        }
        record->module.Unload();
    }
}

void PluginSet::Load(const char16_t* folder, bool legacy)
{
    m_folder = folder ? std::optional<std::u16string>(folder) : std::nullopt;
    m_numbers = PluginNumbers(legacy);
    m_nextNumber = 0;
}

bool PluginSet::LoadNext() noexcept
{
    const std::size_t before = m_records.size();
    while (m_records.size() == before && m_nextNumber < m_numbers.size() && m_records.size() < kMaxPlugins) {
        const int number = m_numbers[m_nextNumber++];
        try {
            TryNumber(number);
        } catch (...) {
            // No memory for the record or its texts: the number counts as not there.
        }
    }
    return m_records.size() > before;
}

void PluginSet::TryNumber(int number)
{
    auto record = std::make_unique<PluginRecord>();
    const std::u16string path = PluginLibraryPath(m_folder ? m_folder->c_str() : nullptr, number);
    const std::string file = platform::LibraryFileName(path);
    const std::string name = file.substr(file.rfind('/') + 1);
    const auto fail = [&](const std::string& why) {
        // The loader names the file it missed; a dependency's name alone
        // would not say which plug-in needed it.
        m_failures.push_back(platform::ToUtf16(why.rfind(file, 0) == 0 ? why : name + ": " + why));
    };
    if (!record->module.Load(path)) {
        if (record->module.Found())
            fail(record->module.Error());
        return;
    }
    record->createEntry = record->module.Function<CreateVolumeFn>("CreateVolume");
    record->deleteEntry = record->module.Function<DeleteVolumeFn>("DeleteVolume");
    if (!record->createEntry || !record->deleteEntry) {
        fail("lacks the CreateVolume and DeleteVolume exports");
        return; // the library unloads with the record
    }
    try {
        record->createEntry(&record->volume);
        // Without a volume object the plug-in cannot serve anything.
        if (!record->volume) {
            fail("CreateVolume delivered no volume object");
            return;
        }
        const char16_t* fsName = record->volume->GetFileSystemName();
        if (fsName) {
            std::size_t n = 0;
            while (n + 1 < kPluginNameUnits && fsName[n])
                ++n;
            std::copy(fsName, fsName + n, record->fileSystemName);
            record->fileSystemName[n] = 0;
        }
    } catch (...) {
        fail("CreateVolume failed");
        if (record->volume)
            record->deleteEntry(&record->volume);
        return;
    }
    m_records.push_back(std::move(record));
}

PluginRecord* PluginSet::At(int index) noexcept
{
    if (index < 0)
        return nullptr;
    while (static_cast<std::size_t>(index) >= m_records.size())
        if (!LoadNext())
            return nullptr;
    return m_records[static_cast<std::size_t>(index)].get();
}

int PluginSet::Find(std::u16string_view name) noexcept
{
    for (int i = 0; PluginRecord* record = At(i); ++i)
        if (name == std::u16string_view(record->fileSystemName))
            return i;
    // ext2 and ext3 are ext4 without its newer features: the plug-in that
    // reads ext4 reads them, when no plug-in names them itself.
    if (name == u"ext2" || name == u"ext3")
        return Find(u"ext4");
    return -1;
}

} // namespace mountx
