/*
 * Tests the phone control screen's details sheet by driving the real widgets and reading back what
 * they show. Each test sets the fixture's published data or a wake client first, since
 * `openDetails()` builds a new screen, waits for its refresh, clicks the details button and
 * returns the sheet once visible. Tests then look up children by type, object name or text and
 * compare geometry or labels. Tests that open several screens dispose and reset each one before
 * the next.
 */
#include "app/studio/remote_control/phone_controls.h"

#include "tests/app/studio/remote_control/phone_controls_fixture.h"
#include "app/common/completion.h"
#include "tests/support/app/widget_lookup.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <tuple>
#include <vector>

namespace brevanta::test {
namespace {

// A wake client with one task saved for every computer, whose text it reads once `released`.
class SavedTaskWake final : public PhoneWake
{
public:
    bool canWake(const std::optional<QString> &) const override { return false; }
    QCoro::Task<> guardNormal(QString) override { co_return; }
    QCoro::Task<> execute(QString, QString, Json, Deliver, Progress) override { co_return; }
    // Echoes the asked host id as the target, so the task belongs to whichever computer the screen
    // asks about.
    JsonArray pendingFor(const QString &hostId) const override { return {Json{{"id", "t1"}, {"target", hostId}}}; }
    QCoro::Task<QString> savedText(QString) override
    {
        // Holds the reader suspended here until a test calls `complete()`, which leaves time to
        // close the sheet while the text is still awaited.
        co_await released;
        co_return QStringLiteral("Сохранённый текст");
    }
    QCoro::Task<QString> reconcile(QString) override { co_return QString(); }
    QCoro::Task<> cancelWaiting(QString) override { co_return; }

    Completion released;
};

class PhoneDetailsSheetTest : public PhoneControlsTest
{
protected:
    // Shows the screen over `wake` and opens its details sheet.
    QWidget *openDetails(PhoneWake &wake)
    {
        screen = std::make_unique<PhoneControls>(link, 0, [] {}, [] {}, &wake);
        screen->resize(800, 600);
        screen->show();
        // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a
        // value; callers assert on the returned pointer instead. The wait also requires a host,
        // not just a finished refresh.
        EXPECT_TRUE(waitUntil([this] { return !screen->model().refreshing() && screen->model().host(); }));
        auto *details = shownKeyed<QAbstractButton>(*screen, QStringLiteral("phone-details"));
        if (!details)
            return nullptr;
        details->click();
        QWidget *sheet = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            // Looked up again on every poll: the sheet may not exist yet, and `findChild` then
            // gives null.
            sheet = screen->findChild<QWidget *>(QStringLiteral("phone-details-sheet"));
            return sheet && sheet->isVisible();
        }));
        return sheet;
    }

    // Runs before `screen` and the base fixture are destroyed, so the model is disposed while
    // everything it was built on still exists. A test that already reset the screen leaves null
    // here, hence the check.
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
    QWidget *sheet = openDetails(unavailable);
    ASSERT_NE(sheet, nullptr);
    // 600 * 0.8 = 480, from the height set in `openDetails()`.
    EXPECT_EQ(sheet->height(), 480);
    // `QRect::bottom()` is inclusive, top + height - 1, so the last row of a 600-pixel screen is
    // 599. Both sides are in global coordinates.
    EXPECT_EQ(sheet->geometry().bottom(), screen->mapToGlobal(QPoint(0, 599)).y()) << "it rises from the bottom";
}

// The saved task's text opens its dialog only over the sheet it was asked from.
TEST_F(PhoneDetailsSheetTest, ASavedTaskOpensItsDialogOnlyWhileTheSheetIsShown)
{
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "sheet closed" : "sheet shown");
        SavedTaskWake wake;
        QWidget *sheet = openDetails(wake);
        ASSERT_NE(sheet, nullptr);
        auto *view = shownNamed<QPushButton>(*sheet, QStringLiteral("Посмотреть поручение"));
        ASSERT_NE(view, nullptr);
        // Starts the read, which stops at `released`; no dialog can have the text yet.
        view->click();
        if (closed)
            sheet->close();
        // The text arrives, and everything awaiting it goes on, within complete().
        wake.released.complete();
        auto *box = screen->findChild<QMessageBox *>();
        EXPECT_EQ(box != nullptr, !closed);
        if (box)
            EXPECT_EQ(box->text(), QStringLiteral("Сохранённый текст"));
        // The screen holds a pointer to this pass's `wake`, so it must go before `wake` leaves
        // scope at the end of the iteration.
        screen->model().dispose();
        screen.reset();
    }
}

TEST_F(PhoneDetailsSheetTest, TheQuotaItsComputerPublishedIsReadWithTheComputersRangeRule)
{
    // The first bucket pairs an impossible 150% used with a valid 40%, which leaves 100 - 40 =
    // 60%; its reset time is too large for a date. The second has one hugely negative window and
    // one null, so nothing in it can be shown.
    current["quota"] =
        Json{{"buckets", Json::array({{{"name", "Codex"},
                                       {"primary", {{"usedPercent", 150}, {"windowDurationMins", 300}}},
                                       {"secondary", {{"usedPercent", 40}, {"resetsAt", 1e300}}}},
                                      {{"name", "Другое"}, {"primary", {{"usedPercent", -1e300}}}, {"secondary", nullptr}}})},
             {"checked_at", "2023-11-14T22:13:20.000Z"}};
    QWidget *sheet = openDetails(unavailable);
    ASSERT_NE(sheet, nullptr);
    QStringList lines;
    for (const QLabel *label : sheet->findChildren<QLabel *>())
        if (label->isVisibleTo(sheet))
            lines.append(label->text());
    EXPECT_TRUE(lines.contains(QStringLiteral("Окно: осталось 60%"))) << lines.join(QLatin1Char('|')).toStdString();
    // Exactly one: the first bucket loses its primary window but must not show this text, as its
    // secondary still counts.
    EXPECT_EQ(lines.count(QStringLiteral("Остаток для этого лимита не сообщён")), 1) << "the bucket with no window in range";
    for (const QString &line : lines) {
        // An unchecked 150% would give 100 - 150 = -50 and show up as a negative remainder.
        EXPECT_FALSE(line.contains(QStringLiteral("осталось -"))) << line.toStdString();
        EXPECT_FALSE(line.startsWith(QStringLiteral("Обновление:"))) << line.toStdString() << ": a reset no date holds";
    }
    const QList<QProgressBar *> bars = sheet->findChildren<QProgressBar *>();
    // `QProgressBar` ignores an out-of-range `setValue` and keeps its initial value, one below the
    // minimum, so a bar fed a bad percentage fails here.
    for (const QProgressBar *bar : bars)
        EXPECT_TRUE(bar->value() >= bar->minimum() && bar->value() <= bar->maximum());
}

// The computer's recent jobs read as the texts of their states, never as the relay named them, and
// with a detail cut to 500 characters and an ellipsis.
TEST_F(PhoneDetailsSheetTest, TheComputersJobsShowTheirStatesTextsAndABoundedDetail)
{
    const QString longDetail(100'000, QChar(u'я'));
    // State, detail, expected line. A null detail means the field is left out, while the empty
    // string and the number 7 are really sent; all three must end in an empty detail. An
    // unrecognised state and a non-string one share the same fallback text.
    const std::vector<std::tuple<Json, Json, QString>> cases{
        {"queued", nullptr, QStringLiteral("В очереди · ")},
        {"accepted", "", QStringLiteral("Запускается · ")},
        {"running", "Идёт сборка", QStringLiteral("Выполняется · Идёт сборка")},
        {"completed", 7, QStringLiteral("Ответ получен · ")},
        {"failed", "Папка недоступна", QStringLiteral("Ошибка выполнения · Папка недоступна")},
        {"interrupted", nullptr, QStringLiteral("Остановлено · ")},
        {"unknown", nullptr, QStringLiteral("Результат неизвестен · ")},
        {"exploded", nullptr, QStringLiteral("Требуется проверка · ")},
        {42, nullptr, QStringLiteral("Требуется проверка · ")},
        {"failed", longDetail, QStringLiteral("Ошибка выполнения · ") + longDetail.left(500) + QStringLiteral("…")},
    };
    // The sheet lists eight jobs at most: the cases go in rounds.
    for (std::size_t first = 0; first < cases.size(); first += 8) {
        // Ten cases make two rounds, 0 to 7 and then 8 and 9.
        const std::size_t end = std::min(cases.size(), first + 8);
        jobs = Json::array();
        for (std::size_t index = first; index < end; ++index) {
            const auto &[state, detail, line] = cases[index];
            Json job{{"id", "j" + std::to_string(index)}, {"host_id", "pc1"}, {"state", state}};
            if (!detail.is_null())
                job["detail"] = detail;
            jobs.push_back(job);
        }
        QWidget *sheet = openDetails(unavailable);
        ASSERT_NE(sheet, nullptr);
        const QList<QLabel *> shown = sheet->findChildren<QLabel *>(QStringLiteral("phone-job"));
        // Must stop the test on a mismatch, because the loop below indexes `shown` by this count.
        ASSERT_EQ(std::size_t(shown.size()), end - first);
        for (std::size_t index = first; index < end; ++index) {
            SCOPED_TRACE(std::get<0>(cases[index]).dump());
            // Labels are expected in the order the jobs were listed, counted from the round's
            // start: case 9 is `shown[1]`.
            EXPECT_EQ(shown[qsizetype(index - first)]->text(), std::get<2>(cases[index]));
        }
        screen->model().dispose();
        screen.reset();
    }
}

TEST_F(PhoneDetailsSheetTest, FullAccessIsASwitch)
{
    QWidget *sheet = openDetails(unavailable);
    ASSERT_NE(sheet, nullptr);
    // The typed lookup also checks the class: a control of this name that is not a `QCheckBox`
    // gives null.
    auto *access = sheet->findChild<QCheckBox *>(QStringLiteral("phone-details-full-access"));
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->text(), QStringLiteral("Дать полный доступ"));
    EXPECT_EQ(access->property("variant").toString(), QStringLiteral("switch"));
}

} // namespace
} // namespace brevanta::test
