#pragma once
// The one way the program asks or tells the user something in a box. Tests
// answer the boxes through an answerer; with no display (no application
// object, or the offscreen and minimal platforms) a box is written to stderr
// as "caption: text" and answered with its safe button (OK, No, Cancel).

#include <QString>

#include <functional>

#include "platform/Export.h"

class QWidget;

namespace gui {

enum class MessageIcon { None, Information, Warning, Error, Question };
enum class MessageButtons { Ok, OkCancel, YesNo };

// The answers, with the values Windows gives them.
constexpr int kAnswerOk = 1;
constexpr int kAnswerCancel = 2;
constexpr int kAnswerYes = 6;
constexpr int kAnswerNo = 7;

// The caption the program's boxes carry unless another is given.
inline const QString kProgramCaption = QStringLiteral("VelkLevel2");

struct MessageRequest {
    QWidget* owner = nullptr;
    QString text;
    QString caption;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
};

// Returns one of the kAnswer values.
using MessageAnswerer = std::function<int(const MessageRequest&)>;

// Replaces how boxes are answered (tests); an empty answerer restores the real
// boxes. Set from the GUI thread.
VELK_API void SetMessageAnswerer(MessageAnswerer answerer);

// Shows a modal box owned by `owner` (none: no owner) and returns the answer.
VELK_API int ShowMessage(QWidget* owner, const QString& text, const QString& caption = kProgramCaption,
                MessageIcon icon = MessageIcon::Warning, MessageButtons buttons = MessageButtons::Ok);

// The answer a box without a display gets.
VELK_API int SafeAnswer(MessageButtons buttons);

} // namespace gui
