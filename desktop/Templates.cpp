/*
 * Holds the three dialog layouts and the two icons. Each template is a function-local static,
 * built on the first call and returned by reference, so every dialog built from it shares one
 * copy. Control ids need to be unique only within one template, as each builds its own dialog:
 * 1022 is the phase text in the main dialog and the summary label in the results, and 1013 is both
 * a results label and the About icon.
 */
#include "Templates.h"

#include "desktop/resources/ProgramPictures.h"

namespace desktop {

using gui::ControlKind;
using gui::kNoId;

const gui::DialogTemplate& MainDialogTemplate()
{
    // An ampersand marks the following letter as the control's keyboard shortcut. Phase, progress
    // bar and percentage begin hidden, as does Save state, and appear only when code shows them;
    // ids 1 and 2 carry "&Close" and "&About" here.
    static const gui::DialogTemplate t = {
        u"VelkLevel2", 241, 142,
        {
            {kNoId, ControlKind::Bitmap, pictures::kBanner, 7, 7, 93, 16},
            {id::kSelectVolumeLabel, ControlKind::Static, u"Select volume:", 7, 28, 48, 8},
            {id::kVolumes, ControlKind::ComboBox, u"", 7, 38, 151, 45},
            {id::kGet, ControlKind::DefaultPushButton, u"&Get velk level", 162, 37, 72, 16},
            {id::kPhase, ControlKind::Static, u"Scanning volume...", 7, 56, 186, 8, gui::kHidden},
            {id::kProgress, ControlKind::ProgressBar, u"", 7, 65, 186, 10, gui::kHidden},
            {id::kPercent, ControlKind::Static, u"0%", 201, 64, 33, 8, gui::kHidden | gui::kCenter},
            {kNoId, ControlKind::EtchedLine, u"", 7, 83, 227, 1},
            {id::kOptionsLabel, ControlKind::Static, u"Options", 7, 78, 26, 8},
            {id::kStoreFolderLabel, ControlKind::Static, u"Store folder:", 7, 91, 42, 8},
            {id::kStoreFolder, ControlKind::Edit, u"", 54, 88, 104, 14, gui::kReadOnly},
            {id::kChooseFolder, ControlKind::PushButton, u"&...", 162, 88, 22, 14},
            {id::kSaveSummary, ControlKind::CheckBox, u"&Save summary to file", 7, 104, 111, 10},
            {id::kSaveState, ControlKind::PushButton, u"Save state", 190, 87, 44, 16, gui::kHidden},
            {id::kOk, ControlKind::PushButton, u"&Close", 7, 119, 50, 16},
            {id::kCancel, ControlKind::PushButton, u"&About", 63, 119, 50, 16},
            {id::kLogo, ControlKind::HandLink, pictures::kMakerLink, 146, 106, 89, 29},
        }};
    return t;
}

const gui::DialogTemplate& ScanResultsTemplate()
{
    // The title, the overlap note and the empty values are only starting texts: Fill in the
    // results dialog writes over them, and hides the overlap note again when there is nothing to
    // say.
    static const gui::DialogTemplate t = {
        u"VelkLevel2", 211, 174,
        {
            {id::kTitle, ControlKind::Static, u"Scan finished.", 9, 3, 187, 14},
            {id::kLevelPanel, ControlKind::WhiteFrame, u"", 9, 16, 191, 16},
            {id::kOverlap, ControlKind::Static, u"\n***", 9, 32, 191, 18, gui::kCenter | gui::kHidden},
            {id::kFilesLabel, ControlKind::Static, u"Files scanned:", 9, 55, 46, 8},
            {id::kFiles, ControlKind::Static, u"", 63, 55, 137, 8, gui::kRight},
            {id::kUsageLabel, ControlKind::Static, u"Volume usage:", 9, 67, 48, 8},
            {id::kUsage, ControlKind::Static, u"", 70, 67, 130, 8, gui::kRight},
            {id::kHighestLabel, ControlKind::Static, u"Highest cluster used at:", 9, 80, 77, 8},
            {id::kHighest, ControlKind::Static, u"", 90, 80, 110, 8, gui::kRight},
            {id::kDurationLabel, ControlKind::Static, u"Scan duration:", 9, 106, 48, 8},
            {id::kDuration, ControlKind::Static, u"", 75, 106, 125, 8, gui::kRight},
            {id::kSummaryLabel, ControlKind::Static, u"Summary log:", 9, 119, 44, 8},
            {id::kSummary, ControlKind::Static, u"", 59, 119, 141, 8, gui::kRight},
            {id::kDebugLogLabel, ControlKind::Static, u"Debug log:", 9, 132, 35, 8},
            {id::kDebugLog, ControlKind::Static, u"", 47, 132, 153, 8, gui::kRight},
            {kNoId, ControlKind::EtchedLine, u"", 9, 142, 191, 1},
            {id::kAnalyse, ControlKind::PushButton, u"&Analyse results", 9, 150, 63, 15},
            {id::kSendDebugLog, ControlKind::PushButton, u"Send debug log", 78, 150, 66, 15},
            {id::kOk, ControlKind::DefaultPushButton, u"OK", 150, 150, 50, 15},
        }};
    return t;
}

const gui::DialogTemplate& AboutTemplate()
{
    // The two lines carry bare ids 1038 and 1041, which no name in the id list gives.
    static const gui::DialogTemplate t = {
        u"About VelkLevel2", 235, 95,
        {
            {id::kAboutIcon, ControlKind::Icon, pictures::kProgramIcon, 7, 7, 21, 20},
            {id::kVersion, ControlKind::Static, u"VelkLevel2 Version 3.0", 40, 8, 119, 8, gui::kNoWrap},
            {id::kLegal, ControlKind::Static, kLegalNotice, 40, 19, 119, 8, gui::kNoWrap},
            {id::kWebLink, ControlKind::LinkButton, kMakerWebSiteText, 39, 27, 72, 14},
            {id::kUpdateLink, ControlKind::LinkButton, u"Check for software updates", 129, 27, 99, 14},
            {1038, ControlKind::EtchedLine, u"", 39, 43, 189, 1},
            {1041, ControlKind::EtchedLine, u"", 39, 69, 189, 1},
            {id::kOk, ControlKind::DefaultPushButton, u"OK", 178, 72, 50, 16},
        }};
    return t;
}

QIcon ProgramIcon()
{
    // The small and large pictures go into one icon, from which Qt picks the size nearest to what
    // each place needs, such as the title bar or the task bar.
    QIcon icon(QString::fromUtf16(pictures::kProgramIcon));
    icon.addFile(QString::fromUtf16(pictures::kProgramIconLarge));
    return icon;
}

QIcon DriveIcon()
{
    // The drive picture is put together the same way, once for each volume in the list.
    QIcon icon(QString::fromUtf16(pictures::kDrive));
    icon.addFile(QString::fromUtf16(pictures::kDriveLarge));
    return icon;
}

} // namespace desktop
