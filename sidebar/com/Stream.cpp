/*
 * Implements an IStream kept entirely in memory. MemoryStream holds a byte vector, a cursor and a
 * write cap. CreateMemoryStream builds one through CreateObject and returns its IStream pointer.
 * ReadWholeStream rewinds any IStream and drains it in 64 KiB chunks. Read, Write, Seek and CopyTo
 * all share the one cursor; writes grow the vector only up to the cap. Clone gives a separate
 * object with its own copy of the bytes and the same cursor.
 */
#include "sidebar/com/Stream.h"

#include <algorithm>
#include <cstring>

#include "sidebar/com/Object.h"

namespace com {

namespace {

class MemoryStream final : public ComObject<MemoryStream, IStream> {
public:
    MemoryStream(IUnknown* outer, std::vector<uint8_t> bytes, uint64_t writeLimit)
        : ComObject(outer), m_bytes(std::move(bytes)), m_writeLimit(writeLimit)
    {
    }

    // Adds one entry to the default table so that a QueryInterface for ISequentialStream's IID is
    // answered with the IStream pointer.
    static std::vector<InterfaceEntry> MakeTable(MemoryStream* self)
    {
        auto table = DefaultTable(self);
        table.push_back(Entry<IStream>(self, ISequentialStream::iid));
        return table;
    }

    HRESULT Read(void* buffer, ULONG size, ULONG* read) override
    {
        if (read)
            *read = 0;
        if (!buffer && size)
            return STG_E_INVALIDFUNCTION;
        // Seek may leave the cursor past the end; the available count is then 0, and Read copies
        // nothing and returns S_FALSE.
        uint64_t available = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
        ULONG count = static_cast<ULONG>(std::min<uint64_t>(size, available));
        if (count)
            std::memcpy(buffer, m_bytes.data() + m_position, count);
        m_position += count;
        if (read)
            *read = count;
        // A short read is not a failure: with 4 bytes left and size 10, the 4 bytes are copied,
        // *read is 4 and the result is S_FALSE.
        return count == size ? S_OK : S_FALSE;
    }

    HRESULT Write(const void* buffer, ULONG size, ULONG* written) override
    {
        if (written)
            *written = 0;
        if (!buffer && size)
            return STG_E_INVALIDFUNCTION;
        // The cap limits the cursor position, not the added length. For example, with writeLimit
        // 8, position 6 and size 4, room is 2, so 2 bytes are written and the result is
        // STG_E_MEDIUMFULL.
        uint64_t room = m_position < m_writeLimit ? m_writeLimit - m_position : 0;
        ULONG count = static_cast<ULONG>(std::min<uint64_t>(size, room));
        if (count) {
            // When the cursor is past the end, resize zero-fills the gap between the old size and
            // the cursor.
            if (m_position + count > m_bytes.size())
                m_bytes.resize(m_position + count);
            std::memcpy(m_bytes.data() + m_position, buffer, count);
            m_position += count;
        }
        if (written)
            *written = count;
        return count == size ? S_OK : STG_E_MEDIUMFULL;
    }

    HRESULT Seek(int64_t move, DWORD origin, uint64_t* position) override
    {
        int64_t base;
        switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<int64_t>(m_position); break;
        case STREAM_SEEK_END: base = static_cast<int64_t>(m_bytes.size()); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        // Rejects a target below 0 and an addition that would overflow int64_t. A target past the
        // end is accepted.
        if ((move < 0 && base + move < 0) || (move > 0 && base > INT64_MAX - move))
            return STG_E_SEEKERROR;
        m_position = static_cast<uint64_t>(base + move);
        if (position)
            *position = m_position;
        return S_OK;
    }

    // The cursor is left where it is, even if the new size is smaller than the cursor position.
    HRESULT SetSize(uint64_t size) override
    {
        if (size > m_writeLimit)
            return STG_E_MEDIUMFULL;
        m_bytes.resize(size);
        return S_OK;
    }

    HRESULT CopyTo(IStream* to, uint64_t size, uint64_t* read, uint64_t* written) override
    {
        if (!to)
            return STG_E_INVALIDFUNCTION;
        uint64_t available = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
        uint64_t count = std::min(size, available);
        uint64_t done = 0;
        HRESULT hr = S_OK;
        while (done < count && SUCCEEDED(hr)) {
            // Passes at most 2^30 bytes per call so that each chunk fits a ULONG. The loop stops
            // early when the target accepts fewer bytes than it was offered.
            ULONG chunk = static_cast<ULONG>(std::min<uint64_t>(count - done, 1u << 30)), wrote = 0;
            hr = to->Write(m_bytes.data() + m_position + done, chunk, &wrote);
            done += wrote;
            if (wrote < chunk)
                break;
        }
        m_position += count;
        if (read)
            *read = count;
        if (written)
            *written = done;
        return hr;
    }

    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(uint64_t, uint64_t, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(uint64_t, uint64_t, DWORD) override { return STG_E_INVALIDFUNCTION; }

    HRESULT Stat(STATSTG* stat, DWORD) override
    {
        if (!stat)
            return STG_E_INVALIDFUNCTION;
        *stat = STATSTG{nullptr, 2 /* a stream */, m_bytes.size()};
        return S_OK;
    }

    HRESULT Clone(IStream** copy) override
    {
        HRESULT hr = CreateObject<MemoryStream>(nullptr, IStream::iid, reinterpret_cast<void**>(copy), m_bytes,
                                                m_writeLimit);
        // The new object starts at 0, so the cursor is copied by seeking. The seek's result is not
        // checked.
        if (SUCCEEDED(hr))
            (*copy)->Seek(static_cast<int64_t>(m_position), STREAM_SEEK_SET, nullptr);
        return hr;
    }

private:
    std::vector<uint8_t> m_bytes;
    uint64_t m_writeLimit;
    uint64_t m_position = 0;
};

} // namespace

HRESULT CreateMemoryStream(std::vector<uint8_t> bytes, IStream** stream, uint64_t writeLimit)
{
    return CreateObject<MemoryStream>(nullptr, IStream::iid, reinterpret_cast<void**>(stream), std::move(bytes),
                                      writeLimit);
}

HRESULT ReadWholeStream(IStream* stream, std::vector<uint8_t>* bytes)
{
    if (!stream || !bytes)
        return E_POINTER;
    bytes->clear();
    HRESULT hr = stream->Seek(0, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr))
        return hr;
    // A read shorter than the buffer ends the loop, including a read of 0 bytes. A stream whose
    // length is an exact multiple of 64 KiB therefore needs one extra, empty read.
    uint8_t chunk[65536];
    for (;;) {
        ULONG read = 0;
        hr = stream->Read(chunk, sizeof chunk, &read);
        if (FAILED(hr))
            return hr;
        bytes->insert(bytes->end(), chunk, chunk + read);
        if (read < sizeof chunk)
            return S_OK;
    }
}

} // namespace com
