/*
 * Translates failures from errno values and C++ exceptions into Win32-style status codes, and
 * turns those codes into message text. Two static tables drive it: one maps each status to its
 * message, and the other maps errno values to statuses. Both are searched linearly, and the first
 * match wins. StatusFromErrno also stores the errno's lower-cased text in a per-thread slot, which
 * TakeLastCause hands out and empties, so a later caller holding only a status can still report
 * why. StatusFromCurrentException, called from inside a catch block, rethrows the exception in
 * flight to classify it, logs its text and sends system errors back through StatusFromErrno.
 */
#include "platform/Status.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <ios>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/Format.h"
#include "platform/Log.h"
#include "platform/Utf.h"

namespace platform {
namespace {

// Pairs a status code with its message; text points at a string literal, so the table needs no
// storage of its own for the texts.
struct StatusEntry {
    int code;
    const char16_t* text;
};

// Worded as the Win32 system messages, each on one line.
constexpr StatusEntry kStatusTable[] = {
    {status::kSuccess, u"The operation completed successfully."},
    {status::kInvalidFunction, u"Incorrect function."},
    {status::kFileNotFound, u"The system cannot find the file specified."},
    {status::kPathNotFound, u"The system cannot find the path specified."},
    {status::kTooManyOpenFiles, u"The system cannot open the file."},
    {status::kAccessDenied, u"Access is denied."},
    {status::kInvalidHandle, u"The handle is invalid."},
    {status::kNotEnoughMemory, u"Not enough memory resources are available to process this command."},
    {status::kBadFormat, u"An attempt was made to load a program with an incorrect format."},
    {status::kInvalidData, u"The data is invalid."},
    {status::kInvalidDrive, u"The system cannot find the drive specified."},
    {status::kNotSameDevice, u"The system cannot move the file to a different disk drive."},
    {status::kNoMoreFiles, u"There are no more files."},
    {status::kNotReady, u"The device is not ready."},
    {status::kReadFault, u"The system cannot read from the specified device."},
    {status::kGenFailure, u"A device attached to the system is not functioning."},
    {status::kSharingViolation, u"The process cannot access the file because it is being used by another process."},
    {status::kHandleEof, u"Reached the end of the file."},
    {status::kNotSupported, u"The request is not supported."},
    {status::kNetNameDeleted, u"The specified network name is no longer available."},
    {status::kFileExists, u"The file exists."},
    {status::kInvalidParameter, u"The parameter is incorrect."},
    {status::kBrokenPipe, u"The pipe has been ended."},
    {status::kDiskFull, u"There is not enough space on the disk."},
    {status::kCallNotImplemented, u"This function is not supported on this system."},
    {status::kInsufficientBuffer, u"The data area passed to a system call is too small."},
    {status::kModuleNotFound, u"The specified module could not be found."},
    {status::kProcNotFound, u"The specified procedure could not be found."},
    {status::kDirNotEmpty, u"The directory is not empty."},
    {status::kBusy, u"The requested resource is in use."},
    {status::kFilenameTooLong, u"The filename or extension is too long."},
    {status::kFileTooLarge, u"The file size exceeds the limit allowed and cannot be saved."},
    {status::kArithmeticOverflow, u"Arithmetic result exceeded 32 bits."},
    {status::kOperationAborted,
     u"The I/O operation has been aborted because of either a thread exit or an application request."},
    {status::kUnrecognizedVolume,
     u"The volume does not contain a recognized file system. Please make sure that all required file system "
     u"drivers are loaded and that the volume is not corrupted."},
    {status::kNoUnicodeTranslation, u"No mapping for the Unicode character exists in the target multi-byte code page."},
    {status::kIoDevice, u"The request could not be performed because of an I/O device error."},
    {status::kBadDevice, u"The specified device name is invalid."},
    {status::kConnectionRefused, u"The remote computer refused the network connection."},
    {status::kNetworkUnreachable, u"The network location cannot be reached."},
    {status::kRequestAborted, u"The request was aborted."},
    {status::kInternalError, u"An internal error occurred."},
    {status::kFileCorrupt, u"The file or directory is corrupted and unreadable."},
    {status::kDiskCorrupt, u"The disk structure is corrupted and unreadable."},
    {status::kInvalidShowWinCommand, u"Cannot show or remove the window in the way specified."},
    {status::kTimeout, u"This operation returned because the timeout period expired."},
    {status::kCantResolveFilename, u"The name of the file cannot be resolved by the system."},
};

// Maps one errno value to the status StatusFromErrno returns for it; several errno values may
// share a status, and lookup stops at the first entry whose errnoValue matches.
struct ErrnoEntry {
    int errnoValue;
    int status;
};

// Nearest first: where Windows has the same condition, its code.
constexpr ErrnoEntry kErrnoTable[] = {
    {0, status::kSuccess},
    {ENOENT, status::kFileNotFound},
    {ENOTDIR, status::kPathNotFound},
    {EACCES, status::kAccessDenied},
    {EPERM, status::kAccessDenied},
    {EROFS, status::kAccessDenied},
    {EISDIR, status::kAccessDenied}, // what opening a folder as a file gives there
    {EMFILE, status::kTooManyOpenFiles},
    {ENFILE, status::kTooManyOpenFiles},
    {EBADF, status::kInvalidHandle},
    {ENOMEM, status::kNotEnoughMemory},
    {ENOEXEC, status::kBadFormat},
    {EXDEV, status::kNotSameDevice},
    {ENXIO, status::kNotReady},
    {ENODEV, status::kNotReady},
    {ENOMEDIUM, status::kNotReady},
    {EIO, status::kReadFault},
    {EBUSY, status::kSharingViolation},
    {ETXTBSY, status::kSharingViolation},
    {ENOSYS, status::kNotSupported},
    {EOPNOTSUPP, status::kNotSupported},
    {ESTALE, status::kNetNameDeleted},
    {ENOTCONN, status::kNetNameDeleted},
    {ECONNRESET, status::kNetNameDeleted},
    {EEXIST, status::kFileExists},
    {EINVAL, status::kInvalidParameter},
    {EPIPE, status::kBrokenPipe},
    {ENOSPC, status::kDiskFull},
    {EDQUOT, status::kDiskFull},
    {ENOTEMPTY, status::kDirNotEmpty},
    {EAGAIN, status::kBusy},
    {ENAMETOOLONG, status::kFilenameTooLong},
    {EFBIG, status::kFileTooLarge},
    {EOVERFLOW, status::kArithmeticOverflow},
    {ERANGE, status::kArithmeticOverflow},
    {EINTR, status::kOperationAborted},
    {ECANCELED, status::kOperationAborted},
    {EILSEQ, status::kNoUnicodeTranslation},
    {ECONNREFUSED, status::kConnectionRefused},
    {ENETUNREACH, status::kNetworkUnreachable},
    {EHOSTUNREACH, status::kNetworkUnreachable},
    {ENETDOWN, status::kNetworkUnreachable},
    {EUCLEAN, status::kFileCorrupt},  // what file systems report for damaged metadata
    {EBADMSG, status::kFileCorrupt},  // and for a checksum that does not match
    {ETIMEDOUT, status::kTimeout},
    {ELOOP, status::kCantResolveFilename},
};

// Per-thread, so one thread's failure never overwrites another's cause; written by SetLastCause
// and StatusFromErrno, and emptied by TakeLastCause.
thread_local std::u16string t_lastCause;

} // namespace

void SetLastCause(std::u16string_view cause)
{
    // Copying can throw bad_alloc; the handler then clears the slot, which does not throw, so the
    // cause of an earlier failure is not left to be reported for this one.
    try {
        t_lastCause = cause;
    } catch (...) {
        t_lastCause.clear();
    }
}

// std::exchange leaves the slot empty, so a second call with no new failure in between returns an
// empty string.
std::u16string TakeLastCause() { return std::exchange(t_lastCause, std::u16string()); }

std::u16string StatusText(int status)
{
    for (const StatusEntry& entry : kStatusTable) {
        if (entry.code == status)
            return entry.text;
    }
    // A code missing from the table still yields text, e.g. 42 gives "Unknown error 42.".
    return Format(u"Unknown error %d.", status);
}

int StatusFromErrno(int errnoValue)
{
    // Zero means no failure, so the cause of an earlier failure is kept; any other value replaces
    // it, including errno values the table does not list.
    if (errnoValue != 0) {
        // Failing to record the cause must not stop the mapping, so any exception here is
        // swallowed and the status is still returned.
        try {
            t_lastCause = ErrnoCause(errnoValue);
        } catch (...) {
        }
    }
    for (const ErrnoEntry& entry : kErrnoTable)
        if (entry.errnoValue == errnoValue)
            return entry.status;
    // Every errno absent from the table ends here, a negative value for example.
    return status::kIoDevice;
}

int StatusFromErrno(int errnoValue, std::string_view what)
{
    // The one-argument overload runs first, so the per-thread cause is already set when the log
    // line is written.
    const int status = StatusFromErrno(errnoValue);
    if (errnoValue != 0) {
        char buffer[256];
        // The GNU form of strerror_r returns a pointer that may be the buffer or a static string,
        // so the returned pointer, not buffer, is what gets used.
        const char* text = strerror_r(errnoValue, buffer, sizeof buffer);
        Log(LogLevel::Error, ToUtf16(std::string(what) + ": " + text));
    }
    return status;
}

std::u16string ErrnoCause(int errnoValue)
{
    char buffer[256];
    std::string text = strerror_r(errnoValue, buffer, sizeof buffer);
    // Lower-cases only the first letter, and only when the second is not a capital, so "Is a
    // directory" becomes "is a directory" while text opening with an all-capital word keeps its
    // case.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z')))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return ToUtf16(text);
}

int StatusFromCurrentException(std::string_view where) noexcept
{
    // Remains the result for anything not classified below, and for a failure while describing the
    // exception after a status was chosen.
    int status = status::kInternalError;
    std::string text = "an unknown exception";
    try {
        const std::exception_ptr current = std::current_exception();
        // Called outside any catch block, nothing is in flight, so kInternalError is returned
        // without logging.
        if (!current)
            return status;
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            // Returns before building or logging any string, since doing so could fail for the
            // same lack of memory.
            return status::kNotEnoughMemory;
        } catch (const std::ios_base::failure& e) {
            // std::ios_base::failure derives from std::system_error, so this handler must come
            // first or iostream errors would reach the system_error branch.
            status = status::kReadFault;
            text = e.what();
        } catch (const std::system_error& e) {
            // Only codes in the generic or system category are errno values; other categories keep
            // kInternalError but still log their text. StatusFromErrno here also records the cause
            // for TakeLastCause.
            if (e.code().category() == std::generic_category() || e.code().category() == std::system_category())
                status = StatusFromErrno(e.code().value());
            text = e.what();
        } catch (const std::invalid_argument& e) {
            status = status::kInvalidParameter;
            text = e.what();
        } catch (const std::out_of_range& e) {
            status = status::kInvalidData;
            text = e.what();
        } catch (const std::length_error& e) {
            status = status::kInvalidData;
            text = e.what();
        } catch (const std::exception& e) {
            text = e.what();
        } catch (...) {
        }
        // Logged for every case except bad_alloc and the no-exception return; the string
        // concatenation and conversion can throw, which the outer handler absorbs.
        Log(LogLevel::Error, ToUtf16(std::string(where) + ": " + text));
    } catch (...) {
        // Out of memory while describing it: the status still says what failed.
    }
    return status;
}

} // namespace platform
