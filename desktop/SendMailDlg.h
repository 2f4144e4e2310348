#pragma once
// "Send debug log": shows the fixed recipient and subject and the file to
// attach, and on "&Send" mails the file to the maker's support mailbox through
// the mail interface (MAPI32.so), without a compose window. The library is
// loaded only for a send.
//
// Usage (the results dialog's "Send debug log" button):
//   CSendMailDlg dialog;
//   dialog.SetAttachmentPath(storeFolder + "/" + problemReportFile);
//   dialog.exec();

#include "gui/DialogTemplate.h"

#include <QDialog>
#include <QString>

namespace desktop {

// The maker's support mailbox, on a domain reserved for examples.
inline constexpr char16_t kSupportMailbox[] = u"support@ombrix.example";

// Control ids of the dialog's template.
namespace sendmail_id {
constexpr int kToLabel = 1011;
constexpr int kRecipient = 1034;
constexpr int kSubjectLabel = 1012;
constexpr int kSubject = 1035;
constexpr int kAttachLabel = 1013;
constexpr int kAttachment = 1031;
constexpr int kLine = 1033;
constexpr int kSend = 1;
constexpr int kCancel = 2;
} // namespace sendmail_id

const gui::DialogTemplate& SendMailTemplate();

// Mails the file at `path` (any length, any characters): true only when the
// mail system accepted it.
bool SendDebugLog(const QString& path);

class CSendMailDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSendMailDlg(QWidget* parent = nullptr);

    // The full path of the file to attach; the link shows its last component.
    void SetAttachmentPath(const QString& path);
    const gui::DialogControls& Controls() const { return m_controls; }

private:
    void OnSend();
    void OnAttachmentLink();

    gui::DialogControls m_controls;
    QString m_path;
};

} // namespace desktop
