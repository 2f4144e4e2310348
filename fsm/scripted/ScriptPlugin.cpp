// What the scripted plug-in gives the exports every plug-in shares: its name
// and its reader.

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "ScriptReader.h"
#include "fsm/core/PluginExports.h"
#include "platform/TestSeams.h"
#include "platform/Utf.h"

namespace {

// "fsm3" for this library loaded as .../fsm3.so: copies of one plug-in under
// several numbers tell themselves apart by it.
std::string OwnLibraryStem()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&OwnLibraryStem), &info) || !info.dli_fname)
        return "fsm";
    std::string name = info.dli_fname;
    name = name.substr(name.rfind('/') + 1);
    return name.substr(0, name.find('.'));
}

} // namespace

namespace fsm {

const char16_t* PluginFileSystemName() noexcept
{
    constexpr const char16_t* kDefault = u"VelkScript";
    try {
        // Tests give a copy of the plug-in another file-system name through
        // VELKSCRIPT_FS_NAME_<stem>, e.g. VELKSCRIPT_FS_NAME_fsm1=Network, read
        // at each volume made. Names are kept once made: the pointer outlives the call.
        const char* chosen = std::getenv((platform::seams::kScriptedFileSystemNamePrefix + OwnLibraryStem()).c_str());
        if (chosen == nullptr)
            return kDefault;
        static std::mutex mutex;
        static std::set<std::u16string> names;
        const std::lock_guard lock(mutex);
        return names.insert(platform::ToUtf16(chosen)).first->c_str();
    } catch (...) {
        return kDefault;
    }
}

std::unique_ptr<VolumeReader> MakePluginReader()
{
    return std::make_unique<scripted::ScriptReader>(PluginFileSystemName(), platform::ToUtf16(OwnLibraryStem()));
}

} // namespace fsm
