/*
 * Checks ShowMessage both ways it can answer. With an answerer installed, the box's text, caption,
 * icon and buttons go to it and its return value comes back. With the answerer cleared and no
 * display, the box is written to stderr as "caption: text" and a fixed answer is returned for each
 * button set.
 */
#include <gtest/gtest.h>

#include "gui/MessageBox.h"

TEST(MessageBox, AnAnswererSeesTheBoxAndAnswersIt)
{
    gui::MessageRequest seen;
    gui::SetMessageAnswerer([&](const gui::MessageRequest& request) {
        seen = request;
        return gui::kAnswerYes;
    });
    EXPECT_EQ(gui::ShowMessage(nullptr, "Store folder not found.", gui::kProgramCaption, gui::MessageIcon::Warning,
                               gui::MessageButtons::YesNo),
              gui::kAnswerYes);
    // Cleared right after the call, so the answerer does not stay installed for later tests.
    gui::SetMessageAnswerer({});
    EXPECT_EQ(seen.text, "Store folder not found.");
    // kProgramCaption must equal the literal caption the stderr test uses.
    EXPECT_EQ(seen.caption, "VelkLevel2");
    EXPECT_EQ(seen.icon, gui::MessageIcon::Warning);
    EXPECT_EQ(seen.buttons, gui::MessageButtons::YesNo);
}

TEST(MessageBox, WithoutADisplayTheBoxGoesToStderrAndTakesTheSafeAnswer)
{
    struct Case {
        gui::MessageButtons buttons;
        int answer;
    };
    // Expected answers: Ok gives Ok, YesNo gives No, OkCancel gives Cancel.
    for (const Case& c : {Case{gui::MessageButtons::Ok, gui::kAnswerOk}, Case{gui::MessageButtons::YesNo, gui::kAnswerNo},
                          Case{gui::MessageButtons::OkCancel, gui::kAnswerCancel}}) {
        testing::internal::CaptureStderr();
        const int answer = gui::ShowMessage(nullptr, "Folder doesn't exist.", "VelkLevel2", gui::MessageIcon::Warning,
                                            c.buttons);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "VelkLevel2: Folder doesn't exist.\n");
        EXPECT_EQ(answer, c.answer);
    }
}
