// The actions the remote control sends to its computer: tasks, attachments, folder and model
// changes, approvals, stops and the tasks saved for a sleeping computer.

#include "app/studio/remote_control/phone_controls_model.h"

#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/control/local_speech.h"
#include "app/network/network_link.h"
#include "app/relay/relay_path.h"
#include "app/studio/remote_control/phone_wake.h"
#include "app/wake/frozen_wake_requests.h"
#include "app/wake/wake_user_message.h"

#include <QPointer>

#include <cmath>
#include <cstring>

namespace brevanta {

namespace {

// Goes to relayIdSegment() with each id that is put into a request path, as the text for an id it
// doesn't accept.
const QString badRelayId = QStringLiteral("Некорректный ответ сервера");
const QString commandsRoute = QStringLiteral("/api/commands");

// A secure random integer below 2^30.
quint32 randomBelow30Bits()
{
    const QByteArray bytes = randomBytes(4);
    quint32 value = 0;
    std::memcpy(&value, bytes.constData(), sizeof value);
    // Clearing the top two bits keeps the remaining 30 evenly distributed, with no remainder to
    // correct. The byte order of the copy doesn't matter for random bytes.
    return value & ((1u << 30) - 1);
}

// "<prefix><microseconds since the epoch>-<random below 2^30>".
QString timedId(const QString &prefix, qint64 wallMs)
{
    // The clock gives milliseconds, so the microseconds end in three zeros: 5 gives "select-5000-"
    // and a random number. The random part tells apart two ids made in the same millisecond.
    return prefix + QString::number(wallMs * 1000) + QLatin1Char('-') + QString::number(randomBelow30Bits());
}

// True for relay answers after which the task's id is given up. Any other failure, such as a lost
// connection, leaves open whether the task arrived, so its id is kept for the next try.
bool endsTaskId(const std::exception &failure)
{
    const auto *relay = dynamic_cast<const RelayFailure *>(&failure);
    return relay && (relay->status() == 401 || relay->status() == 403 || relay->status() == 404 || relay->status() == 422);
}

// The message a failure carries for the user, or `fallback` when it carries none.
QString messageOr(const std::exception &failure, const QString &fallback)
{
    // Failures of other types are covered by the fallback, so their technical text doesn't reach
    // the user.
    const auto *known = dynamic_cast<const Failure *>(&failure);
    return known && !known->message().isEmpty() ? known->message() : fallback;
}

// Posts a saved request once the computer is awake; the request must still be the task `commandId`.
QCoro::Task<> postSaved(QPointer<NetworkLink> link, QString commandId, Json request)
{
    // A request without a body becomes null here and is refused below, the same as one whose
    // command_id differs.
    const Json body = request.contains("body") ? request["body"] : Json();
    if (!body.is_object() || jsonMemberAs<QString>(body, "command_id") != commandId)
        throw ValidationFailure(FrozenWakeRequests::originalChanged);
    // The saved request may be delivered long after it was written, so the link is checked at this
    // moment and not when the delivery was set up.
    if (!link)
        throw Failure(QStringLiteral("Связь с сервером закрыта"));
    const QString route = jsonMemberText(request, "route");
    QCoro::Task<JsonObject> posting = link->call(route, body.get_ref<const JsonObject &>());
    co_await std::move(posting);
}

} // namespace

QString PhoneControlsModel::newSelectionRequest() const
{
    return timedId(QStringLiteral("selection-"), m_clock.wallMs());
}

void PhoneControlsModel::forgetCommand()
{
    // The three belong together. Without an id taskBody() treats the next send as a new task, even
    // when its text is the same.
    m_commandId.reset();
    m_commandBody.reset();
    m_commandConversation.reset();
}

QString PhoneControlsModel::taskRoute() const
{
    // taskBody() decides m_commandConversation, so it must run before this for the same task, as
    // send() does.
    if (!m_commandConversation)
        return commandsRoute;
    return QStringLiteral("/api/conversations/") + relayIdSegment(*m_commandConversation, badRelayId) +
           QStringLiteral("/commands");
}

// Builds the body to post and decides whether this is the last task again or a new one. An
// unchanged task keeps its id and its conversation.
JsonObject PhoneControlsModel::taskBody()
{
    const auto orNull = [](const std::optional<QString> &value) { return value ? Json(*value) : Json(); };
    const JsonArray attached = attachments();
    // Full access needs the user's choice and both flags of the current view, so a stored choice
    // has no effect on a computer or relay that doesn't report it.
    const bool fullAccess = m_fullAccess && viewFlag("full_access") && viewFlag("relay_full_access");
    // Identity and content are kept apart because both count when tasks are compared, while the
    // body carries the identity only outside a conversation.
    JsonObject identity{{"host_id", orNull(m_host)}, {"project_id", orNull(m_project)}};
    JsonObject content{{"text", m_composer.trimmed()}};
    if (!attached.empty()) {
        Json ids = Json::array();
        for (const Json &record : attached)
            ids.push_back(record.contains("id") ? record["id"] : Json());
        content["attachments"] = std::move(ids);
    }
    content["full_access"] = fullAccess;

    // Neither the conversation nor the command id is in the compared text, so a new conversation
    // id in the view alone doesn't turn a retry into a new task.
    JsonObject sameTask = identity;
    for (const auto &[name, value] : content)
        sameTask[name] = value;
    const QString text = QString::fromStdString(plainJson(sameTask));
    // If "run tests" fails on a lost connection and is sent again unchanged, the texts match and
    // the old id is reused. Editing it to "run all tests", or changing the folder, attachments or
    // access, gives a new id.
    if (text != m_commandBody || !m_commandId) {
        m_commandBody = text;
        m_commandConversation = jsonMemberAs<QString>(m_view, "conversation_id");
        // 24 random bytes make an id of 32 characters.
        m_commandId = base64UrlEncode(randomBytes(24));
    }
    JsonObject body{{"command_id", *m_commandId}};
    // The conversation route already names the conversation, so the computer and project are sent
    // only with the general route.
    if (!m_commandConversation) {
        for (const auto &[name, value] : identity)
            body[name] = value;
    }
    for (const auto &[name, value] : content)
        body[name] = value;
    return body;
}

// Sends the composer's text and attachments, directly to an online computer or through the wake to
// one that is offline. On failure the text and attachments stay for another try.
QCoro::Task<> PhoneControlsModel::send()
{
    const QPointer<PhoneControlsModel> alive(this);
    QCoro::Task<> silencing = stopSpeech();
    // The composer is read only after this wait, since the text and the other state can change
    // while speech is being stopped.
    co_await std::move(silencing);
    if (!alive || m_disposed)
        co_return;
    if (m_composer.trimmed().isEmpty() && attachments().empty())
        co_return;
    // There is no wait between this check and setting m_sending, so two quick presses can't both
    // get through.
    if (m_sending || m_switching || m_attaching)
        co_return;
    m_sending = true;
    redraw();
    // Copies for comparing after the wait: what was sent may no longer be what the screen shows by
    // then.
    const std::optional<QString> host = m_host;
    const std::optional<QString> project = m_project;
    const QString typed = m_composer;
    std::optional<QString> failed;
    try {
        // The body comes before the route, because it settles which conversation the task belongs
        // to.
        const JsonObject body = taskBody();
        const QString route = taskRoute();
        // With no computer chosen there is nothing to wake, so the task is posted directly with a
        // null host_id.
        if (viewFlag("online") || !host) {
            if (host) {
                QCoro::Task<> guarding = m_wake.guardNormal(*host);
                co_await std::move(guarding);
            }
            // The guard may have waited, and the call below uses this object.
            if (!alive)
                co_return;
            QCoro::Task<JsonObject> posting = call(route, body);
            co_await std::move(posting);
        } else {
            // Route and body are kept together, so a later delivery posts to the place chosen now,
            // whatever the screen shows then.
            const Json request{{"route", route}, {"body", body}};
            // The delivery holds the link weakly and not this model, so it can still run after the
            // screen has been closed.
            const QPointer<NetworkLink> link(&m_link);
            PhoneWake::Deliver deliver = [link](QString commandId, Json saved) {
                return postSaved(link, std::move(commandId), std::move(saved));
            };
            PhoneWake::Progress progress = [alive](const QString &text) {
                if (!alive)
                    return;
                // Besides being shown, this text marks that waking has begun, which decides the
                // wording of a failure below.
                alive->m_wakeProgress = text;
                alive->redraw();
            };
            QCoro::Task<> waking = m_wake.execute(*host, *m_commandId, request, std::move(deliver), std::move(progress));
            co_await std::move(waking);
        }
    } catch (const std::exception &failure) {
        if (!alive)
            co_return;
        // Dropped only for the answers endsTaskId() names; otherwise pressing send again repeats
        // the same command and doesn't create a second one.
        if (endsTaskId(failure))
            forgetCommand();
        failed = m_wakeProgress ? wakeUserMessage(failure) : failureText(failure);
    }
    if (!alive)
        co_return;
    if (failed) {
        m_status = failed;
    } else if (!m_disposed && m_host == host && m_project == project && m_composer == typed) {
        // Reached only when computer, project and text are still those that were sent. If the user
        // typed on meanwhile, the new text stays and becomes a task of its own.
        takeComposerText(QString());
        m_attachments.erase(conversationKey());
        forgetCommand();
        // Runs while m_sending is still set, so nothing else can be sent before the view has been
        // read again.
        QCoro::Task<> refreshing = refresh();
        co_await std::move(refreshing);
        if (!alive)
            co_return;
    }
    // Success and failure both end here. The wake progress is cleared only now, since the failure
    // wording above depends on it.
    m_sending = false;
    m_wakeProgress.reset();
    redraw();
}

QCoro::Task<> PhoneControlsModel::attachFile()
{
    if (!m_host || !m_project || m_attaching || m_sending || m_switching || m_disposed)
        co_return;
    // The key is taken before any wait, so the file ends up with the conversation it was chosen
    // for.
    const QString key = conversationKey();
    if (m_attachments[key].size() >= attachmentLimit) {
        m_status = attachmentLimitText;
        redraw();
        co_return;
    }
    // Blocks sending, folder changes and computer changes until the upload is over; it is cleared
    // at the end on success, cancel and failure alike.
    m_attaching = true;
    m_status.reset();
    m_attachProgress = QStringLiteral("Выберите файл");
    redraw();
    const QPointer<PhoneControlsModel> alive(this);
    const QString host = *m_host;
    const QString project = *m_project;
    try {
        QCoro::Task<std::optional<FileExchange::ChosenFile>> choosing = FileExchange::choose(m_chooser);
        const std::optional<FileExchange::ChosenFile> chosen = co_await std::move(choosing);
        // A cancelled choice gives no file and ends quietly. The file is also dropped when the
        // computer or project has changed while the dialog was open.
        if (alive && chosen && !m_disposed && m_host == host && m_project == project) {
            FileExchange files(m_link);
            const auto progress = [alive](qint64 sent, qint64 total) {
                // A total of zero would mean dividing by zero. Otherwise 50 of 200 bytes shows
                // 25%, rounded to the nearest whole number.
                if (!alive || total <= 0)
                    return;
                alive->m_attachProgress = QStringLiteral("Загрузка %1%").arg(std::llround(double(sent) * 100 / double(total)));
                alive->redraw();
            };
            QCoro::Task<JsonObject> sending
                = files.send(chosen->path, chosen->name, host, {.direction = QStringLiteral("to_host")}, progress);
            const JsonObject record = co_await std::move(sending);
            // The attachment is recorded only after the whole upload has succeeded, so a task
            // can't name a file that is still on its way.
            if (alive)
                m_attachments[key].push_back(record);
        }
    } catch (const std::exception &failure) {
        if (alive)
            m_status = QStringLiteral("Не удалось прикрепить файл: ") + failureText(failure);
    }
    if (!alive)
        co_return;
    m_attaching = false;
    m_attachProgress.reset();
    redraw();
}

// Takes an attachment out of the current conversation's list. Refused during sending and
// uploading, when the list is in use.
void PhoneControlsModel::removeAttachment(const QString &transferId)
{
    if (m_sending || m_attaching)
        return;
    // Looks the entry up with find(), so asking about a conversation without attachments doesn't
    // create an empty one.
    const auto found = m_attachments.find(conversationKey());
    if (found == m_attachments.end())
        return;
    std::erase_if(found->second, [&transferId](const Json &record) {
        return jsonMemberTextForm(record, "id") == transferId;
    });
    redraw();
}

// Remembers the choice in the profile as well. What a task really asks for is still limited by the
// view's flags in taskBody().
void PhoneControlsModel::setFullAccess(bool value)
{
    m_fullAccess = value;
    redraw();
    writeProfileJson("phone-access.json", Json{{"full_access", value}});
}

// Posts a command that switches the computer; a refused one ends the switch and gives its text.
QCoro::Task<std::optional<QString>> PhoneControlsModel::sendSwitch(QString id, JsonObject body)
{
    // Set before the post and left set on success: the command is then accepted but not yet
    // carried out, and callers refresh until the switch is over.
    m_switching = true;
    m_pendingCommandId = id;
    redraw();
    const QPointer<PhoneControlsModel> alive(this);
    std::optional<QString> failed;
    try {
        QCoro::Task<JsonObject> posting = call(commandsRoute, body);
        co_await std::move(posting);
    } catch (const std::exception &failure) {
        failed = failureText(failure);
    }
    // A refusal means there is nothing to wait for, so the switch ends here; otherwise the
    // controls would stay blocked.
    if (alive && failed) {
        m_switching = false;
        m_pendingCommandId.reset();
    }
    // An empty result means the command was accepted, not that the switch has happened.
    co_return failed;
}

// Asks the computer for another model and effort, then follows the command with repeated
// refreshes.
QCoro::Task<> PhoneControlsModel::configureModel(QString model, QString effort)
{
    if (!m_host || !m_project || m_switching || m_sending || m_disposed)
        co_return;
    const QString id = timedId(QStringLiteral("model-"), m_clock.wallMs());
    const QPointer<PhoneControlsModel> alive(this);
    const JsonObject body{{"command_id", id},      {"host_id", *m_host},  {"project_id", *m_project},
                          {"action", "set_model"}, {"model", model},      {"effort", effort}};
    QCoro::Task<std::optional<QString>> sending = sendSwitch(id, body);
    const std::optional<QString> failed = co_await std::move(sending);
    if (!alive)
        co_return;
    if (failed) {
        m_status = failed;
        redraw();
        co_return;
    }
    // Waits until the pending id is no longer this command's, for at most modelPasses rounds.
    // `alive` is tested first because the other conditions read members.
    for (int pass = 0; pass < modelPasses && alive && !m_disposed && m_pendingCommandId == id; ++pass) {
        QCoro::Task<> refreshing = refresh();
        co_await std::move(refreshing);
        // Checked again straight after the refresh, so a finished change doesn't cost another 200
        // ms.
        if (!alive || m_pendingCommandId != id)
            break;
        QCoro::Task<> waiting = m_clock.sleep(std::chrono::milliseconds(200));
        co_await std::move(waiting);
    }
}

// Makes the folder the chosen one on this screen at once and then asks the computer to open it. It
// may return without doing anything, so callers judge the result by the view, as awaitFolder()
// does.
QCoro::Task<> PhoneControlsModel::chooseDirectory(QString projectId)
{
    const QPointer<PhoneControlsModel> alive(this);
    QCoro::Task<> silencing = stopSpeech();
    co_await std::move(silencing);
    if (!alive || m_disposed || !m_host || m_switching || m_sending || m_attaching || viewBusy())
        co_return;
    // Comes before m_project changes, because saved texts are kept by conversationKey() and this
    // one belongs to the folder being left.
    fileComposerText();
    ++m_generation;
    m_project = projectId;
    m_conversation.reset();
    m_selectionPending = true;
    m_expectedRevision = m_selectionRevision;
    m_requestId = newSelectionRequest();
    // The new folder gets its own unsent text back, or an empty composer if it has none.
    takeComposerText(m_savedTexts[conversationKey()]);
    m_status.reset();
    redraw();
    // The computer already has this folder open, so no command is needed.
    if (jsonMemberAs<QString>(m_view, "selected_id") == projectId)
        co_return;
    // Without this ability the choice stays local and takes effect with the next task, whose
    // project_id names the folder.
    if (!viewFlag("project_selection")) {
        m_status = QStringLiteral("Обновите компьютерный хост: пока папка переключается только при отправке поручения.");
        redraw();
        co_return;
    }
    const QString id = timedId(QStringLiteral("select-"), m_clock.wallMs());
    const JsonObject body{
        {"command_id", id}, {"host_id", *m_host}, {"project_id", projectId}, {"action", "select_project"}};
    QCoro::Task<std::optional<QString>> sending = sendSwitch(id, body);
    const std::optional<QString> failed = co_await std::move(sending);
    if (!alive)
        co_return;
    if (failed) {
        m_status = QStringLiteral("Не подтверждено открытие папки: ") + *failed +
                   QStringLiteral(". Обновите состояние перед повтором.");
        redraw();
        co_return;
    }
    QCoro::Task<> refreshing = refresh();
    co_await std::move(refreshing);
}

// Switches to another computer and forgets what was shown of the old one.
void PhoneControlsModel::changeHost(QString hostId)
{
    if (m_disposed)
        return;
    // Speech stops even when the change is then refused by the check below.
    if (m_speech)
        m_speech->stop();
    if (m_sending || m_switching || m_attaching)
        return;
    // Must come before m_host and m_project change, so that the text is filed for the conversation
    // it was typed in.
    fileComposerText();
    ++m_generation;
    m_hostCleared = false;
    m_restoreText = true;
    m_host = hostId;
    m_conversation.reset();
    m_selectionPending = true;
    m_expectedRevision = m_selectionRevision;
    m_requestId = newSelectionRequest();
    m_project.reset();
    // An empty view keeps the old computer's flags, chats and folder from being used while the
    // first answer of the new one is awaited.
    m_view = Json::object();
    m_status.reset();
    m_pendingCommandId.reset();
    takeComposerText(QString());
    redraw();
    // Not awaited: the task starts at once and goes on by itself, so the picker's click returns
    // without waiting for the network.
    refresh();
}

// Opens a folder and waits until the computer's view confirms it. Returns true or throws with a
// text for the user; it doesn't return false.
QCoro::Task<bool> PhoneControlsModel::awaitFolder(QString projectId, bool checkHost)
{
    const QPointer<PhoneControlsModel> alive(this);
    const std::optional<QString> host = m_host;
    QCoro::Task<> choosing = chooseDirectory(projectId);
    co_await std::move(choosing);
    if (!alive)
        throw Failure(unconfirmedOpeningText);
    // With checkHost, a change of computer during the wait ends it; without it, just the folder id
    // decides.
    const auto sameHost = [&] { return !checkHost || m_host == host; };
    // Measured on the monotonic clock, so setting the system time neither shortens nor stretches
    // the wait. It is checked between rounds, so a slow refresh can run past it.
    const qint64 deadline = m_clock.monotonicMs() + std::chrono::milliseconds(openChatDeadline).count();
    while (alive && !m_disposed && m_switching && sameHost() && m_clock.monotonicMs() < deadline) {
        QCoro::Task<> waiting = m_clock.sleep(std::chrono::milliseconds(500));
        co_await std::move(waiting);
        if (!alive)
            break;
        QCoro::Task<> refreshing = refresh();
        co_await std::move(refreshing);
    }
    if (!alive)
        throw Failure(unconfirmedOpeningText);
    // A status left by chooseDirectory() counts as failure too. For a computer without
    // "project_selection" the loop isn't entered and the throw below carries that explanation.
    if (!m_disposed && sameHost() && jsonMemberAs<QString>(m_view, "selected_id") == projectId && !m_switching &&
        !m_status)
        co_return true;
    throw Failure(m_status.value_or(unconfirmedOpeningText));
}

QCoro::Task<bool> PhoneControlsModel::openSidebarChat(Json row)
{
    // False means nothing was tried, so the list stays as it is; a row that can't be opened throws
    // instead, with a reason.
    if (m_switching || m_sending || m_attaching || viewBusy() || !viewFlag("online"))
        co_return false;
    // A row with no vscode_id, or a null one, is an ordinary folder and skips the can_continue
    // check.
    const Json *vscodeId = jsonMember(row, "vscode_id");
    if (vscodeId && !vscodeId->is_null() && jsonMemberAs<bool>(row, "can_continue") != true)
        throw Failure(unconfirmedChatFolderText);
    const std::optional<QString> id = jsonMemberTextForm(row, "id");
    if (!id)
        co_return false;
    QCoro::Task<bool> opening = awaitFolder(*id, true);
    co_return co_await std::move(opening);
}

// Like openSidebarChat(), but the folder comes from "project_id" and a change of computer isn't
// checked during the wait.
QCoro::Task<bool> PhoneControlsModel::continueVscodeChat(Json chat)
{
    const std::optional<QString> project = jsonMemberAs<QString>(chat, "project_id");
    if (!project || jsonMemberAs<bool>(chat, "can_continue") != true)
        throw Failure(unconfirmedChatFolderText);
    QCoro::Task<bool> opening = awaitFolder(*project, false);
    co_return co_await std::move(opening);
}

// Runs one request and then refreshes on success or shows its failure as the status, so the work
// passed in needn't handle errors.
QCoro::Task<> PhoneControlsModel::action(std::function<QCoro::Task<>()> work)
{
    const QPointer<PhoneControlsModel> alive(this);
    std::optional<QString> failed;
    try {
        // Called inside the try because the work can also throw before it returns a task, for
        // instance while building its path.
        QCoro::Task<> working = work();
        co_await std::move(working);
    } catch (const std::exception &failure) {
        failed = failureText(failure);
    }
    if (!alive)
        co_return;
    if (!failed) {
        QCoro::Task<> refreshing = refresh();
        co_await std::move(refreshing);
        co_return;
    }
    m_status = failed;
    redraw();
}

QCoro::Task<> PhoneControlsModel::answerRequest(QString jobId, QString requestId, bool accept)
{
    const JsonObject answer{{"request_id", requestId}, {"decision", accept ? "accept" : "decline"}};
    // The lambda copies the job id and the answer, so they remain valid as long as action() keeps
    // the work.
    QCoro::Task<> answering = action([this, jobId, answer] {
        return post(QStringLiteral("/api/jobs/") + relayIdSegment(jobId, badRelayId) + QStringLiteral("/reply"), answer);
    });
    co_await std::move(answering);
}

// Drops the relay's answer but lets a failure through to whoever awaits it.
QCoro::Task<> PhoneControlsModel::post(QString path, JsonObject body)
{
    QCoro::Task<JsonObject> posting = call(std::move(path), std::move(body));
    co_await std::move(posting);
}

// Reports nothing itself: a failure goes on to the caller, here the stop model that PhoneControls
// connects to it.
QCoro::Task<> PhoneControlsModel::stopJob(QString jobId)
{
    QCoro::Task<> stopping
        = post(QStringLiteral("/api/jobs/") + relayIdSegment(jobId, badRelayId) + QStringLiteral("/stop"), JsonObject());
    co_await std::move(stopping);
}

QCoro::Task<std::optional<QString>> PhoneControlsModel::savedTaskText(QString taskId)
{
    const QPointer<PhoneControlsModel> alive(this);
    try {
        QCoro::Task<QString> reading = m_wake.savedText(taskId);
        co_return co_await std::move(reading);
    } catch (const std::exception &) {
    }
    // Reached only after a failure, whose cause isn't shown; the caller gets an empty result and
    // the user this general text.
    if (alive) {
        m_status = QStringLiteral("Не удалось прочитать сохранённое поручение");
        redraw();
    }
    co_return std::nullopt;
}

QCoro::Task<> PhoneControlsModel::reconcileSavedTask(QString taskId)
{
    const QPointer<PhoneControlsModel> alive(this);
    QString text;
    try {
        QCoro::Task<QString> checking = m_wake.reconcile(taskId);
        text = co_await std::move(checking);
    } catch (const std::exception &failure) {
        // Success and failure both end as one status line; the fallback says that delivery is
        // unconfirmed and that nothing is run again.
        text = messageOr(failure, QStringLiteral("Доставка пока не подтверждена. Повторного выполнения нет"));
    }
    if (!alive)
        co_return;
    m_status = text;
    redraw();
}

QCoro::Task<> PhoneControlsModel::cancelSavedTask(QString taskId)
{
    const QPointer<PhoneControlsModel> alive(this);
    std::optional<QString> failed;
    try {
        QCoro::Task<> cancelling = m_wake.cancelWaiting(taskId);
        co_await std::move(cancelling);
    } catch (const std::exception &failure) {
        failed = messageOr(failure, QStringLiteral("Не удалось отменить ожидание"));
    }
    if (!alive)
        co_return;
    if (!failed) {
        // Otherwise sending the same text again would match in taskBody() and reuse the id of the
        // task just cancelled.
        forgetCommand();
        m_status = QStringLiteral("Ожидание отменено. Само поручение не повторялось");
    } else {
        // When cancelling fails the command is kept, since the saved task may still be delivered
        // under its id.
        m_status = failed;
    }
    redraw();
}

} // namespace brevanta
