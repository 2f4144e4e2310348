/*
 * Tests the volume table's public calls against fixtures in a temporary folder: a table file named
 * by VELKLEVEL2_VOLUME_TABLE that stands in for the machine's mounts, image files attached for the
 * process or for good, and file systems built with the system's mkfs tools. Each test starts from
 * a reset table with ReadFakeImage registered as an image reader, so small text files can pose as
 * formatted images. The tests check drive masks, drive types, volume information, free space,
 * device paths and drive facts across those sources, and that letters stay bound to their images
 * when the table changes underneath.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/Settings.h"
#include "platform/Status.h"
#include "platform/Utf.h"
#include "platform/VolumeTable.h"

namespace {

using namespace platform;

// Stands in for mountx's reader over the plug-ins: knows images whose first
// line is "FakeFS <label> <hex serial> <total bytes> <free bytes>".
bool ReadFakeImage(const std::string& path, uint64_t, uint64_t, ImageReading* reading, void*)
{
    // Any stream failure, including a non-hex serial or a missing field, ends the read with false,
    // so the reader declines the file rather than filling part of the reading.
    std::ifstream in(path);
    std::string magic, label;
    uint32_t serial = 0;
    uint64_t total = 0, free = 0;
    // The serial is read as hex and the sizes as decimal: "FakeFS Demo 0BADF00D 1048576 262144"
    // gives serial 0x0BADF00D, total 1048576 and free 262144.
    if (!(in >> magic >> label >> std::hex >> serial >> std::dec >> total >> free) || magic != "FakeFS")
        return false;
    reading->fileSystemName = u"FakeFS";
    reading->label = ToUtf16(label);
    reading->serial = serial;
    reading->totalBytes = total;
    reading->freeBytes = free;
    return true;
}

class VolumeTableTest : public ::testing::Test {
protected:
    // The configuration folder is pointed into the temporary folder before the reset, so each test
    // starts with nothing the table keeps there and TearDown deletes it all.
    void SetUp() override
    {
        char pattern[] = "/tmp/velk-volumes-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        ::setenv("VELKLEVEL2_CONFIG_DIR", (m_dir + "/config").c_str(), 1);
        ResetVolumeTableForTesting();
        // Registered before any test attaches an image; TearDown removes it with the same function
        // and user pointer.
        AddImageReader(&ReadFakeImage, nullptr);
    }
    void TearDown() override
    {
        RemoveImageReader(&ReadFakeImage, nullptr);
        ::unsetenv("VELKLEVEL2_VOLUME_TABLE");
        ::unsetenv("VELKLEVEL2_CONFIG_DIR");
        // The folder name is quoted for the shell; mkdtemp only fills in letters and digits, so
        // the quotes suffice.
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    std::string UseTable(const std::string& content)
    {
        // Each call overwrites the same file and resets the variable, so a test can swap the table
        // mid-run.
        const std::string path = m_dir + "/table.txt";
        std::ofstream(path, std::ios::binary) << content;
        ::setenv("VELKLEVEL2_VOLUME_TABLE", path.c_str(), 1);
        return path;
    }
    std::string WriteFile(const std::string& name, const std::string& content)
    {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // The command runs in a subshell with all output discarded; only an exit status of zero counts
    // as success.
    bool Run(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }

    std::string m_dir;
};

// Four drives: C with every field, E with no file system, F typed by the number 4 with a %09
// escape in its label, and Z with zeros for sizes; the blank line is skipped.
constexpr const char* kTable = "# letter type fs label serial total free target\n"
                               "C\tfixed\tNTFS\tSystem\t1A2B3C4D\t80000000000\t29600000000\t/images/c.img\n"
                               "\n"
                               "E\tremovable\t-\t\t0\t-\t-\t\n"
                               "F\t4\tNetwork\tshare%09one\tDEADBEEF\t-\t-\t\n"
                               "Z\tcdrom\tCDFS\tDisc\t0\t0\t0\t/dev/sr0\n";

TEST_F(VolumeTableTest, TableFileReplacesTheMachine)
{
    UseTable(kTable);
    // Bits 2, 4, 5 and 25 are C, E, F and Z; with a table file set, nothing of the real machine
    // appears.
    EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 4) | (1u << 5) | (1u << 25));

    struct {
        const char16_t* root;
        unsigned type;
    } types[] = {{u"C:\\", drive_type::kFixed},  {u"E:\\", drive_type::kRemovable}, {u"f:", drive_type::kRemote},
                 {u"Z:\\", drive_type::kCdrom}, {u"D:\\", drive_type::kNoRootDir}, {u"", drive_type::kNoRootDir}};
    for (const auto& t : types)
        EXPECT_EQ(GetDriveType(t.root), t.type) << t.type;

    std::u16string label, fs;
    uint32_t serial = 0;
    ASSERT_TRUE(GetVolumeInformation(u"C:\\", &label, &serial, &fs));
    EXPECT_EQ(label, u"System");
    EXPECT_EQ(serial, 0x1A2B3C4Du);
    EXPECT_EQ(fs, u"NTFS");
    ASSERT_TRUE(GetVolumeInformation(u"F:\\", &label, &serial, &fs));
    // The %09 in the table's label field comes back as a tab.
    EXPECT_EQ(label, u"share\tone");
    // A fs field of "-" means no volume is present, so the call fails even though the letter is
    // listed.
    EXPECT_FALSE(GetVolumeInformation(u"E:\\", &label, &serial, &fs)) << "an empty removable drive";
    EXPECT_FALSE(GetVolumeInformation(u"D:\\", &label, &serial, &fs));

    uint64_t freeBytes = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpace(u"C:\\", &freeBytes, &total));
    EXPECT_EQ(total, 80000000000u);
    EXPECT_EQ(freeBytes, 29600000000u);
    // A total or free of "-" makes free space unknown, whereas zeros (Z) answer with zero.
    EXPECT_FALSE(GetDiskFreeSpace(u"F:\\", &freeBytes, &total));
    ASSERT_TRUE(GetDiskFreeSpace(u"Z:\\", &freeBytes, &total));
    EXPECT_EQ(total, 0u);

    std::string target;
    EXPECT_EQ(ResolveDevicePath(u"\\\\.\\C:", &target), 0);
    EXPECT_EQ(target, "/images/c.img");
    EXPECT_EQ(ResolveDevicePath(u"\\\\.\\z:", &target), 0);
    EXPECT_EQ(target, "/dev/sr0");
    // F is listed but has an empty target, so there is nothing to open.
    EXPECT_EQ(ResolveDevicePath(u"\\\\.\\F:", &target), status::kNotSupported) << "nothing to open";
    EXPECT_EQ(ResolveDevicePath(u"\\\\.\\D:", &target), status::kInvalidDrive);
    for (const char16_t* bad : {u"C:", u"\\\\.\\C", u"\\\\.\\C:\\", u"\\\\?\\C:", u"\\\\.\\1:", u""})
        EXPECT_EQ(ResolveDevicePath(bad, &target), status::kInvalidParameter);
}

TEST_F(VolumeTableTest, DamagedTableFileListsNothing)
{
    // Each entry is appended after the valid kTable, so one bad line must reject the whole file,
    // not just itself.
    const std::string bad[] = {
        "C\tfixed\tNTFS\tSystem\t1A2B3C4D\t80000000000\t29600000000\n",            // seven fields
        "B\tfixed\tNTFS\tSystem\t1A2B3C4D\t1\t1\t\n",                               // letter B
        "C\tfloppy\tNTFS\tSystem\t1A2B3C4D\t1\t1\t\n",                              // unknown type
        "C\tfixed\tNTFS\tSystem\t1A2B3C4G\t1\t1\t\n",                               // serial not hex
        "C\tfixed\tNTFS\tSystem\t1A2B3C4D1\t1\t1\t\n",                              // serial too wide
        "C\tfixed\tNTFS\tSystem\t0\t99999999999999999999999\t1\t\n",                // total overflows
        "C\tfixed\tNTFS\tSystem\t0\t-\t1\t\n",                                      // half a failure
        "C\tfixed\tNTFS\tSys%2\t0\t1\t1\t\n",                                       // cut escape
        "C\tfixed\tNTFS\tA\t0\t1\t1\t\nC\tfixed\tNTFS\tB\t0\t1\t1\t\n",             // C twice
        std::string("\0\x01\x02\xff garbage", 12),
    };
    for (const std::string& content : bad) {
        UseTable(std::string(kTable) + content);
        EXPECT_EQ(GetLogicalDrives(), 0u) << content;
    }
    ::setenv("VELKLEVEL2_VOLUME_TABLE", (m_dir + "/does-not-exist").c_str(), 1);
    // A missing table file also lists nothing rather than falling back to the machine's mounts.
    EXPECT_EQ(GetLogicalDrives(), 0u);
}

TEST_F(VolumeTableTest, ProcessImagesTakeTheLowestFreeLetters)
{
    UseTable(kTable);
    char16_t letter = 0;
    // A missing image fails before any letter is taken, so the next attach still gets D.
    EXPECT_EQ(AttachImageForProcess(m_dir + "/missing.img", &letter), status::kFileNotFound);

    const std::string script = WriteFile("demo.img", "FakeFS Demo 0BADF00D 1048576 262144\n");
    ASSERT_EQ(AttachImageForProcess(script, &letter), 0);
    // With C, E, F and Z taken by the table, D is the lowest free letter and G the next after it.
    EXPECT_EQ(letter, u'D');
    // A zero-filled image is still attached; it gets a letter but no file system.
    const std::string other = WriteFile("blank.img", std::string(4096, '\0'));
    ASSERT_EQ(AttachImageForProcess(other, &letter), 0);
    EXPECT_EQ(letter, u'G');
    // Attaching the same path again returns its existing letter instead of taking a new one.
    ASSERT_EQ(AttachImageForProcess(script, &letter), 0) << "attaching twice keeps one letter";
    EXPECT_EQ(letter, u'D');

    std::u16string label, fs;
    uint32_t serial = 0;
    ASSERT_TRUE(GetVolumeInformation(u"D:\\", &label, &serial, &fs));
    EXPECT_EQ(fs, u"FakeFS");
    EXPECT_EQ(label, u"Demo");
    EXPECT_EQ(serial, 0x0BADF00Du);
    uint64_t freeBytes = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpace(u"D:\\", &freeBytes, &total));
    EXPECT_EQ(total, 1048576u);
    EXPECT_EQ(freeBytes, 262144u);
    // The zero-filled image has a letter but answers neither volume information nor free space.
    EXPECT_FALSE(GetVolumeInformation(u"G:\\", &label, &serial, &fs)) << "no file system in it";
    EXPECT_FALSE(GetDiskFreeSpace(u"G:\\", &freeBytes, &total));
    std::string target;
    ASSERT_EQ(ResolveDevicePath(u"\\\\.\\D:", &target), 0);
    EXPECT_EQ(target, script);
}

TEST_F(VolumeTableTest, FactsSayWhatEachLetterIs)
{
    UseTable(kTable);
    DriveFacts f;
    // A lower-case letter is accepted and reported back in upper case.
    ASSERT_TRUE(GetDriveFacts(u'c', &f));
    EXPECT_EQ(f.letter, u'C');
    EXPECT_EQ(f.kind, VolumeKind::TableFile);
    EXPECT_EQ(f.driveType, drive_type::kFixed);
    EXPECT_TRUE(f.recognised);
    EXPECT_EQ(f.fileSystemName, u"NTFS");
    EXPECT_EQ(f.label, u"System");
    EXPECT_EQ(f.serial, 0x1A2B3C4Du);
    EXPECT_EQ(f.imagePath, "/images/c.img");
    EXPECT_EQ(f.device, "");
    ASSERT_TRUE(GetDriveFacts(u'Z', &f));
    EXPECT_EQ(f.device, "/dev/sr0");
    EXPECT_EQ(f.driveType, drive_type::kCdrom);
    ASSERT_TRUE(GetDriveFacts(u'E', &f));
    // E is listed with fs "-", so its facts exist but mark it unrecognised.
    EXPECT_FALSE(f.recognised);
    EXPECT_FALSE(GetDriveFacts(u'D', &f));

    const std::string fake = WriteFile("fake.img", "FakeFS Fake 1 100 50\n");
    char16_t letter = 0;
    ASSERT_EQ(AttachImageForProcess(fake, &letter), 0);
    ASSERT_TRUE(GetDriveFacts(letter, &f));
    EXPECT_EQ(f.kind, VolumeKind::ProcessImage);
    EXPECT_EQ(f.imagePath, fake);
    EXPECT_EQ(f.fileSystemName, u"FakeFS");
    // A recognised image carries an empty cause.
    EXPECT_EQ(f.cause, u"");

    // What a user gave that is no volume: the status stays, the cause is added.
    std::u16string cause;
    // Both a folder and a missing file give kFileNotFound; only the cause text tells them apart.
    EXPECT_EQ(AttachImageForProcess(m_dir, &letter, &cause), status::kFileNotFound);
    EXPECT_EQ(cause, u"is a directory");
    EXPECT_EQ(AttachImageForProcess(m_dir + "/none.img", &letter, &cause), status::kFileNotFound);
    EXPECT_EQ(cause, u"no such file or directory");
    // A disk image with one Linux partition from sector 2048 in its MBR, never formatted.
    std::string mbr(4u << 20, '\0');
    // The sixteen bytes of the first MBR partition entry, copied to byte 446 where ReadMbr reads
    // the four entries.
    const unsigned char entry[16] = {0, 0, 0, 0, 0x83, 0, 0, 0, 0x00, 0x08, 0, 0, 0x00, 0x18, 0, 0};
    std::copy(std::begin(entry), std::end(entry), mbr.begin() + 446);
    // Bytes 510 and 511 form the 0xAA55 signature that Le16 reads little-endian; without it the
    // table would not be seen.
    mbr[510] = '\x55';
    mbr[511] = '\xAA';
    const std::string disk = WriteFile("disk.img", mbr);
    ASSERT_EQ(AttachImageForProcess(disk, &letter, &cause), 0);
    ASSERT_TRUE(GetDriveFacts(letter, &f));
    EXPECT_FALSE(f.recognised);
    EXPECT_EQ(f.cause, u"holds a partition table with no file system in its partitions");
    // The attach succeeds but volume information fails, and null output pointers are accepted.
    EXPECT_FALSE(GetVolumeInformation(std::u16string(1, letter) + u":", nullptr, nullptr, nullptr));
}

TEST_F(VolumeTableTest, ProcessImagesAreBoundToTheirLetters)
{
    // Only C is in the table, so the first image takes D.
    const std::string system = "C\tfixed\tNTFS\tSystem\t1\t100\t50\t/images/c.img\n";
    UseTable(system);
    const std::string script = WriteFile("demo.img", "FakeFS Demo 1 100 50\n");
    char16_t letter = 0;
    ASSERT_EQ(AttachImageForProcess(script, &letter), 0);
    ASSERT_EQ(letter, u'D');

    // A drive that turns up meanwhile never takes the image's letter.
    UseTable(system + "D\tremovable\tFAT32\tStick\t2\t100\t50\t/dev/sdz1\n");
    // The new table claims D, yet the mask shows just C and D: the image keeps D and the table's D
    // drive is hidden.
    EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3));
    std::string target;
    ASSERT_EQ(ResolveDevicePath(u"\\\\.\\D:", &target), 0);
    EXPECT_EQ(target, script);
    std::u16string label;
    ASSERT_TRUE(GetVolumeInformation(u"D:\\", &label, nullptr, nullptr));
    EXPECT_EQ(label, u"Demo");
}

TEST_F(VolumeTableTest, ImageAttachedForGoodKeepsItsLetterForTheProcess)
{
    // AttachImage attaches for good, unlike AttachImageForProcess; the script image carries a
    // label only.
    const std::string script = WriteFile("kept.vscript", "VelkScript 1\nlabel\tKept\n");
    char16_t kept = 0, again = 0;
    ASSERT_EQ(AttachImage(script, &kept), 0);
    ASSERT_EQ(AttachImageForProcess(script, &again), 0);
    // A later process attach of the same path reuses the letter given by the lasting attach.
    EXPECT_EQ(again, kept);
    EXPECT_EQ(DetachImage(script), 0);
}

TEST_F(VolumeTableTest, ProbesFileSystemsAsWindowsNamesThem)
{
    struct Case {
        const char* make;
        std::u16string fs;
        std::u16string label;
        uint32_t serial;
    } cases[] = {
        {"truncate -s 4M {} && mkfs.fat -F 12 -n FLOPPY -i 1A2B3C4D {}", u"FAT", u"FLOPPY", 0x1A2B3C4D},
        {"truncate -s 40M {} && mkfs.fat -F 32 -n BIGFAT -i 0000BEEF {}", u"FAT32", u"BIGFAT", 0x0000BEEF},
        // By the boot sector's shape, not the cluster count: 64,496 clusters of FAT32, 64,995 of FAT16.
        {"truncate -s 32M {} && mkfs.fat -F 32 -n SMALLFAT -i 00C0FFEE {} 2>/dev/null", u"FAT32", u"SMALLFAT",
         0x00C0FFEE},
        {"truncate -s 32M {} && mkfs.fat -F 16 -s 1 -n EDGE16 -i 00001616 {}", u"FAT", u"EDGE16", 0x00001616},
        {"truncate -s 8M {} && mkfs.ext4 -q -F -L linux -U 12345678-9abc-def0-1234-56789abcdef0 {}", u"ext4", u"linux",
         0x12345678},
        {"truncate -s 8M {} && mkfs.exfat -L stick {} && tune.exfat -I 0x11223344 {}",
         u"exFAT", u"stick", 0x11223344},
        {"truncate -s 8M {} && mkfs.ntfs -q -F -f -L win {} && printf '\\210\\167\\146\\125\\104\\063\\042\\021' | "
         "dd of={} bs=1 seek=72 conv=notrunc",
         u"NTFS", u"win", 0x55667788},
        // mkfs.xfs refuses volumes under 300 MB unless told it is making a test image.
        {"truncate -s 32M {} && TEST_DIR=1 TEST_DEV=1 QA_CHECK_FS=1 mkfs.xfs -q -L server "
         "-m uuid=89abcdef-0123-4567-89ab-cdef01234567 {}",
         u"XFS", u"server", 0x89ABCDEF},
        // One no reader reads is still named, so that it can be said to be unsupported.
        {"truncate -s 4M {} && mkfs.minix -3 {}", u"minix", u"", 0},
    };
    // Counts the cases so that each image gets its own file name.
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = m_dir + "/fs" + std::to_string(n++) + ".img";
        std::string command = c.make;
        // Each pass replaces the first {} left, until none remain.
        for (std::size_t at; (at = command.find("{}")) != std::string::npos;)
            command.replace(at, 2, path);
        // A tool that is missing or fails marks the test failed but moves on to the other cases.
        if (!Run(command)) {
            ADD_FAILURE() << "could not build an image: " << command;
            continue;
        }
        char16_t letter = 0;
        ASSERT_EQ(AttachImageForProcess(path, &letter), 0);
        const std::u16string root = std::u16string(1, letter) + u":\\";
        std::u16string label, fs;
        uint32_t serial = 0;
        ASSERT_TRUE(GetVolumeInformation(root, &label, &serial, &fs)) << command;
        EXPECT_EQ(fs, c.fs) << command;
        EXPECT_EQ(label, c.label) << command;
        EXPECT_EQ(serial, c.serial) << command;
        // Process images are reported as fixed drives whatever file system they hold.
        EXPECT_EQ(GetDriveType(root), drive_type::kFixed);
    }
}

TEST_F(VolumeTableTest, AttachedImagesKeepTheirLetters)
{
    // The machine's own mounts take part here; only the stability is checked.
    const std::string first = WriteFile("one.vscript", "VelkScript 1\nlabel\tOne\n");
    const std::string second = WriteFile("two.vscript", "VelkScript 1\nlabel\tTwo\n");
    char16_t a = 0, b = 0;
    // A missing file fails with kFileNotFound and gives no letter.
    EXPECT_EQ(AttachImage(m_dir + "/none.img", &a), status::kFileNotFound);
    ASSERT_EQ(AttachImage(first, &a), 0);
    ASSERT_EQ(AttachImage(second, &b), 0);
    EXPECT_NE(a, b);

    // With the first one gone, its letter is still kept for it.
    ASSERT_EQ(DetachImage(first), 0);
    // Rebuilds the listing with the first image gone, so the next attach would see its letter as
    // free if it were not kept.
    GetLogicalDrives();
    const std::string third = WriteFile("three.vscript", "VelkScript 1\nlabel\tThree\n");
    char16_t c = 0;
    ASSERT_EQ(AttachImage(third, &c), 0);
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    char16_t again = 0;
    ASSERT_EQ(AttachImage(first, &again), 0);
    EXPECT_EQ(again, a);
    char16_t secondAgain = 0;
    ASSERT_EQ(AttachImage(second, &secondAgain), 0);
    EXPECT_EQ(secondAgain, b);
    // Detaching a path that was never attached also gives kFileNotFound.
    EXPECT_EQ(DetachImage(m_dir + "/none.img"), status::kFileNotFound);
}

TEST_F(VolumeTableTest, MachineMountsAreListed)
{
    // Whatever this machine mounts: every drive listed answers consistently.
    const uint32_t mask = GetLogicalDrives();
    // A and B are never listed.
    EXPECT_EQ(mask & 3u, 0u);
    for (const VolumeEntry& e : GetVolumeTable()) {
        // Every entry in the table must show up in the mask.
        EXPECT_TRUE(mask & (1u << (e.letter - u'A')));
        const std::u16string root = std::u16string(1, e.letter) + u":\\";
        EXPECT_EQ(GetDriveType(root), e.type);
        std::u16string fs;
        // Local drives need a target to open; remote ones may answer volume information, and when
        // they do their file system is named "Network".
        if (e.type != drive_type::kRemote) {
            EXPECT_FALSE(e.target.empty());
        } else if (GetVolumeInformation(root, nullptr, nullptr, &fs)) {
            EXPECT_EQ(fs, u"Network");
        }
    }
}

} // namespace
