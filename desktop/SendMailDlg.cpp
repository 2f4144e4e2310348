/*
 * Mails a problem report through the Simple MAPI interface. The dialog is built from its template
 * with the recipient and subject as read-only texts and the attachment as a link;
 * SetAttachmentPath has to come before exec, as OnSend mails m_path and the link opens it. OnSend
 * runs SendDebugLog under a wait cursor, tells the outcome in a message box and then closes the
 * dialog as accepted whether or not the mail went.
 */
#include "SendMailDlg.h"

#include "desktop/resources/ProgramPictures.h"
#include "gui/DialogPainting.h"
#include "gui/LinkButton.h"
#include "gui/MessageBox.h"
#include "platform/Library.h"
#include "platform/Shell.h"
#include "platform/mapi/SimpleMapi.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include <string>

namespace desktop {
namespace {

constexpr char kSubjectText[] = "VelkLevel2 debug log";
constexpr char kRecipientName[] = "Ombrix";

// The mailbox with an "SMTP:" prefix; the same text is mailed to and shown in the To field.
QString RecipientAddress() { return QStringLiteral("SMTP:") + QString::fromUtf16(kSupportMailbox); }

// With no slash the index is -1 and so the whole path is kept: "/a/b/log.txt" gives "log.txt",
// "log.txt" stays "log.txt", and a path ending in a slash gives an empty text.
QString LastComponent(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

// Restores the cursor however the send ends.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace

const gui::DialogTemplate& SendMailTemplate()
{
    using gui::ControlKind;
    using namespace sendmail_id;
    // Each row gives a control's id, kind, text or picture, then its position and size, and
    // optional flags; kNoId marks the picture as a control the code does not address.
    static const gui::DialogTemplate kTemplate = {u"Send debug log", 231, 95, {
        {gui::kNoId, ControlKind::Bitmap, pictures::kMail, 7, 7, 16, 12},
        {kToLabel, ControlKind::Static, u"To:", 29, 9, 29, 8},
        {kRecipient, ControlKind::Edit, u"", 58, 7, 166, 14, gui::kReadOnly},
        {kSubjectLabel, ControlKind::Static, u"Subject:", 29, 25, 29, 8},
        {kSubject, ControlKind::Edit, u"", 58, 23, 166, 14, gui::kReadOnly},
        {kAttachLabel, ControlKind::Static, u"Attach:", 29, 49, 29, 8},
        {kAttachment, ControlKind::LinkButton, u"", 58, 46, 166, 14},
        {kLine, ControlKind::EtchedLine, u"", 7, 66, 217, 1},
        {kSend, ControlKind::DefaultPushButton, u"&Send", 121, 74, 50, 14},
        {kCancel, ControlKind::PushButton, u"Cancel", 174, 74, 50, 14},
    }};
    return kTemplate;
}

bool SendDebugLog(const QString& path)
{
    // UTF-8 of any length: no fixed buffers, so long or non-ASCII paths go too.
    const std::string pathName = path.toStdString();
    const std::string fileName = LastComponent(path).toStdString();
    const std::string address = RecipientAddress().toStdString();
    // The message structures only point into these strings, which live until the function returns,
    // so every pointer stays valid through the send.
    MapiRecipient recipient{0, mapi::kMapiTo, kRecipientName, address.c_str(), 0, nullptr};
    MapiAttachment attachment{0, 0, 0xFFFFFFFFu, pathName.c_str(), fileName.c_str(), nullptr};
    MapiMessage message{0, kSubjectText, "\n", nullptr, nullptr, nullptr, 0, nullptr, 1, &recipient, 1, &attachment};

    platform::Library library;
    // The library is looked for at each send; a missing entry point counts as a failure just as a
    // refused call does.
    if (!library.Load(u"MAPI32.DLL"))
        return false;
    auto logon = library.Function<MapiLogonFn>("MAPILogon");
    auto send = library.Function<MapiSendMailFn>("MAPISendMail");
    auto logoff = library.Function<MapiLogoffFn>("MAPILogoff");
    MapiSession session = 0;
    if (logon == nullptr || logon(0, nullptr, nullptr, mapi::kLogonUi, 0, &session) != mapi::kSuccess)
        return false;
    // A failed send is not followed by a logoff, as a failed logon is not.
    if (send == nullptr || send(session, 0, &message, 0, 0) != mapi::kSuccess)
        return false;
    // True needs logon, send and logoff all to succeed, so a mail that went out but whose logoff
    // failed is still reported as an error.
    return logoff != nullptr && logoff(session, 0, 0, 0) == mapi::kSuccess;
}

CSendMailDlg::CSendMailDlg(QWidget* parent) : QDialog(parent)
{
    using namespace sendmail_id;
    m_controls = gui::BuildDialog(this, SendMailTemplate());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    for (int id : {kRecipient, kSubject}) {
        // Read-only texts on the dialog's own background.
        auto* edit = m_controls.Get<QLineEdit>(id);
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, gui::GetWindowBackColor());
        edit->setPalette(palette);
    }
    m_controls.Get<QLineEdit>(kRecipient)->setText(QString::fromUtf8(kRecipientName) + QStringLiteral(" (")
                                                   + RecipientAddress() + QStringLiteral(")"));
    m_controls.Get<QLineEdit>(kSubject)->setText(QString::fromUtf8(kSubjectText));
    connect(m_controls.Get<QPushButton>(kSend), &QPushButton::clicked, this, &CSendMailDlg::OnSend);
    connect(m_controls.Get<QPushButton>(kCancel), &QPushButton::clicked, this, &QDialog::reject);
    connect(m_controls.Get<gui::LinkButton>(kAttachment), &gui::LinkButton::clicked, this,
            &CSendMailDlg::OnAttachmentLink);
}

void CSendMailDlg::SetAttachmentPath(const QString& path)
{
    m_path = path;
    auto* link = m_controls.Get<gui::LinkButton>(sendmail_id::kAttachment);
    link->setText(LastComponent(path));
    // The accessible name gives screen readers the same file name the link shows.
    link->setAccessibleName(LastComponent(path));
}

void CSendMailDlg::OnSend()
{
    bool sent;
    {
        WaitCursor wait;
        sent = SendDebugLog(m_path);
    }
    if (sent)
        gui::ShowMessage(this, QStringLiteral("Message sent."), gui::kProgramCaption, gui::MessageIcon::Information);
    else
        gui::ShowMessage(this, QStringLiteral("Error sending message."), gui::kProgramCaption,
                         gui::MessageIcon::Warning);
    accept();
}

// Opens the full path, not the shown name, through the shell.
void CSendMailDlg::OnAttachmentLink() { platform::OpenAddress(m_path.toStdU16String()); }

} // namespace desktop
