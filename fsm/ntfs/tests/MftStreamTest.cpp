// The MFT as the walk reads it (straight from the source along the MFT's
// runs, on a reader thread where the source allows) must be, chunk by chunk,
// what the library's own read with fix-ups gives, failures included.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "../MftStream.h"
#include "../NtfsDevice.h"
#include "fsm/core/FaultySource.h"

namespace {

// A macro naming the directory of test images; an image that is missing makes the test that needs
// it skip.
const std::string kImages = VELK_NTFS_IMAGES;

// Owns one mounted volume and the source beneath it. Members are destroyed after the destructor
// body runs, so the volume is unmounted while the source and device state it reads through still
// exist.
struct Mounted {
    std::unique_ptr<fsm::ByteSource> source;
    fsm::ntfs::SourceDeviceState device;
    ntfs_volume* volume = nullptr;

    ~Mounted()
    {
        if (volume != nullptr)
            ntfs_umount(volume, FALSE);
    }
};

// Mounts `image` through a source made by `wrap` from the image file.
std::unique_ptr<Mounted> Mount(const std::string& image,
                               std::unique_ptr<fsm::ByteSource> (*wrap)(std::unique_ptr<fsm::ByteSource>))
{
    auto mounted = std::make_unique<Mounted>();
    std::unique_ptr<fsm::ByteSource> file;
    // Returns nullptr when the image cannot be opened or mounted; the partly built Mounted is then
    // destroyed with a null volume, so nothing is unmounted.
    if (fsm::OpenFileSource(image, &file) != 0)
        return nullptr;
    mounted->source = wrap(std::move(file));
    // The device state only borrows this pointer; `mounted` keeps ownership, so the source
    // outlives every read made through the volume.
    mounted->device.source = mounted->source.get();
    struct ntfs_device* device = fsm::ntfs::AllocateSourceDevice(&mounted->device);
    mounted->volume = ntfs_device_mount(device, NTFS_MNT_RDONLY);
    // Only a failed mount frees the device here; after a successful mount the device is left to
    // the volume and its unmount in ~Mounted.
    if (mounted->volume == nullptr) {
        ntfs_device_free(device);
        return nullptr;
    }
    return mounted;
}

std::unique_ptr<fsm::ByteSource> AsIs(std::unique_ptr<fsm::ByteSource> file) { return file; }
std::unique_ptr<fsm::ByteSource> OneThread(std::unique_ptr<fsm::ByteSource> file)
{
    return std::make_unique<fsm::FaultySource>(std::move(file)); // reads from one thread only
}

// Every chunk against the library's read of the same records.
void ExpectSameAsLibrary(Mounted& mounted, int64_t records, int64_t chunkBytes)
{
    ntfs_volume* volume = mounted.volume;
    const uint32_t size = volume->mft_record_size;
    // A fresh stream on each call, so the walk begins at record 0 every time.
    fsm::ntfs::MftStream stream(volume, *mounted.source, records, size, chunkBytes);
    fsm::ntfs::MftStream::Chunk chunk;
    int64_t next = 0;
    std::vector<uint8_t> expected;
    while (stream.Next(chunk)) {
        // Chunks must be contiguous and none may be empty; ending with next == records then proves
        // they cover every initialized record.
        ASSERT_EQ(chunk.first, next) << chunkBytes;
        ASSERT_GT(chunk.count, 0);
        expected.assign(static_cast<std::size_t>(chunk.count) * size, 0);
        // The reference read applies the multi-sector transfer protection to chunk.count records
        // of `size` bytes at byte chunk.first * size of $MFT. Its return, a record count or a
        // negative failure, must equal chunk.got.
        const s64 got = ntfs_attr_mst_pread(volume->mft_na, chunk.first * size, chunk.count, size, expected.data());
        ASSERT_EQ(chunk.got, got) << "chunk from record " << chunk.first << " of " << chunkBytes << " bytes";
        // Only the records both reads produced are compared; with got <= 0 there are no bytes to
        // compare.
        if (got > 0) {
            ASSERT_EQ(std::memcmp(chunk.records, expected.data(), static_cast<std::size_t>(got) * size), 0)
                << "chunk from record " << chunk.first << " of " << chunkBytes << " bytes";
        }
        next = chunk.first + chunk.count;
    }
    EXPECT_EQ(next, records);
}

TEST(NtfsMftStream, ChunksEqualTheLibrarysRead)
{
    for (const char* name : {"basic", "frag"}) {
        const std::string image = kImages + "/" + name + ".img";
        if (!std::ifstream(image))
            GTEST_SKIP() << image << " was not made";
        for (auto wrap : {AsIs, OneThread}) {
            auto mounted = Mount(image, wrap);
            ASSERT_NE(mounted, nullptr) << image;
            // Only the initialized part of $MFT holds records; for example, 262144 initialized
            // bytes with 1024-byte records give 256.
            const int64_t records = mounted->volume->mft_na->initialized_size / mounted->volume->mft_record_size;
            // One record a chunk, chunks that end inside a cluster, the walk's size.
            for (int64_t chunkBytes : {int64_t{1024}, int64_t{5 * 1024}, int64_t{256 << 10}}) {
                // AsIs leaves the source as it was opened, so that is the case the stream may read
                // on its own thread.
                SCOPED_TRACE(std::string(name) + (wrap == AsIs ? " threaded" : " inline"));
                ExpectSameAsLibrary(*mounted, records, chunkBytes);
            }
        }
    }
}

// A source that fails every read touching one range, whether read from one
// thread or two.
class BadRange final : public fsm::ByteSource {
public:
    // `concurrent` sets what ConcurrentReads reports, and with it whether the stream may read this
    // source from a second thread.
    BadRange(std::unique_ptr<fsm::ByteSource> inner, uint64_t offset, uint64_t length, bool concurrent)
        : m_inner(std::move(inner)), m_offset(offset), m_length(length), m_concurrent(concurrent)
    {
    }
    uint64_t Size() const noexcept override { return m_inner->Size(); }
    bool ConcurrentReads() const noexcept override { return m_concurrent; }

protected:
    int ReadSome(uint64_t offset, void* buffer, std::size_t length, std::size_t* got) noexcept override
    {
        // The half-open ranges [offset, offset+length) and [m_offset, m_offset+m_length) overlap.
        // With a bad range of 4096..5120, a read of 100 bytes at 5000 fails with EIO, while one
        // starting at 5120 passes.
        if (offset < m_offset + m_length && m_offset < offset + length)
            return EIO;
        *got = length;
        return m_inner->Read(offset, buffer, length);
    }

private:
    std::unique_ptr<fsm::ByteSource> m_inner;
    uint64_t m_offset;
    uint64_t m_length;
    bool m_concurrent;
};

// The captureless lambdas below must convert to Mount's plain function pointer, so the bad range
// reaches them through these globals rather than through a capture.
uint64_t g_badOffset = 0;
uint64_t g_badLength = 0;

// An MFT record that cannot be read: the chunk holding it comes back short
// by as much as the library's read does, up to that record at most.
TEST(NtfsMftStream, AnUnreadableRecord)
{
    const std::string image = kImages + "/basic.img";
    if (!std::ifstream(image))
        GTEST_SKIP() << image << " was not made";
    auto whole = Mount(image, AsIs);
    ASSERT_NE(whole, nullptr);
    ntfs_volume* volume = whole->volume;
    const uint32_t size = volume->mft_record_size;
    const int64_t records = volume->mft_na->initialized_size / size;
    const int64_t bad = 70;
    ASSERT_LT(bad, records);
    const int64_t position = bad * size;
    // Record `bad` lies at byte bad*size of $MFT, and the MFT runlist maps that byte's virtual
    // cluster to a logical one. With 1024-byte records and 4096-byte clusters, record 70 sits at
    // byte 71680, which is virtual cluster 17, 2048 bytes in.
    const LCN lcn = ntfs_rl_vcn_to_lcn(volume->mft_na->rl, position >> volume->cluster_size_bits);
    // A negative LCN gives no place on disk to damage.
    ASSERT_GE(lcn, 0);
    g_badOffset = (static_cast<uint64_t>(lcn) << volume->cluster_size_bits)
                  + static_cast<uint64_t>(position & (volume->cluster_size - 1));
    g_badLength = size;
    // Unary + turns each lambda into a function pointer, so both fit one initializer list and
    // Mount's parameter. The first source allows a reader thread and the second does not.
    for (auto wrap : {+[](std::unique_ptr<fsm::ByteSource> file) -> std::unique_ptr<fsm::ByteSource> {
                          return std::make_unique<BadRange>(std::move(file), g_badOffset, g_badLength, true);
                      },
                      +[](std::unique_ptr<fsm::ByteSource> file) -> std::unique_ptr<fsm::ByteSource> {
                          return std::make_unique<BadRange>(std::move(file), g_badOffset, g_badLength, false);
                      }}) {
        auto damaged = Mount(image, wrap);
        ASSERT_NE(damaged, nullptr);
        for (int64_t chunkBytes : {int64_t{1024}, int64_t{16 * 1024}, int64_t{256 << 10}}) {
            fsm::ntfs::MftStream stream(damaged->volume, *damaged->source, records, size, chunkBytes);
            fsm::ntfs::MftStream::Chunk chunk;
            int64_t failedAt = -1;
            while (stream.Next(chunk)) {
                if (chunk.got < chunk.count) {
                    // A negative got means the read of the whole chunk failed, so the failure is
                    // pinned to the chunk's first record.
                    failedAt = chunk.first + std::max<int64_t>(chunk.got, 0);
                    break;
                }
            }
            EXPECT_GE(failedAt, 0) << chunkBytes;
            // Reads go by chunk, so the first short chunk may stop before record `bad`, but never
            // after it.
            EXPECT_LE(failedAt, bad) << chunkBytes;
            // Besides failing early enough, every chunk must still match the library's read
            // through the same damaged source, failures included.
            ExpectSameAsLibrary(*damaged, records, chunkBytes);
        }
    }
}

} // namespace
