#pragma once
#include "platform/Export.h"

#include <string>
#include <string_view>

namespace platform {

// Win32 status codes the system passes around, with their message texts, in one
// table (Status.cpp); every code named here has its text there.
namespace status {
constexpr int kSuccess = 0;
constexpr int kInvalidFunction = 1;
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kNotEnoughMemory = 8;
constexpr int kBadFormat = 11;
constexpr int kInvalidData = 13;
constexpr int kInvalidDrive = 15;
constexpr int kNotSameDevice = 17;
constexpr int kNoMoreFiles = 18;
constexpr int kNotReady = 21;
constexpr int kReadFault = 30;
constexpr int kGenFailure = 31;
constexpr int kSharingViolation = 32;
constexpr int kHandleEof = 38;
constexpr int kNotSupported = 50;
constexpr int kNetNameDeleted = 63;
constexpr int kFileExists = 80;
constexpr int kInvalidParameter = 87;
constexpr int kBrokenPipe = 109;
constexpr int kDiskFull = 112;
constexpr int kCallNotImplemented = 120;
constexpr int kInsufficientBuffer = 122;
// A library that cannot be loaded, and one that lacks an export.
constexpr int kModuleNotFound = 126;
constexpr int kProcNotFound = 127;
constexpr int kDirNotEmpty = 145;
constexpr int kBusy = 170;
constexpr int kFilenameTooLong = 206;
constexpr int kFileTooLarge = 223;
constexpr int kArithmeticOverflow = 534;
constexpr int kOperationAborted = 995;
constexpr int kUnrecognizedVolume = 1005;
constexpr int kNoUnicodeTranslation = 1113;
constexpr int kIoDevice = 1117;
constexpr int kBadDevice = 1200;
constexpr int kConnectionRefused = 1225;
constexpr int kNetworkUnreachable = 1231;
constexpr int kRequestAborted = 1235;
constexpr int kInternalError = 1359;
constexpr int kFileCorrupt = 1392;
constexpr int kDiskCorrupt = 1393;
// What a volume plug-in's Open returns on a platform it does not support.
constexpr int kInvalidShowWinCommand = 1449;
constexpr int kTimeout = 1460;
constexpr int kCantResolveFilename = 1921;
} // namespace status

// The system message text of a status, without a trailing line break; an
// unknown code gives "Unknown error N.".
VELK_API std::u16string StatusText(int status);

// The Win32 status nearest to an errno value (ENOENT -> 2, EACCES -> 5,
// ENOSPC -> 112, ...). An errno without a nearer status gives 1117, an I/O
// device error: a reader's errno nearly always comes from a device.
VELK_API int StatusFromErrno(int errnoValue);

// As above, and keeps the Linux cause: logs "<what>: <errno text>" (for
// example "open /dev/sdb1: Permission denied") through the log seam.
VELK_API int StatusFromErrno(int errnoValue, std::string_view what);

// The Linux cause behind the last failure this thread turned into a status:
// StatusFromErrno keeps its errno's text here (as Win32 keeps the last error),
// so a caller that gets only a status from a plug-in can still say why.
// Taking it clears it.
VELK_API void SetLastCause(std::u16string_view cause);
VELK_API std::u16string TakeLastCause();

// The errno's own text as a cause, starting in lower case ("permission
// denied", "is a directory").
VELK_API std::u16string ErrnoCause(int errnoValue);

// For a catch block: the status of the exception in flight. bad_alloc gives 8;
// a system_error its errno's status; an iostream failure 30; invalid_argument
// 87; out_of_range and length_error 13 (data that does not fit); any other
// exception 1359, an internal error. The exception's text is logged with
// `where` ("fsm5 EnumerateFiles: ..."). Outside a catch block: 1359.
VELK_API int StatusFromCurrentException(std::string_view where) noexcept;

} // namespace platform
