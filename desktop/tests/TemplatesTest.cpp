// Every control of each dialog with its id, text and place, as the resource
// script of the program lists them.

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "AboutDialog.h"
#include "App.h"
#include "DesktopFixture.h"
#include "MainDialog.h"
#include "ScanResultsDialog.h"
#include "SendMailDlg.h"
#include "Templates.h"
#include "platform/FileVersion.h"

namespace {

// One expected control: its id, its Qt class name, its text (nullptr skips the text check), its
// rectangle in dialog units, and whether it is hidden.
struct Row {
    int id;
    const char* className;
    const char* text;
    int x, y, w, h;
    bool hidden;
};

// Reads the text of labels, buttons and line edits; any other widget gives an empty string.
QString TextOf(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text();
    return {};
}

// Compares the controls in creation order with the rows, index by index, so the row order matters.
// After checking that the counts match, each control's id, its lookup by id, class, text,
// position, size and hidden state are compared.
void Check(const gui::DialogControls& controls, const std::vector<Row>& rows)
{
    ASSERT_EQ(controls.InOrder().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        QWidget* w = controls.InOrder()[i];
        SCOPED_TRACE(testing::Message() << "control " << i << " id " << r.id);
        EXPECT_EQ(gui::ControlId(w), r.id);
        // Controls without an id have no lookup entry to compare.
        if (r.id != gui::kNoId) {
            EXPECT_EQ(controls.Control(r.id), w);
        }
        EXPECT_STREQ(w->metaObject()->className(), r.className);
        if (r.text != nullptr) {
            EXPECT_EQ(TextOf(w), QString::fromUtf8(r.text));
        }
        // Converts the template's dialog units into pixels using the dialog's own units.
        const QRect expected = gui::MapDialogRect(controls.Units(), r.x, r.y, r.w, r.h);
        EXPECT_EQ(w->pos(), expected.topLeft());
        // One-line labels may grow to their text in the stand-in font.
        if (qobject_cast<QLabel*>(w) != nullptr && !TextOf(w).isEmpty() && r.h <= 10 && r.text != nullptr) {
            EXPECT_GE(w->width(), expected.width());
        } else {
            EXPECT_EQ(w->width(), expected.width());
        }
        int height = expected.height();
        if (qobject_cast<QComboBox*>(w) != nullptr)
            height = w->sizeHint().height();
        else if (std::string(r.className) == "QFrame")
            height = 2;
        EXPECT_EQ(w->height(), height);
        EXPECT_EQ(w->isHidden(), r.hidden);
    }
}

class Templates : public desktoptest::DesktopFixture {
protected:
    void SetUp() override
    {
        DesktopFixture::SetUp();
        ASSERT_TRUE(m_app.BindComponents());
    }
    void TearDown() override
    {
        m_app.ExitInstance();
        DesktopFixture::TearDown();
    }
    desktop::CVelkLevel2App m_app;
};

TEST_F(Templates, MainDialog)
{
    desktop::CVelkLevel2Dlg dialog(m_app);
    EXPECT_EQ(dialog.windowTitle(), "VelkLevel2");
    // The window size is mapped from 241 by 142 dialog units.
    EXPECT_EQ(dialog.size(), gui::MapDialogRect(dialog.Controls().Units(), 0, 0, 241, 142).size());
    Check(dialog.Controls(), {
                                 {-1, "QLabel", "", 7, 7, 93, 16, false},
                                 {1003, "QLabel", "Select volume:", 7, 28, 48, 8, false},
                                 {1004, "QComboBox", nullptr, 7, 38, 151, 45, false},
                                 {1005, "QPushButton", "&Get velk level", 162, 37, 72, 16, false},
                                 {1022, "QLabel", "Scanning volume...", 7, 56, 186, 8, true},
                                 {1007, "gui::ProgressBar", nullptr, 7, 65, 186, 10, true},
                                 {1008, "QLabel", "0%", 201, 64, 33, 8, true},
                                 {-1, "QFrame", nullptr, 7, 83, 227, 1, false},
                                 {1001, "QLabel", "Options", 7, 78, 26, 8, false},
                                 {1030, "QLabel", "Store folder:", 7, 91, 42, 8, false},
                                 {1029, "QLineEdit", nullptr, 54, 88, 104, 14, false},
                                 {1031, "QPushButton", "&...", 162, 88, 22, 14, false},
                                 {1000, "QCheckBox", "&Save summary to file", 7, 104, 111, 10, false},
                                 {1014, "QPushButton", "Save state", 190, 87, 44, 16, true},
                                 {1, "QPushButton", "&Close", 7, 119, 50, 16, false},
                                 {2, "QPushButton", "&About", 63, 119, 50, 16, false},
                                 {1050, "gui::StaticHandLink", nullptr, 146, 106, 89, 29, false},
                             });
}

TEST_F(Templates, ScanResultsDialog)
{
    desktop::CScanResultsDlg dialog(nullptr, u"/tmp");
    EXPECT_EQ(dialog.windowTitle(), "VelkLevel2");
    EXPECT_EQ(dialog.size(), gui::MapDialogRect(dialog.Controls().Units(), 0, 0, 211, 174).size());
    Check(dialog.Controls(), {
                                 {1015, "QLabel", "Scan finished.", 9, 3, 187, 14, false},
                                 {1023, "gui::WhiteFrame", nullptr, 9, 16, 191, 16, false},
                                 {1032, "QLabel", "\n***", 9, 32, 191, 18, true},
                                 {1011, "QLabel", "Files scanned:", 9, 55, 46, 8, false},
                                 {1016, "QLabel", "", 63, 55, 137, 8, false},
                                 {1012, "QLabel", "Volume usage:", 9, 67, 48, 8, false},
                                 {1017, "QLabel", "", 70, 67, 130, 8, false},
                                 {1013, "QLabel", "Highest cluster used at:", 9, 80, 77, 8, false},
                                 {1018, "QLabel", "", 90, 80, 110, 8, false},
                                 {1026, "QLabel", "Scan duration:", 9, 106, 48, 8, false},
                                 {1019, "QLabel", "", 75, 106, 125, 8, false},
                                 {1022, "QLabel", "Summary log:", 9, 119, 44, 8, false},
                                 {1025, "QLabel", "", 59, 119, 141, 8, false},
                                 {1020, "QLabel", "Debug log:", 9, 132, 35, 8, false},
                                 {1021, "QLabel", "", 47, 132, 153, 8, false},
                                 {-1, "QFrame", nullptr, 9, 142, 191, 1, false},
                                 {1024, "QPushButton", "&Analyse results", 9, 150, 63, 15, false},
                                 {1028, "QPushButton", "Send debug log", 78, 150, 66, 15, false},
                                 {1, "QPushButton", "OK", 150, 150, 50, 15, false},
                             });
}

TEST_F(Templates, AboutBox)
{
    desktop::CAboutDlg dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "About VelkLevel2");
    EXPECT_EQ(dialog.size(), gui::MapDialogRect(dialog.Controls().Units(), 0, 0, 235, 95).size());
    Check(dialog.Controls(), {
                                 {1013, "QLabel", nullptr, 7, 7, 21, 20, false},
                                 {1049, "QLabel", nullptr, 40, 8, 119, 8, false},
                                 {1012, "QLabel", "(c) Ombrix. All rights reserved.", 40, 19, 119, 8, false},
                                 {1031, "gui::LinkButton", "www.ombrix.example", 39, 27, 72, 14, false},
                                 {1033, "gui::LinkButton", "Check for software updates", 129, 27, 99, 14, false},
                                 {1038, "QFrame", nullptr, 39, 43, 189, 1, false},
                                 {1041, "QFrame", nullptr, 39, 69, 189, 1, false},
                                 {1, "QPushButton", "OK", 178, 72, 50, 16, false},
                             });
}

TEST_F(Templates, AboutBoxShowsTheVersionTheProgramFileCarries)
{
    // The version is read from the program file itself, and the About label shows that same
    // version.
    EXPECT_EQ(platform::ReadProgramVersion(VELKLEVEL2_PATH), u"3.13");
    desktop::CAboutDlg dialog(nullptr);
    EXPECT_EQ(dialog.Controls().Get<QLabel>(1049)->text(), "Velklevel2 v.3.13");
}

TEST_F(Templates, PicturesSitWhereTheTemplatesPutThem)
{
    desktop::CVelkLevel2Dlg main(m_app);
    desktop::CAboutDlg about(nullptr);
    desktop::CSendMailDlg mail;
    struct Case {
        const char* what;
        QLabel* label;
        QSize size;
    };
    // The banner and the mail picture have no id, so they are found as the first control in
    // creation order.
    const Case cases[] = {
        {"banner", qobject_cast<QLabel*>(main.Controls().InOrder()[0]), {140, 26}},
        {"maker link", main.Controls().Get<QLabel>(desktop::id::kLogo), {134, 47}},
        {"about icon", about.Controls().Get<QLabel>(desktop::id::kAboutIcon), {32, 32}},
        {"mail picture", qobject_cast<QLabel*>(mail.Controls().InOrder()[0]), {24, 20}},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.label, nullptr) << c.what;
        const QPixmap picture = c.label->pixmap();
        EXPECT_EQ(picture.size(), c.size) << c.what;
        // The control holds its whole picture.
        EXPECT_GE(c.label->width(), c.size.width()) << c.what;
        EXPECT_GE(c.label->height(), c.size.height()) << c.what;
    }
    EXPECT_FALSE(main.windowIcon().isNull());
    // The window icon offers exactly two sizes.
    EXPECT_EQ(main.windowIcon().availableSizes(), (QList<QSize>{{32, 32}, {256, 256}}));
}

} // namespace
