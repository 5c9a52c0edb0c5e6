#include "app/studio/remote_control/phone_controls.h"

#include "tests/app/studio/remote_control/phone_controls_fixture.h"
#include "tests/support/app/widget_lookup.h"

#include <QAbstractButton>
#include <QCheckBox>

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

    // The screen at 800 x 600 with its details sheet open, or null.
    QWidget *openDetails()
    {
        screen = std::make_unique<PhoneControls>(link, 0, [] {}, [] {}, &unavailable);
        screen->resize(800, 600);
        screen->show();
        if (!waitUntil([this] { return !screen->model().refreshing(); }))
            return nullptr;
        auto *details = shownKeyed<QAbstractButton>(*screen, QStringLiteral("phone-details"));
        if (!details)
            return nullptr;
        details->click();
        QWidget *sheet = nullptr;
        waitUntil([&] {
            sheet = screen->findChild<QWidget *>(QStringLiteral("phone-details-sheet"));
            return sheet && sheet->isVisible();
        });
        return sheet && sheet->isVisible() ? sheet : nullptr;
    }

    std::unique_ptr<PhoneControls> screen;
};

// Four fifths of the window even for a few lines of content, which alone would take far less.
TEST_F(PhoneDetailsSheetTest, TheDetailsSheetTakesEightyPercentOfTheWindowHeight)
{
    QWidget *sheet = openDetails();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->height(), 480);
    EXPECT_EQ(sheet->geometry().bottom(), screen->mapToGlobal(QPoint(0, 599)).y()) << "it rises from the bottom";
}

TEST_F(PhoneDetailsSheetTest, FullAccessIsASwitch)
{
    QWidget *sheet = openDetails();
    ASSERT_NE(sheet, nullptr);
    auto *access = sheet->findChild<QCheckBox *>(QStringLiteral("phone-details-full-access"));
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->text(), QStringLiteral("Дать полный доступ"));
    EXPECT_EQ(access->property("variant").toString(), QStringLiteral("switch"));
}

} // namespace
} // namespace brevanta::test
