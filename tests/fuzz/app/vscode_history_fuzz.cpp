#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/common/private_files.h"
#include "app/host/native_history_reader.h"
#include "app/host/vscode_chat_entry.h"
#include "tests/fuzz/app/fuzz_support.h"
#include "tests/support/app/run_task.h"

namespace {

using brevanta::fuzz::check;

QString sessionLog()
{
    return brevanta::fuzz::runDirectory() + QStringLiteral("/session.jsonl");
}

// The bytes as the agent's session log: the last task event is one of the three, or none.
void checkSessionLog(const QByteArray &bytes)
{
    QFile file(sessionLog());
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
    file.close();
    try {
        const std::optional<std::string> last = brevanta::lastTaskEventIn(file.fileName());
        check(!last || *last == "task_started" || *last == "task_complete" || *last == "turn_aborted");
    } catch (const brevanta::ValidationFailure &) {
    }
}

// The value as the pages the agent lists its VS Code threads in, one page per request and an
// empty one after the last: each thread is listed once, and its catalogue entry is written out.
void checkCatalogue(const brevanta::Json &value)
{
    if (!value.is_array())
        return;
    std::size_t served = 0;
    const brevanta::AgentRequest request = [&](QString, brevanta::JsonObject) -> QCoro::Task<brevanta::JsonObject> {
        const brevanta::Json page = served < value.size() ? value[served] : brevanta::Json::object({{"data", brevanta::Json::array()}});
        ++served;
        co_return page.is_object() ? brevanta::JsonObject(page.get_ref<const brevanta::JsonObject &>()) : brevanta::JsonObject{};
    };
    brevanta::JsonArray records;
    try {
        records = brevanta::test::runTask(brevanta::listVscodeThreads(request));
    } catch (const brevanta::RpcFailure &) {
        return;
    }
    std::set<std::string> ids;
    for (const brevanta::Json &record : records) {
        check(ids.insert(record.at("id").get<std::string>()).second && record.at("_archived").is_boolean());
        const brevanta::Json entry = brevanta::vscodeChatEntry(record, {QStringLiteral("/home/user/projects")});
        check(entry.at("id") == record.at("id"));
        check(QString::fromStdString(entry.at("name").get<std::string>()).toStdU32String().size() <= 120);
        brevanta::plainJson(entry);
    }
}

// The value as one thread read with its turns, reduced for a reader of the conversation.
void checkThread(const brevanta::Json &thread)
{
    const brevanta::Json visible = brevanta::visibleThread(thread, std::string("task_started"));
    brevanta::plainJson(visible);
    const brevanta::JsonArray messages = brevanta::vscodeChatMessages(thread);
    check(messages.size() <= 8);
    brevanta::plainJson(brevanta::Json(messages));
    brevanta::plainJson(brevanta::lastTurnStatus(thread));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    checkSessionLog(bytes);
    brevanta::Json value;
    try {
        value = brevanta::parseJson(bytes, std::size_t(1) << 20);
    } catch (const brevanta::ValidationFailure &) {
        return 0;
    }
    checkCatalogue(value);
    checkThread(value);
    return 0;
}
