// The volume table's pure parts on text fixtures: mountinfo lines, a sysfs
// tree under a folder of our own, and the letter map.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/VolumeTable.h"
#include "platform/volumes/LetterMap.h"
#include "platform/volumes/MountInfo.h"
#include "platform/volumes/Sysfs.h"

namespace {

using namespace platform;
using namespace platform::volumes;
namespace fs = std::filesystem;

TEST(MountInfo, FieldsOfEveryKindOfMount)
{
    const std::string text =
        // optional fields before the dash, a blank and a tab escaped in the mount point
        "36 25 8:1 / /media/my\\040disk\\011x rw,relatime shared:1 master:2 - ext4 /dev/sda1 rw\n"
        // a bind mount: the folder of the file system that is mounted
        "40 25 8:1 /srv/data /mnt/bind rw - ext4 /dev/sda1 rw\n"
        // a btrfs subvolume
        "41 25 0:45 /@home /home rw - btrfs /dev/nvme0n1p2 rw,subvol=/@home\n"
        // sources that are not block devices
        "42 25 0:50 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw,lowerdir=/a\n"
        "43 25 0:51 / /net/share rw - nfs4 server:/export rw\n"
        // a backslash itself, and an escape cut short at the end of the field
        "44 25 7:0 / /mnt/a\\134b\\04 ro - vfat /dev/loop0 ro\n"
        // not mounts: too few fields, no dash, no major:minor
        "garbage\n"
        "45 25 8:2 / /x rw ext4 /dev/sda2 rw\n"
        "46 25 x:y / /y rw - ext4 /dev/sda3 rw\n"
        "\n"
        "47 25 8:3 / /last rw - xfs /dev/sda3 rw"; // no final line feed
    const auto m = ParseMountInfo(text);
    ASSERT_EQ(m.size(), 7u);
    EXPECT_EQ(m[0].major, 8u);
    EXPECT_EQ(m[0].minor, 1u);
    EXPECT_EQ(m[0].mountPoint, "/media/my disk\tx");
    EXPECT_EQ(m[0].type, "ext4");
    EXPECT_EQ(m[0].source, "/dev/sda1");
    EXPECT_EQ(m[0].root, "/");
    EXPECT_EQ(m[1].root, "/srv/data");
    EXPECT_EQ(m[1].mountPoint, "/mnt/bind");
    EXPECT_EQ(m[2].root, "/@home");
    EXPECT_EQ(m[2].type, "btrfs");
    EXPECT_EQ(m[3].source, "overlay");
    EXPECT_EQ(m[4].source, "server:/export");
    EXPECT_EQ(m[5].mountPoint, "/mnt/a\\b\\04");
    EXPECT_EQ(m[6].mountPoint, "/last");
    EXPECT_EQ(m[6].type, "xfs");
}

TEST(MountInfo, RemoteFileSystems)
{
    for (const char* remote : {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "9p"})
        EXPECT_TRUE(IsRemoteFileSystem(remote)) << remote;
    for (const char* local : {"ext4", "vfat", "fuseblk", "overlay", "nfsd", ""})
        EXPECT_FALSE(IsRemoteFileSystem(local)) << local;
}

class Sysfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/velk-sysfs-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        fs::create_directories(m_root / "dev/block");
    }
    void TearDown() override { fs::remove_all(m_root); }

    // A device folder under devices/ and its dev/block/major:minor link.
    fs::path Device(const std::string& majmin, const std::string& folder)
    {
        const fs::path dev = m_root / "devices" / folder;
        fs::create_directories(dev);
        fs::create_directory_symlink("../../devices/" + folder, m_root / "dev/block" / majmin);
        return dev;
    }
    static void Write(const fs::path& file, const std::string& text)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    std::string Root() const { return m_root.string(); }

    fs::path m_root;
};

TEST_F(Sysfs, DriveTypesFromTheDiskOfAPartition)
{
    Write(Device("8:0", "pci0/host0/block/sda") / "removable", "0\n");
    Write(Device("8:1", "pci0/host0/block/sda/sda1") / "partition", "1\n");
    Write(Device("8:16", "pci0/host1/block/sdb") / "removable", "1\n");
    Write(Device("8:17", "pci0/host1/block/sdb/sdb1") / "partition", "1\n");
    Write(Device("8:32", "pci0/usb1/1-1/host2/block/sdc") / "removable", "0\n");
    Device("11:0", "pci0/ata2/block/sr0");

    EXPECT_EQ(BlockDriveType(Root(), 8, 0), drive_type::kFixed);
    EXPECT_EQ(BlockDriveType(Root(), 8, 1), drive_type::kFixed);
    EXPECT_EQ(BlockDriveType(Root(), 8, 17), drive_type::kRemovable); // the disk's flag counts
    EXPECT_EQ(BlockDriveType(Root(), 8, 32), drive_type::kRemovable); // on USB
    EXPECT_EQ(BlockDriveType(Root(), 11, 0), drive_type::kCdrom);
    EXPECT_EQ(BlockDriveType(Root(), 9, 9), drive_type::kFixed);      // unknown to sysfs
    EXPECT_TRUE(IsBlockDevice(Root(), 8, 1));
    EXPECT_FALSE(IsBlockDevice(Root(), 0, 45)); // a btrfs or tmpfs anonymous device
}

TEST_F(Sysfs, LoopBackingFile)
{
    Write(Device("7:0", "virtual/block/loop0") / "loop/backing_file", "/images/my disk.img\n");
    Device("7:1", "virtual/block/loop1"); // not attached
    EXPECT_EQ(LoopBackingFile(Root(), 7, 0), "/images/my disk.img");
    EXPECT_EQ(LoopBackingFile(Root(), 7, 1), "");
    EXPECT_EQ(LoopBackingFile(Root(), 7, 2), "");
}

VolumeEntry Entry(const std::string& key, char16_t letter = 0)
{
    VolumeEntry e;
    e.key = key;
    e.letter = letter;
    return e;
}

std::string Letters(const std::vector<VolumeEntry>& table)
{
    std::string out;
    for (const auto& e : table)
        out += static_cast<char>(e.letter) + std::string("=") + e.key + " ";
    return out;
}

TEST(LetterMap, RememberedLettersStayAndNewVolumesTakeTheLowestFree)
{
    RememberedLetters remembered;
    remembered['E' - 'A'] = "uuid-b";
    remembered['C' - 'A'] = "gone"; // remembered for a volume not present: kept free while others exist
    std::vector<VolumeEntry> table = {Entry("uuid-a"), Entry("uuid-b"), Entry("fixed", u'D')};
    const auto given = AssignLetters(&table, remembered, /*reserved=*/1u << ('F' - 'A'));
    EXPECT_EQ(Letters(table), "D=fixed E=uuid-b G=uuid-a ");
    ASSERT_EQ(given.size(), 1u); // only the newly given letter is to be remembered
    EXPECT_EQ(given[0], std::make_pair(u'G', std::string("uuid-a")));
}

TEST(LetterMap, MoreVolumesThanLetters)
{
    RememberedLetters remembered;
    for (int i = 2; i < 26; ++i)
        remembered[i] = "old" + std::to_string(i);
    std::vector<VolumeEntry> table;
    for (int i = 0; i < 30; ++i)
        table.push_back(Entry("v" + std::to_string(i)));
    AssignLetters(&table, remembered, 0);
    // C..Z only (A and B are never given); remembered letters go to new volumes
    // once no other is free; the four left over have none and are dropped.
    ASSERT_EQ(table.size(), 24u);
    EXPECT_EQ(table.front().letter, u'C');
    EXPECT_EQ(table.front().key, "v0");
    EXPECT_EQ(table.back().letter, u'Z');
    EXPECT_EQ(table.back().key, "v23");
}

} // namespace
