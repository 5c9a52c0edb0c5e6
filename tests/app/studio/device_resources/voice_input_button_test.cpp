/*
 * Checks how the voice button lays out its two controls at different widths. A click on the main
 * control fails to start the microphone; the model's error then brings up the settings button, and
 * only after that can positions be compared.
 */
#include "app/studio/device_resources/voice_input_button.h"

#include "app/common/failures.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/wait_until.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace brevanta {
namespace {

// A microphone that cannot be started, so that the settings button joins the main control.
class UnstartableVoice : public VoiceInputService
{
public:
    VoiceProgress onProgress() const override { return m_progress; }
    void setOnProgress(VoiceProgress progress) override { m_progress = std::move(progress); }
    QCoro::Task<> start() override
    {
        throw Failure(QStringLiteral("Микрофон недоступен"));
        // Never reached, but it makes the function a coroutine, so the failure is stored in the
        // task and thrown where the task is awaited rather than from the call itself.
        co_return;
    }
    QCoro::Task<std::optional<QString>> stopAndTranscribe() override { co_return std::nullopt; }
    QCoro::Task<> cancel() override { co_return; }
    QCoro::Task<Json> state() override { co_return Json::object(); }
    QCoro::Task<> openMicrophoneSettings() override { co_return; }

private:
    VoiceProgress m_progress;
};

struct NoField : DictationField
{
    QString text() const override { return {}; }
    void replace(const QString &, int) override {}
};

TEST(VoiceInputButton, TheControlsWrapOntoASecondLineWithEightPixelGapsWhenNarrow)
{
    test::ManualClock clock;
    NoField field;
    VoiceInputButton button(field, std::make_shared<UnstartableVoice>(), VoiceInputButton::Options{.compact = false}, clock);
    button.resize(800, 300);
    button.show();
    button.mainControl()->click();
    ASSERT_TRUE(test::waitUntil([&] { return button.model().error().has_value(); }));
    const QAbstractButton *main = button.mainControl();
    const QPushButton *settings = button.settingsButton();
    ASSERT_TRUE(test::waitUntil([&] { return settings->isVisible(); }));

    const auto placeAt = [&](int width) {
        button.resize(width, 300);
        // Layout work can be posted as events, so they are processed before any position is read.
        QCoreApplication::processEvents();
    };
    placeAt(800);
    EXPECT_EQ(settings->y(), main->y()) << "one line while they fit";
    // QRect::right() is x + width - 1. A control at 0 that is 100 wide has its right edge at 99,
    // so its neighbour belongs at 108.
    EXPECT_EQ(settings->x(), main->geometry().right() + 1 + 8);

    // This width holds the main control but only half of the settings button, which forces the
    // wrap whatever the font makes their sizes.
    placeAt(main->width() + settings->width() / 2);
    EXPECT_EQ(settings->x(), main->x()) << "a second line";
    EXPECT_EQ(settings->y(), main->geometry().bottom() + 1 + 8);
}

} // namespace
} // namespace brevanta
