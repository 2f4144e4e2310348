#pragma once
// CRC32C (Castagnoli) as ext4 and XFS use it for their metadata checksums:
// the raw reflected update, with neither initial nor final inversion (the
// form of libext2fs's ext2fs_crc32c_le). Uses the processor's CRC32
// instruction where it has one (SSE4.2, checked at run time); a table
// otherwise.

#include <cstddef>
#include <cstdint>

namespace fsm {

uint32_t Crc32c(uint32_t crc, const void* data, std::size_t length) noexcept;

// Whether Crc32c runs on the processor's instruction.
bool Crc32cInHardware() noexcept;

} // namespace fsm
