/*
 * Derives a profile's vault alias from its installation file and relay base, and keeps a device
 * seed and a JSON state map in slots named after that alias. Slot operations first pass through
 * aliasOf, which lets concurrent callers in this process share one run of initialise. Signing and
 * the public key branch on native(): the broker answers there, otherwise the seed is read, used
 * and wiped here. The static coroutines take the Shared block by value, so they stay valid when
 * the vault is destroyed during a wait. endLogin changes the state inside exclusive, so that no
 * other turn comes between its read and its write.
 */
#include "app/trust/device_vault.h"

#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/ed25519.h"
#include "app/common/failures.h"
#include "app/common/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <map>

#include <sys/stat.h>

namespace brevanta {

namespace {

// LinuxDeviceStore::slot spells the same prefix in a literal of its own. Stored slots are found by
// this text, so changing it would leave existing seeds and states behind.
const QString aliasPrefix = QStringLiteral("orvendal-device-v1-");
// The installation file holds an id and a phase; anything this large is not one.
constexpr qint64 maxInstallationFile = 65536;

// The one pending or finished set-up of a profile and relay base in this process.
struct Initialisation
{
    // Completes after alias or failure is set, so a waiter that resumes reads a settled entry.
    Completion done;
    QString alias;
    // Set instead of alias when the set-up threw; each waiter rethrows it.
    std::exception_ptr failure;
};

// Keyed by "directory|base". Nothing here locks the map, so calls have to come from one thread.
std::map<QString, std::shared_ptr<Initialisation>> &initialisations()
{
    static std::map<QString, std::shared_ptr<Initialisation>> table;
    return table;
}

// Twenty-four bytes in base64url make exactly 32 characters without padding, so a '=' is refused
// like any other foreign character.
bool isInstallationId(const QString &id)
{
    if (id.size() != 32)
        return false;
    for (QChar c : id) {
        const bool allowed = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
                             || c == u'_' || c == u'-';
        if (!allowed)
            return false;
    }
    return true;
}

void writeInstallation(const QString &path, const Json &profile)
{
    writeStateFile(path, QByteArray::fromStdString(plainJson(profile)), QStringLiteral(".tmp"));
}

// The installation file as it is, or a new one in phase "creating" when there is none.
Json installationProfile(const QString &path)
{
    struct stat info {};
    // lstat does not follow links, so a dangling link is not taken for a missing file; it reaches
    // the S_ISREG test and is refused. An error other than ENOENT ends there too, because the
    // zeroed mode is not that of a regular file.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 && errno == ENOENT) {
        const Json created{{"id", deviceRandom(24)}, {"phase", "creating"}};
        // Stored before the id is used: if a later set-up step fails, the next attempt reads the
        // same id and arrives at the same alias.
        writeInstallation(path, created);
        return created;
    }
    if (!S_ISREG(info.st_mode))
        throw ValidationFailure(QStringLiteral("Профиль устройства требует проверки"));
    const QByteArray bytes = readRegularFile(path, maxInstallationFile);
    Json profile = parseJson(bytes, maxInstallationFile);
    if (!profile.is_object())
        throw ValidationFailure(QStringLiteral("Некорректный профиль установки"));
    return profile;
}

// The vault alias of the installation `profile` for `relayBase`.
QString installationAlias(const QString &relayBase, const Json &profile)
{
    // The id is checked before it is hashed, and it cannot contain '|', so the last '|' in the
    // hashed text always separates base from id. One id with bases A and B hashes "A|id" and
    // "B|id", which gives each base slots of its own.
    const std::optional<QString> id = jsonAs<QString>(profile.value("id", Json()));
    if (!id || !isInstallationId(*id))
        throw ValidationFailure(QStringLiteral("Некорректный профиль установки"));
    return aliasPrefix + resourceHash((relayBase + u'|' + *id).toUtf8());
}

// Whether a relay accepted the key of `alias`. A profile made ready before the accepted keys were
// listed may have bound any base: it makes no key for another one.
bool keyWasAccepted(const Json &profile, const QString &alias)
{
    // Without a list the phase decides for every alias at once: "creating" gives false, while
    // "ready" or a missing phase gives true. With a list, only the aliases in it count and the
    // phase is not looked at.
    const auto accepted = profile.find("accepted");
    if (accepted == profile.end() || !accepted->is_array())
        return profile.value("phase", Json()) != "creating";
    return std::find(accepted->begin(), accepted->end(), Json(alias)) != accepted->end();
}

// A slot with an empty text is treated like one that holds nothing; initialise, stateOf and seed
// all decide by this.
bool isEmpty(const std::optional<QString> &slotValue)
{
    return !slotValue || slotValue->isEmpty();
}

// The 32-byte seed of a seed slot, whatever its base64url padding.
QByteArray seedBytes(QString text)
{
    while (text.endsWith(u'='))
        text.chop(1);
    QByteArray seed;
    try {
        // Text that does not decode leaves the seed empty, so the length check below reports bad
        // encoding and wrong length with the same failure.
        seed = base64UrlDecode(text);
    } catch (const ValidationFailure &) {
    }
    if (seed.size() != 32) {
        // Bytes of the wrong length may still be part of a real key, so they are wiped before the
        // throw.
        wipe(seed);
        throw ValidationFailure(QStringLiteral("Защищённый ключ повреждён"));
    }
    return seed;
}

} // namespace

DeviceVault::DeviceVault(QString profileDirectory, QString relayBase, bool native, Clock &clock)
{
    // The directory is part of the key for both the alias table and the turn queue, so different
    // spellings must meet: "/data/x/../p/" and "/data/p" both become "/data/p". Symbolic links are
    // not resolved.
    const QString directory = QDir::cleanPath(QFileInfo(profileDirectory).absoluteFilePath());
    // The empty last member means that the alias is not resolved yet; aliasOf fills it in.
    m_shared = std::make_shared<Shared>(Shared{
        directory, std::move(relayBase),
        LinuxDeviceStore(LinuxSecurityIngress::securityDirectoryOf(directory), native, clock), QString()});
}

QCoro::Task<QString> DeviceVault::alias() const
{
    QCoro::Task<QString> aliasing = aliasOf(m_shared);
    co_return co_await std::move(aliasing);
}

QCoro::Task<QString> DeviceVault::aliasOf(std::shared_ptr<Shared> shared)
{
    if (!shared->alias.isEmpty())
        co_return QString(shared->alias);
    const QString key = shared->profileDirectory + u'|' + shared->relayBase;
    auto &table = initialisations();
    if (auto found = table.find(key); found != table.end()) {
        // A pointer of its own, because a failing set-up erases the table entry before this call
        // resumes.
        const std::shared_ptr<Initialisation> entry = found->second;
        co_await entry->done;
        if (entry->failure)
            std::rethrow_exception(entry->failure);
        shared->alias = entry->alias;
        co_return QString(entry->alias);
    }
    const auto entry = std::make_shared<Initialisation>();
    // Entered before the first wait: a second call that arrives while initialise is suspended
    // finds this entry and waits, instead of creating a second seed.
    table[key] = entry;
    try {
        QCoro::Task<QString> initialising = initialise(shared);
        entry->alias = co_await std::move(initialising);
    } catch (...) {
        // Kept rather than let through, since done has to complete on this path too or the waiting
        // calls would hang.
        entry->failure = std::current_exception();
    }
    if (entry->failure) {
        // The next call starts afresh.
        table.erase(key);
        // Completed after the erase, so a waiter that retries on this failure does not meet the
        // failed entry again.
        entry->done.complete();
        std::rethrow_exception(entry->failure);
    }
    shared->alias = entry->alias;
    entry->done.complete();
    co_return QString(entry->alias);
}

QCoro::Task<QString> DeviceVault::initialise(std::shared_ptr<Shared> shared)
{
    const QString path = shared->profileDirectory + QStringLiteral("/installation-profile.json");
    Json profile = installationProfile(path);
    const QString alias = installationAlias(shared->relayBase, profile);
    // On a computer the set-up ends with the installation file and the alias; no seed slot is read
    // or made.
    if (shared->store.native())
        co_return alias;

    const QString seedSlot = alias + QStringLiteral(".seed");
    QCoro::Task<std::optional<QString>> reading = shared->store.read(seedSlot);
    std::optional<QString> seed = co_await std::move(reading);
    if (isEmpty(seed)) {
        // A new seed would mean a different public key from the one the relay accepted, so a lost
        // seed is an error here and not a reason to create another.
        if (keyWasAccepted(profile, alias))
            throw ValidationFailure(
                QStringLiteral("Защищённый ключ устройства недоступен. Требуется восстановление владельцем"));
        // The write is awaited and throws when the broker refuses it, so the alias is not handed
        // out for a seed that was never stored.
        seed = deviceRandom(32);
        QCoro::Task<> writing = shared->store.write(seedSlot, *seed);
        co_await std::move(writing);
    }
    // Decoded only to prove that the slot holds 32 bytes; a damaged seed fails the set-up instead
    // of the first signature. The decoded copy is wiped at once.
    QByteArray checked = seedBytes(*seed);
    wipe(checked);
    // Only a key a relay accepted (keyAccepted) binds: a base that never did, such as a mistyped
    // address, or another base the signed-out profile moved to, gets a key of its own.
    co_return alias;
}

void DeviceVault::keyAccepted() const
{
    if (native())
        return;
    const QString path = m_shared->profileDirectory + QStringLiteral("/installation-profile.json");
    // Read again from disk, so that aliases already accepted for other bases stay in the list when
    // the file is rewritten.
    Json profile = installationProfile(path);
    const QString alias = installationAlias(m_shared->relayBase, profile);
    // A repeated call writes nothing. A ready profile without a list also returns here and keeps
    // its form.
    if (keyWasAccepted(profile, alias))
        return;
    profile["phase"] = "ready";
    if (!profile.contains("accepted") || !profile["accepted"].is_array())
        profile["accepted"] = Json::array();
    // Accepting base A and then base B leaves both aliases in the list: the first call creates the
    // array, the second finds it and appends.
    profile["accepted"].push_back(Json(alias));
    writeInstallation(path, profile);
}

QCoro::Task<Json> DeviceVault::state() const
{
    QCoro::Task<Json> reading = stateOf(m_shared);
    co_return co_await std::move(reading);
}

QCoro::Task<Json> DeviceVault::stateOf(std::shared_ptr<Shared> shared)
{
    QCoro::Task<QString> aliasing = aliasOf(shared);
    const QString alias = co_await std::move(aliasing);
    QCoro::Task<std::optional<QString>> reading = shared->store.read(alias + QStringLiteral(".state"));
    const std::optional<QString> text = co_await std::move(reading);
    if (isEmpty(text))
        co_return Json::object();
    const QByteArray bytes = text->toUtf8();
    // The limit is the text's own size, so length alone is never a reason to refuse it.
    Json map = parseJson(bytes, std::size_t(bytes.size()));
    if (!map.is_object())
        throw ValidationFailure(QStringLiteral("Защищённое состояние устройства повреждено"));
    co_return map;
}

QCoro::Task<> DeviceVault::save(Json map) const
{
    QCoro::Task<> saving = saveTo(m_shared, std::move(map));
    co_await std::move(saving);
}

// Replaces the whole slot. A member missing from the map is lost, so a change starts from stateOf
// and both belong in one exclusive turn.
QCoro::Task<> DeviceVault::saveTo(std::shared_ptr<Shared> shared, Json map)
{
    QCoro::Task<QString> aliasing = aliasOf(shared);
    const QString alias = co_await std::move(aliasing);
    QCoro::Task<> writing
        = shared->store.write(alias + QStringLiteral(".state"), QString::fromStdString(plainJson(map)));
    co_await std::move(writing);
}

QCoro::Task<QByteArray> DeviceVault::seed(std::shared_ptr<Shared> shared)
{
    QCoro::Task<QString> aliasing = aliasOf(shared);
    const QString alias = co_await std::move(aliasing);
    QCoro::Task<std::optional<QString>> reading = shared->store.read(alias + QStringLiteral(".seed"));
    const std::optional<QString> text = co_await std::move(reading);
    // aliasOf has already created the seed where one was allowed, so an empty slot here means it
    // disappeared afterwards. It is not recreated. The caller has to wipe the returned bytes.
    if (isEmpty(text))
        throw ValidationFailure(QStringLiteral("Ключ устройства недоступен"));
    co_return seedBytes(*text);
}

QCoro::Task<Json> DeviceVault::sign(Json map) const
{
    const std::shared_ptr<Shared> shared = m_shared;
    if (shared->store.native()) {
        QCoro::Task<Json> asking
            = shared->store.ingress().sessionCall(Json{{"op", "remembered.proof"}, {"remembered", std::move(map)}});
        const Json reply = co_await std::move(asking);
        const Json *proof = jsonMember(reply, "proof");
        if (!LinuxSecurityIngress::allowed(reply) || !proof || !LinuxSecurityIngress::isSignedRecord(*proof))
            throw BrokerRefusal(QStringLiteral("Подпись установки не подтверждена"));
        co_return *proof;
    }
    QCoro::Task<QByteArray> reading = seed(shared);
    QByteArray key = co_await std::move(reading);
    // Declared after key, so it runs before key is destroyed, and also when serialising or signing
    // throws.
    const WipeOnExit keyWipe(key);
    // The bytes that are signed are the same ones sent as body, so a verifier checks them as
    // received and need not serialise the map again.
    const QByteArray body = QByteArray::fromStdString(goJson(map));
    co_return Json{{"body", base64Encode(body)}, {"signature", base64Encode(ed25519Sign(key, body))}};
}

bool DeviceVault::verify(const Json &record, const QString &publicKey)
{
    const JsonField<QString> body = jsonField<QString>(record, "body");
    const JsonField<QString> signature = jsonField<QString>(record, "signature");
    if (!body.present() || !signature.present())
        return false;
    try {
        return ed25519Verify(base64Decode(publicKey), base64Decode(body.value), base64Decode(signature.value));
    } catch (const ValidationFailure &) {
        // Malformed base64 in the key, the body or the signature counts as not verified.
        return false;
    }
}

QCoro::Task<QString> DeviceVault::publicKey() const
{
    const std::shared_ptr<Shared> shared = m_shared;
    if (shared->store.native()) {
        QCoro::Task<Json> asking = shared->store.ingress().sessionCall(Json{{"op", "status"}});
        const Json reply = co_await std::move(asking);
        const std::optional<QString> key = jsonAs<QString>(reply.value("device_key", Json()));
        // A reply without remembered_protocol yields no number, which differs from 1, so a broker
        // that does not know the field is refused as well.
        if (jsonAs<std::int64_t>(reply.value("remembered_protocol", Json())) != 1 || !key || !isPublicKeyText(*key))
            throw BrokerRefusal(QStringLiteral("Обновите службу безопасности Linux"));
        co_return *key;
    }
    QCoro::Task<QByteArray> reading = seed(shared);
    QByteArray key = co_await std::move(reading);
    const WipeOnExit keyWipe(key);
    co_return base64Encode(ed25519PublicKey(key));
}

QCoro::Task<> DeviceVault::endLogin() const
{
    const std::shared_ptr<Shared> shared = m_shared;
    // endLoginNow calls stateOf and saveTo directly. Taking the section again from inside would
    // wait for the completion of this very turn, which could then never end.
    QCoro::Task<> ending = exclusive([shared] { return endLoginNow(shared); });
    co_await std::move(ending);
}

QCoro::Task<> DeviceVault::endLoginNow(std::shared_ptr<Shared> shared)
{
    QCoro::Task<Json> reading = stateOf(shared);
    Json state = co_await std::move(reading);
    // Refused before anything changes, so the pending renewal and the session both stay stored.
    if (state.contains("pending"))
        throw StateRefusal(QStringLiteral("Сначала проверьте результат обновления входа"));
    // stateOf returns an object in every case, so erasing an absent session does nothing; the
    // other members are written back.
    state.erase("session");
    QCoro::Task<> saving = saveTo(shared, std::move(state));
    co_await std::move(saving);
}

} // namespace brevanta
