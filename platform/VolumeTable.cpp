#include "VolumeTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "DeviceAccess.h"
#include "DiskContainer.h"
#include "Log.h"
#include "Settings.h"
#include "Status.h"
#include "TestSeams.h"
#include "Utf.h"
#include "volumes/LetterMap.h"
#include "volumes/MountInfo.h"
#include "volumes/Probe.h"
#include "volumes/Sysfs.h"
#include "volumes/TableFile.h"

namespace platform {
namespace {

using namespace volumes;

// Remembered letters: value "C" holds the key of the volume that had C:.
constexpr std::u16string_view kLettersKey = u"HKEY_CURRENT_USER\\Software\\VelkLevel2\\Drives";
// Images attached for good: values "image0", "image1", ... hold their paths.
constexpr std::u16string_view kImagesKey = u"HKEY_CURRENT_USER\\Software\\VelkLevel2\\Images";
// Both live in this hive, so one transaction changes them together.
constexpr std::u16string_view kHive = u"HKEY_CURRENT_USER";
constexpr const char* kSysRoot = "/sys";
constexpr const char* kMountInfo = "/proc/self/mountinfo";

// The one table of the process: built when first asked for and kept, so a
// plug-in's Open and the list of a VolumeAccess see the same letters.
std::mutex g_mutex;
std::vector<VolumeEntry> g_table;
bool g_haveTable = false;
// Images attached for this process, each bound to the letter it was given for
// the life of the process: a volume that turns up later never takes it.
std::vector<VolumeEntry> g_processImages;
std::vector<std::pair<ImageReader, void*>> g_readers;
uint32_t g_driveLimit = 0; // 0: every drive

const char* TableFileSeam()
{
    const char* file = std::getenv(seams::kVolumeTable);
    return file && *file ? file : nullptr;
}

uint32_t LetterBit(char16_t letter) { return 1u << (letter - u'A'); }

uint32_t ProcessImageLetters()
{
    uint32_t letters = 0;
    for (const auto& e : g_processImages)
        letters |= LetterBit(e.letter);
    return letters;
}

bool IsImage(const VolumeEntry& e) { return e.kind == VolumeKind::Image || e.kind == VolumeKind::ProcessImage; }

// False when the file cannot be opened, with errno telling why.
bool ReadWholeFile(const char* path, std::string* text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    *text = content.str();
    return true;
}

bool IsBlockSource(const MountRecord& m)
{
    if (m.source.rfind("/dev/", 0) != 0)
        return false;
    struct stat st {};
    if (::stat(m.source.c_str(), &st) == 0)
        return S_ISBLK(st.st_mode);
    // The node may be missing from this mount namespace while sysfs knows it.
    return IsBlockDevice(kSysRoot, m.major, m.minor);
}

void AddMounts(std::vector<VolumeEntry>* out)
{
    std::string text;
    ReadWholeFile(kMountInfo, &text);
    // A device mounted in several places (bind mounts, btrfs subvolumes) is one drive.
    std::set<std::string> seen;
    for (const MountRecord& m : ParseMountInfo(text)) {
        VolumeEntry e;
        e.mountPoint = m.mountPoint;
        e.device = m.source;
        if (IsRemoteFileSystem(m.type)) {
            if (!seen.insert("remote:" + m.source).second)
                continue;
            e.kind = VolumeKind::Remote;
            e.type = drive_type::kRemote;
            e.key = "remote:" + m.source;
            e.hasInformation = true;
            e.fileSystemName = u"Network";
            const auto slash = m.source.find_last_of("/\\:");
            e.label = ToUtf16(slash == std::string::npos ? m.source : m.source.substr(slash + 1));
        } else if (IsBlockSource(m)) {
            if (!seen.insert(std::to_string(m.major) + ":" + std::to_string(m.minor)).second)
                continue;
            e.kind = VolumeKind::Mount;
            e.type = BlockDriveType(kSysRoot, m.major, m.minor);
            e.target = m.source;
            e.imagePath = LoopBackingFile(kSysRoot, m.major, m.minor);
            const ProbeResult probe = ProbeFileSystem(m.source, m.type);
            e.hasInformation = true;
            if (probe.recognised) {
                e.fileSystemName = probe.fileSystemName;
                e.label = probe.label;
                e.serial = probe.serial;
                e.key = probe.uuid.empty() ? "device:" + m.source : "uuid:" + probe.uuid;
            } else {
                // Without read access to the device, the mount still tells the
                // file system; the serial then comes from the kernel's id.
                e.fileSystemName = WindowsFileSystemName(m.type, "");
                struct statvfs sv {};
                if (::statvfs(m.mountPoint.c_str(), &sv) == 0)
                    e.serial = static_cast<uint32_t>(sv.f_fsid);
                e.key = "device:" + m.source;
            }
        } else {
            continue; // pseudo, memory and overlay file systems are not drives
        }
        out->push_back(std::move(e));
    }
}

VolumeEntry ImageEntry(const std::string& path, VolumeKind kind)
{
    VolumeEntry e;
    e.kind = kind;
    e.type = drive_type::kFixed;
    e.target = path;
    e.imagePath = path;
    e.key = (kind == VolumeKind::ProcessImage ? "process:" : "image:") + path;
    e.probed = false;
    return e;
}

std::string PartitionKey(const std::string& key, int partition) { return key + "#" + std::to_string(partition); }

// The volumes of an image: the image itself, or one per partition that holds
// a file system. Partitions are probed now, since only what they hold decides
// whether they get a letter. A whole image whose file system the layout probe
// already named keeps that answer (the same probe, run again, would only read
// the image again); one it did not name is probed when first asked about, when
// the image readers are asked too. In a container, the readers are asked
// before the signatures: the volume is probed again when first asked about.
std::vector<VolumeEntry> ImageEntries(const std::string& path, VolumeKind kind)
{
    const ImageLayout layout = ProbeImageLayout(path);
    VolumeEntry whole = ImageEntry(path, kind);
    const bool contained = layout.container != ContainerFormat::None;
    if (contained)
        whole.container = ContainerFormatName(layout.container);
    if (!layout.partitioned) {
        if (layout.fileSystem.recognised) {
            whole.probed = !contained;
            whole.hasInformation = true;
            whole.fileSystemName = layout.fileSystem.fileSystemName;
            whole.label = layout.fileSystem.label;
            whole.serial = layout.fileSystem.serial;
        } else if (contained && !layout.fileSystem.cause.empty()) {
            // A container that cannot be read says so; no reader will do better.
            whole.probed = true;
            whole.cause = layout.fileSystem.cause;
        }
        return {whole};
    }
    std::vector<VolumeEntry> entries;
    for (std::size_t i = 0; i < layout.partitions.size(); ++i) {
        const PartitionInfo& p = layout.partitions[i];
        const uint64_t inside = p.offset >= layout.size ? 0 : std::min(p.length, layout.size - p.offset);
        // A partition cut short by the image's end (a copy that stopped early)
        // still shows what it holds; opening it is refused.
        const ProbeResult probe =
            contained ? layout.partitionFileSystems.at(i) : ProbeFileSystemAt(path, p.offset, inside);
        if (!probe.recognised || probe.usage != "filesystem")
            continue;
        VolumeEntry e = whole;
        e.key = PartitionKey(whole.key, p.number);
        e.partition = p.number;
        e.partitionOffset = p.offset;
        e.partitionLength = p.length;
        e.probed = !contained;
        e.hasInformation = true;
        e.fileSystemName = probe.fileSystemName;
        e.label = probe.label;
        e.serial = probe.serial;
        if (inside < p.length)
            e.cause = ToUtf16("partition " + std::to_string(p.number) + " runs past the end of the image");
        entries.push_back(std::move(e));
    }
    if (entries.empty()) {
        whole.probed = true;
        whole.cause = layout.tableType == "PMBR"  ? u"holds a protective MBR whose GPT cannot be read"
                      : layout.partitions.empty() ? u"holds an empty partition table"
                                                  : u"holds a partition table with no file system in its partitions";
        entries.push_back(std::move(whole));
    }
    return entries;
}

std::vector<VolumeEntry> ReadTableFile(const char* path)
{
    std::string text;
    if (!ReadWholeFile(path, &text)) {
        Log(LogLevel::Warning, ToUtf16(std::string("volume table file ") + path + " cannot be read: " +
                                       ToUtf8(ErrnoCause(errno)) + "; no drives are listed"));
        return {};
    }
    std::string error;
    std::vector<VolumeEntry> table = ParseTableFile(text, &error);
    if (!error.empty())
        Log(LogLevel::Warning,
            ToUtf16(std::string("volume table file ") + path + ", " + error + "; no drives are listed"));
    for (auto& e : table) {
        e.kind = VolumeKind::TableFile;
        (e.target.rfind("/dev/", 0) == 0 ? e.device : e.imagePath) = e.target;
    }
    return table;
}

// The images attached for good, as value name and path, from the values of the images key.
std::vector<std::pair<std::u16string, std::string>> ImagesOf(
    const std::vector<std::pair<std::u16string, std::u16string>>& values)
{
    std::vector<std::pair<std::u16string, std::string>> images;
    for (const auto& [name, path] : values)
        if (!path.empty())
            images.emplace_back(name, ToUtf8(path));
    return images;
}

std::vector<std::pair<std::u16string, std::string>> PermanentImages()
{
    std::vector<std::pair<std::u16string, std::u16string>> values;
    if (ReadSettingStrings(kImagesKey, &values) != 0)
        return {};
    return ImagesOf(values);
}

std::vector<std::pair<std::u16string, std::string>> PermanentImages(const SettingsTransaction& t)
{
    std::vector<std::pair<std::u16string, std::u16string>> values;
    if (t.ReadStrings(kImagesKey, &values) != 0)
        return {};
    return ImagesOf(values);
}

RememberedLetters RememberedOf(const std::vector<std::pair<std::u16string, std::u16string>>& values)
{
    RememberedLetters remembered;
    for (const auto& [name, key] : values) {
        // Value names compare without regard to case, as every settings read does.
        const char16_t c = name.size() == 1 && name[0] >= u'a' && name[0] <= u'z'
                               ? static_cast<char16_t>(name[0] - u'a' + u'A')
                               : name.size() == 1 ? name[0] : 0;
        if (c >= u'C' && c <= u'Z' && remembered[c - u'A'].empty())
            remembered[c - u'A'] = ToUtf8(key);
    }
    return remembered;
}

// One reading of the settings for all the letters.
RememberedLetters ReadRememberedLetters()
{
    std::vector<std::pair<std::u16string, std::u16string>> values;
    if (ReadSettingStrings(kLettersKey, &values) != 0)
        return {};
    return RememberedOf(values);
}

RememberedLetters ReadRememberedLetters(const SettingsTransaction& t)
{
    std::vector<std::pair<std::u16string, std::u16string>> values;
    if (t.ReadStrings(kLettersKey, &values) != 0)
        return {};
    return RememberedOf(values);
}

// Gives letters to the entries without one and remembers them, in the
// transaction that read the letters remembered. Letters of this process's
// images are not remembered.
int GiveLetters(SettingsTransaction& t, std::vector<VolumeEntry>* table, uint32_t reserved)
{
    for (const auto& [letter, key] : AssignLetters(table, ReadRememberedLetters(t), reserved))
        if (key.rfind("process:", 0) != 0)
            if (int rc = t.WriteString(kLettersKey, std::u16string(1, letter), ToUtf16(key)); rc != 0)
                return rc;
    return status::kSuccess;
}

// Whether a remembered key names image `path` or one of its partitions.
bool KeyOfImage(const std::string& key, const std::string& path)
{
    const std::string whole = "image:" + path;
    return key == whole || key.rfind(whole + "#", 0) == 0;
}

const VolumeEntry* FindByImage(const std::vector<VolumeEntry>& table, const std::string& path)
{
    for (const auto& e : table)
        if (e.imagePath == path && (e.kind != VolumeKind::TableFile))
            return &e;
    return nullptr;
}

// The letters of an image's volumes, in letter order.
std::vector<char16_t> LettersOfImage(const std::vector<VolumeEntry>& table, const std::string& path)
{
    std::vector<char16_t> letters;
    for (const auto& e : table)
        if (e.imagePath == path && e.kind != VolumeKind::TableFile)
            letters.push_back(e.letter);
    std::sort(letters.begin(), letters.end());
    return letters;
}

// `table` with the volumes of each image in `images` that it does not hold
// already, from `read` where the image was read before.
std::vector<VolumeEntry> WithImages(const std::vector<VolumeEntry>& table,
                                    const std::vector<std::pair<std::u16string, std::string>>& images,
                                    std::map<std::string, std::vector<VolumeEntry>>* read)
{
    std::vector<VolumeEntry> out = table;
    for (const auto& [name, image] : images) {
        if (FindByImage(out, image))
            continue;
        auto it = read->find(image);
        if (it == read->end())
            it = read->emplace(image, ImageEntries(image, VolumeKind::Image)).first;
        out.insert(out.end(), it->second.begin(), it->second.end());
    }
    return out;
}

std::vector<VolumeEntry> BuildTable()
{
    std::vector<VolumeEntry> table;
    const uint32_t bound = ProcessImageLetters();
    if (const char* file = TableFileSeam()) {
        table = ReadTableFile(file);
        std::erase_if(table, [&](const VolumeEntry& e) { return (bound & LetterBit(e.letter)) != 0; });
        AssignLetters(&table, {}, bound); // the file gives every letter: this only sorts
    } else {
        AddMounts(&table);
        // An image that is also mounted (through a loop device) is listed once, as the mount.
        // Partition tables are read before the settings are locked; an image
        // attached meanwhile is read under the lock.
        std::map<std::string, std::vector<VolumeEntry>> read;
        for (const auto& [name, image] : PermanentImages())
            if (!FindByImage(table, image))
                read.emplace(image, ImageEntries(image, VolumeKind::Image));
        // The images and the letters remembered are read, and the new letters
        // remembered, in one transaction: two processes building their tables
        // at once give one volume one letter.
        std::vector<VolumeEntry> lettered;
        const int rc = UpdateSettings(kHive, [&](SettingsTransaction& t) {
            lettered = WithImages(table, PermanentImages(t), &read);
            return GiveLetters(t, &lettered, bound);
        });
        if (rc != 0) {
            // Settings that cannot be changed (a full disk, a folder that is
            // not the user's) still list what they hold; nothing new is remembered.
            lettered = WithImages(table, PermanentImages(), &read);
            AssignLetters(&lettered, ReadRememberedLetters(), bound);
        }
        table = std::move(lettered);
    }
    table.insert(table.end(), g_processImages.begin(), g_processImages.end());
    std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.letter < b.letter; });
    return table;
}

void EnsureTableLocked()
{
    if (!g_haveTable) {
        g_table = BuildTable();
        g_haveTable = true;
    }
}

// A table file stands for the machine's current state, as a mount's statvfs
// does, and is cheap to read: it is read again where the machine's table
// would be asked afresh.
void RefreshTableFileLocked()
{
    if (TableFileSeam())
        g_haveTable = false;
    EnsureTableLocked();
}

VolumeEntry* FindLocked(char16_t letter)
{
    EnsureTableLocked();
    for (auto& e : g_table)
        if (e.letter == letter)
            return &e;
    return nullptr;
}

// Asks the image readers about the volume of `e`: true when one knew it.
bool AskReaders(const std::vector<std::pair<ImageReader, void*>>& readers, VolumeEntry* e)
{
    for (const auto& [reader, context] : readers) {
        ImageReading reading;
        if (reader(e->target, e->partitionOffset, e->partitionLength, &reading, context)) {
            e->hasInformation = true;
            e->fileSystemName = reading.fileSystemName;
            e->label = reading.label;
            e->serial = reading.serial;
            return true;
        }
    }
    return false;
}

// An image (or a partition of one) that neither its signatures nor any
// reader recognised: all zeros, empty, or a file system no plug-in reads.
constexpr char16_t kNoFileSystemRead[] = u"holds no file system that a volume-system plug-in reads";

// libblkid first; what it does not know, the image readers are asked. In a
// container the readers come first, and what the signatures told stays when
// none of them knows the file system.
void ProbeImage(const std::vector<std::pair<ImageReader, void*>>& readers, VolumeEntry* e)
{
    e->probed = true;
    if (!e->container.empty()) {
        if (AskReaders(readers, e) || e->hasInformation)
            return;
        const ProbeResult probe = ProbeFileSystem(e->target, {});
        e->cause = probe.cause;
        if (probe.recognised) {
            e->hasInformation = true;
            e->fileSystemName = probe.fileSystemName;
            e->label = probe.label;
            e->serial = probe.serial;
        } else if (e->cause.empty() && !readers.empty()) {
            e->cause = kNoFileSystemRead;
        }
        return;
    }
    const ProbeResult probe = ProbeFileSystem(e->target, {});
    e->cause = probe.cause;
    if (probe.recognised) {
        e->hasInformation = true;
        e->fileSystemName = probe.fileSystemName;
        e->label = probe.label;
        e->serial = probe.serial;
        return;
    }
    if (!probe.cause.empty())
        return; // unreadable, or partitions: no reader will do better
    // Said only once the readers were asked: a process that loaded none
    // (attaching an image) cannot know.
    if (!AskReaders(readers, e) && !readers.empty())
        e->cause = kNoFileSystemRead;
}

// The entry of `letter`, with an image probed when it was not yet: the probe
// runs without the lock, since a reader may take time or call back.
VolumeEntry* FindProbed(std::unique_lock<std::mutex>& lock, char16_t letter)
{
    VolumeEntry* e = FindLocked(letter);
    if (!e || e->probed)
        return e;
    VolumeEntry probed = *e;
    const auto readers = g_readers;
    lock.unlock();
    ProbeImage(readers, &probed);
    lock.lock();
    e = FindLocked(letter);
    if (!e || e->key != probed.key)
        return e;
    *e = probed;
    for (auto& p : g_processImages)
        if (p.key == probed.key)
            p = probed;
    return e;
}

// "C:\\", "C:" or "c:/" name drive C.
char16_t LetterOfRoot(std::u16string_view root)
{
    if (root.size() < 2 || root[1] != u':')
        return 0;
    char16_t c = root[0];
    if (c >= u'a' && c <= u'z')
        c = static_cast<char16_t>(c - u'a' + u'A');
    return (c >= u'A' && c <= u'Z') ? c : 0;
}

// 0 for a file that can be an image; else the status and the cause.
int CheckImageFile(const std::string& path, std::u16string* cause)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        if (cause)
            *cause = ErrnoCause(err);
        return err == ENOENT ? status::kFileNotFound : StatusFromErrno(err);
    }
    if (S_ISDIR(st.st_mode)) {
        if (cause)
            *cause = ErrnoCause(EISDIR);
        return status::kFileNotFound;
    }
    // A character device, a FIFO or a socket holds no volume: /dev/zero
    // attached would be a letter nothing can ever read.
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        if (cause)
            *cause = u"is neither a disk image nor a block device";
        return status::kNotSupported;
    }
    // A file we may not read is refused now, as "access denied", rather than
    // listed as a volume no plug-in recognises.
    int fd = -1;
    std::u16string brokerCause;
    if (const int err = OpenForReading(path, O_NONBLOCK, &fd, &brokerCause); err != 0) {
        const int status = StatusFromErrno(err);
        if (cause)
            *cause = brokerCause.empty() ? ErrnoCause(err) : std::move(brokerCause);
        return status;
    }
    ::close(fd);
    // A container is opened now, so that one damaged, encrypted or missing
    // its backing file is refused with the reason, naming its format.
    if (const ContainerFormat format = DetectContainer(path); format != ContainerFormat::None) {
        std::unique_ptr<DiskContainer> disk;
        std::u16string why;
        if (const int rc = OpenDiskContainer(path, format, &disk, &why); rc != status::kSuccess) {
            if (cause)
                *cause = why;
            return rc;
        }
    }
    return status::kSuccess;
}

std::string Absolute(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

} // namespace

uint32_t GetLogicalDrives()
{
    try {
        std::lock_guard lock(g_mutex);
        RefreshTableFileLocked();
        uint32_t mask = 0;
        for (const auto& e : g_table)
            mask |= LetterBit(e.letter);
        return g_driveLimit != 0 ? mask & g_driveLimit : mask;
    } catch (...) {
        return 0;
    }
}

unsigned GetDriveType(std::u16string_view root)
{
    try {
        std::lock_guard lock(g_mutex);
        const VolumeEntry* e = FindLocked(LetterOfRoot(root));
        return e ? e->type : drive_type::kNoRootDir;
    } catch (...) {
        return drive_type::kUnknown;
    }
}

bool GetVolumeInformation(std::u16string_view root, std::u16string* label, uint32_t* serial,
                          std::u16string* fileSystemName)
{
    try {
        std::unique_lock lock(g_mutex);
        const VolumeEntry* e = FindProbed(lock, LetterOfRoot(root));
        if (!e || !e->hasInformation)
            return false;
        if (label)
            *label = e->label;
        if (serial)
            *serial = e->serial;
        if (fileSystemName)
            *fileSystemName = e->fileSystemName;
        return true;
    } catch (...) {
        return false;
    }
}

bool GetDriveFacts(char16_t letter, DriveFacts* facts)
{
    try {
        if (letter >= u'a' && letter <= u'z')
            letter = static_cast<char16_t>(letter - u'a' + u'A');
        std::unique_lock lock(g_mutex);
        const VolumeEntry* e = FindProbed(lock, letter);
        if (!e || !facts)
            return e != nullptr;
        DriveFacts f;
        f.letter = e->letter;
        f.kind = e->kind;
        f.driveType = e->type;
        f.recognised = e->hasInformation;
        f.fileSystemName = e->fileSystemName;
        f.label = e->label;
        f.serial = e->serial;
        f.mountPoint = e->mountPoint;
        f.device = e->device;
        f.imagePath = e->imagePath;
        f.cause = e->cause;
        f.partition = e->partition;
        f.partitionOffset = e->partitionOffset;
        f.partitionLength = e->partitionLength;
        *facts = std::move(f);
        return true;
    } catch (...) {
        return false;
    }
}

bool GetDiskFreeSpace(std::u16string_view root, uint64_t* freeToCaller, uint64_t* totalBytes)
{
    try {
        std::string mountPoint;
        std::string image;
        uint64_t offset = 0, length = 0;
        std::vector<std::pair<ImageReader, void*>> readers;
        {
            std::lock_guard lock(g_mutex);
            RefreshTableFileLocked();
            const VolumeEntry* e = FindLocked(LetterOfRoot(root));
            if (!e)
                return false;
            if (e->hasFixedSpace) {
                if (!e->spaceKnown)
                    return false;
                *freeToCaller = e->freeBytes;
                *totalBytes = e->totalBytes;
                return true;
            }
            mountPoint = e->mountPoint;
            if (IsImage(*e)) {
                image = e->target;
                offset = e->partitionOffset;
                length = e->partitionLength;
            }
            readers = g_readers;
        }
        // An image is not mounted, so only a reader of its file system can count its free space.
        if (!image.empty()) {
            for (const auto& [reader, context] : readers) {
                ImageReading reading;
                if (reader(image, offset, length, &reading, context)) {
                    if (!reading.spaceKnown)
                        return false;
                    *freeToCaller = reading.freeBytes;
                    *totalBytes = reading.totalBytes;
                    return true;
                }
            }
            return false;
        }
        if (mountPoint.empty())
            return false;
        struct statvfs sv {};
        if (::statvfs(mountPoint.c_str(), &sv) != 0)
            return false;
        *freeToCaller = static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
        *totalBytes = static_cast<uint64_t>(sv.f_blocks) * sv.f_frsize;
        return true;
    } catch (...) {
        return false;
    }
}

int ResolveDevice(std::u16string_view devicePath, DeviceTarget* target)
{
    try {
        constexpr std::u16string_view kPrefix = u"\\\\.\\";
        if (!target || devicePath.size() != kPrefix.size() + 2 || devicePath.substr(0, kPrefix.size()) != kPrefix)
            return status::kInvalidParameter;
        const char16_t letter = LetterOfRoot(devicePath.substr(kPrefix.size()));
        if (!letter)
            return status::kInvalidParameter;
        std::lock_guard lock(g_mutex);
        RefreshTableFileLocked();
        const VolumeEntry* e = FindLocked(letter);
        if (!e)
            return status::kInvalidDrive;
        if (e->target.empty())
            return status::kNotSupported;
        target->path = e->target;
        target->partition = e->partition;
        target->offset = e->partitionOffset;
        target->length = e->partitionLength;
        return status::kSuccess;
    } catch (...) {
        return StatusFromCurrentException("ResolveDevice");
    }
}

int ResolveDevicePath(std::u16string_view devicePath, std::string* target)
{
    if (!target)
        return status::kInvalidParameter;
    DeviceTarget device;
    const int rc = ResolveDevice(devicePath, &device);
    if (rc == status::kSuccess)
        *target = device.path;
    return rc;
}

int AttachImage(const std::string& imagePath, char16_t* letter)
{
    std::vector<char16_t> letters;
    const int rc = AttachImage(imagePath, &letters);
    if (rc == status::kSuccess && letter)
        *letter = letters.front();
    return rc;
}

int AttachImage(const std::string& imagePath, std::vector<char16_t>* letters)
{
    return AttachImage(imagePath, letters, nullptr);
}

int AttachImage(const std::string& imagePath, std::vector<char16_t>* letters, std::u16string* cause)
{
    try {
        if (int rc = CheckImageFile(imagePath, cause); rc != 0)
            return rc;
        if (TableFileSeam())
            return status::kInvalidDrive; // the table file is the whole table: nothing is attached beside it
        const std::string path = Absolute(imagePath);
        // Reading the partition table takes a few reads: before any lock.
        const std::vector<VolumeEntry> fresh = ImageEntries(path, VolumeKind::Image);
        std::lock_guard lock(g_mutex);
        EnsureTableLocked();
        // An image this process attached for itself, or mounted through a
        // loop device, keeps the letters it has here.
        const VolumeEntry* known = FindByImage(g_table, path);
        const bool listedOtherwise = known && known->kind != VolumeKind::Image;
        std::vector<VolumeEntry> entries;
        // The image's name and its letters are chosen and written in one
        // transaction, so that processes attaching at once neither take one
        // name nor give one letter to two images.
        const int rc = UpdateSettings(kHive, [&](SettingsTransaction& t) {
            const auto images = PermanentImages(t);
            if (std::none_of(images.begin(), images.end(), [&](const auto& i) { return i.second == path; })) {
                std::u16string name;
                for (int n = 0;; ++n) {
                    name = u"image" + ToUtf16(std::to_string(n));
                    std::u16string existing;
                    if (t.ReadString(kImagesKey, name, &existing) == status::kFileNotFound)
                        break;
                }
                if (int w = t.WriteString(kImagesKey, name, ToUtf16(path)); w != 0)
                    return w;
            }
            if (listedOtherwise)
                return status::kSuccess;
            // Taken: the letters of the machine's volumes and of this process's
            // images, and those remembered for every other image attached for
            // good, whichever process attached it (this table may not list it).
            uint32_t taken = 0;
            for (const auto& e : g_table)
                if (e.kind != VolumeKind::Image)
                    taken |= LetterBit(e.letter);
            const RememberedLetters remembered = ReadRememberedLetters(t);
            for (int i = 2; i < 26; ++i)
                for (const auto& [name, image] : images)
                    if (image != path && KeyOfImage(remembered[i], image))
                        taken |= 1u << i;
            entries = fresh;
            if (int w = GiveLetters(t, &entries, taken); w != 0)
                return w;
            return entries.empty() ? status::kInvalidDrive : status::kSuccess; // every letter is taken
        });
        if (rc != 0)
            return rc;
        if (!listedOtherwise) {
            // What this table held for the image, or for another image at one of
            // its letters (detached and replaced by another process), is stale.
            uint32_t given = 0;
            for (const auto& e : entries)
                given |= LetterBit(e.letter);
            std::erase_if(g_table, [&](const VolumeEntry& e) {
                return e.kind == VolumeKind::Image && (e.imagePath == path || (given & LetterBit(e.letter)) != 0);
            });
            g_table.insert(g_table.end(), entries.begin(), entries.end());
            std::sort(g_table.begin(), g_table.end(), [](const auto& a, const auto& b) { return a.letter < b.letter; });
        }
        std::vector<char16_t> found = LettersOfImage(g_table, path);
        if (found.empty())
            return status::kInvalidDrive;
        if (letters)
            *letters = std::move(found);
        return status::kSuccess;
    } catch (...) {
        return StatusFromCurrentException("AttachImage");
    }
}

int DetachImage(const std::string& imagePath)
{
    try {
        const std::string path = Absolute(imagePath);
        std::vector<std::string> forgotten;
        const int rc = UpdateSettings(kHive, [&](SettingsTransaction& t) {
            for (const auto& [name, stored] : PermanentImages(t)) {
                if (stored != path && stored != imagePath)
                    continue;
                if (int w = t.DeleteValue(kImagesKey, name); w != 0)
                    return w;
                forgotten.push_back(stored);
            }
            return forgotten.empty() ? status::kFileNotFound : status::kSuccess;
        });
        if (rc != 0)
            return rc;
        std::lock_guard lock(g_mutex);
        // The image and each of its partitions.
        std::erase_if(g_table, [&](const VolumeEntry& e) {
            return std::any_of(forgotten.begin(), forgotten.end(),
                               [&](const std::string& image) { return KeyOfImage(e.key, image); });
        });
        return status::kSuccess;
    } catch (...) {
        return StatusFromCurrentException("DetachImage");
    }
}

int AttachImageForProcess(const std::string& imagePath, char16_t* letter)
{
    return AttachImageForProcess(imagePath, letter, nullptr);
}

int AttachImageForProcess(const std::string& imagePath, char16_t* letter, std::u16string* cause)
{
    std::vector<char16_t> letters;
    const int rc = AttachImageForProcess(imagePath, &letters, cause);
    if (rc == status::kSuccess && letter)
        *letter = letters.front();
    return rc;
}

int AttachImageForProcess(const std::string& imagePath, std::vector<char16_t>* letters, std::u16string* cause)
{
    try {
        if (int rc = CheckImageFile(imagePath, cause); rc != 0)
            return rc;
        const std::string path = Absolute(imagePath);
        std::unique_lock lock(g_mutex);
        EnsureTableLocked();
        // The image as it is already known: attached for good, earlier in this
        // process, or mounted through a loop device.
        if (FindByImage(g_table, path)) {
            if (letters)
                *letters = LettersOfImage(g_table, path);
            return status::kSuccess;
        }
        // Reading the partition table takes a few reads: not under the lock.
        lock.unlock();
        std::vector<VolumeEntry> entries = ImageEntries(path, VolumeKind::ProcessImage);
        lock.lock();
        EnsureTableLocked();
        if (FindByImage(g_table, path)) {
            if (letters)
                *letters = LettersOfImage(g_table, path);
            return status::kSuccess;
        }
        uint32_t taken = 0;
        for (const auto& e : g_table)
            taken |= LetterBit(e.letter);
        AssignLetters(&entries, ReadRememberedLetters(), taken);
        if (entries.empty())
            return status::kInvalidDrive; // every letter is taken
        for (const auto& e : entries) {
            g_processImages.push_back(e);
            g_table.push_back(e);
        }
        std::sort(g_table.begin(), g_table.end(), [](const auto& a, const auto& b) { return a.letter < b.letter; });
        if (letters)
            *letters = LettersOfImage(g_table, path);
        return status::kSuccess;
    } catch (...) {
        return StatusFromCurrentException("AttachImageForProcess");
    }
}

void AddImageReader(ImageReader reader, void* context)
{
    std::lock_guard lock(g_mutex);
    g_readers.emplace_back(reader, context);
}

void RemoveImageReader(ImageReader reader, void* context)
{
    std::lock_guard lock(g_mutex);
    std::erase(g_readers, std::make_pair(reader, context));
}

void LimitLogicalDrives(uint32_t mask)
{
    std::lock_guard lock(g_mutex);
    g_driveLimit = mask;
}

void ResetVolumeTableForTesting()
{
    std::lock_guard lock(g_mutex);
    g_driveLimit = 0;
    g_table.clear();
    g_haveTable = false;
    g_processImages.clear();
}

std::vector<VolumeEntry> GetVolumeTable()
{
    std::lock_guard lock(g_mutex);
    EnsureTableLocked();
    return g_table;
}

} // namespace platform
