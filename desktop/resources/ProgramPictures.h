#pragma once
// The program's pictures (drawn by DrawPictures.cpp), as Qt resource paths.
// They are compiled into velk_gui, so every front end can show them.

namespace pictures {

// Icon 128, the program's icon: 32 px for the About box and the window, 256 px
// for the desktop entry and large views (both for a QIcon).
inline constexpr char16_t kProgramIcon[] = u":/pictures/icon-128-32.png";
inline constexpr char16_t kProgramIconLarge[] = u":/pictures/icon-128-256.png";
// Bitmap 129, the banner of the main dialog (140 x 26).
inline constexpr char16_t kBanner[] = u":/pictures/bitmap-129.png";
// Bitmap 131, the link to the maker's web site (134 x 47).
inline constexpr char16_t kMakerLink[] = u":/pictures/bitmap-131.png";
// Bitmap 137, the mail picture of Send debug log (24 x 20).
inline constexpr char16_t kMail[] = u":/pictures/bitmap-137.png";
// A drive, for the volume list: 16 px, and 32 px for a larger view.
inline constexpr char16_t kDrive[] = u":/pictures/drive-16.png";
inline constexpr char16_t kDriveLarge[] = u":/pictures/drive-32.png";

} // namespace pictures
