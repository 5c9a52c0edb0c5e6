/*
 * Reads the settings for sharing this computer and applies changes to them. Each change is a free
 * coroutine that works on the local store through its own copy of DeviceResources, so it can
 * finish after the model is gone. change() runs one at a time and then calls refresh(), the place
 * where m_settings is replaced, so the getters show what was read back and not what was asked for.
 * Failures end up in m_message.
 */
#include "app/studio/device_resources/local_resource_settings_model.h"

#include "app/common/child_program.h"
#include "app/common/json_members.h"
#include "app/common/private_files.h"
#include "app/common/programs.h"
#include "app/resources/resource_message.h"

#include <QPointer>

namespace brevanta {

namespace {

QCoro::Task<> savingVoice(DeviceResources resources, bool enabled)
{
    const LocalResourceStore store = resources.local();
    // Reads afresh instead of using the model's copy; if the read throws, nothing is written.
    QCoro::Task<Json> reading = store.settings();
    Json settings = co_await std::move(reading);
    settings["voice_messages"] = enabled;
    QCoro::Task<> saving = store.save(std::move(settings));
    co_await std::move(saving);
}

QCoro::Task<> removingRoot(DeviceResources resources, QString path)
{
    const LocalResourceStore store = resources.local();
    QCoro::Task<Json> reading = store.settings();
    Json settings = co_await std::move(reading);
    JsonArray kept;
    for (const Json &root : jsonMemberAs<JsonArray>(settings, "roots").value_or(JsonArray())) {
        // Removes each entry with this path, so A, B, A without A leaves B. An entry that has no
        // path compares as different and is kept.
        if (jsonMemberTextForm(root, "path") != path)
            kept.push_back(root);
    }
    settings["roots"] = std::move(kept);
    QCoro::Task<> saving = store.save(std::move(settings));
    co_await std::move(saving);
}

QCoro::Task<> choosingFolder(DeviceResources resources)
{
    ProgramCall call;
    call.program = Programs::path(QStringLiteral("zenity"));
    call.arguments = {QStringLiteral("--file-selection"), QStringLiteral("--directory"),
                      QStringLiteral("--title=") + LocalResourceSettingsModel::chooserTitle};
    // Declared outside the try block because the exit code and output are examined after it.
    ProgramOutcome outcome;
    try {
        QCoro::Task<ProgramOutcome> running = runProgram(std::move(call));
        outcome = co_await std::move(running);
    } catch (const Failure &failure) {
        // The chooser did not start: the system's reason, not a device's.
        throw FileFailure(FileFailure::Kind::System, failure.message());
    }
    // zenity prints the chosen path followed by a line break, which has to go before the path is
    // used.
    const QString chosen = QString::fromUtf8(outcome.output).trimmed();
    // A cancel makes zenity exit with 1. Returning normally here means change() reports no error
    // and just reads the settings again.
    if (outcome.crashed || outcome.exitCode != 0 || chosen.isEmpty())
        co_return;
    // Fetched after the chooser has closed, not held while the user is choosing.
    const LocalResourceStore store = resources.local();
    QCoro::Task<> granting = store.addRoot(chosen);
    co_await std::move(granting);
}

} // namespace

const QString LocalResourceSettingsModel::heading = QStringLiteral("Доступ к этому компьютеру");
const QString LocalResourceSettingsModel::headingSubtitle
    = QStringLiteral("Только доверенные устройства. Эти права меняются здесь.");
const QString LocalResourceSettingsModel::voiceLabel = QStringLiteral("Принимать голосовые сообщения");
const QString LocalResourceSettingsModel::voiceSubtitle = QStringLiteral("Воспроизводить через динамики. Громкость не меняется.");
const QString LocalResourceSettingsModel::removeTooltip = QStringLiteral("Закрыть доступ к папке");
const QString LocalResourceSettingsModel::allowLabel = QStringLiteral("Разрешить папку для просмотра");
const QString LocalResourceSettingsModel::chooserTitle = QStringLiteral("Разрешить просмотр папки в ORVENDAL");

LocalResourceSettingsModel::LocalResourceSettingsModel(DeviceResources resources, QObject *parent)
    : QObject(parent)
    , m_resources(std::move(resources))
    , m_settings(Json{{"roots", Json::array()}, {"voice_messages", false}})
{
}

LocalResourceSettingsModel::~LocalResourceSettingsModel() = default;

bool LocalResourceSettingsModel::voiceMessages() const
{
    return jsonMemberAs<bool>(m_settings, "voice_messages").value_or(false);
}

std::vector<LocalResourceSettingsModel::Root> LocalResourceSettingsModel::roots() const
{
    std::vector<Root> shown;
    // An entry without a name or path still gives a row, with empty text in that place.
    for (const Json &root : jsonMemberAs<JsonArray>(m_settings, "roots").value_or(JsonArray()))
        shown.push_back({jsonMemberTextForm(root, "name").value_or(QString()), jsonMemberTextForm(root, "path").value_or(QString())});
    return shown;
}

// Does not test or set m_busy, so change() can call it while busy. It catches read failures itself
// and keeps the old settings then.
QCoro::Task<> LocalResourceSettingsModel::refresh()
{
    const QPointer<LocalResourceSettingsModel> self(this);
    try {
        const LocalResourceStore store = m_resources.local();
        QCoro::Task<Json> reading = store.settings();
        Json read = co_await std::move(reading);
        // The result waits in a local until this test, since m_settings no longer exists if the
        // model went during the read.
        if (!self)
            co_return;
        m_settings = std::move(read);
        m_message.reset();
    } catch (const std::exception &failure) {
        if (!self)
            co_return;
        m_message = resourceMessage(failure);
    }
    emit changed();
}

// A call made while another change runs is dropped, not queued. A successful change signals three
// times: busy at the start, the new settings from refresh() while still busy, and idle at the end.
QCoro::Task<> LocalResourceSettingsModel::change(Action action)
{
    if (m_busy)
        co_return;
    m_busy = true;
    m_message.reset();
    emit changed();
    const QPointer<LocalResourceSettingsModel> self(this);
    try {
        QCoro::Task<> acting = action();
        co_await std::move(acting);
        // Skipped when the action throws, because a successful refresh() would clear the failure
        // text. If the model went, the change itself has still been made.
        if (self) {
            QCoro::Task<> reading = refresh();
            co_await std::move(reading);
        }
    } catch (const std::exception &failure) {
        if (self)
            m_message = resourceMessage(failure);
    }
    if (!self)
        co_return;
    m_busy = false;
    emit changed();
}

QCoro::Task<> LocalResourceSettingsModel::setVoiceMessages(bool enabled)
{
    // The lambda is no coroutine: it passes its captures by value to savingVoice(), whose frame
    // then owns them. The two actions below work the same way.
    QCoro::Task<> changing = change([resources = m_resources, enabled] { return savingVoice(resources, enabled); });
    co_await std::move(changing);
}

QCoro::Task<> LocalResourceSettingsModel::removeRoot(QString path)
{
    QCoro::Task<> changing = change([resources = m_resources, path] { return removingRoot(resources, path); });
    co_await std::move(changing);
}

QCoro::Task<> LocalResourceSettingsModel::allowFolder()
{
    QCoro::Task<> changing = change([resources = m_resources] { return choosingFolder(resources); });
    co_await std::move(changing);
}

} // namespace brevanta
