/*
 * Checks the model behind the remote wake page without any widget. The static rows() turns an
 * inspection report into titled rows, and the first two tests compare the texts for full, partial
 * and empty reports. The last test covers check(), which runs the inspection function given to the
 * model and keeps either its report or an error text. It swaps that function between runs on one
 * model, so a later failure is also seen to clear an earlier report.
 */
#include "app/studio/wake_pages/remote_wake_page_model.h"

#include "app/common/failures.h"
#include "tests/support/app/run_task.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace brevanta::test {
namespace {

// at() throws when the index is past the last row, so a missing row fails the test instead of
// reading beyond the vector.
QString rowText(const Json &report, int index)
{
    return RemoteWakePageModel::rows(report).at(size_t(index)).text;
}

// Takes Json and not bool so that a test can also pass null, which the rows treat as unknown
// support.
Json address(const Json &supported)
{
    return Json{{"name", "eth0"}, {"address", "192.168.1.10"}, {"supported", supported}};
}

TEST(RemoteWakePageRowsTest, TheRowsReadTheReport)
{
    const Json report{{"minimum", {{"supported", true}, {"reason", ""}}},
                      {"interfaces", {address(true), address(true)}},
                      {"hardware_management", "candidate_not_provisioned"}};
    const std::vector<RemoteWakePageModel::Row> rows = RemoteWakePageModel::rows(report);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].title, "1. Требования приложения");
    EXPECT_EQ(rows[0].text, "ОС и архитектура подходят этому настольному каналу");
    EXPECT_EQ(rows[1].title, "2. Возможности пробуждения");
    // One adapter with two addresses counts twice.
    EXPECT_EQ(rows[1].text, "Обнаружены сетевые адаптеры с поддержкой: 2. Требуется проверка всей цепочки.");
    EXPECT_EQ(rows[2].title, "Встроенное аппаратное управление");
    EXPECT_EQ(rows[2].text, "Обнаружен системный интерфейс контроллера. Настроенное Intel AMT этим ещё не подтверждено.");
    EXPECT_EQ(rows[3].title, "3. Проверка всего пути");
    EXPECT_EQ(rows[3].text, "Физическое пробуждение ещё не проверено. Компьютер этой проверкой не усыплялся и не выключался.");
}

TEST(RemoteWakePageRowsTest, MissingOrUnknownParts)
{
    const Json unsupported{{"minimum", {{"supported", false}, {"reason", "Нужен x64"}}},
                           {"interfaces", {address(false), address(nullptr)}},
                           {"hardware_management", "none"}};
    EXPECT_EQ(rowText(unsupported, 0), "Нужен x64");
    // One false and one null read as unknown: a single adapter without an answer keeps the row
    // from saying that nothing was found. With false alone, as in the next report, the row does
    // say so.
    EXPECT_EQ(rowText(unsupported, 1), "ОС не предоставила все сведения об адаптере. Поддержка пока неизвестна; это не "
                                       "означает, что пробуждение невозможно.");
    EXPECT_EQ(rowText(unsupported, 2), "Настроенное аппаратное управление пока не подтверждено");

    // The minimum part is a string here where the other reports have an object. The first row has
    // to fall back to its own line and not throw or show the string.
    const Json bare{{"minimum", "x64"}, {"interfaces", {address(false)}}};
    EXPECT_EQ(rowText(bare, 0), "Сведения пока недоступны");
    EXPECT_EQ(rowText(bare, 1), "Готовое сетевое пробуждение пока не обнаружено. Это не запрещает работу при включённом ПК.");
    // A report without the interfaces key reads the same as one whose adapters all lack support.
    EXPECT_EQ(rowText(Json::object(), 1),
              "Готовое сетевое пробуждение пока не обнаружено. Это не запрещает работу при включённом ПК.");
}

TEST(RemoteWakePageModelTest, ACheckKeepsTheReportOrTheFailure)
{
    std::function<QCoro::Task<Json>()> inspection = []() -> QCoro::Task<Json> { co_return Json{{"interfaces", Json::array()}}; };
    // The lambda holds a reference and looks up inspection at each call, so assigning a new
    // function below changes what the next check runs.
    RemoteWakePageModel model(QStringLiteral("Этот компьютер"), [&inspection] { return inspection(); });
    EXPECT_EQ(model.title(), "Удалённый запуск · Этот компьютер");
    EXPECT_TRUE(model.rows().empty());

    runTask(model.check());
    ASSERT_TRUE(model.report().has_value());
    // An empty adapter list still gives four rows, while the model had none before its first
    // check.
    EXPECT_EQ(model.rows().size(), 4u);
    EXPECT_FALSE(model.busy());

    inspection = []() -> QCoro::Task<Json> {
        throw ValidationFailure(QStringLiteral("wake_native_memory"));
        // Never reached, but the co_return makes this lambda a coroutine. Without it the throw
        // would happen at the call itself and not when the task is awaited.
        co_return Json();
    };
    runTask(model.check());
    EXPECT_FALSE(model.report().has_value());
    EXPECT_EQ(model.error(), "wake_native_memory");

    // A plain failure, the computer's own check, shows its text; of the other kinds only a refusal
    // does. An empty text shows the page's own line.
    const struct
    {
        // Each case throws from its own function, so the exact exception type reaches the model,
        // which chooses the text by type as well as by content.
        std::function<void()> failing;
        const char *shown;
    } cases[] = {
        {[] { throw Failure(QStringLiteral("wake_native_memory")); }, "wake_native_memory"},
        {[] { throw Failure(QString()); }, "Проверка не завершена. Проверьте подключение устройства."},
        {[] { throw ValidationFailure(QString()); }, "Проверка не завершена. Проверьте подключение устройства."},
        {[] { throw std::runtime_error("socket"); }, "Проверка не завершена. Проверьте подключение устройства."},
        {[] { throw TimeoutFailure(QStringLiteral("Время ожидания истекло")); },
         "Проверка не завершена. Проверьте подключение устройства."},
        {[] { throw RelayFailure(503, QStringLiteral("Сервер недоступен")); },
         "Проверка не завершена. Проверьте подключение устройства."},
    };
    for (const auto &entry : cases) {
        // The capture lives in the lambda object and not in the coroutine frame, so inspection
        // must not be reassigned while a check is running. runTask finishes each check before the
        // next round replaces it.
        inspection = [&entry]() -> QCoro::Task<Json> {
            entry.failing();
            co_return Json();
        };
        runTask(model.check());
        EXPECT_EQ(model.error(), QString::fromUtf8(entry.shown)) << entry.shown;
    }
}

} // namespace
} // namespace brevanta::test
