// fsm1 ("FAT32"), fsm2 ("FAT": FAT12 and FAT16) and fsm4 (the legacy family's
// FAT plug-in), built from this one file with VELK_FAT_MODULE set to the
// plug-in's number.
//
// fsm4 is tried only on the legacy family, after fsm1 and fsm2, and the first
// plug-in whose name matches a volume serves it. It reports "FAT" and reads
// every FAT type, so a legacy installation without fsm1 and fsm2 still serves
// FAT12/16 volumes; while fsm2 is present it is never chosen.

#include "FatReader.h"
#include "fsm/core/PluginExports.h"

#ifndef VELK_FAT_MODULE
#error "VELK_FAT_MODULE names the plug-in: 1, 2 or 4"
#endif

namespace {

#if VELK_FAT_MODULE == 1
constexpr const char16_t* kName = u"FAT32";
constexpr unsigned kServes = fsm::fat::kServesFat32;
#elif VELK_FAT_MODULE == 2
constexpr const char16_t* kName = u"FAT";
constexpr unsigned kServes = fsm::fat::kServesFat12 | fsm::fat::kServesFat16;
#elif VELK_FAT_MODULE == 4
constexpr const char16_t* kName = u"FAT";
constexpr unsigned kServes = fsm::fat::kServesAnyFat;
#else
#error "VELK_FAT_MODULE must be 1, 2 or 4"
#endif

} // namespace

namespace fsm {

const char16_t* PluginFileSystemName() noexcept { return kName; }
std::unique_ptr<VolumeReader> MakePluginReader() { return std::make_unique<fat::FatReader>(kServes); }

} // namespace fsm
