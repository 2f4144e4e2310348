/*
 * Shows a message and returns which button answered it. An installed answerer takes every request
 * first; without one and without a usable display the message goes to standard error and the safe
 * answer is returned; otherwise a modal QMessageBox is run.
 */
#include "gui/MessageBox.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace gui {
namespace {
MessageAnswerer& Answerer()
{
    // One answerer per process; SetMessageAnswerer replaces it, and an empty one brings back the
    // normal path.
    static MessageAnswerer answerer;
    return answerer;
}

bool HasDisplay()
{
    // A QCoreApplication alone cannot show widgets, and the offscreen and minimal platforms have
    // no screen to show them on.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

QMessageBox::Icon BoxIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::Question:
        return QMessageBox::Question;
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}
} // namespace

void SetMessageAnswerer(MessageAnswerer answerer) { Answerer() = std::move(answerer); }

// The answer that does nothing: No for Yes/No, Cancel for OK/Cancel, OK when OK is the only
// button.
int SafeAnswer(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::YesNo:
        return kAnswerNo;
    case MessageButtons::OkCancel:
        return kAnswerCancel;
    case MessageButtons::Ok:
        break;
    }
    return kAnswerOk;
}

int ShowMessage(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon,
                MessageButtons buttons)
{
    const MessageRequest request{owner, text, caption, icon, buttons};
    if (Answerer())
        return Answerer()(request);
    if (!HasDisplay()) {
        std::fprintf(stderr, "%s: %s\n", caption.toLocal8Bit().constData(), text.toLocal8Bit().constData());
        return SafeAnswer(buttons);
    }
    QMessageBox box(BoxIcon(icon), caption, text, QMessageBox::NoButton, owner);
    switch (buttons) {
    case MessageButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case MessageButtons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case MessageButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Ok:
        return kAnswerOk;
    case QMessageBox::Yes:
        return kAnswerYes;
    case QMessageBox::No:
        return kAnswerNo;
    default:
        // Cancel, Escape or closing the box lands here and gives the safe answer.
        return SafeAnswer(buttons);
    }
}

} // namespace gui
