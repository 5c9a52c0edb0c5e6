/*
 * Carries a freshly obtained token login over to the device identity held by the security service,
 * keeping a journal on disk so that an interrupted run can go on. The way in is adopt: it checks
 * the service's status against the login, answers from a completion record if one fits, and
 * otherwise starts or continues the journal. A login that already names the service's device gets
 * the device key bound to it; a login under another device is exchanged for a restored session.
 * The journal's phase moves from "challenge" to "prepared" to "sent", and for a restore to
 * "adopted", each saved before the request that relies on it.
 */
#include "app/network/session_recovery.h"

#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/ed25519.h"
#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/private_files.h"
#include "app/network/identity_result.h"
#include "app/trust/linux_security_ingress.h"

#include <QFile>

#include <sys/stat.h>

#include <cerrno>

namespace brevanta {

namespace {

// Tasks are named before their await: GCC 12 destroys a temporary of a co_await expression twice.

constexpr qint64 fileLimit = 65536;

// Asked with a bearer token and no body: before a bind, to confirm one, and to recheck a completed
// restore.
const QString currentPath = QStringLiteral("/api/auth/installations/current");

// Lets two tokens be compared through their digests, so the completion record can recognise a
// login and a session without holding either token.
QString hashText(const QString &text)
{
    return sha256Hex(text.toUtf8());
}

// Tested beside jsonMemberText comparisons, so that an absent or non-text member is refused in its
// own right and cannot pass because two texts happen to be equal.
bool isText(const Json &object, std::string_view key)
{
    return jsonField<QString>(object, key).present();
}

// Nothing at `path`, or a regular file: a link, a directory or a device there needs a look.
void requireSafeFile(const QString &path)
{
    // lstat does not follow a link, so a link is judged as itself and fails the regular-file test
    // even when its target is a regular file.
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        // A missing file is a normal start. Another error, such as a directory that may not be
        // searched, leaves the file's state unknown and is refused.
        if (errno == ENOENT)
            return;
        throw ValidationFailure(QStringLiteral("Файл сессии требует проверки"));
    }
    if (!S_ISREG(info.st_mode))
        throw ValidationFailure(QStringLiteral("Файл сессии требует проверки"));
}

// The JSON object in the file, or null when it is missing or not a readable object.
Json readObjectIfAny(const QString &path)
{
    // Missing, oversized and malformed files all end as null, so the caller decides what null
    // means: no completion record, a changed session file, or a turn of unknown outcome.
    try {
        Json value = parseJson(readRegularFile(path, fileLimit), fileLimit);
        return value.is_object() ? value : Json();
    } catch (const std::exception &) {
        return Json();
    }
}

// A file already gone counts as removed. A failed delete throws, because a journal left behind can
// be picked up again by a later adopt.
void removeFile(const QString &path)
{
    if (pathExists(path) && !QFile::remove(path))
        throw Failure(QStringLiteral("Не удалось удалить журнал сессии"));
}

// The base must be in one fixed form because it is later compared as plain text with journals and
// with the challenge's audience. A path of "/" or "/relay/" passes; "/relay" and an empty path do
// not.
bool httpsAudience(const QUrl &base)
{
    return base.scheme() == QLatin1String("https") && base.userInfo().isEmpty() && !base.hasQuery()
           && !base.hasFragment() && base.path().endsWith(QLatin1Char('/'));
}

// Anything but an array lists nothing, so a status without networks refuses the login. Items that
// are not strings are skipped.
bool listsText(const Json &list, const QString &wanted)
{
    if (!list.is_array())
        return false;
    for (const Json &item : list) {
        if (item.is_string() && QString::fromStdString(item.get<std::string>()) == wanted)
            return true;
    }
    return false;
}

// The relay's view of an installation: which device, key and network it names, and whether the
// key is bound.
struct Installation
{
    QString device;
    QString publicKey;
    QString network;
    // False covers a missing or non-boolean answer too.
    bool bound = false;
};

// The initialisers follow the field order of Installation; three of the four are strings, so a
// swap would still compile. The comparison with true accepts the JSON boolean alone: 1 or "true"
// leaves the key unbound.
Installation installationOf(const Json &reply)
{
    return {jsonMemberText(reply, "device_id"), jsonMemberText(reply, "public_key"), jsonMemberText(reply, "network_id"),
            reply.value("bound", Json()) == true};
}

// Does no checking itself: each caller compares the answer with the device, key and network it
// expects.
QCoro::Task<Installation> askCurrent(RememberedHttp http, QString token)
{
    QCoro::Task<JsonObject> asking = http(currentPath, std::nullopt, token);
    const JsonObject reply = co_await std::move(asking);
    co_return installationOf(Json(reply));
}

// The checks a challenge's context must pass against its journal.
bool contextMatches(const Json &context, const Json &journal)
{
    if (!context.is_object())
        return false;
    // All values but the fixed kind come from the journal, so a challenge for another request,
    // device, network, base or result key fails here, before the signer is asked.
    const std::pair<const char *, QString> expected[] = {
        {"request_id", jsonMemberText(journal, "request_id")}, {"device", jsonMemberText(journal, "target")},
        {"login_device", jsonMemberText(journal, "login_device")}, {"network", jsonMemberText(journal, "network")},
        {"audience", jsonMemberText(journal, "base")}, {"kind", QStringLiteral("session")},
        {"purpose", jsonMemberText(journal, "purpose")}, {"result_key_hash", jsonMemberText(journal, "key_hash")},
    };
    // isText comes first so that a member missing from the context cannot match an empty journal
    // value.
    for (const auto &[key, value] : expected) {
        if (!isText(context, key) || jsonMemberText(context, key) != value)
            return false;
    }
    return true;
}

// The signed body must carry the context, no more and no less.
void requireSignedContext(const Json &proof, const Json &context)
{
    const QString failure = QStringLiteral("Подписан другой контекст");
    Json body;
    try {
        const QByteArray bytes = base64Decode(jsonMemberText(proof, "body"));
        // The limit is the body's own length, so parsing cannot refuse it for its size.
        body = parseJson(bytes, std::size_t(bytes.size()));
    } catch (const ValidationFailure &) {
        // Undecodable and unparsable bodies get the same text as a differing one: in each case the
        // proof does not show what was signed.
        throw ValidationFailure(failure);
    }
    // With equal member counts, finding every context member in the body leaves no room for an
    // extra one. A context of 8 members and a body of 9 fails here even if all 8 agree.
    if (!body.is_object() || body.size() != context.size())
        throw ValidationFailure(failure);
    for (const auto &[key, value] : context.items()) {
        const Json *signedValue = jsonMember(body, key);
        if (!signedValue || *signedValue != value)
            throw ValidationFailure(failure);
    }
}

// Accepts a restored login when it names the journal's device and network and says that the
// identity was restored without a change of authority.
void requireRestoredLogin(const Json &restored, const Json &journal)
{
    const Json device = restored.value("device", Json::object());
    const auto token = jsonField<QString>(restored, "token");
    // The order matters: device is known to be an object before its members are looked up, since
    // value() throws on other types. Absent flags default to null, which equals neither true nor
    // false, so they fail. A token of 19 characters is refused, one of 20 passes.
    const bool matches = restored.value("identity_restored", Json()) == true
                         && restored.value("authority_changed", Json()) == false && device.is_object()
                         && isText(device, "id") && jsonMemberText(device, "id") == jsonMemberText(journal, "target")
                         && device.value("trusted", Json()) == true && isText(restored, "network_id")
                         && jsonMemberText(restored, "network_id") == jsonMemberText(journal, "network") && token.present()
                         && token.value.size() >= 20;
    if (!matches)
        throw ValidationFailure(QStringLiteral("Прежняя установка не восстановлена"));
}

// Takes its arguments by value so that they live in the coroutine's frame, as does the ingress
// object, until the service has answered.
QCoro::Task<Json> askBroker(QString directory, Json request)
{
    const LinuxSecurityIngress ingress(directory);
    QCoro::Task<Json> asking = ingress.sessionCall(std::move(request));
    co_return co_await std::move(asking);
}

// Clears the busy flag on every way out of adopt.
class BusyScope
{
public:
    // Does not test the flag, so the caller must have seen it false; a nested scope would clear it
    // too early.
    explicit BusyScope(bool &busy) : m_busy(busy) { m_busy = true; }
    ~BusyScope() { m_busy = false; }
    // A copy would clear the flag when destroyed, while the first scope still needs it.
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    // Refers to the owner's flag, so the SessionRecovery must outlive a running adopt.
    bool &m_busy;
};

} // namespace

SessionRecovery::Signer linuxSessionSigner(QString securityDirectory)
{
    // The lambda is no coroutine itself: it copies the directory into askBroker's frame, so a
    // running task does not depend on the lambda still existing.
    return [securityDirectory](Json request) { return askBroker(securityDirectory, std::move(request)); };
}

// The signer and the idle check are called without a test for being set, so both must be callable.
SessionRecovery::SessionRecovery(QString profileDirectory, Signer signer, IdleCheck idle)
    : m_profile(std::move(profileDirectory))
    , m_signer(std::move(signer))
    , m_idle(std::move(idle))
{
}

// One unfinished operation per profile. The file holds the login with its token and the result
// key, which a resumed run needs.
QString SessionRecovery::journal() const
{
    return m_profile + QStringLiteral("/session-recovery.private.json");
}

// Written by a finished restore. A bind leaves none, since the relay itself can tell that the key
// is bound.
QString SessionRecovery::completed() const
{
    return m_profile + QStringLiteral("/session-recovery-complete.private.json");
}

QCoro::Task<Json> SessionRecovery::adopt(QUrl base, Json login, RememberedHttp http)
{
    // A second call could otherwise arrive while the first waits at a co_await and work on the
    // same journal. No await lies between this test and the setting of the flag.
    if (m_busy)
        throw StateRefusal(QStringLiteral("Восстановление сессии уже выполняется"));
    const BusyScope busy(m_busy);
    QCoro::Task<Json> adopting = adoptNow(std::move(base), std::move(login), std::move(http));
    co_return co_await std::move(adopting);
}

// Tells from the disk alone whether this login's token belongs to a stored operation. Base, device
// and network are not compared, so adopt may still refuse after a true. An unsafe file or a
// damaged journal throws instead of answering false.
bool SessionRecovery::canResume(const Json &login) const
{
    const QString loginHash = hashText(jsonMemberText(login, "token"));
    requireSafeFile(journal());
    if (pathExists(journal())) {
        const Json stored = readJournal();
        const Json storedLogin = stored.value("login", Json());
        if (storedLogin.is_object() && hashText(jsonMemberText(storedLogin, "token")) == loginHash)
            return true;
    }
    // A damaged completion record reads as null and counts as no match, unlike a damaged journal,
    // which throws above.
    requireSafeFile(completed());
    if (pathExists(completed())) {
        const Json record = readObjectIfAny(completed());
        if (record.is_object() && jsonMemberText(record, "login_token_hash") == loginHash)
            return true;
    }
    return false;
}

// Runs the checks from the cheapest outwards: local idleness, the service's status, the login's
// fit, a completed result, then the journal. Nothing is written before all of them have passed.
QCoro::Task<Json> SessionRecovery::adoptNow(QUrl base, Json login, RememberedHttp http)
{
    requireIdle();
    QCoro::Task<Json> asking = m_signer(Json{{"op", "status"}});
    const Json status = co_await std::move(asking);
    // A missing session_protocol defaults to null, which differs from 1, so a service that does
    // not report it is refused before its device and key are used.
    if (status.value("session_protocol", Json()) != 1 || !isText(status, "device")
        || !isPublicKeyText(jsonMemberText(status, "device_key")))
        throw ValidationFailure(QStringLiteral("Служба безопасности требует обновления. Ключ и прежняя привязка сохранены"));
    const QString network = jsonMemberText(login, "network_id");
    // The login's network must be among those the service already holds for this device; otherwise
    // the login belongs in a different profile and the keys stay where they are.
    const bool fits = httpsAudience(base) && isText(login, "network_id") && listsText(status.value("networks", Json()), network)
                      && login.value("device", Json()).is_object() && isText(login, "token");
    if (!fits)
        throw ValidationFailure(QStringLiteral("Для другого аккаунта нужен отдельный профиль. Ключи не перенесены"));
    const QString baseText = base.toString();

    // Looked up before the journal because restore writes its record first and removes the journal
    // after. If it stopped between the two, both exist and the finished result is returned instead
    // of being restored again.
    QCoro::Task<Json> checking = completedBefore(baseText, login, status, http);
    Json restored = co_await std::move(checking);
    if (!restored.is_null())
        co_return restored;

    requireSafeFile(journal());
    if (!pathExists(journal())) {
        QCoro::Task<Json> starting = startJournal(baseText, std::move(login), status, std::move(http));
        co_return co_await std::move(starting);
    }
    Json stored = readJournal();
    // The login token is not part of the scope. A newer login for the same base, device, network
    // and key continues the stored journal, whose own login then supplies the token and, for a
    // bind, the returned result.
    const bool sameScope = jsonMemberText(stored, "base") == baseText && jsonMemberText(stored, "target") == jsonMemberText(status, "device")
                           && jsonMemberText(stored, "network") == network && jsonMemberText(stored, "public_key") == jsonMemberText(status, "device_key");
    if (!sameScope)
        throw StateRefusal(QStringLiteral("Предыдущий вход требует проверки в прежнем профиле"));
    QCoro::Task<Json> continuing = continueJournal(std::move(stored), std::move(http));
    co_return co_await std::move(continuing);
}

// Null means that no record fits this login and the caller goes on to the journal. A record that
// fits but whose result no longer holds throws, so no second operation is started over it.
QCoro::Task<Json> SessionRecovery::completedBefore(const QString &base, const Json &login, const Json &status,
                                                   RememberedHttp http) const
{
    requireSafeFile(completed());
    const Json record = pathExists(completed()) ? readObjectIfAny(completed()) : Json();
    const QString target = jsonMemberText(status, "device");
    const QString network = jsonMemberText(login, "network_id");
    const bool ours = record.is_object() && jsonMemberText(record, "login_token_hash") == hashText(jsonMemberText(login, "token"))
                      && jsonMemberText(record, "target") == target && jsonMemberText(record, "base") == base
                      && jsonMemberText(record, "network") == network;
    if (!ours)
        co_return Json();

    const QString sessionFile = m_profile + QStringLiteral("/network-session.json");
    requireSafeFile(sessionFile);
    const Json session = readObjectIfAny(sessionFile);
    // The session file must still hold the very token the restore produced. If another login has
    // since replaced it, its hash differs from restored_token_hash and the record is not used.
    const bool unchanged = session.is_object() && jsonMemberText(session, "base") == base && jsonMemberText(session, "device_id") == target
                           && isText(session, "token")
                           && hashText(jsonMemberText(session, "token")) == jsonMemberText(record, "restored_token_hash");
    if (!unchanged)
        throw ValidationFailure(QStringLiteral("Сохранённый результат входа изменился"));

    const QString token = jsonMemberText(session, "token");
    // The files show what was true when they were written; the relay is asked with the restored
    // token whether the installation is still bound to this key.
    QCoro::Task<Installation> asking = askCurrent(http, token);
    const Installation current = co_await std::move(asking);
    if (current.device != target || current.publicKey != jsonMemberText(status, "device_key") || current.network != network
        || !current.bound)
        throw ValidationFailure(QStringLiteral("Сохранённая установка больше не подтверждена"));
    // Rebuilds a restored login from the session file. The fixed flags can be stated because the
    // record is written after requireRestoredLogin has accepted the same values.
    co_return Json{{"token", token},
                   {"device", {{"id", target}, {"trusted", true}}},
                   {"username", session.value("username", Json())},
                   {"network_id", network},
                   {"identity_restored", true},
                   {"authority_changed", false}};
}

// Chooses the operation and writes its first journal. With the service's device "A", a login for
// "A" leads to a bind or needs nothing, and a login for "B" leads to a restore.
QCoro::Task<Json> SessionRecovery::startJournal(const QString &base, Json login, const Json &status,
                                                RememberedHttp http)
{
    const Json device = login.value("device", Json::object());
    if (!isText(device, "id"))
        throw ValidationFailure(QStringLiteral("Некорректный ответ входа"));
    const QString loginDevice = jsonMemberText(device, "id");
    const QString target = jsonMemberText(status, "device");
    const QString publicKey = jsonMemberText(status, "device_key");
    const QString network = jsonMemberText(login, "network_id");

    if (loginDevice == target) {
        // Binding gives the key to the login's own device, so that device must already be trusted.
        if (device.value("trusted", Json()) != true)
            throw ValidationFailure(QStringLiteral("Установка не подтверждена владельцем"));
        QCoro::Task<Installation> asking = askCurrent(http, jsonMemberText(login, "token"));
        const Installation current = co_await std::move(asking);
        // A key counts as foreign when one is bound and differs from ours. While nothing is bound,
        // the reported key is ignored, since the bind is still to come.
        if (current.device != target || current.network != network || (current.bound && current.publicKey != publicKey))
            throw ValidationFailure(QStringLiteral("Ключ установки не совпадает. Требуется проверка владельцем"));
        // Our key is bound already, so the login is usable as it is and no journal is written.
        if (current.bound)
            co_return login;
    }

    // The challenge request carries just the hash of this key; the key itself goes out with the
    // restore request and later opens the encrypted result.
    const QString resultKey = deviceRandom(32);
    // Holds everything a later run needs to repeat the same request, above all request_id and
    // result_key, which are random and could not be derived again. key_hash covers the decoded
    // bytes of the key, not its text.
    Json journal{{"base", base},
                 {"network", network},
                 {"target", target},
                 {"public_key", publicKey},
                 {"login", login},
                 {"login_device", loginDevice},
                 {"request_id", QStringLiteral("session-") + deviceRandom(24)},
                 {"result_key", resultKey},
                 {"key_hash", sha256Hex(base64UrlDecode(resultKey))},
                 {"purpose", loginDevice == target ? "bind" : "restore"},
                 {"phase", "challenge"}};
    // Saved before the challenge is asked for, so an interruption leads to the same request_id
    // being used again.
    write(this->journal(), journal);
    QCoro::Task<Json> continuing = continueJournal(std::move(journal), std::move(http));
    co_return co_await std::move(continuing);
}

// Serves a fresh journal and one read from disk alike. A journal past "challenge" skips prepare
// and keeps the proof it already has.
QCoro::Task<Json> SessionRecovery::continueJournal(Json journal, RememberedHttp http)
{
    requireIdle();
    const QString purpose = jsonMemberText(journal, "purpose");
    // The purpose may come from disk, so other values are stopped here; below, everything that is
    // not "bind" would go to restore.
    if (purpose != QLatin1String("bind") && purpose != QLatin1String("restore"))
        throw ValidationFailure(QStringLiteral("Журнал входа требует проверки"));
    if (jsonMemberText(journal, "phase") == QLatin1String("challenge")) {
        // prepare changes this journal in place, so bind or restore then sees the proof and the
        // phase "prepared".
        QCoro::Task<> preparing = prepare(journal, http);
        co_await std::move(preparing);
    }
    if (purpose == QLatin1String("bind")) {
        QCoro::Task<Json> binding = bind(std::move(journal), std::move(http));
        co_return co_await std::move(binding);
    }
    QCoro::Task<Json> restoring = restore(std::move(journal), std::move(http));
    co_return co_await std::move(restoring);
}

// Gets a challenge, has it signed and stores the proof. The journal is taken by reference and must
// stay alive until the task is done; the caller keeps it in its own frame.
QCoro::Task<> SessionRecovery::prepare(Json &journal, RememberedHttp http)
{
    JsonObject request{{"request_id", journal.at("request_id")},
                       {"device_id", journal.at("target")},
                       {"purpose", journal.at("purpose")},
                       {"result_key_hash", journal.at("key_hash")}};
    // A bind introduces the key to the relay, so its request names it. A restore omits it, yet the
    // reply's key is checked in both cases.
    if (journal.at("purpose") == "bind")
        request["public_key"] = journal.at("public_key");
    const QString token = jsonMemberText(journal.value("login", Json::object()), "token");
    QCoro::Task<JsonObject> challenging = http(QStringLiteral("/api/auth/installations/challenge"), request, token);
    const Json challenge = co_await std::move(challenging);
    const Json context = challenge.value("context", Json());
    // Key and context are checked before the signer is called, so a challenge that does not belong
    // to this journal gets no signature.
    if (jsonMemberText(challenge, "public_key") != jsonMemberText(journal, "public_key") || !isText(challenge, "public_key")
        || !contextMatches(context, journal))
        throw ValidationFailure(QStringLiteral("Сервер вернул другой запрос. Подпись не выдана"));

    QCoro::Task<Json> signing = m_signer(Json{{"op", "session.proof"}, {"session", context}});
    const Json signedReply = co_await std::move(signing);
    const Json proof = signedReply.value("proof", Json());
    // The answer must come from the key the challenge named; a service whose key has changed since
    // the journal began is refused.
    if (signedReply.value("allowed", Json()) != true || !isText(signedReply, "public_key")
        || jsonMemberText(signedReply, "public_key") != jsonMemberText(journal, "public_key") || !proof.is_object())
        throw ValidationFailure(QStringLiteral("Не удалось подтвердить ключ установки"));
    requireSignedContext(proof, context);

    journal["proof"] = proof;
    // Ties a later result to this exact proof: for a body "abc" and a signature "def" the hashed
    // text is "abc.def".
    journal["request_hash"] = hashText(jsonMemberText(proof, "body") + QLatin1Char('.') + jsonMemberText(proof, "signature"));
    journal["phase"] = "prepared";
    // The proof is on disk before bind or restore sends it. A stop before this write leaves the
    // phase "challenge", and the next run asks for a challenge again under the same request_id.
    write(this->journal(), journal);
}

QCoro::Task<Json> SessionRecovery::bind(Json journal, RememberedHttp http)
{
    const QString token = jsonMemberText(journal.value("login", Json::object()), "token");
    // Bound alone is not enough: the key, device and network must also be the journal's. The
    // lambda refers to the journal, which stays in this frame.
    const auto confirmed = [&journal](const Installation &current) {
        return current.bound && current.publicKey == jsonMemberText(journal, "public_key")
               && current.device == jsonMemberText(journal, "target") && current.network == jsonMemberText(journal, "network");
    };
    // An earlier run may or may not have reached the relay, so the bind is not sent again; the
    // relay's current state decides. Without confirmation the journal stays at "sent", and the
    // next run asks the same question.
    if (jsonMemberText(journal, "phase") == QLatin1String("sent")) {
        QCoro::Task<Installation> asking = askCurrent(http, token);
        const Installation current = co_await std::move(asking);
        if (!confirmed(current))
            throw ValidationFailure(QStringLiteral("Привязка ключа не подтверждена. Журнал сохранён для проверки"));
    } else {
        // Checked again because a task may have begun while the challenge and the signature were
        // awaited.
        requireIdle();
        journal["phase"] = "sent";
        // Must come before the request: a stop after sending would otherwise leave "prepared" and
        // cause a second bind.
        write(this->journal(), journal);
        QCoro::Task<JsonObject> binding = http(QStringLiteral("/api/auth/installations/bind"),
                                               JsonObject{{"request_id", journal.at("request_id")}, {"proof", journal.at("proof")}},
                                               token);
        // The reply is dropped; what counts is the installation the relay reports next.
        co_await std::move(binding);
        QCoro::Task<Installation> asking = askCurrent(http, token);
        const Installation current = co_await std::move(asking);
        if (!confirmed(current))
            throw ValidationFailure(QStringLiteral("Не подтверждён ключ установки"));
    }
    // Reached after confirmation on both paths, so a failed bind keeps its journal.
    removeFile(this->journal());
    // A bind leaves the token as it was, so the result is the login stored in the journal.
    co_return journal.at("login");
}

// Obtains the restored login, saves it as the profile's session, acknowledges it and closes the
// journal. Each step can be repeated: a run that stops on the way fetches or reuses the same
// result and writes the same session again.
QCoro::Task<Json> SessionRecovery::restore(Json journal, RememberedHttp http)
{
    QCoro::Task<Json> opening = restoredLogin(journal, http);
    const Json restored = co_await std::move(opening);
    requireRestoredLogin(restored, journal);

    // The session file is about to be replaced, and a task begun during the request may still
    // depend on the old session.
    requireIdle();
    const QString restoredToken = jsonMemberText(restored, "token");
    write(m_profile + QStringLiteral("/network-session.json"),
          Json{{"base", journal.at("base")},
               {"token", restoredToken},
               {"device_id", journal.at("target")},
               {"username", restored.value("username", Json())}});
    journal["restored"] = restored;
    journal["phase"] = "adopted";
    // Saves the result before the acknowledgement. If that fails, the next run finds "adopted"
    // with the restored login and need not decrypt it again.
    write(this->journal(), journal);

    const JsonObject query{{"request_id", journal.at("request_id")},
                           {"login_device", journal.at("login_device")},
                           {"request_hash", journal.at("request_hash")},
                           {"key_hash", journal.at("key_hash")}};
    // Sent with the restored token, not the login's, and after the session and the journal are on
    // disk, so the relay hears of success once the result can no longer be lost here.
    QCoro::Task<JsonObject> acknowledging = http(QStringLiteral("/api/auth/installations/ack"), query, restoredToken);
    co_await std::move(acknowledging);

    const QString loginToken = jsonMemberText(journal.value("login", Json::object()), "token");
    // Written before the journal is removed, so that at every moment one of the two files
    // describes the operation.
    write(completed(), Json{{"base", journal.at("base")},
                            {"network", journal.at("network")},
                            {"target", journal.at("target")},
                            {"login_token_hash", hashText(loginToken)},
                            {"restored_token_hash", hashText(restoredToken)}});
    removeFile(this->journal());
    co_return restored;
}

// Sends the restore request in the phase "prepared"; in later phases it asks for the stored result
// of that request. Both replies pass the same checks before they are decrypted.
QCoro::Task<Json> SessionRecovery::restoredLogin(const Json &journal, RememberedHttp http)
{
    const JsonObject query{{"request_id", journal.at("request_id")},
                           {"login_device", journal.at("login_device")},
                           {"request_hash", journal.value("request_hash", Json())},
                           {"key_hash", journal.at("key_hash")}};
    // Set from the phase "adopted" on; null before that.
    const Json known = journal.value("restored", Json());
    const QString loginToken = jsonMemberText(journal.value("login", Json::object()), "token");
    Json reply;
    if (jsonMemberText(journal, "phase") == QLatin1String("prepared")) {
        requireIdle();
        // The journal is const here, so "sent" goes to disk through a copy. The caller's journal
        // still says "prepared" until it becomes "adopted".
        Json sent = journal;
        sent["phase"] = "sent";
        write(this->journal(), sent);
        QCoro::Task<JsonObject> restoring = http(QStringLiteral("/api/auth/installations/restore"),
                                                 JsonObject{{"request_id", journal.at("request_id")},
                                                            {"proof", journal.value("proof", Json())},
                                                            {"result_key", journal.at("result_key")}},
                                                 loginToken);
        reply = co_await std::move(restoring);
    } else {
        // Once a restored login is known, its token is used in place of the original login's.
        const QString bearer = known.is_object() ? jsonMemberText(known, "token") : loginToken;
        QCoro::Task<JsonObject> asking = http(QStringLiteral("/api/auth/installations/result"), query, bearer);
        reply = co_await std::move(asking);
    }
    // For an adopted journal the saved login is the answer; the reply just received is not opened.
    if (known.is_object())
        co_return known;

    // The target, proof hash and key hash must be this journal's, so a result made for another
    // request is refused before decryption.
    const bool forThisJournal = jsonMemberText(reply, "target") == jsonMemberText(journal, "target")
                                && jsonMemberText(reply, "request_hash") == jsonMemberText(journal, "request_hash")
                                && jsonMemberText(reply, "key_hash") == jsonMemberText(journal, "key_hash") && isText(reply, "encrypted_result");
    if (!forThisJournal)
        throw ValidationFailure(QStringLiteral("Результат восстановления требует проверки"));
    // The context joins three parts with "|": a device hash "d1", the id "session-x" and a request
    // hash "r1" give "d1|session-x|r1". The device goes in as its hash, not as its id.
    const QString context = hashText(jsonMemberText(journal, "login_device")) + QLatin1Char('|') + jsonMemberText(journal, "request_id")
                            + QLatin1Char('|') + jsonMemberText(journal, "request_hash");
    co_return Json(decryptIdentityResult(jsonMemberText(reply, "encrypted_result"), jsonMemberText(journal, "result_key"), context));
}

// Called again before each step that sends a proof or replaces the session, since an await in
// between gives a task time to start. It asks the running program first, then the turn journal an
// earlier run may have left.
void SessionRecovery::requireIdle() const
{
    if (!m_idle())
        throw StateRefusal(QStringLiteral("Сессия сохранена. Дождитесь завершения задачи"));
    const QString turnJournal = m_profile + QStringLiteral("/node-turn.json");
    // Without a turn journal there is no earlier task to wait for.
    if (!pathExists(turnJournal))
        return;
    const Json turn = readObjectIfAny(turnJournal);
    // An unreadable turn journal counts as a turn of unknown outcome.
    if (!turn.is_object() || turn.value("pending", Json()) != false)
        throw StateRefusal(QStringLiteral("Предыдущая задача требует проверки. Вход отложен"));
}

// Stricter than readObjectIfAny: a damaged journal throws instead of reading as absent, because a
// new operation would otherwise overwrite one whose outcome is unknown.
Json SessionRecovery::readJournal() const
{
    requireSafeFile(journal());
    const QString damaged = QStringLiteral("Журнал сессии повреждён");
    try {
        Json stored = parseJson(readRegularFile(journal(), fileLimit), fileLimit);
        if (!stored.is_object())
            throw ValidationFailure(damaged);
        return stored;
    } catch (const FileFailure &) {
        // Read and parse failures end in the same text, so the caller sees one outcome for every
        // unusable journal.
        throw ValidationFailure(damaged);
    } catch (const ValidationFailure &) {
        throw ValidationFailure(damaged);
    }
}

// Used for the journal, the completion record and the session file, so all three refuse to replace
// a link, a directory or a device.
void SessionRecovery::write(const QString &file, const Json &object) const
{
    requireSafeFile(file);
    try {
        // A fresh sibling each time: a leftover of an interrupted write never blocks the next one
        // and is never read.
        writePrivateFile(file, QByteArray::fromStdString(plainJson(object)), QStringLiteral(".new-") + deviceRandom(8));
    } catch (const FileFailure &failure) {
        // A failed create, write or rename says what failed in its own words.
        if (failure.kind() == FileFailure::Kind::Protection)
            throw Failure(QStringLiteral("Не удалось защитить сессию"));
        throw;
    }
}

} // namespace brevanta
