// Damaged XFS volumes give a clear status and never a crash: a volume that is
// not XFS is refused as such, a damaged superblock or a cut-short image as
// damaged with the reason, and damage below them is said in the log while the
// rest is measured; xfs_db's blocktrash damaged metadata at random when the
// images were made, and the bytes it changed are put back into a copy here.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>

#include <unistd.h>

#include "XfsFormat.h"
#include "XfsImages.h"
#include "XfsReader.h"
#include "fsm/core/ReaderVolume.h"
#include "platform/Status.h"

namespace {

namespace st = platform::status;

class XfsDamage : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pristine = xfstest::ImageFolder() + "/xfs4k.img";
        m_bytes = fstest::ReadBytes(m_pristine);
        ASSERT_FALSE(m_bytes.empty());
        ASSERT_EQ(m_reader.Open(fsm::MakeBorrowedSource(m_bytes.data(), m_bytes.size())), 0);
        m_layout = m_reader.Layout();
        fstest::WalkRecorder walk;
        m_reader.Walk(walk);
        m_files = walk.files;
        m_reader.Close();
    }

    int Open(std::vector<uint8_t>& bytes) { return m_reader.Open(fsm::MakeBorrowedSource(bytes.data(), bytes.size())); }

    uint64_t InodeOffset(uint64_t ino) const
    {
        const uint64_t ag = ino >> m_layout.InoAgShift();
        const uint64_t agino = ino & ((uint64_t{1} << m_layout.InoAgShift()) - 1);
        return m_layout.ByteOffset(m_layout.AgStart(static_cast<uint32_t>(ag))) + agino * m_layout.inodeSize;
    }

    std::string m_pristine;
    std::vector<uint8_t> m_bytes;
    fsm::xfs::XfsReader m_reader;
    fsm::xfs::XfsLayout m_layout;
    std::map<std::string, fstest::Runs> m_files;
};

TEST_F(XfsDamage, BrokenSuperblockOrShortImageIsRefusedWithItsReason)
{
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        int status;
        const char* reason;
    } cases[] = {
        {"no magic", [](auto& b) { b[0] = 0; }, st::kUnrecognizedVolume, "no XFS superblock"},
        {"a bit of the superblock", [](auto& b) { b[130] ^= 4; }, st::kFileCorrupt, "checksum mismatch"},
        {"a sealed impossible block size", [](auto& b) {
             b[7] = 0x30;
             fsm::xfs::SealChecksum(b.data(), 512, fsm::xfs::kSbCrc);
         }, st::kFileCorrupt, "block size"},
        {"cut short", [](auto& b) { b.resize(b.size() / 2); }, st::kFileCorrupt, "cut short"},
        {"empty", [](auto& b) { b.assign(4096, 0); }, st::kUnrecognizedVolume, "no XFS superblock"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = m_bytes;
        c.damage(bytes);
        EXPECT_EQ(Open(bytes), c.status) << c.what;
        EXPECT_NE(m_reader.RefusalReason().find(c.reason), std::string::npos) << c.what << ": " << m_reader.RefusalReason();
        EXPECT_FALSE(m_reader.IsOpen());
    }
}

TEST_F(XfsDamage, DamageBelowTheSuperblockIsLoggedAndTheRestMeasured)
{
    const uint64_t ag1 = m_layout.ByteOffset(m_layout.AgStart(1));
    const std::string ino = xfstest::Recorded(m_pristine, "xfsdb");
    const uint64_t doc5 = static_cast<uint64_t>(xfstest::Number(ino, "v3.inumber ="));
    ASSERT_GT(doc5, 0u) << ino;
    struct Case {
        const char* what;
        uint64_t offset;
        const char* logged;
        const char* missing; // a path the walk no longer gives, or null
        bool bitmapOfGroup1; // the bitmap of allocation group 1 can still be had
    } cases[] = {
        {"AGF of group 1", ag1 + m_layout.sectorSize + 60, "free-space header (AGF)", nullptr, false},
        {"AGI of group 1", ag1 + 2 * m_layout.sectorSize + 30, "inode header (AGI)", nullptr, true},
        {"inode of /docs/doc5.txt", InodeOffset(doc5) + 200, "checksum mismatch", "/docs/doc5.txt", true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = m_bytes;
        bytes[c.offset] ^= 0x10;
        fsm::ReaderVolume volume(u"XFS", std::make_unique<fsm::xfs::XfsReader>());
        ASSERT_EQ(volume.OpenSource(fsm::MakeBorrowedSource(bytes.data(), bytes.size()), u'X'), 0) << c.what;
        fstest::RecordingSink sink;
        EXPECT_EQ(volume.EnumerateFiles(&sink, &sink, nullptr), st::kFileCorrupt) << c.what;
        EXPECT_TRUE(sink.Reported(c.logged)) << c.what << ": " << testing::PrintToString(sink.reports);
        if (c.missing != nullptr) {
            EXPECT_EQ(sink.files.count(c.missing), 0u) << c.what;
            EXPECT_EQ(sink.files["/frag/b"], m_files["/frag/b"]) << c.what << ": the other files are as before";
        }
        std::vector<uint8_t> chunk(8192);
        EXPECT_NE(volume.ReadBitmap(0, 1000, chunk.data()), 0) << c.what;
        EXPECT_EQ(volume.ReadBitmap(static_cast<int64_t>(m_layout.agBlocks) + 5, 1000, chunk.data()) != 0,
                  c.bitmapOfGroup1)
            << c.what;
    }
}

// Random metadata blocks trashed by xfs_db: the open says damaged or not XFS,
// or the walk measures what it can and says what it could not.
TEST_F(XfsDamage, BlocktrashGivesAClearStatusNeverACrash)
{
    char name[] = "/tmp/velk-xfs-trash-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    int damaged = 0;
    for (int seed = 1; seed <= 16; ++seed) {
        std::vector<uint8_t> trashed = m_bytes;
        xfstest::ApplyBlocktrash(seed, trashed);
        if (HasFatalFailure())
            break;
        fstest::WriteBytes(name, trashed);
        fsm::ReaderVolume volume(u"XFS", std::make_unique<fsm::xfs::XfsReader>());
        const int opened = volume.OpenTarget(name, u'X');
        if (opened != 0) {
            EXPECT_TRUE(opened == st::kFileCorrupt || opened == st::kUnrecognizedVolume) << "seed " << seed;
            ++damaged;
            continue;
        }
        fstest::RecordingSink sink;
        const int status = volume.EnumerateFiles(&sink, &sink, nullptr);
        EXPECT_TRUE(status == 0 || status == st::kFileCorrupt) << "seed " << seed << ": " << status;
        if (status == st::kFileCorrupt) {
            EXPECT_FALSE(sink.reports.empty()) << "seed " << seed;
            ++damaged;
        }
        std::vector<uint8_t> chunk(8192);
        for (int64_t first = 0; first < sink.totalClusters; first += 65536)
            volume.ReadBitmap(first, 65536, chunk.data());
        EXPECT_NE(volume.GetDetails(), nullptr);
    }
    EXPECT_GT(damaged, 8) << "blocktrash hits what the walk reads";
    std::remove(name);
}

} // namespace
