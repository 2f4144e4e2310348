#pragma once
// The program's dialog templates, as its resource script lists them.

#include <QIcon>

#include "gui/DialogTemplate.h"

namespace desktop {

// Control ids the code addresses.
namespace id {
constexpr int kOk = 1;
constexpr int kCancel = 2;
// Main dialog (102).
constexpr int kSelectVolumeLabel = 1003;
constexpr int kVolumes = 1004;
constexpr int kGet = 1005;
constexpr int kPhase = 1022;
constexpr int kProgress = 1007;
constexpr int kPercent = 1008;
constexpr int kOptionsLabel = 1001;
constexpr int kStoreFolderLabel = 1030;
constexpr int kStoreFolder = 1029;
constexpr int kChooseFolder = 1031;
constexpr int kSaveSummary = 1000;
constexpr int kSaveState = 1014;
constexpr int kLogo = 1050;
// Scan results (134).
constexpr int kTitle = 1015;
constexpr int kLevelPanel = 1023;
constexpr int kOverlap = 1032;
constexpr int kFilesLabel = 1011;
constexpr int kFiles = 1016;
constexpr int kUsageLabel = 1012;
constexpr int kUsage = 1017;
constexpr int kHighestLabel = 1013;
constexpr int kHighest = 1018;
constexpr int kDurationLabel = 1026;
constexpr int kDuration = 1019;
constexpr int kSummaryLabel = 1022;
constexpr int kSummary = 1025;
constexpr int kDebugLogLabel = 1020;
constexpr int kDebugLog = 1021;
constexpr int kAnalyse = 1024;
constexpr int kSendDebugLog = 1028;
// About (100).
constexpr int kAboutIcon = 1013;
constexpr int kVersion = 1049;
constexpr int kLegal = 1012;
constexpr int kWebLink = 1031;
constexpr int kUpdateLink = 1033;
} // namespace id

const gui::DialogTemplate& MainDialogTemplate();
const gui::DialogTemplate& ScanResultsTemplate();
const gui::DialogTemplate& AboutTemplate();

// Icon 128 at both its sizes: title bar, task bar and menus.
QIcon ProgramIcon();
// The picture of each volume in the list.
QIcon DriveIcon();

// The maker's web site, the logo's and the About box's link.
inline constexpr char16_t kMakerWebSite[] = u"https://www.ombrix.example";
inline constexpr char16_t kMakerWebSiteText[] = u"www.ombrix.example";
inline constexpr char16_t kLegalNotice[] = u"(c) Ombrix. All rights reserved.";

} // namespace desktop
