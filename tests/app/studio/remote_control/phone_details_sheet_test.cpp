#include "app/studio/remote_control/phone_controls.h"

#include "tests/app/studio/remote_control/phone_controls_fixture.h"
#include "tests/support/app/widget_lookup.h"

#include <QAbstractButton>

namespace brevanta::test {
namespace {

class PhoneDetailsSheetTest : public PhoneControlsTest
{
protected:
    ~PhoneDetailsSheetTest() override
    {
        if (screen)
            screen->model().dispose();
    }

    std::unique_ptr<PhoneControls> screen;
};

// Four fifths of the window even for a few lines of content, which alone would take far less.
TEST_F(PhoneDetailsSheetTest, TheDetailsSheetTakesEightyPercentOfTheWindowHeight)
{
    screen = std::make_unique<PhoneControls>(link, 0, [] {}, [] {}, &unavailable);
    screen->resize(800, 600);
    screen->show();
    ASSERT_TRUE(waitUntil([this] { return !screen->model().refreshing(); }));
    auto *details = shownKeyed<QAbstractButton>(*screen, QStringLiteral("phone-details"));
    ASSERT_NE(details, nullptr);
    details->click();
    QWidget *sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        sheet = screen->findChild<QWidget *>(QStringLiteral("phone-details-sheet"));
        return sheet && sheet->isVisible();
    }));
    EXPECT_EQ(sheet->height(), 480);
    EXPECT_EQ(sheet->geometry().bottom(), screen->mapToGlobal(QPoint(0, 599)).y()) << "it rises from the bottom";
}

} // namespace
} // namespace brevanta::test
