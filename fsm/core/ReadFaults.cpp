/*
 * Puts a watch between a reader and its byte source. WatchedSource forwards every call to the
 * source it wraps, and on a failed ReadSome it notes the error in a ReadFaults shared with whoever
 * made the watch. ReadFaults keeps a count of failures and the details of the first one under a
 * mutex, so reads on several threads can note at once. Snapshot copies that record out, and Reset
 * clears it between an open and a walk. DescribeReadFault and StatusAfterReads turn a snapshot
 * into a log line and a final status.
 */
#include "ReadFaults.h"

#include <cerrno>
#include <system_error>

#include "platform/Format.h"
#include "platform/Status.h"
#include "platform/Utf.h"

namespace fsm {

class WatchedSource final : public ByteSource {
public:
    WatchedSource(std::unique_ptr<ByteSource> inner, std::shared_ptr<ReadFaults> faults) noexcept
        : m_inner(std::move(inner)), m_faults(std::move(faults))
    {
    }
    uint64_t Size() const noexcept override { return m_inner->Size(); }
    bool ConcurrentReads() const noexcept override { return m_inner->ConcurrentReads(); }
    std::u16string ErrorCause() const override { return m_inner->ErrorCause(); }

protected:
    int ReadSome(uint64_t offset, void* buffer, std::size_t length, std::size_t* got) noexcept override
    {
        // The inner error passes through unchanged; the watch only records it and never alters
        // what the reader sees.
        const int error = m_inner->ReadSome(offset, buffer, length, got);
        if (error != 0) {
            std::shared_ptr<const std::u16string> cause;
            // Fetching or copying the cause can throw. Swallowing that keeps ReadSome noexcept,
            // and the failure is still noted, just without the source's words.
            try {
                if (std::u16string words = m_inner->ErrorCause(); !words.empty())
                    cause = std::make_shared<const std::u16string>(std::move(words));
            } catch (...) {
            }
            m_faults->Note(error, offset, length, std::move(cause));
        }
        return error;
    }

private:
    std::unique_ptr<ByteSource> m_inner;
    std::shared_ptr<ReadFaults> m_faults;
};

void ReadFaults::Note(int error, uint64_t offset, uint64_t length, std::shared_ptr<const std::u16string> cause) noexcept
{
    std::lock_guard lock(m_mutex);
    // Only the first failure fills in the details; later ones only raise the count. After three
    // failures, count is 3 and offset is the first one's.
    if (m_fault.count++ == 0) {
        m_fault.error = error;
        m_fault.offset = offset;
        m_fault.length = length;
        m_fault.cause = std::move(cause);
    }
}

ReadFault ReadFaults::Snapshot() const noexcept
{
    std::lock_guard lock(m_mutex);
    // Returned by value under the lock, so a reader thread noting a fault cannot change the copy
    // while the caller uses it.
    return m_fault;
}

void ReadFaults::Reset() noexcept
{
    std::lock_guard lock(m_mutex);
    m_fault = ReadFault{};
}

std::unique_ptr<ByteSource> WatchReads(std::unique_ptr<ByteSource> inner, std::shared_ptr<ReadFaults> faults)
{
    // A null source comes back as null rather than as a wrapper that would dereference it.
    if (!inner)
        return inner;
    return std::make_unique<WatchedSource>(std::move(inner), std::move(faults));
}

std::u16string DescribeReadFault(const ReadFault& fault)
{
    std::u16string text = platform::Format(u"a read of %I64u bytes at byte %I64u of the volume failed: %s",
                                           fault.length, fault.offset,
                                           fault.cause ? fault.cause->c_str()
                                                       : platform::ToUtf16(std::generic_category().message(fault.error)).c_str());
    // The total is added only when more than one read failed, because the line already describes
    // the first.
    if (fault.count > 1)
        text += platform::Format(u" (%I64u reads failed)", fault.count);
    return text;
}

int StatusAfterReads(int status, const ReadFault& fault)
{
    // Success, an open with no failed reads, and past-the-end reads keep the reader's own status;
    // only the rest are replaced.
    if (status == platform::status::kSuccess || fault.count == 0 || fault.error == ENXIO)
        return status;
    platform::SetLastCause(DescribeReadFault(fault));
    return StatusFromReadError(fault.error);
}

} // namespace fsm
