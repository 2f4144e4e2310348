// fsm0: the NTFS plug-in.
#include "NtfsReader.h"
#include "fsm/core/PluginExports.h"

namespace fsm {

const char16_t* PluginFileSystemName() noexcept { return u"NTFS"; }
std::unique_ptr<VolumeReader> MakePluginReader() { return std::make_unique<ntfs::NtfsReader>(); }

} // namespace fsm
