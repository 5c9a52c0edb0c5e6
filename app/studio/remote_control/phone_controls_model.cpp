/*
 * Keeps a desktop client's picture of the relay: the chosen computer, folder and conversation, the
 * view belonging to them, and the job list. After start(), a timer drives refresh(), which reloads
 * the link, adopts the conversation shared between devices or reads the chosen host's view, merges
 * in the chat catalogue, feeds the scrollback and then reads the jobs. The steps are coroutines
 * sharing a Pass, and they compare m_generation with the value noted there, so that a reply to an
 * outdated choice is dropped after a wait. The selection is kept in a profile file, which start()
 * reads before the first pass. dispose() ends the work and silences the signals; the destructor
 * calls it too.
 */
#include "app/studio/remote_control/phone_controls_model.h"

#include "app/common/characters.h"
#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/private_files.h"
#include "app/control/conversation_scrollback.h"
#include "app/control/desktop_recorder.h"
#include "app/control/local_speech.h"
#include "app/network/desktop_voice_service.h"
#include "app/network/network_link.h"
#include "app/relay/relay_path.h"
#include "app/studio/integration_settings/automation_settings_model.h"
#include "app/studio/remote_control/phone_wake.h"

#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>

#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace brevanta {

// failPass shows this text when connectionLost recognises the failure, and failedRefreshText for
// every other exception.
const QString PhoneControlsModel::offlineConnectionText = QStringLiteral("Нет связи с сервером. Повторяем подключение…");
const QString PhoneControlsModel::failedRefreshText = QStringLiteral("Не удалось обновить состояние. Повторяем подключение…");
const QString PhoneControlsModel::otherDeviceText
    = QStringLiteral("На другом устройстве открыт другой чат. Переход после завершения текущей операции.");
const QString PhoneControlsModel::selectionConflictText
    = QStringLiteral("Чат уже переключён на другом устройстве. Обновляем общий выбор.");
const QString PhoneControlsModel::attachmentLimitText = QStringLiteral("Можно прикрепить до 5 файлов к сообщению");
const QString PhoneControlsModel::unconfirmedChatFolderText
    = QStringLiteral("Сначала подтвердите папку этого чата в Kelvaro на компьютере");
const QString PhoneControlsModel::unconfirmedOpeningText
    = QStringLiteral("Открытие ещё не подтверждено. Проверьте состояние без повторной отправки");

namespace {

const QString badRelayIdText = QStringLiteral("Некорректный ответ сервера");
const char *selectionFile = "phone-selection.json";
const char *accessFile = "phone-access.json";
// 64 * 1024 = 65536 bytes, passed as the limit to readRegularFile. If that call throws,
// readJsonObjectFile treats the file as absent.
constexpr qint64 rememberedFileLimit = 64 * 1024;

// The desktop's dictation for the remote control: its own recorder, the link's recognition, and
// the screen's speech silenced while recording.
class RemoteDictation final : public VoiceInputService
{
public:
    RemoteDictation(NetworkLink &link, LocalSpeech &speech)
        : m_recorder(link.clock())
        , m_voice(m_recorder, link)
        , m_aware(m_voice, speech)
    {
    }

    // Calls go to the outermost wrapper, m_aware. Calling m_voice directly would bypass the
    // silencing of speech.
    VoiceProgress onProgress() const override { return m_aware.onProgress(); }
    void setOnProgress(VoiceProgress progress) override { m_aware.setOnProgress(std::move(progress)); }
    QCoro::Task<> start() override { return m_aware.start(); }
    QCoro::Task<std::optional<QString>> stopAndTranscribe() override { return m_aware.stopAndTranscribe(); }
    QCoro::Task<> cancel() override { return m_aware.cancel(); }
    QCoro::Task<Json> state() override { return m_aware.state(); }
    QCoro::Task<> openMicrophoneSettings() override { return m_aware.openMicrophoneSettings(); }

private:
    // The declaration order matters: members are built in this order, and each of the later two is
    // constructed from the one before it. Destruction runs the other way, so the wrapper goes
    // first.
    DesktopRecorder m_recorder;
    DesktopVoiceService m_voice;
    SpeechAwareVoice m_aware;
};

std::optional<QString> textMember(const Json &object, std::string_view key)
{
    return jsonMemberAs<QString>(object, key);
}

// An id a reply hands over that later becomes part of a relay path.
QString checkedId(const QString &id)
{
    // Called for its check alone: the segment it builds is discarded and the id is returned
    // unchanged.
    relayIdSegment(id, badRelayIdText);
    return id;
}

// A failure where the connection itself failed or broke: the exchange reports those as plain
// failures, while the relay's answers, time-outs and refused replies have kinds of their own.
bool connectionLost(const std::exception &failure)
{
    // typeid compares the exact dynamic type, so a class derived from Failure does not match. A
    // catch or dynamic_cast on Failure would take in the derived kinds as well.
    return typeid(failure) == typeid(Failure);
}

bool endedJob(const QString &state)
{
    // "unknown" counts as ended, so a command with that state stops being waited for. Any other
    // state, "queued" for instance, keeps watchPendingCommand waiting.
    return state == u"completed" || state == u"failed" || state == u"interrupted" || state == u"unknown";
}

// A job's state in words: "В очереди" until a computer took it, then the words of the run state
// it shares; a state the relay names otherwise asks for a check, never shown as it came.
QString jobStateText(const QString &state)
{
    if (state == u"queued")
        return QStringLiteral("В очереди");
    return AutomationSettingsModel::status(state);
}

// A job's detail as text, cut to the characters a line shows.
QString jobDetail(const Json &job)
{
    const QString detail = jsonMemberText(job, "detail");
    if (characterCount(detail) <= PhoneControlsModel::jobDetailLimit)
        return detail;
    // The ellipsis comes on top of the limit: a detail of exactly jobDetailLimit characters is
    // returned whole, while one character more gives the first jobDetailLimit characters plus "…".
    return leftCharacters(detail, PhoneControlsModel::jobDetailLimit) + QStringLiteral("…");
}

} // namespace

// What a refresh pass carries between its steps.
struct PhoneControlsModel::Pass
{
    // g0 is m_generation at the start of the pass. g1 and h1 are the generation and host noted
    // after dropVanishedHost, which may itself raise the counter, so the later steps need a fresh
    // value to compare with.
    quint64 g0 = 0;
    quint64 g1 = 0;
    std::optional<QString> h1;
    // The shared conversation's view was adopted as the view of this pass.
    bool sharedView = false;
};

PhoneControlsModel::PhoneControlsModel(NetworkLink &link, PhoneWake &wake, FileExchange::FileChooser chooser,
                                       VoiceFactory voice, RelayAccess relay, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_wake(wake)
    , m_clock(link.clock())
    , m_chooser(std::move(chooser))
    , m_voiceFactory(std::move(voice))
    , m_relay(std::move(relay))
    , m_scrollback(std::make_unique<ConversationScrollback>(
          [this](QString path) { return loadHistory(std::move(path)); }, [this] { return historyScope(); }))
{
    // An empty factory is replaced here, so voiceService can call it without a check.
    if (!m_voiceFactory) {
        m_voiceFactory = [](NetworkLink &owner, LocalSpeech &speech) -> std::unique_ptr<VoiceInputService> {
            return std::make_unique<RemoteDictation>(owner, speech);
        };
    }
    // Each relay function is filled in on its own, so a caller may supply only some of them. The
    // defaults capture link by reference, which means the link must outlive this model.
    if (!m_relay.call)
        m_relay.call = [&link](QString path, std::optional<JsonObject> body) { return link.call(std::move(path), std::move(body)); };
    if (!m_relay.reload)
        m_relay.reload = [&link] { return link.refresh(); };
    if (!m_relay.catalogue)
        m_relay.catalogue = [&link](QString hostId) { return link.vscodeCatalog(std::move(hostId)); };
}

PhoneControlsModel::~PhoneControlsModel()
{
    dispose();
}

QString PhoneControlsModel::jobLine(const Json &job)
{
    return jobStateText(jsonMemberText(job, "state")) + QStringLiteral(" · ") + jobDetail(job);
}

void PhoneControlsModel::start()
{
    // Only the first call has an effect, and a disposed model cannot be started.
    if (m_started || m_disposed)
        return;
    m_started = true;
    connect(&m_wake, &PhoneWake::changed, this, &PhoneControlsModel::redraw);
    connect(m_scrollback.get(), &ConversationScrollback::changed, this, &PhoneControlsModel::redraw);
    // The guard answers true while an operation is under way. Unlike busy(), it also counts
    // m_pendingCommandId, a command whose job has not yet been seen to end.
    m_link.registerAccountGuard(this, [this] {
        return m_sending || m_attaching || m_switching || m_commandId.has_value() || m_pendingCommandId.has_value();
    });
    // The cast gives null when there is no GUI application, and foreground changes are then not
    // followed.
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) { setApplicationActive(state == Qt::ApplicationActive); });
    }
    // Must come before the first refresh: otherwise the pass would find no host and pick the first
    // computer offered instead of the remembered one.
    readRememberedFiles();
    // The returned task is dropped on purpose: a QCoro task starts at once and goes on running
    // without its handle.
    refresh();
    m_timer = m_clock.startTimer(refreshPeriod, false);
    connect(m_timer.get(), &Timer::timeout, this, [this] { refresh(); });
}

void PhoneControlsModel::dispose()
{
    if (m_disposed)
        return;
    // Set before anything is torn down, so that redraw() stays silent and coroutines resuming
    // later see it and stop.
    m_disposed = true;
    disconnect(&m_wake, nullptr, this, nullptr);
    // Disconnected before its dispose(), so nothing emitted during that call comes back here.
    disconnect(m_scrollback.get(), nullptr, this, nullptr);
    m_scrollback->dispose();
    // Only start() registers the guard, so a model that was never started has none to remove.
    if (m_started)
        m_link.unregisterAccountGuard(this);
    m_timer.reset();
    if (m_speech)
        m_speech->dispose();
    // The model may be destroyed after the application object, so the instance is checked first.
    if (QCoreApplication::instance())
        disconnect(QCoreApplication::instance(), nullptr, this, nullptr);
}

void PhoneControlsModel::redraw()
{
    if (!m_disposed)
        emit changed();
}

bool PhoneControlsModel::busy() const
{
    return m_sending || m_attaching || m_switching || m_commandId.has_value();
}

bool PhoneControlsModel::viewFlag(const char *key) const
{
    return jsonMemberTrue(m_view, key);
}

bool PhoneControlsModel::viewBusy() const
{
    return viewFlag("busy");
}

JsonArray PhoneControlsModel::computers() const
{
    JsonArray offered;
    for (const Json &device : m_link.devices()) {
        // The two flags treat a missing member differently: without "trusted" a device is left
        // out, while without "revoked" it is still offered. A device needs a text id as well,
        // because refresh() takes the id of the first one as the host.
        if (jsonMemberText(device, "kind") == u"host" && jsonMemberAs<bool>(device, "trusted") == true &&
            jsonMemberAs<bool>(device, "revoked") != true && textMember(device, "id"))
            offered.push_back(device);
    }
    return offered;
}

QString PhoneControlsModel::conversationKey() const
{
    // The key for saved texts and attachments. Conversation "c1" gives "conversation:c1"; without
    // a conversation, host "h" and project "p" give "h/p", and with nothing chosen the key is "/".
    if (m_conversation)
        return QStringLiteral("conversation:") + *m_conversation;
    return m_host.value_or(QString()) + QLatin1Char('/') + m_project.value_or(QString());
}

std::optional<QString> PhoneControlsModel::historyScope() const
{
    // There is no scope until the view's selected_id agrees with m_project, so history is never
    // tied to a view of another folder.
    if (!m_link.signedIn() || !m_link.trusted() || !m_conversation || !m_project ||
        textMember(m_view, "selected_id") != m_project)
        return std::nullopt;
    // The first of network id, username and device id that is present marks the account; if none
    // is, this part is empty. A change in any joined part makes a different scope, which
    // feedScrollback notices.
    const QString network = m_link.networkId().value_or(m_link.username().value_or(m_link.deviceId().value_or(QString())));
    return QStringList{m_link.base().toString(), network, *m_conversation, m_host.value_or(QString()), *m_project,
                       jsonMemberTextForm(m_view, "thread_id").value_or(QString())}
        .join(QLatin1Char('|'));
}

JsonArray PhoneControlsModel::attachments() const
{
    // A lookup with find adds no empty entry for a conversation without attachments, and it is
    // what allows the method to be const.
    const auto found = m_attachments.find(conversationKey());
    return found == m_attachments.end() ? JsonArray() : found->second;
}

void PhoneControlsModel::fileComposerText()
{
    // Files the text under the current key, so it has to run before m_conversation, m_host or
    // m_project change. Afterwards the draft would land under the new chat.
    m_savedTexts[conversationKey()] = m_composer;
}

void PhoneControlsModel::takeComposerText(const QString &text)
{
    m_composer = text;
    if (!m_disposed)
        emit composerReplaced();
}

LocalSpeech &PhoneControlsModel::speech()
{
    // Created on first use. Code that only wants to stop speech tests m_speech instead of calling
    // this, so it does not create the object for nothing.
    if (!m_speech)
        m_speech = std::make_unique<LocalSpeech>(m_link.profileDirectory(), m_clock);
    return *m_speech;
}

std::shared_ptr<VoiceInputService> PhoneControlsModel::voiceService()
{
    // The service is tied to the host it was made for, and a change of host makes a new one.
    // Callers hold a shared pointer, so one still using the previous service keeps it alive.
    if (!m_voice || m_voiceHost != m_host) {
        m_voice = m_voiceFactory(m_link, speech());
        m_voiceHost = m_host;
    }
    return m_voice;
}

QCoro::Task<> PhoneControlsModel::stopSpeech()
{
    if (!m_speech)
        co_return;
    QCoro::Task<> stopping = m_speech->stop();
    co_await std::move(stopping);
}

// --- Remembered files ----------------------------------------------------------------------

QString PhoneControlsModel::profileFile(const char *name) const
{
    return m_link.profileDirectory() + QLatin1Char('/') + QLatin1String(name);
}

void PhoneControlsModel::writeProfileJson(const char *name, const Json &content) const
{
    // The profile directory is not created here; without it nothing is written.
    if (!QDir(m_link.profileDirectory()).exists())
        return;
    try {
        writeStateFile(profileFile(name), QByteArray::fromStdString(plainJson(content)), QStringLiteral(".tmp"));
    } catch (const std::exception &) {
        // A remembered choice that cannot be written is chosen again next time.
    }
}

namespace {

std::optional<Json> readJsonObjectFile(const QString &path)
{
    if (!pathExists(path))
        return std::nullopt;
    try {
        Json parsed = Json::parse(readRegularFile(path, rememberedFileLimit).toStdString());
        // Valid JSON that is not an object, such as a list, ends up as nullopt, just like a
        // missing file or one that fails to parse.
        if (parsed.is_object())
            return parsed;
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

// A remembered id: none for null, the id when it may name a relay path; false, leaving `into`,
// for a wrong one.
bool rememberedId(const Json &file, std::string_view key, std::optional<QString> &into, bool checked)
{
    const Json *member = jsonMember(file, key);
    // A missing key counts the same as null: the target is cleared and reading goes on.
    if (!member || member->is_null()) {
        into.reset();
        return true;
    }
    const std::optional<QString> text = jsonAs<QString>(*member);
    if (!text || (checked && !validRelayId(*text)))
        return false;
    into = text;
    return true;
}

} // namespace

void PhoneControlsModel::readRememberedFiles()
{
    // The fields are read in order: the first wrong one stops the reading and keeps those before it.
    if (const std::optional<Json> selection = readJsonObjectFile(profileFile(selectionFile))) {
        // host and conversation_id are checked because they become segments of relay paths. The
        // project is not, since readHostView sends it percent-encoded in a query. If host is
        // wrong, for example, all three members keep the values they had.
        if (rememberedId(*selection, "host", m_host, true) && rememberedId(*selection, "project", m_project, false))
            rememberedId(*selection, "conversation_id", m_conversation, true);
    }
    const std::optional<Json> access = readJsonObjectFile(profileFile(accessFile));
    // Only a literal true grants full access; a missing file, a missing member or another type
    // gives false.
    m_fullAccess = access && jsonMemberAs<bool>(*access, "full_access") == true;
}

void PhoneControlsModel::rememberSelection()
{
    const auto orNull = [](const std::optional<QString> &value) { return value ? Json(*value) : Json(); };
    const Json triple{{"host", orNull(m_host)}, {"project", orNull(m_project)}, {"conversation_id", orNull(m_conversation)}};
    const QString text = QString::fromStdString(plainJson(triple));
    // Each pass gets here, so the text last handed over for writing is compared first and the file
    // is touched only when the selection differs.
    if (text == m_rememberedSelection || !QDir(m_link.profileDirectory()).exists())
        return;
    m_rememberedSelection = text;
    writeProfileJson(selectionFile, triple);
}

// --- Refresh -------------------------------------------------------------------------------

QCoro::Task<JsonObject> PhoneControlsModel::call(QString path, std::optional<JsonObject> body)
{
    return m_relay.call(std::move(path), std::move(body));
}

QCoro::Task<JsonObject> PhoneControlsModel::loadHistory(QString path)
{
    // For a view whose vscode_history is 1, "/x" becomes "/x?include_pending=1" and "/x?a=1"
    // becomes "/x?a=1&include_pending=1".
    if (jsonMemberAs<std::int64_t>(m_view, "vscode_history") == 1)
        path += path.contains(QLatin1Char('?')) ? QStringLiteral("&include_pending=1") : QStringLiteral("?include_pending=1");
    return m_relay.call(std::move(path), std::nullopt);
}

QCoro::Task<> PhoneControlsModel::refresh()
{
    // Passes never overlap: a timer tick or a return to the foreground during a running pass is
    // dropped, not queued.
    if (m_refreshing || m_disposed)
        co_return;
    m_refreshing = true;
    // The model can be destroyed while a reply is awaited. After each wait this pointer must be
    // tested before any member is touched.
    const QPointer<PhoneControlsModel> alive(this);
    Pass pass;
    pass.g0 = m_generation;
    std::optional<QString> failed;
    try {
        QCoro::Task<> reloading = m_relay.reload();
        co_await std::move(reloading);
        bool goOn = alive && !m_disposed && m_link.trusted();
        if (goOn) {
            // A step returning false ends the pass quietly, because its data is outdated or the
            // model is gone; an exception ends it as a failure through failPass.
            QCoro::Task<bool> sharing = readSharedConversation(pass);
            goOn = co_await std::move(sharing);
        }
        if (goOn && alive) {
            dropVanishedHost();
            // m_hostCleared is set when the chosen computer vanished. It prevents another one from
            // being picked in its place without being asked for.
            if (!m_host && !m_hostCleared) {
                const JsonArray offered = computers();
                m_host = offered.empty() ? std::nullopt : textMember(offered.front(), "id");
            }
            // Read after dropVanishedHost, which may have raised the generation; an earlier value
            // would make readHostView discard its own result.
            pass.g1 = m_generation;
            pass.h1 = m_host;
            if (!m_host) {
                m_view = Json::object();
                m_project.reset();
            } else {
                QCoro::Task<bool> viewing = readHostView(pass);
                goOn = co_await std::move(viewing);
            }
        }
        if (goOn && alive) {
            // The saved text fills only an empty composer, so anything already typed is kept. The
            // flag stays set until a project is known, because the key is built from the
            // selection.
            if (m_restoreText && m_project) {
                if (m_composer.isEmpty())
                    takeComposerText(m_savedTexts[conversationKey()]);
                m_restoreText = false;
            }
            QCoro::Task<bool> merging = mergeCatalogue(pass);
            goOn = co_await std::move(merging);
        }
        if (goOn && alive) {
            // The total has to be in place before feedScrollback hands the view over: a
            // history_total of 120 makes archive_total 120, replacing any earlier value.
            if (jsonMemberAs<std::int64_t>(m_view, "vscode_history") == 1) {
                if (const auto total = jsonMemberAs<std::int64_t>(m_view, "history_total"))
                    m_view["archive_total"] = *total;
            }
            feedScrollback();
            rememberSelection();
            QCoro::Task<JsonObject> listing = call(QStringLiteral("/api/jobs"));
            const JsonObject jobs = co_await std::move(listing);
            if (alive && !m_disposed) {
                m_jobs = jsonMemberAs<JsonArray>(Json(jobs), "items").value_or(JsonArray());
                watchPendingCommand();
                // If the choice changed during the pass, its success says nothing about the new
                // choice, so an existing error text stays.
                if (m_generation == pass.g0)
                    m_connectionError.reset();
            }
        }
    } catch (const std::exception &failure) {
        if (alive)
            failPass(pass, failure);
    }
    if (!alive)
        co_return;
    // Reached after success, an early stop or a failure alike. Without this reset no later pass
    // could begin.
    m_refreshing = false;
    redraw();
}

void PhoneControlsModel::failPass(const Pass &pass, const std::exception &failure)
{
    if (m_generation == pass.g0)
        m_connectionError = connectionLost(failure) ? offlineConnectionText : failedRefreshText;
}

QCoro::Task<bool> PhoneControlsModel::readSharedConversation(Pass &pass)
{
    // A choice made here has not been announced yet, and reading the shared one now would
    // overwrite it. The pass goes on to readHostView, which announces it.
    if (m_selectionPending)
        co_return true;
    const QPointer<PhoneControlsModel> alive(this);
    std::optional<Json> shared;
    bool missing = false;
    try {
        QCoro::Task<JsonObject> reading = call(QStringLiteral("/api/conversations/current"));
        shared = Json(co_await std::move(reading));
    } catch (const RelayFailure &failure) {
        if (failure.status() != 404)
            throw;
        // A 404 means there is no shared conversation, which is not an error. It is acted on only
        // after the check below that the pass is still current.
        missing = true;
    }
    if (!alive || m_disposed || m_generation != pass.g0)
        co_return false;
    if (missing)
        co_return true;
    // The revision is taken even when the conversation itself is not adopted in this pass.
    if (const auto revision = jsonMemberAs<std::int64_t>(*shared, "selection_revision"))
        m_selectionRevision = revision;
    const std::optional<QString> sharedId = textMember(*shared, "conversation_id");
    // A running operation must not lose its chat. With "A" open here and "B" shared, a busy model
    // shows the note and reads "A" again, so its view stays fresh; the first pass that finds it
    // idle moves to "B".
    if (m_conversation && sharedId != m_conversation && busy()) {
        m_otherDeviceNote = otherDeviceText;
        try {
            QCoro::Task<JsonObject> reading
                = call(QStringLiteral("/api/conversations/") + relayIdSegment(*m_conversation, badRelayIdText));
            shared = Json(co_await std::move(reading));
        } catch (const RelayFailure &failure) {
            if (failure.status() != 404)
                throw;
            missing = true;
        }
    } else {
        m_otherDeviceNote.reset();
        if (sharedId && sharedId != m_conversation) {
            // The draft is filed while conversationKey() still names the old chat. The new chat's
            // key is spelled out for the same reason, as m_conversation changes only further down.
            fileComposerText();
            takeComposerText(m_savedTexts[QStringLiteral("conversation:") + *sharedId]);
            if (m_speech)
                m_speech->stop();
        }
    }
    if (!alive || m_disposed || m_generation != pass.g0)
        co_return false;
    if (missing)
        co_return true;
    const auto conversation = textMember(*shared, "conversation_id");
    const auto host = textMember(*shared, "host_id");
    const auto selected = textMember(*shared, "selected_id");
    // Adopted only when all three are present; otherwise the pass continues and readHostView asks
    // for the host's view.
    if (conversation && host && selected) {
        // Both ids pass their check before either is taken.
        const QString hostId = checkedId(*host);
        m_conversation = checkedId(*conversation);
        m_host = hostId;
        m_project = selected;
        m_view = std::move(*shared);
        pass.sharedView = true;
    }
    co_return true;
}

void PhoneControlsModel::dropVanishedHost()
{
    // An open conversation keeps its host even when that computer is no longer offered.
    if (m_conversation || !m_host)
        return;
    for (const Json &computer : computers()) {
        if (textMember(computer, "id") == m_host)
            return;
    }
    m_host.reset();
    m_project.reset();
    m_view = Json::object();
    m_hostCleared = true;
    // Raising the generation makes steps still comparing with an older value drop their replies.
    ++m_generation;
}

QCoro::Task<bool> PhoneControlsModel::readHostView(Pass &pass)
{
    const QPointer<PhoneControlsModel> alive(this);
    Json view;
    if (!pass.sharedView) {
        try {
            QCoro::Task<JsonObject> reading
                = call(QStringLiteral("/api/hosts/") + relayIdSegment(*pass.h1, badRelayIdText) + QStringLiteral("/view"));
            view = Json(co_await std::move(reading));
        } catch (const RelayFailure &failure) {
            // With a project chosen, a 404 is shown as an offline computer without folders, so the
            // pass can go on. Without one it remains a failure. alive is tested before m_project,
            // which must not be read once the model is gone.
            if (failure.status() != 404 || !alive || !m_project)
                throw;
            view = Json{{"online", false}, {"projects", Json::array()}};
        }
        if (!alive || m_disposed)
            co_return false;
        // The folder chosen here comes before the one the host reports as selected.
        const std::optional<QString> candidate = m_project ? m_project : textMember(view, "selected_id");
        if (candidate && !candidate->isEmpty()) {
            // Percent-encoding keeps an id from breaking the query: "a/b" is sent as "a%2Fb".
            const QString query = QStringLiteral("?host_id=") + QString::fromLatin1(QUrl::toPercentEncoding(*pass.h1)) +
                                  QStringLiteral("&project_id=") + QString::fromLatin1(QUrl::toPercentEncoding(*candidate));
            try {
                QCoro::Task<JsonObject> resolving = call(QStringLiteral("/api/conversations/resolve") + query);
                const Json resolved(co_await std::move(resolving));
                // The resolved conversation replaces the host's view only if it is for the folder
                // asked about; otherwise, as after a 404, the host's view stays.
                if (textMember(resolved, "conversation_id") && textMember(resolved, "selected_id") == candidate)
                    view = resolved;
            } catch (const RelayFailure &failure) {
                if (failure.status() != 404)
                    throw;
            }
        }
    }
    // The replies belong to h1, so both the generation and the host must be unchanged before
    // m_view is replaced.
    if (!alive || m_disposed || m_generation != pass.g1 || m_host != pass.h1)
        co_return false;
    if (!pass.sharedView)
        m_view = std::move(view);
    if (const auto conversation = textMember(m_view, "conversation_id")) {
        // Set before announceSelection, which dereferences m_conversation to build its path.
        m_conversation = checkedId(*conversation);
        QCoro::Task<bool> announcing = announceSelection(pass);
        if (!co_await std::move(announcing))
            co_return false;
    }
    settleFolder();
    co_return true;
}

QCoro::Task<bool> PhoneControlsModel::announceSelection(Pass &pass)
{
    if (!m_selectionPending)
        co_return true;
    const QPointer<PhoneControlsModel> alive(this);
    JsonObject body;
    // Without an expected revision the selection is sent with an empty body. With one, request_id
    // goes along, as null if there is none.
    if (m_expectedRevision) {
        body["expected_revision"] = *m_expectedRevision;
        body["request_id"] = m_requestId ? Json(*m_requestId) : Json();
    }
    const QString path = QStringLiteral("/api/conversations/") + relayIdSegment(*m_conversation, badRelayIdText) +
                         QStringLiteral("/select");
    bool conflict = false;
    JsonObject reply;
    try {
        QCoro::Task<JsonObject> selecting = call(path, body);
        reply = co_await std::move(selecting);
    } catch (const RelayFailure &failure) {
        if (failure.status() != 409)
            throw;
        conflict = true;
    }
    // An answer about a choice the person has changed since decides nothing, a conflict included.
    if (!alive || m_disposed || m_generation != pass.g1)
        co_return false;
    if (conflict) {
        // Clearing the flag lets the next pass read the shared conversation, which is how the
        // other device's choice gets adopted. The exception then ends this pass as a failed one.
        m_selectionPending = false;
        m_status = selectionConflictText;
        throw RelayFailure(409, selectionConflictText);
    }
    if (const auto revision = jsonMemberAs<std::int64_t>(Json(reply), "selection_revision"))
        m_selectionRevision = revision;
    m_selectionPending = false;
    co_return true;
}

void PhoneControlsModel::settleFolder()
{
    const JsonArray projects = jsonMemberAs<JsonArray>(m_view, "projects").value_or(JsonArray());
    const auto has = [&projects](const std::optional<QString> &id) {
        if (!id)
            return false;
        for (const Json &project : projects) {
            if (jsonMemberTextForm(project, "id") == id)
                return true;
        }
        return false;
    };
    // A known folder is kept, and so is an unknown one while a message is being sent and the view
    // is not online, since an offline view may list no folders. Otherwise, with folders p1 and p2,
    // a selected_id of p2 gives p2, an unlisted p9 gives p1, and an empty list clears the choice.
    if (has(m_project) || (m_sending && m_project && !viewFlag("online")))
        return;
    const std::optional<QString> selected = textMember(m_view, "selected_id");
    if (has(selected))
        m_project = selected;
    else if (!projects.empty())
        m_project = jsonMemberTextForm(projects.front(), "id");
    else
        m_project.reset();
}

QCoro::Task<bool> PhoneControlsModel::mergeCatalogue(Pass &pass)
{
    if (!m_link.signedIn() || !m_link.trusted() || !m_host)
        co_return true;
    const QPointer<PhoneControlsModel> alive(this);
    // A function and not a value, because it is evaluated again after the wait to see whether the
    // account or host changed meanwhile.
    const auto keyNow = [this] { return m_link.historyIdentity() + QLatin1Char('|') + m_host.value_or(QString()); };
    const QString key = keyNow();
    if (key != m_catalogueKey) {
        m_catalogue.clear();
        m_catalogueCheckedAt.reset();
        m_catalogueKey = key;
    }
    const qint64 now = m_clock.monotonicMs();
    if (!m_catalogueCheckedAt || now - *m_catalogueCheckedAt >= std::chrono::milliseconds(catalogueAge).count()) {
        // Noted before loading, so a failed attempt also waits for catalogueAge instead of being
        // repeated on every pass.
        m_catalogueCheckedAt = now;
        std::optional<JsonArray> loaded;
        try {
            QCoro::Task<JsonArray> loading = m_relay.catalogue(*m_host);
            loaded = co_await std::move(loading);
        } catch (const std::exception &) {
            // The previous catalogue stays until the next try.
        }
        if (!alive || m_disposed || m_generation != pass.g0 || keyNow() != key)
            co_return false;
        if (loaded)
            m_catalogue = std::move(*loaded);
    }
    // With no catalogue and no chat list in the view there is nothing to merge, and the view is
    // left without the member.
    if (m_catalogue.empty() && !m_view.contains("vscode_chats"))
        co_return true;
    // The vector keeps the order of the chats while the index maps an id to its position.
    // Positions stay valid as the vector grows, which references to its elements would not.
    std::vector<std::pair<QString, Json>> table;
    std::unordered_map<QString, std::size_t> index;
    const auto keyOf = [](const Json &chat) { return jsonMemberTextForm(chat, "id").value_or(QString()); };
    for (const Json &chat : jsonMemberAs<JsonArray>(m_view, "vscode_chats").value_or(JsonArray())) {
        if (!chat.is_object())
            continue;
        const QString id = keyOf(chat);
        if (const auto found = index.find(id); found != index.end()) {
            // For an id repeated within the view, the later chat replaces the earlier one whole
            // but keeps its place.
            table[found->second].second = chat;
        } else {
            index.emplace(id, table.size());
            table.emplace_back(id, chat);
        }
    }
    for (const Json &entry : m_catalogue) {
        if (!entry.is_object())
            continue;
        const QString id = keyOf(entry);
        if (const auto found = index.find(id); found != index.end()) {
            // Catalogue fields are laid over the view's chat and the rest is kept: {id: "a",
            // title: "Old", busy: true} with {id: "a", title: "New"} gives title "New" and busy
            // still true. Ids unknown to the view are appended at the end.
            for (const auto &[name, value] : entry.get_ref<const JsonObject &>())
                table[found->second].second[name] = value;
        } else {
            index.emplace(id, table.size());
            table.emplace_back(id, entry);
        }
    }
    Json chats = Json::array();
    for (auto &[id, chat] : table)
        chats.push_back(std::move(chat));
    m_view["vscode_chats"] = std::move(chats);
    co_return true;
}

void PhoneControlsModel::feedScrollback()
{
    const std::optional<QString> before = m_scrollback->scope();
    m_scrollback->observe(historyScope(), m_view);
    // Scrolling to the newest message happens only when observe() changed the scope, so a routine
    // refresh leaves the reading position alone.
    if (m_scrollback->scope() != before)
        emit scrollToNewest();
}

void PhoneControlsModel::watchPendingCommand()
{
    if (!m_pendingCommandId)
        return;
    for (const Json &job : m_jobs) {
        // The command's job is found by command_id. If it is not listed yet, or has not ended, the
        // command stays pending and the next pass looks again.
        if (textMember(job, "command_id") != m_pendingCommandId)
            continue;
        const QString state = jsonMemberText(job, "state");
        if (!endedJob(state))
            return;
        m_switching = false;
        if (state == u"completed") {
            m_status.reset();
        } else {
            const QString detail = jobDetail(job);
            m_status = detail.isEmpty() ? QStringLiteral("Не удалось открыть папку") : detail;
        }
        m_pendingCommandId.reset();
        return;
    }
}

void PhoneControlsModel::historyScrolled(double position, double maxExtent, int attachedViews)
{
    // The position is used only with exactly one attached view and while the scrollback still
    // belongs to the current chat.
    if (attachedViews != 1 || m_scrollback->scope() != historyScope())
        return;
    // Older messages lie toward maxExtent, so loading starts within olderPageMargin of that end.
    if (position < maxExtent - olderPageMargin)
        return;
    // The loading test prevents a second request for the same page, and after an error scrolling
    // alone does not try again.
    if (m_scrollback->hasOlder() && !m_scrollback->loading() && !m_scrollback->error())
        m_scrollback->older();
}

void PhoneControlsModel::setApplicationActive(bool active)
{
    if (m_disposed)
        return;
    m_foreground = active;
    if (!active && m_speech)
        m_speech->stop();
    redraw();
    // Refreshes at once instead of waiting for the next timer tick.
    if (active)
        refresh();
}

} // namespace brevanta
