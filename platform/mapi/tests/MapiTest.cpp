// MAPI32.so loaded by name, as the program loads it, against a recording
// sendmail first on PATH.
#include "platform/Library.h"
#include "platform/mapi/SimpleMapi.h"
#include "platform/mapi/tests/MailTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace mapi {
namespace {

// m_sendmail is declared before m_library, so PATH already points at the recorder when MAPI32 is
// loaded and logs on. Members are destroyed in reverse order, so the library is released before
// PATH is restored.
class MapiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Load is given the Windows-style name, which the loader maps to MAPI32.so as in
        // LibraryFileName's table.
        ASSERT_TRUE(m_library.Load(u"MAPI32.DLL")) << m_library.Error();
        m_logon = m_library.Function<MapiLogonFn>("MAPILogon");
        m_send = m_library.Function<MapiSendMailFn>("MAPISendMail");
        m_logoff = m_library.Function<MapiLogoffFn>("MAPILogoff");
        // A fatal failure inside SetUp makes gtest skip the test body, so the tests can call the
        // three pointers without null checks.
        ASSERT_TRUE(m_logon && m_send && m_logoff);
        // A long folder name with a non-ASCII part: no path length limit applies.
        m_folder = m_sendmail.Folder() / (std::string(150, 'd') + "-\xc3\xa9t\xc3\xa9") / std::string(150, 'e');
        std::filesystem::create_directories(m_folder);
        m_attachment = m_folder / "ombrix.err.20261212171900.xml";
        // 31 shares no factor with 256, so each run of 256 indices hits every byte value once: i =
        // 1 gives 31 and i = 9 gives 279 % 256 = 23. The attachment therefore holds NUL and high
        // bytes for the base64 round trip.
        for (int i = 0; i < 5000; ++i)
            m_bytes += static_cast<char>((i * 31) % 256);
        std::ofstream(m_attachment, std::ios::binary) << m_bytes;
    }

    // Runs logon, send and logoff in that order and returns the first status that is not kSuccess,
    // otherwise logoff's status.
    uint32_t Send(const char* address, const char* attachmentPath, const char* subject = "VelkLevel2 debug log")
    {
        MapiRecipient recipient{0, kMapiTo, "Ombrix", address, 0, nullptr};
        std::string fileName = std::filesystem::path(attachmentPath).filename().string();
        // The file name lives in a local string so that its c_str() stays valid until the send
        // returns.
        MapiAttachment attachment{0, 0, 0xFFFFFFFFu, attachmentPath, fileName.c_str(), nullptr};
        // The body is "\n", which the tests later expect back from the first part.
        MapiMessage message{0, subject, "\n", nullptr, nullptr, nullptr, 0, nullptr, 1, &recipient, 1, &attachment};
        MapiSession session = 0;
        if (uint32_t status = m_logon(0, nullptr, nullptr, kLogonUi, 0, &session); status != kSuccess)
            return status;
        if (uint32_t status = m_send(session, 0, &message, 0, 0); status != kSuccess)
            return status;
        return m_logoff(session, 0, 0, 0);
    }

    testing::RecordingSendmail m_sendmail;
    platform::Library m_library;
    MapiLogonFn m_logon = nullptr;
    MapiSendMailFn m_send = nullptr;
    MapiLogoffFn m_logoff = nullptr;
    std::filesystem::path m_folder;
    std::filesystem::path m_attachment;
    std::string m_bytes;
};

TEST_F(MapiTest, SendsTheMessageAndAttachmentToSendmail)
{
    // The "SMTP:" prefix must be stripped, and the To header shows the display name with the bare
    // address.
    ASSERT_EQ(Send("SMTP:support@example.invalid", m_attachment.c_str()), kSuccess);
    // The recorder writes one argument per line, so this line also asserts that the two arguments
    // come in this order.
    EXPECT_EQ(m_sendmail.Arguments(), "-t\n-oi\n");
    std::optional<testing::ParsedMail> mail = testing::ParseMail(m_sendmail.Message());
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->top.Header("To"), "Ombrix <support@example.invalid>");
    EXPECT_EQ(mail->top.Header("Subject"), "VelkLevel2 debug log");
    // Two parts: the encoded body first, then the attachment.
    ASSERT_EQ(mail->parts.size(), 2u);
    EXPECT_EQ(testing::DecodeBase64(mail->parts[0].body), "\n");
    EXPECT_EQ(testing::HeaderParameter(mail->parts[1].Header("Content-Disposition"), "filename"),
              "ombrix.err.20261212171900.xml");
    EXPECT_EQ(testing::DecodeBase64(mail->parts[1].body), m_bytes);
}

TEST_F(MapiTest, CallerTextCannotAddHeaders)
{
    // The subject comes back with CR and LF turned into spaces, so no Bcc header can be created.
    ASSERT_EQ(Send("support@example.invalid", m_attachment.c_str(), "log\r\nBcc: victim@example.invalid"), kSuccess);
    std::optional<testing::ParsedMail> mail = testing::ParseMail(m_sendmail.Message());
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->top.headers.count("bcc"), 0u);
    EXPECT_EQ(mail->top.Header("Subject"), "log  Bcc: victim@example.invalid");

    // A newline in an address is not rewritten: the whole send is refused with kUnknownRecipient.
    EXPECT_EQ(Send("support@example.invalid\nBcc: victim@example.invalid", m_attachment.c_str()), kUnknownRecipient);
}

TEST_F(MapiTest, FailuresReachTheCaller)
{
    // An attachment that is missing or cannot be read fails the send, and
    // nothing is handed to sendmail.
    EXPECT_EQ(Send("support@example.invalid", (m_folder / "missing.xml").c_str()), kAttachmentNotFound);
    // The folder itself exists but cannot be read as a file, which gives the open failure rather
    // than not-found.
    EXPECT_EQ(Send("support@example.invalid", m_folder.c_str()), kAttachmentOpenFailure);
    // Both failures are raised before sendmail would be started.
    EXPECT_FALSE(m_sendmail.WasRun());

    // A session that was never opened, or is closed already.
    MapiSession session = 0;
    ASSERT_EQ(m_logon(0, nullptr, nullptr, kLogonUi, 0, &session), kSuccess);
    EXPECT_EQ(m_logoff(session, 0, 0, 0), kSuccess);
    // A closed session handle cannot be used again, even for a second logoff.
    EXPECT_EQ(m_logoff(session, 0, 0, 0), kInvalidSession);
    EXPECT_EQ(m_send(session, 0, nullptr, 0, 0), kInvalidMessage);
    MapiMessage empty{};
    ASSERT_EQ(m_logon(0, nullptr, nullptr, kLogonUi, 0, &session), kSuccess);
    // A zero-initialized message has no recipients.
    EXPECT_EQ(m_send(session, 0, &empty, 0, 0), kInvalidRecipients);
    EXPECT_EQ(m_logoff(session, 0, 0, 0), kSuccess);
    EXPECT_EQ(m_send(session, 0, &empty, 0, 0), kInvalidSession);
}

TEST_F(MapiTest, SendmailThatFailsFailsTheSend)
{
    // This second recorder goes first on PATH, ahead of the fixture's recorder, so it is the
    // sendmail that runs. It exits with a nonzero status.
    testing::RecordingSendmail failing(75);
    EXPECT_EQ(Send("support@example.invalid", m_attachment.c_str()), kFailure);
    // Confirms the failure came from sendmail's exit status and not from an earlier step.
    EXPECT_TRUE(failing.WasRun());
}

TEST_F(MapiTest, NoSendmailMeansNoLogon)
{
    // Remove only empties what PATH reaches, so a sendmail found outside PATH would make the logon
    // succeed.
    if (testing::SystemSendmailPresent())
        GTEST_SKIP() << "this machine has a sendmail outside PATH";
    m_sendmail.Remove();
    MapiSession session = 0;
    EXPECT_EQ(m_logon(0, nullptr, nullptr, kLogonUi, 0, &session), kLogonFailure);
    // A failed logon leaves the session output at 0.
    EXPECT_EQ(session, 0u);
}

} // namespace
} // namespace mapi
