// The exports every volume-system plug-in offers.

#include <dlfcn.h>

#include <algorithm>
#include <iterator>
#include <type_traits>

#include <cstdlib>
#include <new>
#include <string>

#include "ImageFacts.h"
#include "Script.h"
#include "ScriptedVolume.h"
#include "platform/Status.h"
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

extern "C" __attribute__((visibility("default"))) void CreateVolume(IVolume** out)
{
    if (!out)
        return;
    try {
        const std::string stem = OwnLibraryStem();
        // Tests give a copy of the plug-in another file-system name through
        // VELKSCRIPT_FS_NAME_<stem>, e.g. VELKSCRIPT_FS_NAME_fsm1=Network.
        std::u16string name = u"VelkScript";
        if (const char* chosen = std::getenv((platform::seams::kScriptedFileSystemNamePrefix + stem).c_str()))
            name = platform::ToUtf16(chosen);
        *out = new (std::nothrow) scripted::ScriptedVolume(name, platform::ToUtf16(stem));
    } catch (...) {
        *out = nullptr;
    }
}

extern "C" __attribute__((visibility("default"))) void DeleteVolume(IVolume** volume)
{
    if (!volume || !*volume)
        return;
    delete static_cast<scripted::ScriptedVolume*>(*volume);
    *volume = nullptr;
}

// What the volume table asks of an image it cannot probe: the header of a
// script volume, read within a bounded number of bytes.
extern "C" __attribute__((visibility("default"))) int ReadImageFacts(const char* imagePath, VelkImageFacts* facts)
{
    if (!imagePath || !facts)
        return platform::status::kInvalidParameter;
    try {
        scripted::Script header;
        if (int rc = scripted::ReadScriptHeader(imagePath, &header); rc != 0)
            return rc;
        *facts = VelkImageFacts{};
        facts->totalBytes = header.totalBytes;
        facts->freeBytes = header.freeBytes;
        facts->serial = header.serial;
        const std::size_t n = std::min(header.label.size(), std::size(facts->label) - 1);
        std::copy(header.label.begin(), header.label.begin() + static_cast<std::ptrdiff_t>(n), facts->label);
        facts->label[n] = 0;
        // Without a "bytes" line the free space cannot be told.
        return header.hasBytes ? platform::status::kSuccess : platform::status::kNotSupported;
    } catch (...) {
        return platform::StatusFromCurrentException("ReadImageFacts");
    }
}

static_assert(std::is_same_v<decltype(&ReadImageFacts), ReadImageFactsFn>);
