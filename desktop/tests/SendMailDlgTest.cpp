// The Send debug log dialog offscreen, against a recording sendmail.
#include "SendMailDlg.h"

#include "gui/LinkButton.h"
#include "gui/MessageBox.h"
#include "platform/mapi/tests/MailTestSupport.h"

#include <QLineEdit>
#include <QPushButton>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace desktop {
namespace {

// Reports whether the mail library is already in the process without loading it: RTLD_NOLOAD makes
// dlopen return a handle only for a library that is already loaded. The dlclose drops the extra
// reference that call took, so the check leaves the load count as it was.
bool MapiLoaded()
{
    void* handle = dlopen("MAPI32.so", RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

class SendMailDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every message box the dialog raises is recorded in m_boxes and answered OK at once.
        // Tests therefore run without a user and can count and inspect each box afterwards.
        gui::SetMessageAnswerer([this](const gui::MessageRequest& request) {
            m_boxes.push_back(request);
            return gui::kAnswerOk;
        });
        // Longer than any fixed path buffer, with non-ASCII folder names.
        std::filesystem::path folder = m_sendmail.Folder() / ("Ombrix-\xc3\xa9t\xc3\xa9-" + std::string(200, 's'))
            / ("\xe6\x97\xa5\xe5\xbf\x97" + std::string(100, 'l'));
        // create_directories makes every missing level of the nested path in one call, so the
        // report can be written at the deepest level.
        std::filesystem::create_directories(folder);
        m_report = folder / "ombrix.err.20261212171900.xml";
        // The report holds CRLF line ends and the raw bytes 0x01 and 0xff, so the send test can
        // check that the attachment survives base64 unchanged.
        m_bytes = "<?xml version=\"1.0\"?>\r\n<report>\x01\xff</report>\r\n";
        // Binary mode stores the CRLF pairs as they are, so the file matches m_bytes byte for
        // byte.
        std::ofstream(m_report, std::ios::binary) << m_bytes;
        m_dialog.SetAttachmentPath(QString::fromStdString(m_report.string()));
        m_dialog.open();
    }
    // Resetting the answerer keeps a later test from calling into this fixture's m_boxes after the
    // fixture is gone.
    void TearDown() override { gui::SetMessageAnswerer({}); }

    QPushButton* Button(int id) const { return m_dialog.Controls().Get<QPushButton>(id); }

    // The recorder supplies the folder that SetUp puts the report in. Tests read WasRun, Arguments
    // and Message from it to see what the dialog handed to sendmail.
    mapi::testing::RecordingSendmail m_sendmail;
    CSendMailDlg m_dialog;
    std::filesystem::path m_report;
    std::string m_bytes;
    std::vector<gui::MessageRequest> m_boxes;
};

TEST_F(SendMailDlgTest, OpensWithRecipientSubjectAndFileName)
{
    const gui::DialogControls& c = m_dialog.Controls();
    EXPECT_EQ(m_dialog.windowTitle(), QStringLiteral("Send debug log"));
    EXPECT_EQ(c.Get<QLineEdit>(sendmail_id::kRecipient)->text(),
              QStringLiteral("Ombrix (SMTP:support@ombrix.example)"));
    EXPECT_EQ(c.Get<QLineEdit>(sendmail_id::kSubject)->text(), QStringLiteral("VelkLevel2 debug log"));
    EXPECT_TRUE(c.Get<QLineEdit>(sendmail_id::kRecipient)->isReadOnly());
    // Only the file name, not the folder.
    EXPECT_EQ(c.Get<gui::LinkButton>(sendmail_id::kAttachment)->text(),
              QStringLiteral("ombrix.err.20261212171900.xml"));
    EXPECT_EQ(Button(sendmail_id::kSend)->text(), QStringLiteral("&Send"));
    EXPECT_TRUE(Button(sendmail_id::kSend)->isDefault());
    EXPECT_EQ(Button(sendmail_id::kCancel)->text(), QStringLiteral("Cancel"));
}

TEST_F(SendMailDlgTest, CancelSendsNothingAndNeverLoadsTheMailLibrary)
{
    // The library must be absent before the click, or the final check could not tell whether
    // Cancel loaded it.
    ASSERT_FALSE(MapiLoaded());
    Button(sendmail_id::kCancel)->click();
    EXPECT_EQ(m_dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(m_dialog.isVisible());
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_FALSE(m_sendmail.WasRun());
    EXPECT_FALSE(MapiLoaded());
}

TEST_F(SendMailDlgTest, SendMailsTheReport)
{
    Button(sendmail_id::kSend)->click();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("Message sent."));
    EXPECT_EQ(m_boxes[0].icon, gui::MessageIcon::Information);
    EXPECT_EQ(m_boxes[0].caption, QStringLiteral("VelkLevel2"));
    EXPECT_EQ(m_dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(m_dialog.isVisible());

    // -t makes sendmail take the recipients from the message headers, and -oi keeps a line holding
    // a lone dot from ending the message early.
    EXPECT_EQ(m_sendmail.Arguments(), "-t\n-oi\n");
    std::optional<mapi::testing::ParsedMail> mail = mapi::testing::ParseMail(m_sendmail.Message());
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->top.Header("To"), "Ombrix <support@ombrix.example>");
    EXPECT_EQ(mail->top.Header("Subject"), "VelkLevel2 debug log");
    ASSERT_EQ(mail->parts.size(), 2u);
    // The first part is the message body, which is a single newline; the second part is the
    // attached report.
    EXPECT_EQ(mapi::testing::DecodeBase64(mail->parts[0].body), "\n");
    EXPECT_EQ(mapi::testing::HeaderParameter(mail->parts[1].Header("Content-Disposition"), "filename"),
              "ombrix.err.20261212171900.xml");
    EXPECT_EQ(mapi::testing::DecodeBase64(mail->parts[1].body), m_bytes);
}

TEST_F(SendMailDlgTest, FailuresShowTheErrorAndClose)
{
    struct Case {
        const char* what;
        bool removeSendmail;
        bool removeReport;
    };
    for (const Case& c : {Case{"no sendmail", true, false}, Case{"report gone", false, true}}) {
        // While a system sendmail is present, removing the recording one would not make the send
        // fail, so that case is skipped.
        if (c.removeSendmail && mapi::testing::SystemSendmailPresent())
            continue;
        // Each case uses a fresh recorder, so WasRun reflects only the send in this case.
        mapi::testing::RecordingSendmail sendmail;
        if (c.removeSendmail)
            sendmail.Remove();
        if (c.removeReport)
            std::filesystem::remove(m_report);
        m_boxes.clear();
        // The dialog is reopened because every send closes it.
        m_dialog.open();
        Button(sendmail_id::kSend)->click();
        ASSERT_EQ(m_boxes.size(), 1u) << c.what;
        EXPECT_EQ(m_boxes[0].text, QStringLiteral("Error sending message.")) << c.what;
        EXPECT_EQ(m_boxes[0].icon, gui::MessageIcon::Warning) << c.what;
        // A failed send still closes the dialog as Accepted; only the text and icon of the box
        // differ.
        EXPECT_EQ(m_dialog.result(), QDialog::Accepted) << c.what;
        EXPECT_FALSE(m_dialog.isVisible()) << c.what;
        EXPECT_FALSE(sendmail.WasRun()) << c.what;
    }
}

} // namespace
} // namespace desktop
