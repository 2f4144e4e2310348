/*
 * Loads each program picture from its resource path. It checks that the picture decodes, has
 * exactly the listed width and height, and has at least one pixel with nonzero alpha.
 */
#include "desktop/resources/ProgramPictures.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

namespace {

TEST(Pictures, EveryPictureIsShippedAtItsSize)
{
    struct Case {
        const char16_t* path;
        int w, h;
    };
    const Case cases[] = {
        {pictures::kProgramIcon, 32, 32}, {pictures::kProgramIconLarge, 256, 256}, {pictures::kBanner, 140, 26},
        {pictures::kMakerLink, 134, 47},  {pictures::kMail, 24, 20},              {pictures::kDrive, 16, 16},
        {pictures::kDriveLarge, 32, 32},
    };
    for (const Case& c : cases) {
        // The path constants are UTF-16 literals, so they are converted before QImage loads them.
        const QString path = QString::fromUtf16(c.path);
        QImage image(path);
        ASSERT_FALSE(image.isNull()) << path.toStdString();
        EXPECT_EQ(image.size(), QSize(c.w, c.h)) << path.toStdString();
        // Drawn, not blank.
        bool painted = false;
        // Both loops stop at the first visible pixel, so a fully transparent picture fails the
        // check.
        for (int y = 0; y < image.height() && !painted; ++y)
            for (int x = 0; x < image.width() && !painted; ++x)
                painted = qAlpha(image.pixel(x, y)) != 0;
        EXPECT_TRUE(painted) << path.toStdString();
    }
}

} // namespace
