#include "platform/DeviceAccess.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "platform/Utf.h"

namespace platform {
namespace {

std::atomic<bool> g_brokerAllowed{false};

// udisks2's last answer for each device, reused for a while: one scan opens a
// device several times (to check it, to probe it, to read it), and each
// request may be a password dialog. After kAnswerLifetime it is asked again,
// so a later scan sees a new decision or a new disk under the same number.
constexpr auto kAnswerLifetime = std::chrono::seconds(60);

struct Answer {
    int fd = -1; // kept open, handed out as duplicates; -1: refused
    std::string cause;
    std::chrono::steady_clock::time_point when;
};

std::mutex g_answersLock;
std::map<dev_t, Answer> g_answers;

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kBlockInterface = "org.freedesktop.UDisks2.Block";
constexpr uint64_t kResolveTimeoutUs = 25'000'000;
// Long enough for the user to type a password into polkit's dialog.
constexpr uint64_t kOpenTimeoutUs = 300'000'000;

struct Bus {
    sd_bus* bus = nullptr;
    ~Bus() { sd_bus_flush_close_unref(bus); }
};

struct Message {
    sd_bus_message* message = nullptr;
    ~Message() { sd_bus_message_unref(message); }
};

struct Error {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~Error() { sd_bus_error_free(&error); }
    std::string Text(int r) const
    {
        if (sd_bus_error_is_set(&error))
            return std::string(error.name) + ": " + (error.message ? error.message : "");
        return std::strerror(-r);
    }
};

std::string Unavailable(const std::string& reason)
{
    return "udisks2 is not available (" + reason + "): run as root or as a member of group disk";
}

// Calls Block.OpenDevice("r"), or OpenForBackup on a udisks2 older than 2.7.3.
// 0 and *fd (owned by *reply), or a negative errno with *error set.
int CallOpen(sd_bus* bus, const char* object, Message* reply, Error* error, bool* unknownMethod)
{
    for (const bool backup : {false, true}) {
        Message call;
        int r = sd_bus_message_new_method_call(bus, &call.message, kService, object, kBlockInterface,
                                               backup ? "OpenForBackup" : "OpenDevice");
        if (r >= 0 && !backup)
            r = sd_bus_message_append(call.message, "s", "r");
        if (r >= 0)
            r = sd_bus_message_append(call.message, "a{sv}", 1, "auth.no_user_interaction", "b", 0);
        if (r < 0)
            return r;
        sd_bus_error_free(&error->error);
        r = sd_bus_call(bus, call.message, kOpenTimeoutUs, &error->error, &reply->message);
        *unknownMethod = sd_bus_error_has_name(&error->error, SD_BUS_ERROR_UNKNOWN_METHOD);
        if (r >= 0 || !*unknownMethod)
            return r;
    }
    return -ENOSYS;
}

// A read-only descriptor of `path` from udisks2, or -1 with *cause set.
int OpenThroughBroker(const std::string& path, const struct stat& device, std::string* cause)
{
    Bus bus;
    // DBUS_SYSTEM_BUS_ADDRESS, when set, names the bus.
    int r = sd_bus_open_system(&bus.bus);
    if (r < 0) {
        *cause = Unavailable(std::string("no system bus: ") + std::strerror(-r));
        return -1;
    }
    sd_bus_set_allow_interactive_authorization(bus.bus, 1);

    Message resolve, resolved;
    Error error;
    r = sd_bus_message_new_method_call(bus.bus, &resolve.message, kService, "/org/freedesktop/UDisks2/Manager",
                                       "org.freedesktop.UDisks2.Manager", "ResolveDevice");
    if (r >= 0)
        r = sd_bus_message_append(resolve.message, "a{sv}", 1, "path", "s", path.c_str());
    if (r >= 0)
        r = sd_bus_message_append(resolve.message, "a{sv}", 0);
    if (r >= 0)
        r = sd_bus_call(bus.bus, resolve.message, kResolveTimeoutUs, &error.error, &resolved.message);
    if (r < 0) {
        *cause = Unavailable(error.Text(r));
        return -1;
    }
    const char* object = nullptr;
    r = sd_bus_message_enter_container(resolved.message, 'a', "o");
    if (r >= 0)
        r = sd_bus_message_read(resolved.message, "o", &object);
    if (r <= 0 || object == nullptr) {
        *cause = "udisks2 does not know " + path;
        return -1;
    }
    const std::string block = object;

    Message opened;
    bool unknownMethod = false;
    r = CallOpen(bus.bus, block.c_str(), &opened, &error, &unknownMethod);
    int received = -1;
    if (r >= 0)
        r = sd_bus_message_read(opened.message, "h", &received);
    if (r < 0 || received < 0) {
        *cause = "udisks2 refused read access to " + path + ": " + error.Text(r < 0 ? r : -EBADMSG);
        return -1;
    }
    // The message owns the descriptor it carried.
    const int fd = ::fcntl(received, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
        *cause = "udisks2 opened " + path + ", but its descriptor could not be kept: " + std::strerror(errno);
        return -1;
    }
    // Volumes are only ever read: a descriptor that could write is given back
    // unused, as is one that is not the device asked for.
    const int flags = ::fcntl(fd, F_GETFL);
    struct stat got {};
    std::string wrong;
    if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY)
        wrong = "udisks2 gave " + path + " opened for writing; refused, volumes are only ever read";
    else if (::fstat(fd, &got) != 0 || !S_ISBLK(got.st_mode) || got.st_rdev != device.st_rdev)
        wrong = "udisks2 gave a descriptor that is not " + path + "; refused";
    if (!wrong.empty()) {
        ::close(fd);
        *cause = std::move(wrong);
        return -1;
    }
    return fd;
}

} // namespace

void AllowDeviceBroker(bool allowed)
{
    g_brokerAllowed = allowed;
    std::lock_guard lock(g_answersLock);
    for (auto& [device, answer] : g_answers)
        if (answer.fd >= 0)
            ::close(answer.fd);
    g_answers.clear();
}

int OpenForReading(const std::string& path, int extraFlags, int* fd, std::u16string* brokerCause)
{
    *fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | extraFlags);
    if (*fd >= 0)
        return 0;
    const int error = errno;
    struct stat device {};
    if ((error != EACCES && error != EPERM) || !g_brokerAllowed || ::stat(path.c_str(), &device) != 0 ||
        !S_ISBLK(device.st_mode))
        return error;
    std::string cause;
    try {
        // Held while asking, so that opens of one device at once make one request.
        std::lock_guard lock(g_answersLock);
        const auto now = std::chrono::steady_clock::now();
        auto known = g_answers.find(device.st_rdev);
        if (known == g_answers.end() || now - known->second.when > kAnswerLifetime) {
            if (known != g_answers.end() && known->second.fd >= 0)
                ::close(known->second.fd);
            Answer answer;
            answer.fd = OpenThroughBroker(path, device, &answer.cause);
            answer.when = now;
            known = g_answers.insert_or_assign(device.st_rdev, std::move(answer)).first;
        }
        *fd = known->second.fd >= 0 ? ::fcntl(known->second.fd, F_DUPFD_CLOEXEC, 3) : -1;
        cause = known->second.fd >= 0 && *fd < 0 ? std::string("the descriptor udisks2 gave for ") + path +
                                                        " could not be duplicated: " + std::strerror(errno)
                                                  : known->second.cause;
        // A duplicate shares its flags with the kept descriptor, so O_NONBLOCK
        // is left alone: only a block device comes here, and it never blocks
        // the way a FIFO would.
        if (*fd >= 0)
            return 0;
        if (brokerCause)
            *brokerCause = ToUtf16(cause);
    } catch (...) {
        *fd = -1;
    }
    return EACCES;
}

} // namespace platform
