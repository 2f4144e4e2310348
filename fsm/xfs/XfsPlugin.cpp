// fsm6: the XFS plug-in.
#include "XfsReader.h"
#include "fsm/core/PluginExports.h"

namespace fsm {

const char16_t* PluginFileSystemName() noexcept { return u"XFS"; }
std::unique_ptr<VolumeReader> MakePluginReader() { return std::make_unique<xfs::XfsReader>(); }

} // namespace fsm
