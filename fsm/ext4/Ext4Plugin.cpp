// fsm5: the ext4 plug-in.
#include "Ext4Reader.h"
#include "fsm/core/PluginExports.h"

namespace fsm {

const char16_t* PluginFileSystemName() noexcept { return u"ext4"; }
std::unique_ptr<VolumeReader> MakePluginReader() { return std::make_unique<ext4::Ext4Reader>(); }

} // namespace fsm
