/*
 * Turns an intent into a command signed under a stored grant. prepare enters the vault's exclusive
 * section, where prepareNow puts the intent in a fixed key order, finds the computer's entry in
 * the state, checks the owner's signature on its grant and then that the grant covers the intent.
 * The signed command carries a hash of the payload sent beside it. One action table serves both
 * this check and the list a pairing grants.
 */
#include "app/trust/peer_signer.h"

#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/trust/pairing_records.h"

#include <array>
#include <map>

namespace brevanta {

// Tasks are named before their await: GCC 12 destroys a temporary of a co_await expression twice.

namespace {

constexpr std::int64_t commandLifetime = 45;
const QString workspace = QStringLiteral("ai-workspace");
constexpr std::array<std::string_view, 18> intentKeys{
    "type",     "id",     "network",          "sender",          "target",           "project_id",
    "text",     "action", "full_access",      "attachments",     "model",            "effort",
    "account_identity",   "conversation_id",  "native_thread_id", "job_id",          "request_id", "decision"};

// The intent actions a control may send, and the command actions the broker admits for them.
const std::map<QString, QString> &commandActions()
{
    // allowedAction compares iterators from separate calls, so they must come from this one static
    // map, not from copies. A row added here is still refused under a stored grant whose action
    // list does not name it.
    static const std::map<QString, QString> table{
        {QStringLiteral("run"), QStringLiteral("agent.turn.start")},
        {QStringLiteral("select_project"), QStringLiteral("agent.project.select")},
        {QStringLiteral("set_model"), QStringLiteral("agent.model.set")},
        {QStringLiteral("account_switch"), QStringLiteral("account.session.switch")},
        {QStringLiteral("account_browser"), QStringLiteral("account.session.browser")},
        {QStringLiteral("account_cancel"), QStringLiteral("account.session.cancel")},
        {QStringLiteral("account_confirm"), QStringLiteral("account.session.confirm")},
        {QStringLiteral("stop"), QStringLiteral("agent.turn.stop")},
        {QStringLiteral("approval"), QStringLiteral("agent.approval.answer")},
    };
    return table;
}

// The intent's values in the broker's record order; anything but those 18 keys is refused.
Json orderedIntent(const Json &intent)
{
    // Equal size plus each listed key found leaves no room for an extra: the 18 keys and one
    // unknown make 19 and fail.
    const bool complete = intent.is_object() && intent.size() == intentKeys.size()
                          && std::all_of(intentKeys.begin(), intentKeys.end(),
                                         [&intent](std::string_view key) { return jsonMember(intent, key); });
    if (!complete)
        throw ValidationFailure(QStringLiteral("Некорректный состав команды"));
    Json ordered = Json::object();
    for (std::string_view key : intentKeys)
        ordered[std::string(key)] = *jsonMember(intent, key);
    return ordered;
}

bool listHolds(const Json &grant, std::string_view key, const QString &value)
{
    const JsonField<JsonArray> list = jsonField<JsonArray>(grant, key);
    return list.present() && std::find(list.value.begin(), list.value.end(), Json(value)) != list.value.end();
}

// The command action the grant allows for this intent, valid for the whole command lifetime.
QString allowedAction(const Json &intent, const Json &grant, const QString &publicKey, std::int64_t now)
{
    const std::optional<QString> action = jsonAs<QString>(intent["action"]);
    const auto mapped = action ? commandActions().find(*action) : commandActions().end();
    const JsonField<std::int64_t> notBefore = jsonField<std::int64_t>(grant, "not_before");
    const JsonField<std::int64_t> expires = jsonField<std::int64_t>(grant, "expires");
    // The order matters: mapped->second and the two times are read only after the tests that they
    // exist. The grant must last as long as the command: at now = 1000 the command ends at 1045,
    // so a grant that expires at 1044 is refused and one at 1045 passes.
    const bool allowed = mapped != commandActions().end() && memberEquals(grant, "subject", intent["sender"])
                         && memberEquals(grant, "subject_key", publicKey)
                         && memberEquals(grant, "network", intent["network"])
                         && memberEquals(grant, "target", intent["target"]) && notBefore.present()
                         && expires.present() && notBefore.value <= now && expires.value >= now + commandLifetime
                         && listHolds(grant, "actions", mapped->second) && listHolds(grant, "resources", workspace);
    if (!allowed)
        throw ValidationFailure(QStringLiteral("Команда не разрешена для этого пульта"));
    return mapped->second;
}

// Ties the command to one grant by id and revision, and to the payload by hash. `now` must be the
// value allowedAction checked, or the command could expire later than its grant.
Json command(const Json &intent, const Json &grant, const QString &action, const QByteArray &payload, std::int64_t now)
{
    return Json{{"version", 1},
                {"kind", "command"},
                {"network", intent["network"]},
                {"id", intent["id"]},
                {"subject", intent["sender"]},
                {"target", intent["target"]},
                {"grant_id", grant.value("id", Json())},
                {"grant_revision", grant.value("revision", Json())},
                {"action", action},
                {"resource", workspace},
                {"epoch", 0},
                {"issued", now},
                {"expires", now + commandLifetime},
                {"payload_hash", resourceHash(payload)}};
}

} // namespace

QCoro::Task<Json> PeerSigner::prepare(Json intent)
{
    const Context context = m_context;
    // The lambda copies the context and the intent, not `this`, and the static prepareNow holds
    // them in its own frame, so the signer may be destroyed while this waits.
    QCoro::Task<Json> preparing = context.vault.exclusive([context, intent] { return prepareNow(context, intent); });
    co_return co_await std::move(preparing);
}

QCoro::Task<Json> PeerSigner::prepareNow(Context context, Json intent)
{
    const Json ordered = orderedIntent(intent);
    QCoro::Task<Json> reading = context.vault.state();
    const Json state = co_await std::move(reading);
    const Json *grants = jsonMember(state, "peer_grants");
    const std::optional<QString> network = jsonAs<QString>(ordered["network"]);
    const std::optional<QString> target = jsonAs<QString>(ordered["target"]);
    // Network and target must both be text before a key is built; otherwise the intent gets the
    // same refusal as one for an unpaired computer.
    const Json *entry = grants && network && target ? jsonMember(*grants, grantKey(*network, *target).toStdString())
                                                    : nullptr;
    if (!entry || !entry->is_object())
        throw ValidationFailure(QStringLiteral("Пульт ещё не подключён по защищённому коду основного устройства"));
    const Json signedGrant = entry->value("grant", Json());
    const JsonField<QString> ownerKey = jsonField<QString>(*entry, "owner_key");
    if (!ownerKey.present() || !DeviceVault::verify(signedGrant, ownerKey.value))
        throw ValidationFailure(QStringLiteral("Разрешение владельца повреждено"));

    QCoro::Task<QString> keying = context.vault.publicKey();
    const QString publicKey = co_await std::move(keying);
    // Read once, after the waits above, so the check and the signed times share one moment and
    // those waits do not use up the 45 seconds.
    const std::int64_t now = context.now();
    const Json grant = decodeRecordBody(signedGrant);
    const QString action = allowedAction(ordered, grant, publicKey, now);
    // Serialised once: the same bytes are hashed into the command and encoded in the envelope, so
    // the two agree.
    const QByteArray payload = QByteArray::fromStdString(goJson(ordered));
    QCoro::Task<Json> signing = context.vault.sign(command(ordered, grant, action, payload, now));
    const Json signedCommand = co_await std::move(signing);
    co_return Json{{"request", {{"grant", signedGrant}, {"command", signedCommand}}}, {"payload", base64Encode(payload)}};
}

QCoro::Task<> PeerSigner::dispatch(Json, std::optional<QString>, Action)
{
    throw ValidationFailure(QStringLiteral("Этот пульт не является исполнителем AI-команд"));
    // Not reached, but it makes this function a coroutine, so the failure arrives when the task is
    // awaited instead of being thrown by the call itself.
    co_return;
}

QStringList PeerSigner::grantedActions()
{
    QStringList actions;
    for (const auto &[intentAction, commandAction] : commandActions())
        actions.append(commandAction);
    // The map is ordered by intent action, not by command action: "run" puts agent.turn.start
    // before the agent.project.select of "select_project".
    actions.sort();
    return actions;
}

} // namespace brevanta
