/*
 * Ties sign-ins, computers and tasks together behind shared guards, which judge a request before
 * its handler does. m_tokens leads from a token to its device and m_deviceAccounts from a device
 * to its account; caller() and accountOf() read these for the handlers. A remembered sign-in runs
 * beginRemembered(), then finishRemembered(), which issues the token. A computer's bridge must
 * name such a token in its first frame before tasks can reach it. Tasks leave through startJob(),
 * and their reports return through bridgeFrame() into m_jobs. state() and restore() carry
 * accounts, devices and sign-ins over a restart.
 */
#include "local_relay/relay_world.h"

#include "app/common/aes_gcm.h"
#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/json_members.h"
#include "app/trust/device_vault.h"
#include "local_relay/relay_fields.h"
#include "local_relay/relay_unoffered_routes.h"

#include <algorithm>
#include <utility>

namespace brevanta::local_relay {

namespace {

constexpr qint64 accessSeconds = 3600;
// A device that made a request this recently counts as online through recent contact.
constexpr double recentContactSeconds = 120;
// How long a pulse holds its device's lease, and with it a live connection.
constexpr qint64 leaseSeconds = 30;

// "<salt>:<sha256 of salt and password>", so that a kept state holds no password.
QString passwordRecord(const QString &password, const QString &salt = deviceRandom(16))
{
    return salt + QLatin1Char(':') + sha256Hex((salt + password).toUtf8());
}

bool passwordMatches(const QString &record, const QString &password)
{
    // The salt is the part before the first colon. An empty record, which is what an unknown
    // account name gives, matches no password, not even an empty one.
    return !record.isEmpty() && passwordRecord(password, record.section(QLatin1Char(':'), 0, 0)) == record;
}

template <typename Value>
Json mapJson(const QMap<QString, Value> &map)
{
    Json object = Json::object();
    for (auto entry = map.begin(); entry != map.end(); ++entry)
        object[entry.key().toStdString()] = entry.value();
    return object;
}

// Anything but an object gives an empty map, and entries whose value is not text are left out.
// restore() thus passes over such parts of a kept state instead of failing on them.
QMap<QString, QString> textMap(const Json &object)
{
    QMap<QString, QString> map;
    if (!object.is_object())
        return map;
    for (const auto &[key, value] : object.items()) {
        if (value.is_string())
            map.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
    }
    return map;
}

// What one more sign-in of `device` adds to the kept state: its token (its random part 24 bytes
// in base64url, 32 characters), under "tokens" and in the device's own list.
qint64 signInStateBytes(const QString &device)
{
    const std::string token = QStringLiteral("remembered-%1-%2").arg(device, QString(32, QLatin1Char('x'))).toStdString();
    // For "device-1" the token has 11 + 8 + 1 + 32 = 52 characters. The object dumps to 67 bytes
    // and the quoted token to 54, so one sign-in counts 121. The object's two braces stand for the
    // two commas that the entries need among others.
    return qint64(Json{{token, device.toStdString()}}.dump().size() + Json(token).dump().size());
}

// A job's state in the words of the narration.
QString stateWords(const QString &state)
{
    static const QMap<QString, QString> words{{QStringLiteral("queued"), QStringLiteral("в очереди")},
                                              {QStringLiteral("accepted"), QStringLiteral("принята")},
                                              {QStringLiteral("running"), QStringLiteral("выполняется")},
                                              {QStringLiteral("completed"), QStringLiteral("выполнена")},
                                              {QStringLiteral("failed"), QStringLiteral("не удалась")},
                                              {QStringLiteral("interrupted"), QStringLiteral("остановлена")},
                                              {QStringLiteral("unknown"), QStringLiteral("результат неизвестен")}};
    return words.value(state, QStringLiteral("в состоянии «%1»").arg(state));
}

// A detail in the narration: text a person can read, or only its size when it is data (a
// sealed result, a long encoded blob) or too long for one line.
QString detailWords(const QString &detail)
{
    constexpr qsizetype readableLength = 120;
    const bool spaced = detail.contains(QLatin1Char(' '));
    if (detail.isEmpty() || (spaced && detail.size() <= readableLength))
        return detail;
    // A single word of up to 24 characters, such as a short code, is still shown. From 25
    // characters without a space it counts as data and only its size is told.
    if (!spaced && detail.size() <= 24)
        return detail;
    return QStringLiteral("(данные, %1 симв.)").arg(detail.size());
}

} // namespace

QString RelayWorld::proofHash(const Json &proof)
{
    // finishRemembered() puts this hash into the additional data of the sealed session, so the
    // result opens only together with the proof it was made for. The dot separates the body from
    // the signature.
    return sha256Hex((jsonMemberText(proof, "body") + QLatin1Char('.') + jsonMemberText(proof, "signature")).toUtf8());
}

// access() is called while the members are still being built. It hands out lambdas and pointers to
// members, which must not be used before construction is complete. The lambdas capture `this`, so
// the world must also stay at one address.
RelayWorld::RelayWorld(RelayDouble &relay, Clock &clock)
    : m_relay(relay)
    , m_clock(clock)
    , m_pairings(relay, access())
    , m_devices(relay, access())
    , m_jobRun(deviceRandom(12))
    , m_directory(relay, m_devices, access(), [this](const QString &device) { endSignIns(device); })
    , m_transfers(relay, access())
    , m_vscode(relay, access(), m_archive, [this](const QString &host) { return liveBridge(host) != nullptr; })
    , m_wakePermissions(relay, access())
    , m_powerMemberships(relay, access())
    , m_usage(relay)
{
    // Registration and the steps of signing in, each proven by what it brings; the sign-in
    // methods and the published desktop updates, which belong to no account.
    for (const auto &[method, path] : {std::pair{"POST", "/api/register"},
                                       {"POST", "/api/auth/remembered/*/begin"},
                                       {"POST", "/api/auth/remembered/finish"},
                                       {"POST", "/api/auth/remembered/result"},
                                       {"POST", "/api/auth/remembered/recover"},
                                       {"POST", "/api/auth/remembered/ack"},
                                       {"GET", "/api/auth/methods"},
                                       {"POST", "/api/auth/flows"},
                                       {"POST", "/api/auth/flows/*/result"},
                                       {"POST", "/api/auth/flows/*/ack"},
                                       {"POST", "/api/auth/flows/*/cancel"},
                                       {"GET", "/api/auth/browser/*"},
                                       {"GET", "/api/desktop-updates/linux/*/latest.json"},
                                       {"GET", "/api/desktop-updates/artifacts/*"},
                                       // A computer's bridge names its sign-in in its first frame.
                                       {"GET", "/bridge"}})
        m_openPaths.add(method, path, {});
    // The address check comes first, so an overlong id gets 400 even from a caller who is not
    // signed in.
    relay.guard([this](const QString &path, const RelayRequest &request) {
        if (std::optional<RelayReply> refusal = addressRefusal(request))
            return refusal;
        return unsignedRefusal(path, request);
    });
    // Here the head and the length of the body are all there is to judge by; the handler's own
    // checks of the content come later.
    relay.guardHeads([this](const QString &path, const RelayRequest &head, qint64 length) {
        return unsignedBodyRefusal(path, head, length);
    });
    for (const auto &[method, path] : {std::pair{"POST", "/api/register"},
                                       {"POST", "/api/auth/password"},
                                       {"POST", "/api/auth/remembered/finish"},
                                       {"POST", "/api/logout"},
                                       {"POST", "/api/auth/installations/bind"},
                                       {"POST", "/api/auth/installations/restore"},
                                       {"POST", "/api/devices/*/lifecycle"},
                                       {"POST", "/api/devices/*/approve"}})
        m_keptPaths.add(method, path, {});
    // The paths listed above change accounts, devices or sign-ins, and the reply to such a request
    // waits for keptBeforeAnswer(). A new route that changes what state() returns belongs in that
    // list too, or its success could be told before the change was kept.
    relay.settleReplies([this](const QString &path, const RelayRequest &request, const RelayReply &reply) {
        return keptBeforeAnswer(path, request, reply);
    });
    relay.route("GET", "/api/me", [this](const RelayRequest &request) { return me(request); });
    relay.route("GET", "/api/auth/owner-recovery/status",
                [this](const RelayRequest &request) { return ownerRecoveryStatus(request); });
    relay.route("POST", "/api/auto-host/pulse", [this](const RelayRequest &request) { return leasePulse(request); });
    relay.route("GET", "/api/hosts/*/view", [this](const RelayRequest &request) { return hostView(request); });
    relay.route("POST", "/api/commands", [this](const RelayRequest &request) { return submit(request); });
    relay.route("GET", "/api/resource-capabilities/*", [this](const RelayRequest &request) {
        const QString device = request.captures.at(0);
        if (!ofCallersAccount(device, caller(request)))
            return refused(404, QStringLiteral("Устройство не найдено"));
        return RelayReply::json({{"online", liveBridge(device) != nullptr}, {"protocol", 1}});
    });
    relay.route("POST", "/api/resource-actions", [this](const RelayRequest &request) { return submitAction(request); });
    relay.route("GET", "/api/resource-actions/*", [this](const RelayRequest &request) { return action(request); });
    relay.route("GET", "/api/wake-task-status/*", [this](const RelayRequest &request) { return wakeTaskStatus(request); });
    relay.route("POST", "/api/resource-audio", [this](const RelayRequest &request) { return createAudio(request); });
    relay.route("PUT", "/api/resource-audio/*", [this](const RelayRequest &request) { return uploadAudio(request); });
    relay.route("GET", "/api/resource-audio/*", [this](const RelayRequest &request) {
        const auto kept = m_audio.value(accountOf(caller(request)));
        if (!kept.contains(request.captures.at(0)))
            return refused(404, QStringLiteral("Не найдено"));
        return RelayReply::raw(200, kept.value(request.captures.at(0)), "audio/wav");
    });
    relay.route("GET", "/api/jobs", [this](const RelayRequest &request) { return jobs(request); });
    relay.route("POST", "/api/auth/remembered/*/begin",
                [this](const RelayRequest &request) { return beginRemembered(request); });
    relay.route("POST", "/api/auth/remembered/finish",
                [this](const RelayRequest &request) { return finishRemembered(request); });
    routeAccount();
    routeInstallations();
    // Usage rows are acknowledged but no statistics are kept, so viewing them is not offered.
    m_usage.canView = false;
    relay.route("GET", "/api/usage/report", [](const RelayRequest &) {
        return relayRefusal(403, QStringLiteral("Статистика расхода на этом сервере не ведётся"));
    });
    routeUnofferedServices(relay);
    routeConversations();
    m_devices.setPresence([this](const QString &device) { return presence(device); });
    connect(&relay, &RelayDouble::requestReceived, this, &RelayWorld::noteContact);
    connect(&relay, &RelayDouble::bridgeConnected, this, &RelayWorld::adoptBridge);
}

std::optional<RelayReply> RelayWorld::keptBeforeAnswer(const QString &relayPath, const RelayRequest &request, const RelayReply &reply)
{
    // The conditions run from cheap to costly, and keep() comes last, so it is called for a
    // successful reply on a listed path and not otherwise. When it returns false the caller gets
    // 503 in place of the success. Without a `keep` function replies pass unchanged.
    if (!keep || reply.status < 200 || reply.status >= 300 || !m_keptPaths.find(request.method, relayPath) || keep())
        return std::nullopt;
    return refused(503, notKept);
}

void RelayWorld::noteContact(const RelayRequest &request)
{
    // A request without a valid sign-in leaves no trace here. The time is kept in seconds, as
    // presence() compares it.
    if (const QString device = caller(request); !device.isEmpty())
        m_lastContact[device] = double(m_clock.wallMs()) / 1000;
}

Json RelayWorld::presence(const QString &device) const
{
    const double now = double(m_clock.wallMs()) / 1000;
    // An open bridge or a running lease is present contact, so `last_seen` is now. Otherwise the
    // last request decides: 119 seconds ago still counts as online, while at 120 the answer has
    // `last_seen` without `online`. A device that made no request gives an empty object.
    if (liveBridge(device) || now < double(m_leaseEnds.value(device, 0)))
        return Json{{"online", true}, {"last_seen", now}};
    const auto contact = m_lastContact.constFind(device);
    if (contact == m_lastContact.constEnd())
        return Json::object();
    if (now - *contact < recentContactSeconds)
        return Json{{"online", true}, {"presence_source", "recent_contact"}, {"last_seen", *contact}};
    return Json{{"last_seen", *contact}};
}

QString RelayWorld::signIn(const QString &id, const QString &name, bool trusted)
{
    // A device already known keeps its recorded name and trust; the name given here then shows in
    // the narration alone.
    if (m_devices.device(id).is_null())
        m_devices.add(id, name, trusted);
    const QString token = addToken(QStringLiteral("token"), id);
    tell(QStringLiteral("%1 вошёл в аккаунт anna").arg(name));
    return token;
}

QString RelayWorld::addToken(const QString &kind, const QString &device, const QString &renewed)
{
    const QString token = QStringLiteral("%1-%2-%3").arg(kind, device, deviceRandom(24));
    // The two maps must change together: caller() looks a token up in m_tokens, while
    // m_deviceTokens keeps each device's tokens in the order they were made, for the limit below.
    m_tokens[token] = device;
    QStringList &own = m_deviceTokens[device];
    own.append(token);
    // A computer keeps its bridge across renewals: the bridge goes on under the sign-in that renews its own.
    if (!renewed.isEmpty()) {
        for (RelayBridge *bridge : m_relay.bridges()) {
            if (bridge->property("token").toString() == renewed)
                bridge->setProperty("token", token);
        }
    }
    // Its oldest sign-ins go, with their bridges, as at a logout: a device signs in again when it
    // lost one, and never needs them all.
    while (own.size() > keptDeviceSignIns) {
        // The renewed bridge carries its new token by now, so ending the old one does not close
        // it. With the steps the other way round, a computer at its limit could lose its bridge by
        // renewing the sign-in behind it.
        const QString ended = own.takeFirst();
        m_tokens.remove(ended);
        closeBridges([&ended](const RelayBridge *bridge) { return bridge->property("token").toString() == ended; });
    }
    return token;
}

void RelayWorld::dropToken(const QString &token)
{
    const QString device = m_tokens.take(token);
    if (const auto own = m_deviceTokens.find(device); own != m_deviceTokens.end()) {
        own->removeAll(token);
        // An emptied list is removed, so that state() does not go on writing a device without
        // sign-ins. An unknown token gives an empty device name above, and then there is no list
        // to change.
        if (own->isEmpty())
            m_deviceTokens.erase(own);
    }
}

QString RelayWorld::caller(const RelayRequest &request) const
{
    const QByteArray header = request.header("Authorization");
    if (!header.startsWith("Bearer "))
        return {};
    // Seven characters are skipped, the length of "Bearer " with its space. An unknown or ended
    // token gives the same empty answer as a missing header, and callers treat both as not signed
    // in.
    return m_tokens.value(QString::fromUtf8(header.mid(7)));
}

std::optional<RelayReply> RelayWorld::unsignedRefusal(const QString &relayPath, const RelayRequest &request) const
{
    if (!caller(request).isEmpty() || m_openPaths.find(request.method, relayPath))
        return std::nullopt;
    return refused(401, notSignedIn);
}

std::optional<RelayReply> RelayWorld::addressRefusal(const RelayRequest &request)
{
    // Captured ids serve the handlers as lookup keys and some become part of budget keys, so their
    // length is held down here in one place for the guarded routes.
    for (const QString &id : request.captures) {
        if (id.size() > relay_fields::shortText)
            return refused(400, QStringLiteral("Идентификатор в адресе запроса длиннее %1 символов").arg(relay_fields::shortText));
    }
    return std::nullopt;
}

std::optional<RelayReply> RelayWorld::unsignedBodyRefusal(const QString &relayPath, const RelayRequest &head, qint64 length) const
{
    if (length <= openBodyLimit)
        return std::nullopt;
    // This test stands before the one for the caller, so the limit on open addresses holds for
    // signed-in devices too. Elsewhere a large body gets 401 without a sign-in and passes this
    // guard with one.
    if (m_openPaths.find(head.method, relayPath))
        return refused(413, QStringLiteral("Запрос на адрес, открытый без входа в аккаунт, не может быть больше %1 КиБ").arg(openBodyLimit / 1024));
    if (caller(head).isEmpty())
        return refused(401, notSignedIn);
    return std::nullopt;
}

bool RelayWorld::ofCallersAccount(const QString &device, const QString &caller) const
{
    // The device has to be known, because accountOf() answers `firstAccount` for an id it has no
    // entry for. Without the null test a made-up id would count as a device of that account.
    return !caller.isEmpty() && !m_devices.device(device).is_null() && accountOf(device) == accountOf(caller);
}

RelayAccess RelayWorld::access()
{
    // The pointers lead to this world's own budgets, so the parts given an access share one count
    // per account, and none of them may use it after the world is gone.
    return RelayAccess{[this](const RelayRequest &request) { return caller(request); },
                       [this](const QString &device) { return accountOf(device); }, &m_records, &m_files, &m_history, &m_catalogues};
}

QString RelayWorld::accountOf(const QString &device) const
{
    // signIn() adds a device without an entry in m_deviceAccounts, so its devices belong to
    // `firstAccount` through this default. addBegunDevice() does write an entry.
    return m_deviceAccounts.value(device, firstAccount);
}

RelayReply RelayWorld::me(const RelayRequest &request) const
{
    const QString id = caller(request);
    const Json device = m_devices.device(id);
    if (device.is_null())
        return refused(401, notSignedIn);
    return RelayReply::json(
        {{"id", id}, {"network_id", network}, {"username", accountOf(id)}, {"trusted", device.at("trusted")}});
}

RelayReply RelayWorld::ownerRecoveryStatus(const RelayRequest &request) const
{
    const QString id = caller(request);
    if (m_devices.device(id).is_null())
        return refused(401, notSignedIn);
    bool trustedElsewhere = false;
    for (const Json &record : m_devices.records()) {
        const QString other = QString::fromStdString(record.at("id").get<std::string>());
        // The caller itself is left out, and so are trusted devices of other accounts. The result
        // changes the reason in the answer; `eligible` is false either way.
        trustedElsewhere = trustedElsewhere
                           || (other != id && record.value("trusted", false) && accountOf(other) == accountOf(id));
    }
    return RelayReply::json({{"device", id},
                             {"network", network},
                             {"scope", "self-directory-membership"},
                             {"inherits_native_grants", false},
                             {"eligible", false},
                             {"reason", trustedElsewhere ? "use_existing_trusted_device" : "not_offered"}});
}

RelayReply RelayWorld::leasePulse(const RelayRequest &request)
{
    const QString device = caller(request);
    if (device.isEmpty())
        return refused(401, notSignedIn);
    const QString instance = relay_fields::required(request.object(), "instance_id");
    // The reference is to the stored lease, so the changes below are kept. Pulses from instances
    // A, A, B and A raise the epoch at the first, third and fourth, since the second finds its own
    // name as the owner.
    auto &[epoch, owner] = m_leases[device];
    // The instance that pulses last holds the lease; a change of holder starts a new epoch.
    if (owner != instance) {
        ++epoch;
        owner = instance;
    }
    const qint64 now = m_clock.wallMs() / 1000;
    // Each pulse sets the end 30 seconds from now, whichever instance sent it. presence() reads
    // this time and counts the device as online until then, even without a bridge.
    m_leaseEnds[device] = now + leaseSeconds;
    return RelayReply::json({{"protocol", "auto-host-v1"},
                             {"epoch", epoch},
                             {"owner", device},
                             {"owner_instance", instance},
                             {"server_time", now},
                             {"lease_until", now + leaseSeconds},
                             {"execution_enabled", false}});
}

RelayReply RelayWorld::refused(int status, const QString &detail)
{
    return relayRefusal(status, detail);
}

RelayBridge *RelayWorld::liveBridge(const QString &host) const
{
    RelayBridge *bridge = m_bridges.value(host);
    // The map can still name a bridge that has closed, so callers go through this function rather
    // than reading m_bridges. A null answer covers an unknown computer as well as one that is
    // offline.
    return bridge && bridge->isOpen() ? bridge : nullptr;
}

RelayReply RelayWorld::hostView(const RelayRequest &request) const
{
    const QString host = request.captures.at(0);
    if (!ofCallersAccount(host, caller(request)))
        return refused(404, QStringLiteral("Компьютер не найден"));
    if (!liveBridge(host))
        return refused(404, computerOffline);
    // A computer that is connected but has sent no snapshot yet shows as an object with just the
    // two fields set below. The snapshot is copied, so the stored one does not get them.
    Json view = m_snapshots.value(host, Json::object());
    view["online"] = true;
    // Every computer of this account runs its broker: controls sign what they send it.
    view["security_core_required"] = true;
    return RelayReply::json(view);
}

RelayReply RelayWorld::submit(const RelayRequest &request)
{
    const QString sender = caller(request);
    if (sender.isEmpty())
        return refused(401, notSignedIn);
    Json frame = request.object();
    checkTaskFields(frame);
    const QString host = jsonMemberText(frame, "host_id");
    if (!ofCallersAccount(host, sender))
        return refused(404, QStringLiteral("Компьютер не найден"));
    if (!liveBridge(host))
        return refused(409, computerOffline);
    // This check comes last because it may drop a finished job to make room. A request that is
    // refused for another reason must not cost the account one of its results.
    if (!roomForJob(accountOf(sender)))
        return refused(429, tooManyJobs);
    // Type and sender are written over whatever the request said, so the computer is told the
    // device that the sign-in belongs to. The other fields travel on as they were posted.
    frame["type"] = "command";
    frame["sender_id"] = sender;
    const QString id = startJob(accountOf(sender), host, std::move(frame));
    return RelayReply::json({{"job_id", id}, {"state", "queued"}});
}

RelayReply RelayWorld::submitAction(const RelayRequest &request)
{
    const QString sender = caller(request);
    if (sender.isEmpty())
        return refused(401, notSignedIn);
    const Json packet = request.object();
    checkTaskFields(packet);
    const QString host = jsonMemberText(packet, "host_id");
    if (!ofCallersAccount(host, sender))
        return refused(404, QStringLiteral("Устройство не найдено"));
    if (!liveBridge(host))
        return refused(409, QStringLiteral("Устройство сейчас не в сети"));
    if (!roomForJob(accountOf(sender)))
        return refused(429, tooManyJobs);
    // Unlike submit(), this builds the frame anew, so other fields of the packet are not passed
    // on. The packet's `intent` travels as `text`, and `full_access` is false whatever was asked.
    Json frame{{"type", "resource_command"},
               {"sender_id", sender},
               {"command_id", packet.value("command_id", Json())},
               {"project_id", "resource-native-v1"},
               {"full_access", false},
               {"security", packet.value("security", Json())},
               {"text", packet.value("intent", Json())}};
    const QString id = startJob(accountOf(sender), host, std::move(frame));
    return RelayReply::json({{"id", id}, {"state", "queued"}});
}

RelayReply RelayWorld::action(const RelayRequest &request) const
{
    const QString device = caller(request);
    if (device.isEmpty())
        return refused(401, notSignedIn);
    // The requester asks by its command id; the latest delivery of it answers.
    for (auto entry = m_jobs.rbegin(); entry != m_jobs.rend(); ++entry) {
        const Json &frame = entry->frame;
        if (entry->account == accountOf(device) && jsonMemberText(frame, "type") == QLatin1String("resource_command")
            && jsonMemberText(frame, "command_id") == request.captures.at(0))
            return RelayReply::json({{"id", entry->id}, {"state", entry->state}, {"detail", entry->detail}});
    }
    return refused(404, QStringLiteral("Не найдено"));
}

RelayReply RelayWorld::wakeTaskStatus(const RelayRequest &request) const
{
    const QString device = caller(request);
    if (device.isEmpty())
        return refused(401, notSignedIn);
    // Newer jobs stand at the end of the list, so the search runs backwards: after a replay() two
    // jobs share one command id, and the state of the later one is given.
    for (auto entry = m_jobs.rbegin(); entry != m_jobs.rend(); ++entry) {
        const Json &frame = entry->frame;
        if (entry->account == accountOf(device) && jsonMemberText(frame, "type") == QLatin1String("command")
            && jsonMemberText(frame, "command_id") == request.captures.at(0))
            return RelayReply::json(
                {{"command_id", frame.at("command_id")}, {"host_id", entry->host}, {"state", entry->state}});
    }
    return refused(404, QStringLiteral("Поручение не найдено"));
}

RelayReply RelayWorld::createAudio(const RelayRequest &request)
{
    const QString device = caller(request);
    if (device.isEmpty())
        return refused(401, notSignedIn);
    // The id is made from the request body, so the same request sent again gets the same id and
    // takes no second place. It is the first 40 of the hash's 64 hex digits.
    const QString id = sha256Hex(request.body).left(40);
    const QString account = accountOf(device);
    auto &kept = m_audio[account];
    // Only a new id can push another message out; repeating a known one leaves the list as it is,
    // even when it is full.
    if (!kept.contains(id) && kept.size() >= keptVoiceMessages) {
        // One never uploaded goes first, then the one listed first.
        auto gone = std::find_if(kept.begin(), kept.end(), [](const QByteArray &audio) { return audio.isEmpty(); });
        if (gone == kept.end())
            gone = kept.begin();
        // The release comes before the erase, since the iterator that supplies the key is no
        // longer valid afterwards. For a message that was never uploaded there is no uploaded size
        // to give back.
        m_voice.release(account, QStringLiteral("audio/") + gone.key());
        kept.erase(gone);
    }
    // For a new id this stores an empty array, which marks a message not uploaded yet. For a known
    // one it writes back the same bytes, so a repeated create does not wipe an upload.
    kept.insert(id, kept.value(id));
    return RelayReply::json({{"id", id}});
}

RelayReply RelayWorld::uploadAudio(const RelayRequest &request)
{
    const QString account = accountOf(caller(request));
    const QString id = request.captures.at(0);
    auto &kept = m_audio[account];
    // createAudio() has to list the id first. A listed message may also have been pushed out again
    // by later ones, and its upload then ends here.
    if (!kept.contains(id))
        return refused(404, QStringLiteral("Голосовое сообщение не найдено"));
    const QString key = QStringLiteral("audio/") + id;
    while (!m_voice.take(account, key, request.body.size())) {
        const auto older = std::find_if(kept.begin(), kept.end(), [&id](const QByteArray &audio) { return !audio.isEmpty(); });
        if (older == kept.end() || older.key() == id)
            return RelayBudget::refusal();
        m_voice.release(account, QStringLiteral("audio/") + older.key());
        kept.erase(older);
    }
    kept[id] = request.body;
    return RelayReply::json(Json::object());
}

void RelayWorld::checkTaskFields(const Json &frame)
{
    relay_fields::required(frame, "command_id");
    relay_fields::optional(frame, "project_id", relay_fields::folderText);
}

bool RelayWorld::roomForJob(const QString &account)
{
    const auto own = [&account](const Job &entry) { return entry.account == account; };
    // Only this account's jobs count, so a busy account takes no room from another. A true answer
    // may have had an effect: at the limit one finished job is gone, which is why callers ask for
    // room right before they start a job.
    if (std::count_if(m_jobs.begin(), m_jobs.end(), own) < keptJobs)
        return true;
    // The oldest finished task goes first: nothing asks after it once its end was read.
    const auto ended = std::find_if(m_jobs.begin(), m_jobs.end(),
                                    [&](const Job &entry) { return own(entry) && endedStates.contains(entry.state); });
    // Jobs that have not ended are not dropped for a new one. If they fill the limit, the new task
    // is turned away instead.
    if (ended == m_jobs.end())
        return false;
    // This is the key under which reportedDetail() charged the job's detail. It is released before
    // the erase, because the iterator that names the job is not valid after it.
    m_records.release(account, jobKey(ended->id));
    m_jobs.erase(ended);
    return true;
}

QString RelayWorld::startJob(const QString &account, const QString &host, Json frame)
{
    // state() keeps neither jobs nor their counter, so after a restart the counter alone could
    // repeat a number. The random part, drawn once for each run, keeps the ids of two runs apart.
    const QString id = QStringLiteral("%1-%2").arg(m_jobRun).arg(++m_jobsMade);
    frame["job_id"] = id;
    // A relay that records keeps the whole frame to replay it; one left running keeps what the
    // job's later calls answer with.
    Json kept = m_relay.recording() ? frame : Json{{"type", frame.value("type", Json())},
                                                   {"command_id", frame.value("command_id", Json())},
                                                   {"project_id", frame.value("project_id", Json())}};
    // The job is listed before its frame is sent, so that a report from the computer finds it.
    // bridgeFrame() passes over a report whose job id is unknown.
    m_jobs.push_back(Job{id, account, host, std::move(kept), QStringLiteral("queued"), QString()});
    tell(QStringLiteral("Реле передаёт задачу %1 компьютеру %2").arg(id, host));
    // The bridge pointer is used without a test here: whoever calls this must have found the
    // computer live just before. The frame sent is the full one, whatever was kept above.
    liveBridge(host)->send(frame);
    return id;
}

RelayReply RelayWorld::jobs(const RelayRequest &request) const
{
    const QString device = caller(request);
    if (device.isEmpty())
        return refused(401, notSignedIn);
    Json items = Json::array();
    for (const Job &entry : m_jobs) {
        if (entry.account == accountOf(device))
            items.push_back(job(entry.id));
    }
    return RelayReply::json(items);
}

QStringList RelayWorld::jobIds() const
{
    QStringList ids;
    for (const Job &entry : m_jobs)
        ids.append(entry.id);
    return ids;
}

const RelayWorld::Job *RelayWorld::findJob(const QString &id) const
{
    // The pointer leads into m_jobs and holds until a job is added or erased.
    const auto found = std::find_if(m_jobs.begin(), m_jobs.end(), [&id](const Job &entry) { return entry.id == id; });
    return found == m_jobs.end() ? nullptr : &*found;
}

RelayWorld::Job *RelayWorld::findJob(const QString &id)
{
    // The search is written once, in the const overload. Taking const away is valid because this
    // overload is called on an object that is not const.
    return const_cast<Job *>(std::as_const(*this).findJob(id));
}

Json RelayWorld::state() const
{
    // Each device's sign-ins oldest first, so that a relay started again lets go of the oldest.
    Json deviceTokens = Json::object();
    for (auto device = m_deviceTokens.begin(); device != m_deviceTokens.end(); ++device)
    {
        Json &tokens = deviceTokens[device.key().toStdString()] = Json::array();
        for (const QString &token : device.value())
            tokens.push_back(token);
    }
    Json keyDevices = Json::object();
    for (auto account = m_keyDevices.begin(); account != m_keyDevices.end(); ++account)
        keyDevices[account.key().toStdString()] = mapJson(account.value());
    // Jobs, snapshots, leases and voice messages are not part of the kept state, so a restart
    // begins without them. roomInKeptState() measures this very object, so a field added here also
    // counts against the budget.
    return Json{{"accounts", mapJson(m_accounts)},
                {"devices", m_devices.records()},
                {"key_devices", keyDevices},
                {"device_accounts", mapJson(m_deviceAccounts)},
                {"tokens", mapJson(m_tokens)},
                {"device_tokens", deviceTokens},
                {"directory", m_directory.state()}};
}

void RelayWorld::restore(const Json &state)
{
    if (!state.is_object())
        return;
    m_accounts = textMap(state.value("accounts", Json()));
    // Read before the keys below, because a key in the earlier form is filed under accountOf() its
    // device, which looks in this map. In the other order such keys would all go to
    // `firstAccount`.
    m_deviceAccounts = textMap(state.value("device_accounts", Json()));
    m_keyDevices.clear();
    if (const Json keys = state.value("key_devices", Json()); keys.is_object()) {
        for (const auto &[name, value] : keys.items()) {
            // A state kept before each account had keys of its own names a key's device straight.
            if (value.is_string())
                m_keyDevices[accountOf(QString::fromStdString(value.get<std::string>()))][QString::fromStdString(name)]
                    = QString::fromStdString(value.get<std::string>());
            else
                m_keyDevices[QString::fromStdString(name)] = textMap(value);
        }
    }
    // The tokens come before their order, since each entry of the order is checked against this
    // map.
    m_tokens = textMap(state.value("tokens", Json()));
    m_deviceTokens.clear();
    if (const Json order = state.value("device_tokens", Json()); order.is_object()) {
        for (const auto &[device, tokens] : order.items()) {
            for (const Json &token : tokens.is_array() ? tokens : Json::array()) {
                const QString text = token.is_string() ? QString::fromStdString(token.get<std::string>()) : QString();
                // An entry is taken if the token exists and belongs to the device it is listed
                // under. The order can thus not bring back an ended sign-in or hand one to another
                // device.
                if (!text.isEmpty() && m_tokens.value(text) == QString::fromStdString(device))
                    m_deviceTokens[m_tokens.value(text)].append(text);
            }
        }
    }
    // A state kept before the order was kept gives the rest in any order.
    for (auto token = m_tokens.begin(); token != m_tokens.end(); ++token) {
        if (!m_deviceTokens.value(token.value()).contains(token.key()))
            m_deviceTokens[token.value()].append(token.key());
    }
    if (const Json devices = state.value("devices", Json()); devices.is_array())
        m_devices.restore(devices);
    m_directory.restore(state.value("directory", Json()), firstAccount);
}

Json RelayWorld::job(const QString &id) const
{
    const Job *found = findJob(id);
    if (!found)
        return Json::object();
    const Job &entry = *found;
    return Json{{"id", id},
                {"command_id", entry.frame.value("command_id", Json())},
                {"host_id", entry.host},
                {"project_id", entry.frame.value("project_id", Json())},
                {"state", entry.state},
                {"detail", entry.detail}};
}

Json RelayWorld::snapshot(const QString &host) const
{
    return m_snapshots.value(host, Json::object());
}

QString RelayWorld::replay(const QString &id)
{
    const Job *found = findJob(id);
    if (!found || !liveBridge(found->host) || !roomForJob(found->account))
        return {};
    const Job original = *found;
    return startJob(original.account, original.host, original.frame);
}

void RelayWorld::openAccounts(std::function<QString(const QString &publicKey)> installation)
{
    // Until this is called there is no route to register, and passwordSignIn() refuses everyone
    // because the function is empty. The function answers the computer's device id for a public
    // key, or an empty string when the key is not a computer's.
    m_installation = std::move(installation);
    m_relay.route("POST", "/api/register", [this](const RelayRequest &request) { return registerAccount(request); });
    m_relay.route("POST", "/api/auth/password", [this](const RelayRequest &request) { return changePassword(request); });
}

RelayReply RelayWorld::registerAccount(const RelayRequest &request)
{
    const Json body = request.object();
    const QString name = relay_fields::required(body, "username");
    const QString password = relay_fields::required(body, "password");
    if (m_accounts.contains(name))
        return refused(409, QStringLiteral("Это имя аккаунта уже занято"));
    if (m_accounts.size() >= keptAccounts)
        return refused(429, QStringLiteral("На локальном сервере связи уже %1 аккаунтов: новый не создан").arg(keptAccounts));
    // This test comes after the cheaper ones because it writes out the whole state to measure it.
    // The name is not taken when any of them refuses.
    if (!roomInKeptState())
        return refused(503, noRoomInKeptState);
    m_accounts[name] = passwordRecord(password);
    tell(QStringLiteral("Зарегистрирован аккаунт %1").arg(name));
    return RelayReply::json(Json::object());
}

bool RelayWorld::roomInKeptState(const QString &newDevice) const
{
    // A device's sign-ins are never refused for room, so each counts as holding its most.
    qint64 size = qint64(state().dump().size());
    for (const Json &record : m_devices.records()) {
        const QString device = QString::fromStdString(record.at("id").get<std::string>());
        // Sign-ins a device does not hold yet are counted as if it did. Were the limit 5 and two
        // held, three more would be added, each at the size signInStateBytes() gives for that
        // device.
        size += (keptDeviceSignIns - m_deviceTokens.value(device).size()) * signInStateBytes(device);
    }
    if (!newDevice.isEmpty())
        size += keptDeviceSignIns * signInStateBytes(newDevice);
    return size < keptStateBudget;
}

RelayReply RelayWorld::changePassword(const RelayRequest &request)
{
    const QString device = caller(request);
    if (device.isEmpty())
        return refused(401, notSignedIn);
    const Json body = request.object();
    const QString account = accountOf(device);
    // No sign-in here gives a step-up, so only the current password proves the person.
    if (!passwordMatches(m_accounts.value(account), jsonMemberText(body, "current_password")))
        return refused(403, QStringLiteral("Текущий пароль не подтверждён"));
    const QString password = relay_fields::required(body, "new_password");
    // Length is counted in UTF-16 units: 9 are refused and 10 pass. The account's record is
    // replaced only after this, so a refused password leaves the current one in force.
    if (password.size() < 10)
        return refused(400, QStringLiteral("Новый пароль должен содержать не менее 10 символов"));
    m_accounts[account] = passwordRecord(password);
    tell(QStringLiteral("Пароль аккаунта %1 изменён").arg(account));
    return RelayReply::json({{"changed", true}});
}

// Works out which device a password sign-in is for, without recording anything. An empty result
// means a wrong name or password, or that accounts are not open. A key the account knows gives its
// device; a new key gives the computer's own id or the next free one. addBegunDevice() records the
// new device once the sign-in is finished.
RelayWorld::Begun RelayWorld::passwordSignIn(const Json &body) const
{
    const QString name = jsonMemberText(body, "username");
    if (!m_installation || !passwordMatches(m_accounts.value(name), jsonMemberText(body, "password")))
        return {};
    const QString key = jsonMemberText(body, "public_key");
    if (const QString known = keyDevice(name, key); !known.isEmpty())
        return Begun{known, key};
    Begun begun{m_installation(key), key, name, jsonMemberText(body, "device_name")};
    begun.computer = !begun.device.isEmpty();
    begun.isNew = true;
    if (begun.device.isEmpty())
        begun.device = freeDeviceId();
    return begun;
}

QString RelayWorld::freeDeviceId() const
{
    // Counting starts one past the number of devices with an account and goes up to the first free
    // id. With device-1, device-2 and device-4 known it tries device-4, finds it taken and gives
    // device-5.
    for (qsizetype number = m_deviceAccounts.size() + 1;; ++number) {
        // An id a state kept from before gave is not given again, nor one a begun sign-in holds.
        const QString id = QStringLiteral("device-%1").arg(number);
        if (!m_deviceAccounts.contains(id) && m_devices.device(id).is_null()
            && !m_begunDevices.contains(id))
            return id;
    }
}

std::optional<RelayReply> RelayWorld::addBegunDevice(const Begun &begun)
{
    // Another sign-in with the same key may have added it since.
    if (!begun.isNew || keyDevice(begun.account, begun.key) == begun.device)
        return std::nullopt;
    // The key got another device while this sign-in was under way. Going on would overwrite that
    // entry and leave the other device without its key.
    if (!keyDevice(begun.account, begun.key).isEmpty())
        return refused(409, QStringLiteral("Это устройство уже вошло другим запросом: войдите снова"));
    // Another account's sign-in of this computer may have finished first.
    if (begun.computer && !m_devices.device(begun.device).is_null() && accountOf(begun.device) != begun.account)
        return refused(403, computerOfAnother);
    // roomForDevice() made the same count at the begin, but several sign-ins can be begun while
    // one place is left. This count, made just before the device is added, is the one that keeps
    // the limit.
    if (std::count(m_deviceAccounts.begin(), m_deviceAccounts.end(), begun.account) >= keptDevices)
        return refused(429, QStringLiteral("К этому аккаунту уже подключено %1 устройства: удалите ненужное и войдите снова")
                                .arg(keptDevices));
    // All refusals stand above this line, so a refused sign-in has left no key, account or device
    // behind.
    m_keyDevices[begun.account][begun.key] = begun.device;
    m_deviceAccounts[begun.device] = begun.account;
    // A computer's device may be known already from before its key was.
    if (m_devices.device(begun.device).is_null())
        m_devices.add(begun.device, begun.deviceName.isEmpty() ? begun.device : begun.deviceName, begun.computer);
    tell(QStringLiteral("%1 вошёл в аккаунт %2 как %3").arg(begun.deviceName, begun.account, begun.device));
    return std::nullopt;
}

bool RelayWorld::computerOfAnotherAccount(const Json &body) const
{
    const QString name = jsonMemberText(body, "username");
    const QString key = jsonMemberText(body, "public_key");
    // The answer is yes only with the right password. With a wrong one the caller goes on to the
    // plain refusal of passwordSignIn() and is not told that the computer is known. A key already
    // on record for the account needs no further test.
    if (!m_installation || !keyDevice(name, key).isEmpty() || !passwordMatches(m_accounts.value(name), jsonMemberText(body, "password")))
        return false;
    const QString computer = m_installation(key);
    return !computer.isEmpty() && !m_devices.device(computer).is_null() && accountOf(computer) != name;
}

bool RelayWorld::roomForDevice(const Json &body) const
{
    const QString name = jsonMemberText(body, "username");
    // True here does not promise a sign-in. A known key takes no new place, and a wrong password
    // is left to passwordSignIn(), so that it is answered with 401 and not with word of a full
    // account.
    if (!keyDevice(name, jsonMemberText(body, "public_key")).isEmpty()
        || !passwordMatches(m_accounts.value(name), jsonMemberText(body, "password")))
        return true;
    const auto devices = std::count(m_deviceAccounts.begin(), m_deviceAccounts.end(), name);
    return devices < keptDevices;
}

QString RelayWorld::refreshingDevice(const Json &body) const
{
    const QString secret = jsonMemberText(body, "auth_secret");
    if (!secret.startsWith(refreshPrefix))
        return {};
    const QString device = m_tokens.value(secret.mid(refreshPrefix.size()));
    // The refresh secret is the prefix followed by the token itself, as finishRemembered() hands
    // it out. The public key must also be the one on record for the device, so the secret alone
    // does not renew a sign-in.
    return !device.isEmpty() && keyDevice(accountOf(device), jsonMemberText(body, "public_key")) == device ? device : QString();
}

QString RelayWorld::renewedToken(const RelayRequest &request, const QString &device) const
{
    const QString secret = jsonMemberText(request.object(), "auth_secret");
    // The secret is looked at first, then the Authorization header. A token that belongs to
    // another device gives an empty answer, and addToken() then moves no bridge.
    if (secret.startsWith(refreshPrefix) && m_tokens.value(secret.mid(refreshPrefix.size())) == device)
        return secret.mid(refreshPrefix.size());
    return caller(request) == device ? QString::fromUtf8(request.header("Authorization").mid(7)) : QString();
}

RelayReply RelayWorld::beginRemembered(const RelayRequest &request)
{
    const Json body = request.object();
    checkSignInFields(body);
    // The device comes from one of three places: the sign-in in the header, the refresh secret
    // when the purpose is "refresh", or else the name and password. The refusals below follow that
    // order, and a refresh does not fall back to the password.
    QString device = caller(request);
    const bool refreshing = request.captures.value(0) == QLatin1String("refresh");
    if (device.isEmpty() && refreshing)
        device = refreshingDevice(body);
    if (device.isEmpty() && refreshing)
        return refused(401, notSignedIn);
    if (device.isEmpty() && computerOfAnotherAccount(body))
        return refused(403, computerOfAnother);
    if (device.isEmpty() && !roomForDevice(body))
        return refused(429, QStringLiteral("К этому аккаунту уже подключено %1 устройства: удалите ненужное и войдите снова")
                                .arg(keptDevices));
    Begun begun{device, jsonMemberText(body, "public_key")};
    if (refreshing)
        begun.renews = renewedToken(request, device);
    // The password path fills the whole record, including whether the device is new. For the other
    // two the device is known already, and `isNew` keeps its default.
    if (device.isEmpty())
        begun = passwordSignIn(body);
    if (begun.device.isEmpty())
        return refused(401, QStringLiteral("Неверное имя аккаунта или пароль"));
    device = begun.device;
    if (const QString refusal = m_directory.signInRefusal(device); !refusal.isEmpty())
        return refused(403, refusal);
    // A new device has no entry in m_deviceAccounts yet, so accountOf() would answer
    // `firstAccount` for it; its account is taken from the begun sign-in instead.
    const QString account = begun.isNew ? begun.account : accountOf(device);
    const QString requestId = jsonMemberText(body, "request_id");
    notePendingSignIn(account, requestId);
    // Pending sign-ins are kept by request id and then by account, so two accounts that happen to
    // choose the same request id do not overwrite each other's.
    Remembered &pending = m_remembered[requestId][account];
    setBegun(pending, begun);
    pending.secret = jsonMemberText(body, "auth_secret");
    const qint64 now = m_clock.wallMs() / 1000;
    const Json challenge{{"version", 1},
                         {"kind", "remembered-session"},
                         {"purpose", request.captures.value(0)},
                         {"audience", m_relay.baseUrl().toString()},
                         {"network", network},
                         {"device", device},
                         {"request_id", body.value("request_id", Json())},
                         {"public_key", body.value("public_key", Json())},
                         {"nonce", deviceRandom(32)},
                         {"generation", 0},
                         {"result_key_hash", body.value("result_key_hash", Json())},
                         {"issued", now},
                         {"expires", now + 30}};
    return RelayReply::json({{"context", challenge}});
}

RelayReply RelayWorld::finishRemembered(const RelayRequest &request)
{
    const Json body = request.object();
    const QString requestId = jsonMemberText(body, "request_id");
    const Json proof = body.value("proof", Json());
    // The request of this id whose begin named the key that signed the proof: one account's alone.
    const auto found = remembered(requestId, [&proof](const Remembered &each) {
        return each.begun && DeviceVault::verify(proof, each.begun->key);
    });
    if (!found)
        return refused(403, QStringLiteral("Проверка входа не прошла. Повторите вход."));
    Remembered &pending = *found->second;
    const Begun *begun = &*pending.begun;
    const QByteArray key = base64UrlDecode(jsonMemberText(body, "result_key"));
    // The key is checked before a device or token is made, so a malformed one leaves the begun
    // sign-in as it was and the finish can be sent again.
    if (key.size() != 32)
        relay_fields::refuse("result_key", QStringLiteral("должно быть ключом из 32 байт в base64url"));
    // A known device renews or signs in again whatever the state holds: its sign-ins were counted when it came.
    if (begun->isNew && !roomInKeptState(begun->device))
        return refused(503, noRoomInKeptState);
    // The device has to be added before the token is made: the session below reads its trust and
    // its account, and both come from what this call records.
    if (const std::optional<RelayReply> refusal = addBegunDevice(*begun))
        return *refusal;
    const QString device = begun->device;
    const QString token = addToken(QStringLiteral("remembered"), device, begun->renews);
    const Json session{{"token", token},
                       {"refresh_token", refreshPrefix + token},
                       {"device", {{"id", device}, {"trusted", m_devices.device(device).value("trusted", false)}}},
                       {"network_id", network},
                       {"username", accountOf(device)},
                       {"remembered", true},
                       {"authority_changed", false},
                       {"access_expires", m_clock.wallMs() / 1000 + accessSeconds}};
    const QString hash = proofHash(proof);
    // AES-GCM must not use a nonce twice with one key, so each result draws a new one. Its 12
    // bytes go in front of the sealed data, where the device takes them off before opening the
    // rest.
    const QByteArray nonce = randomBytes(12);
    const QByteArray sealed = nonce
                              + aesGcmSeal(key, nonce, QByteArray::fromStdString(session.dump()),
                                           (requestId + QLatin1Char('|') + hash).toUtf8());
    m_directory.signedIn(device);
    tell(QStringLiteral("Устройство %1 получило запомненный вход").arg(device));
    const Json reply{{"device_id", device}, {"proof_hash", hash}, {"encrypted_result", base64UrlEncode(sealed)}};
    // Without its begun part this entry no longer matches the search above, so the same finish
    // cannot issue a second token. `begun` points into what is cleared here, which is why the
    // device id was copied before; the reply stays in the entry.
    setBegun(pending, std::nullopt);
    pending.result = reply;
    return RelayReply::json(reply);
}

void RelayWorld::adoptBridge(RelayBridge *bridge)
{
    connect(bridge, &RelayBridge::textReceived, this, [this, bridge](const QString &text) {
        // A frame that cannot be parsed or handled closes its bridge with 1008, the WebSocket code
        // for a policy violation. Caught here, the exception does not escape into Qt's signal
        // delivery, which does not support that.
        try {
            bridgeFrame(bridge, RelayBridge::frameJson(text));
        } catch (const std::exception &) {
            bridge->close(1008, QStringLiteral("bad frame"));
        }
    });
}

void RelayWorld::bridgeFrame(RelayBridge *bridge, const Json &frame)
{
    if (bridge->frameCount() == 1) {
        // The first frame names the sign-in; the bridge belongs to that computer from then on.
        const QString token = jsonMemberText(frame, "token");
        const QString host = m_tokens.value(token);
        if (host.isEmpty()) {
            bridge->close(4401, QStringLiteral("unauthorized"));
            return;
        }
        if (const QString refusal = bridgeRefusal(token, host); !refusal.isEmpty()) {
            tell(refusal);
            bridge->close(4429, QStringLiteral("too many bridges"));
            return;
        }
        // A newer bridge of the same computer takes the place of the earlier one, so tasks go to
        // the latest. The earlier bridge is not closed here and counts towards the limits while it
        // stays open.
        m_bridges[host] = bridge;
        bridge->setProperty("host", host);
        bridge->setProperty("token", token);
        bridge->send(Json{{"type", "ready"}});
        tell(QStringLiteral("Компьютер %1 на связи").arg(host));
        return;
    }
    // A bridge whose sign-in ended was closed; what it still sends is not taken.
    if (!bridge->isOpen())
        return;
    const QString host = bridge->property("host").toString();
    const QString type = jsonMemberText(frame, "type");
    if (type == QLatin1String("ping")) {
        // The answer is what keeps a computer's bridge from counting as silent.
        bridge->answer(Json{{"type", "pong"}});
    } else if (type == QLatin1String("snapshot")) {
        // The last one is served to the account's devices: it counts against the account's room for them.
        if (!m_views.take(accountOf(host), host, RelayBudget::held(frame))) {
            // The snapshot kept before stays in place, and the devices go on being served that
            // one.
            tell(QStringLiteral("Снимок компьютера %1 больше места аккаунта и не сохранён").arg(host));
            return;
        }
        m_snapshots[host] = frame;
        keepSnapshotConversation(host, frame);
    } else if (type == QLatin1String("job_state")) {
        Job *found = findJob(jsonMemberText(frame, "job_id"));
        // A computer reports on its own jobs alone. A report for another computer's job, or for
        // one that roomForJob() has since dropped, is passed over without an answer.
        if (!found || found->host != host)
            return;
        if (jsonMemberText(frame, "state").size() > keptJobState) {
            tell(QStringLiteral("Отчёт о задаче %1 называет состояние длиннее допустимого и не сохранён").arg(found->id));
            return;
        }
        found->detail = reportedDetail(*found, frame);
        // A device action's detail is its signed result: without it the result is unknown, not done.
        const bool resultLost = found->detail.isEmpty() && !jsonMemberText(frame, "detail").isEmpty()
                                && jsonMemberText(found->frame, "type") == QLatin1String("resource_command");
        found->state = resultLost ? QStringLiteral("unknown") : jsonMemberText(frame, "state");
        const QString detail = detailWords(found->detail);
        tell(QStringLiteral("Задача %1 %2").arg(jsonMemberText(frame, "job_id"), stateWords(found->state))
             + (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail));
        // A copy: the listener may start a job, which moves the jobs.
        const QString state = found->state;
        if (jobStateReported)
            jobStateReported(jsonMemberText(frame, "job_id"), state);
    }
}

QString RelayWorld::bridgeRefusal(const QString &token, const QString &host) const
{
    qsizetype ofToken = 0;
    qsizetype ofAccount = 0;
    for (const RelayBridge *open : m_relay.bridges()) {
        // A bridge without a token has not been accepted. That includes the one being judged,
        // whose properties are set afterwards, so the counts cover the others: with a limit of 2,
        // the second bridge finds one and is let in, the third finds two and is refused.
        if (!open->isOpen() || open->property("token").toString().isEmpty())
            continue;
        ofToken += open->property("token").toString() == token;
        ofAccount += accountOf(open->property("host").toString()) == accountOf(host);
    }
    if (ofToken >= keptBridgesPerSignIn)
        return QStringLiteral("У входа компьютера %1 уже открыто %2 мостов: новый закрыт").arg(host).arg(keptBridgesPerSignIn);
    if (ofAccount >= keptBridgesPerAccount)
        return QStringLiteral("У аккаунта %1 уже открыто %2 мостов: новый закрыт").arg(accountOf(host)).arg(keptBridgesPerAccount);
    return {};
}

QString RelayWorld::reportedDetail(const Job &job, const Json &report)
{
    const QString detail = jsonMemberText(report, "detail");
    // The length is tested first, so an overlong detail does not ask for room at all. Each report
    // takes room under its job's own key, for the size of the detail it brings.
    if (detail.size() <= keptJobDetail && m_records.take(job.account, jobKey(job.id), RelayBudget::held(report.value("detail", Json()))))
        return detail;
    // bridgeFrame() stores the empty text returned below in place of any earlier detail, so room
    // held for that earlier one is given back too.
    m_records.release(job.account, jobKey(job.id));
    tell(QStringLiteral("Подробности отчёта о задаче %1 больше допустимого размера или места аккаунта и не сохранены").arg(job.id));
    return {};
}

void RelayWorld::keepSnapshotConversation(const QString &host, const Json &snapshot)
{
    const QString project = jsonMemberText(snapshot, "selected_id");
    const QString thread = jsonMemberText(snapshot, "thread_id");
    if (project.isEmpty() || thread.isEmpty())
        return;
    const QString id = RelayConversations::idOf(host, project, thread);
    // Snapshots of one conversation arrive again and again. One already listed is not charged or
    // observed a second time.
    if (conversationsOf(host).find(id))
        return;
    // Counted as an archive counts the conversation it names, and held to the lengths of its ids.
    if (project.size() > relay_fields::folderText || thread.size() > relay_fields::shortText
        || !m_records.take(accountOf(host), QStringLiteral("conversation/") + id, RelayBudget::held(Json::array({project, thread}))))
    {
        tell(QStringLiteral("Разговор из снимка компьютера %1 длиннее допустимого или места аккаунта и не сохранён").arg(host));
        return;
    }
    conversationsOf(host).observe(host, snapshot);
}

QString RelayWorld::jobKey(const QString &id)
{
    // Job details and snapshot conversations are charged to the same m_records, so the prefix
    // keeps a job's key apart from the "conversation/" ones.
    return QStringLiteral("job/") + id;
}

void RelayWorld::tell(const QString &text) const
{
    if (narrate)
        narrate(text);
}

} // namespace brevanta::local_relay
