#include "app/design/appearance/appearance_font.h"
#include "app/design/appearance/appearance_theme.h"

#include <gtest/gtest.h>

#include <QFontInfo>

namespace brevanta {
namespace {

// Needs Debian's fonts-inter, which the set-up installs.
TEST(AppearanceFont, CourseSansIsInter)
{
    loadCourseSans();
    QFont font;
    font.setFamilies({courseSansFamily});
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Inter"));
}

} // namespace
} // namespace brevanta
