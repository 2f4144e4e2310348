// fsm3: the exFAT plug-in.
#include "ExfatReader.h"
#include "fsm/core/PluginExports.h"

namespace fsm {

const char16_t* PluginFileSystemName() noexcept { return u"exFAT"; }
std::unique_ptr<VolumeReader> MakePluginReader() { return std::make_unique<exfat::ExfatReader>(); }

} // namespace fsm
