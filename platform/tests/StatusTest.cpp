/*
 * Tests the status module, which turns errno values and exceptions into numeric status codes,
 * gives each code a one-line text, and logs what failed. The log keeps recent entries in memory
 * unless a sink is installed. Each test that logs clears the log first, so `RecentLog` holds only
 * its own entries.
 */
#include "platform/Status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ios>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Log.h"

namespace platform {
namespace {

TEST(StatusTest, TextsAreTheSystemMessages)
{
    EXPECT_EQ(StatusText(0), u"The operation completed successfully.");
    EXPECT_EQ(StatusText(2), u"The system cannot find the file specified.");
    EXPECT_EQ(StatusText(5), u"Access is denied.");
    EXPECT_EQ(StatusText(21), u"The device is not ready.");
    EXPECT_EQ(StatusText(50), u"The request is not supported.");
    EXPECT_EQ(StatusText(1005),
              u"The volume does not contain a recognized file system. Please make sure that all required file "
              u"system drivers are loaded and that the volume is not corrupted.");
    EXPECT_EQ(StatusText(1392), u"The file or directory is corrupted and unreadable.");
    // Codes without a text, negative ones included, get a generic text that carries the number.
    EXPECT_EQ(StatusText(4242), u"Unknown error 4242.");
    EXPECT_EQ(StatusText(-1), u"Unknown error -1.");
}

TEST(StatusTest, EveryNamedCodeHasOneLineText)
{
    using namespace status;
    const int codes[] = {kSuccess, kFileNotFound, kPathNotFound, kAccessDenied, kInvalidDrive, kNotReady,
                         kSharingViolation, kNotSupported, kNetNameDeleted, kInvalidParameter,
                         kCallNotImplemented, kUnrecognizedVolume, kFileCorrupt, kDiskCorrupt, kNotEnoughMemory,
                         kReadFault, kInvalidData, kGenFailure, kFileTooLarge, kNoMoreFiles, kRequestAborted,
                         kBadDevice, kInsufficientBuffer, kInvalidShowWinCommand, kInvalidFunction,
                         kTooManyOpenFiles, kInvalidHandle, kBadFormat, kNotSameDevice, kFileExists, kBrokenPipe,
                         kDiskFull, kDirNotEmpty, kBusy, kFilenameTooLong, kArithmeticOverflow, kOperationAborted,
                         kNoUnicodeTranslation, kIoDevice, kConnectionRefused, kNetworkUnreachable, kInternalError,
                         kTimeout, kCantResolveFilename, kModuleNotFound, kProcNotFound};
    // Every errno a reader can meet maps to a code of the table.
    for (int e = 0; e < 140; ++e)
        EXPECT_EQ(StatusText(StatusFromErrno(e)).rfind(u"Unknown error", 0), std::u16string::npos) << e;
    // Every named code has a real text on one line that ends with a full stop.
    for (int code : codes) {
        std::u16string text = StatusText(code);
        EXPECT_EQ(text.rfind(u"Unknown error", 0), std::u16string::npos) << code;
        EXPECT_EQ(text.find_first_of(u"\r\n"), std::u16string::npos) << code;
        EXPECT_EQ(text.back(), u'.') << code;
    }
}

TEST(StatusTest, ErrnoMapping)
{
    // Several errno values share one code: EACCES, EPERM, EROFS and EISDIR all give 5. Zero stays
    // 0.
    const std::pair<int, int> cases[] = {
        {ENOENT, 2},   {ENOTDIR, 3},   {EACCES, 5}, {EPERM, 5},  {EROFS, 5},    {ENXIO, 21}, {ENODEV, 21},
        {ENOMEDIUM, 21}, {EBUSY, 32}, {EINVAL, 87}, {ENOMEM, 8}, {EIO, 30},     {EFBIG, 223}, {ELOOP, 1921},
        {EISDIR, 5},   {ENOSPC, 112}, {EMFILE, 4},  {EUCLEAN, 1392}, {EBADMSG, 1392}, {ETIMEDOUT, 1460},
        {EOVERFLOW, 534}, {EINTR, 995},
        // No nearer code: an I/O device error, never the meaningless 31.
        {ENOLINK, 1117}, {EDOM, 1117}, {99999, 1117},
        {0, 0},
    };
    for (auto [errnoValue, expected] : cases)
        EXPECT_EQ(StatusFromErrno(errnoValue), expected) << errnoValue;
}

TEST(StatusTest, ErrnoTextIsKeptForTheLog)
{
    ClearLog();
    // The two-argument form also logs an Error entry: the context, a colon, then the system's text
    // for the errno.
    EXPECT_EQ(StatusFromErrno(EACCES, "open /dev/sdz1"), 5);
    const auto log = RecentLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].level, LogLevel::Error);
    EXPECT_EQ(log[0].text, u"open /dev/sdz1: Permission denied");
    // The short cause text is in lower case, for use inside longer messages.
    EXPECT_EQ(ErrnoCause(EACCES), u"permission denied");
    EXPECT_EQ(ErrnoCause(EISDIR), u"is a directory");
    ClearLog();
}

TEST(StatusTest, ExceptionsSayWhatFailed)
{
    ClearLog();
    // Returns the status of whatever the lambda throws, or -1 if it throws nothing.
    const auto statusOf = [](auto thrower) {
        try {
            thrower();
        } catch (...) {
            return StatusFromCurrentException("test");
        }
        return -1;
    };
    EXPECT_EQ(statusOf([] { throw std::bad_alloc(); }), 8);
    EXPECT_EQ(statusOf([] { throw std::system_error(ENOSPC, std::generic_category(), "write"); }), 112);
    EXPECT_EQ(statusOf([] { throw std::ios_base::failure("read"); }), 30);
    EXPECT_EQ(statusOf([] { throw std::invalid_argument("bad"); }), 87);
    // `std::string::at` past the end throws `std::out_of_range`, which maps to its own code.
    EXPECT_EQ(statusOf([] { (void)std::string("abc").at(7); }), 13);
    EXPECT_EQ(statusOf([] { throw std::runtime_error("walk broke"); }), 1359);
    EXPECT_EQ(statusOf([] { throw 42; }), 1359);
    // With no exception in flight it still returns 1359. It adds no log entry, since the last
    // entry is still the one logged for `throw 42`.
    EXPECT_EQ(StatusFromCurrentException("outside"), 1359);
    const auto log = RecentLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[log.size() - 2].text, u"test: walk broke");
    EXPECT_EQ(log.back().text, u"test: an unknown exception");
    ClearLog();
}

TEST(StatusTest, LogGoesToTheSinkOrIsKept)
{
    ClearLog();
    std::vector<std::u16string> seen;
    // A lambda with no captures converts to a plain function pointer. The context pointer is
    // passed back on every call.
    SetLogSink([](LogLevel, const char16_t* text, void* context) {
        static_cast<std::vector<std::u16string>*>(context)->push_back(text);
    }, &seen);
    Log(LogLevel::Warning, u"to the sink");
    SetLogSink(nullptr, nullptr);
    EXPECT_EQ(seen, std::vector<std::u16string>{u"to the sink"});
    // Entries delivered to a sink are not also kept.
    EXPECT_TRUE(RecentLog().empty());
    for (std::size_t i = 0; i < kLogKept + 5; ++i)
        Log(LogLevel::Info, u"kept");
    // Five more than `kLogKept` entries were logged, and the log is capped at `kLogKept` by
    // dropping the oldest.
    EXPECT_EQ(RecentLog().size(), kLogKept) << "the oldest entries go";
    ClearLog();
}

} // namespace
} // namespace platform
