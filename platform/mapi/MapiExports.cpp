// MAPI32.so: the mail interface over the system's sendmail. A session is the
// sendmail program found at logon; a message is built as MIME and piped to
// "sendmail -t -oi", which takes the recipients from the headers.
#include "platform/Shell.h"
#include "platform/mapi/MimeMessage.h"
#include "platform/mapi/SimpleMapi.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>
#include "platform/Export.h"

// Declared here so Submit can give sendmail this process's own environment through posix_spawn.
extern char** environ;

namespace mapi {
namespace {

// Guards both g_sessions and g_nextSession; Logon, Logoff and SessionProgram each take it, so
// sessions may be used from several threads.
std::mutex g_sessionsLock;
std::map<MapiSession, std::string> g_sessions; // session -> sendmail program
// Starts at 1 because SendMail treats session 0 as a request for a one-message logon, not as a
// stored session.
MapiSession g_nextSession = 1;

// PATH first; then the places sendmail conventionally lives, which a user's
// PATH often leaves out.
std::string FindSendmail()
{
    std::string found = platform::FindOnPath("sendmail");
    if (!found.empty())
        return found;
    // Tried in order; the first that is a regular file this process may execute wins.
    for (const char* candidate : {"/usr/sbin/sendmail", "/usr/lib/sendmail"}) {
        struct stat info {};
        if (stat(candidate, &info) == 0 && S_ISREG(info.st_mode) && access(candidate, X_OK) == 0)
            return candidate;
    }
    return {};
}

// Returns a copy taken under the lock, so a Logoff running in another thread cannot leave the
// caller with a dangling reference. An unknown session gives an empty string, which SendMail
// reports as kInvalidSession.
std::string SessionProgram(MapiSession session)
{
    std::lock_guard lock(g_sessionsLock);
    auto it = g_sessions.find(session);
    return it == g_sessions.end() ? std::string() : it->second;
}

// Appends the whole file to bytes. A null or empty path, ENOENT or ENOTDIR count as not found; any
// other open or read error is an open failure, and SendMail then drops the partly filled bytes.
uint32_t ReadAttachment(const char* path, std::string& bytes)
{
    if (path == nullptr || *path == '\0')
        return kAttachmentNotFound;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? kAttachmentNotFound : kAttachmentOpenFailure;
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            close(fd);
            return kAttachmentOpenFailure;
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return kSuccess;
}

std::string LastComponent(std::string_view path)
{
    std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Checks and copies in order: originator, recipients, subject and body, then attachments; the
// first problem returns its status. An originator whose address is null is skipped, so the From
// header is left out. An originator address such as "bob", with no '@', fails before any recipient
// is looked at.
uint32_t CollectMail(const MapiMessage& message, Mail& mail)
{
    auto addRecipient = [&mail](const MapiRecipient& r, RecipientKind kind) {
        // A recipient named only by its display name is not something sendmail can resolve.
        std::optional<std::string> mailbox = MailboxAddress(r.address != nullptr ? r.address : "");
        if (!mailbox)
            return false;
        mail.recipients.push_back({kind, r.name != nullptr ? r.name : "", *mailbox});
        return true;
    };
    if (message.originator != nullptr && message.originator->address != nullptr
        && !addRecipient(*message.originator, RecipientKind::From))
        return kUnknownRecipient;
    if (message.recipientCount == 0 || message.recipients == nullptr)
        return kInvalidRecipients;
    for (uint32_t i = 0; i < message.recipientCount; ++i) {
        const MapiRecipient& r = message.recipients[i];
        // Class 0 and any unknown class map to From, which the next test rejects; for example
        // class 7 gives kInvalidRecipients.
        RecipientKind kind = r.recipientClass == kMapiCc ? RecipientKind::Cc
            : r.recipientClass == kMapiBcc                ? RecipientKind::Bcc
            : r.recipientClass == kMapiTo                 ? RecipientKind::To
                                                          : RecipientKind::From;
        if (kind == RecipientKind::From)
            return kInvalidRecipients;
        if (!addRecipient(r, kind))
            return kUnknownRecipient;
    }
    mail.subject = message.subject != nullptr ? message.subject : "";
    mail.body = message.noteText != nullptr ? message.noteText : "";
    if (message.attachmentCount > 0 && message.attachments == nullptr)
        return kInvalidMessage;
    for (uint32_t i = 0; i < message.attachmentCount; ++i) {
        const MapiAttachment& a = message.attachments[i];
        MailAttachment attachment;
        if (uint32_t status = ReadAttachment(a.pathName, attachment.bytes); status != kSuccess)
            return status;
        // The name shown is the caller's fileName if it is non-empty, else pathName, cut after the
        // last '/': "/tmp/a/report.pdf" becomes "report.pdf".
        attachment.fileName = a.fileName != nullptr && *a.fileName != '\0' ? LastComponent(a.fileName)
                                                                            : LastComponent(a.pathName);
        mail.attachments.push_back(std::move(attachment));
    }
    return kSuccess;
}

// Runs "sendmail -t -oi" with the message on its standard input. A socket
// stands in for the pipe so a sendmail that quits early gives EPIPE from
// send() instead of a SIGPIPE to the whole program.
uint32_t Submit(const std::string& program, const std::string& text)
{
    // fds[0] stays here and fds[1] becomes sendmail's standard input. Both are close-on-exec, and
    // the dup2 action gives the child a descriptor 0 without that flag. The child's standard
    // output goes to /dev/null, and its standard error is inherited.
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return kFailure;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char name[] = "sendmail";
    char recipientsFromHeaders[] = "-t";
    char dotIsText[] = "-oi";
    char* argv[] = {name, recipientsFromHeaders, dotIsText, nullptr};
    pid_t child = -1;
    int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // Once only the child holds this end, a sendmail that exits makes send fail instead of
    // blocking on a full socket.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return kFailure;
    }
    bool written = true;
    // send may write fewer bytes than asked, hence the loop. A zero result or an error other than
    // EINTR stops writing and marks failure, but the child is still reaped.
    for (std::size_t done = 0; done < text.size();) {
        ssize_t sent = send(fds[0], text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0) {
            written = false;
            break;
        }
        done += static_cast<std::size_t>(sent);
    }
    // Closing gives sendmail end-of-file on its input, which it needs before it can finish;
    // waiting first would hang both processes.
    close(fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return kFailure;
    }
    // Success needs every byte sent and a normal exit with status 0; a sendmail killed by a signal
    // counts as failure.
    return written && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kSuccess : kFailure;
}

// Each logon looks sendmail up afresh and gets a new id; the program path is fixed for the life of
// that session.
uint32_t Logon(MapiSession* session)
{
    if (session == nullptr)
        return kFailure;
    std::string program = FindSendmail();
    if (program.empty())
        return kLogonFailure;
    std::lock_guard lock(g_sessionsLock);
    MapiSession id = g_nextSession++;
    g_sessions.emplace(id, std::move(program));
    *session = id;
    return kSuccess;
}

uint32_t Logoff(MapiSession session)
{
    std::lock_guard lock(g_sessionsLock);
    // An unknown session, or one already logged off, erases nothing and gives kInvalidSession.
    return g_sessions.erase(session) == 1 ? kSuccess : kInvalidSession;
}

uint32_t SendMail(MapiSession session, const MapiMessage* message)
{
    if (message == nullptr)
        return kInvalidMessage;
    // Session 0 asks for a logon of its own for this one message.
    std::string program;
    // Nothing is stored for session 0, so sendmail is searched for on every such call.
    if (session == 0)
        program = FindSendmail();
    else
        program = SessionProgram(session);
    if (program.empty())
        return session == 0 ? kLogonFailure : kInvalidSession;
    Mail mail;
    if (uint32_t status = CollectMail(*message, mail); status != kSuccess)
        return status;
    // Each message gets a fresh random boundary.
    return Submit(program, BuildMimeMessage(mail, MakeBoundary()));
}

// Keeps exceptions from leaving through the extern "C" exports: bad_alloc becomes
// kInsufficientMemory, and anything else becomes kFailure.
template <typename Fn> uint32_t Guarded(Fn&& fn) noexcept
{
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        return kInsufficientMemory;
    } catch (...) {
        return kFailure;
    }
}

} // namespace
} // namespace mapi

// The window, profile, password, flags and reserved arguments are ignored.
extern "C" VELK_API std::uint32_t
MAPILogon(MapiWindow, const char*, const char*, std::uint32_t, std::uint32_t, MapiSession* session)
{
    return mapi::Guarded([&] { return mapi::Logon(session); });
}

extern "C" VELK_API std::uint32_t
MAPISendMail(MapiSession session, MapiWindow, const MapiMessage* message, std::uint32_t, std::uint32_t)
{
    return mapi::Guarded([&] { return mapi::SendMail(session, message); });
}

extern "C" VELK_API std::uint32_t
MAPILogoff(MapiSession session, MapiWindow, std::uint32_t, std::uint32_t)
{
    return mapi::Guarded([&] { return mapi::Logoff(session); });
}

// Ties each export's signature to the pointer type declared in SimpleMapi.h, so a caller that
// loads these functions by name gets the signature it expects.
static_assert(std::is_same_v<decltype(&MAPILogon), MapiLogonFn>);
static_assert(std::is_same_v<decltype(&MAPISendMail), MapiSendMailFn>);
static_assert(std::is_same_v<decltype(&MAPILogoff), MapiLogoffFn>);
