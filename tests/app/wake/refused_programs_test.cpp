#include "app/common/programs.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

const QString refusing = QStringLiteral(BREVANTA_FAKE_WAKE_DIR "/refusing");

// This machine has the real systemctl and the tests run as root: before any test, every system
// program of the wake layer points at a fake that refuses, so no test reaches the real one.
class RefusedSystemPrograms : public ::testing::Environment
{
public:
    void SetUp() override
    {
        for (const char *program : {"systemctl", "journalctl", "nmcli"})
            Programs::setOverride(QLatin1String(program), refusing);
    }
};

const auto *const installed = ::testing::AddGlobalTestEnvironment(new RefusedSystemPrograms);

TEST(RefusedSystemPrograms, StandInForTheRealOnes)
{
    for (const char *program : {"systemctl", "journalctl", "nmcli"})
        EXPECT_EQ(Programs::path(QLatin1String(program)), refusing) << program;
}

} // namespace
} // namespace brevanta
