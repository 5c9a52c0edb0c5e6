// The document workbench on a preview of 20,000 blocks that fills the worker client's largest
// reply of 4,000,000 characters. openToFirstScreen: from the reply text to the first screen of
// blocks laid out and painted (goal: 300 ms). searchKeystroke: one typed character of the search
// refilters the blocks and redraws (goal: 50 ms). Run it under Xvfb for real painting; without
// a display it uses the offscreen platform.
#include "app/common/json_members.h"
#include "app/host/document_client.h"
#include "app/integrations/document_services.h"
#include "app/studio/integration_settings/document_block_list.h"
#include "app/studio/integration_settings/document_workbench.h"
#include "tests/support/app/run_task.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

namespace brevanta {
namespace {

constexpr int blockCount = 20'000;

// The worker's reply text: 20,000 blocks whose texts fill it to the client's limit.
QByteArray largestReply()
{
    const std::string filler(140, 'x');
    Json blocks = Json::array();
    for (int i = 1; i <= blockCount; ++i)
        blocks.push_back({{"locator", "page:" + std::to_string(i / 40 + 1) + ":chars:" + std::to_string(i)},
                          {"text", "Строка " + std::to_string(i) + " " + filler}});
    Json reply{{"ok", true}, {"result", {{"id", "doc"}, {"name", "Большой.txt"}, {"blocks", blocks}}}};
    std::string text = reply.dump();
    // Padding in the name brings the reply to exactly the limit.
    const auto size = qsizetype(QString::fromStdString(text).size());
    reply["result"]["name"] = "Большой.txt" + std::string(std::size_t(std::max<qsizetype>(0, DocumentClient::replyLimit - size)), ' ');
    return QByteArray::fromStdString(reply.dump());
}

// The worker answered by parsing the reply text, as the client does with the worker's output.
class ReplyServices : public DocumentServices
{
public:
    explicit ReplyServices(QByteArray reply)
        : m_reply(std::move(reply))
    {
    }
    QCoro::Task<JsonObject> call(QString operation, JsonObject, bool) override
    {
        if (operation == QStringLiteral("list"))
            co_return JsonObject{{"artifacts", Json::array()}};
        JsonObject result = jsonMemberAs<JsonObject>(parseJson(m_reply, std::size_t(m_reply.size())), "result").value();
        co_return result;
    }
    QCoro::Task<std::optional<QString>> chooseFile(QString) override { co_return QStringLiteral("/tmp/Большой.txt"); }
    QCoro::Task<std::optional<QString>> chooseDestination(QString) override { co_return std::nullopt; }

private:
    QByteArray m_reply;
};

void settle()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

void openToFirstScreen(benchmark::State &state)
{
    const QByteArray reply = largestReply();
    std::size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto screen = std::make_unique<DocumentWorkbench>(std::make_shared<ReplyServices>(reply), false,
                                                          DocumentWorkbenchModel::Ask());
        screen->resize(1280, 800);
        screen->show();
        settle();
        state.ResumeTiming();
        test::runTask(screen->model()->open());
        QCoreApplication::processEvents();
        screen->repaint();
        state.PauseTiming();
        rows = screen->findChild<DocumentBlockList *>()->rowCount();
        screen.reset();
        state.ResumeTiming();
    }
    state.counters["reply_chars"] = double(QString::fromUtf8(reply).size());
    state.counters["rows_made"] = double(rows);
}

void searchKeystroke(benchmark::State &state)
{
    DocumentWorkbench screen(std::make_shared<ReplyServices>(largestReply()), false, {});
    screen.resize(1280, 800);
    screen.show();
    test::runTask(screen.model()->open());
    settle();
    const QString typed = QStringLiteral("строка 1999");
    int length = 0;
    for (auto _ : state) {
        length = length % typed.size() + 1;
        screen.model()->setSearch(typed.left(length));
        QCoreApplication::processEvents();
        screen.repaint();
    }
    state.counters["visible_blocks"] = double(screen.model()->visibleBlocks().size());
}

BENCHMARK(openToFirstScreen)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(searchKeystroke)->Iterations(44)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brevanta
