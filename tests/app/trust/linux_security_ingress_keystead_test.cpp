/*
 * Runs the ingress against a provisioned broker that is serving, and checks both what the caller
 * gets back and what the broker has recorded afterwards. An intent first goes through prepare,
 * which returns the signed envelope; dispatch then takes the intent, that envelope and an action
 * that counts its calls. A separate connection later asks for the receipt, and a copy of the audit
 * gives the number of unresolved actions. Each test or table case builds its own Computer, so the
 * id cmd-1 can be used again without counting as a replay.
 */
#include "app/trust/linux_security_ingress.h"

#include "app/common/base64.h"
#include "app/common/json.h"
#include "app/trust/security_intent.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/app/run_task.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brevanta {
namespace {

using test::failureMessage;
using test::qpath;
using test::runTask;

// A task that dev1 sends to itself, with the characters the canonical writer escapes.
Json localIntent(const QString &id)
{
    const Json body{{"command_id", id},
                    {"project_id", "project-7"},
                    {"text", "Собери отчёт <по задачам> & отправь\u2028"},
                    {"attachments", {"photo.jpg"}},
                    {"effort", "high"}};
    return securityIntent(body, QStringLiteral("net1"), QStringLiteral("dev1"), QStringLiteral("dev1"));
}

// The provisioned computer dev1 with its broker serving.
struct Computer : test::ProvisionedBroker
{
    Computer() { serve(); }

    // Initialised after the base class, whose security() supplies the path, but before the
    // constructor body calls serve().
    LinuxSecurityIngress ingress{qpath(security())};

    QString envelopeText(const Json &intent)
    {
        return QString::fromStdString(plainJson(runTask(ingress.prepare(intent))));
    }

    // The outcome in the signed receipt the broker keeps for an earlier dispatch.
    Json recordedOutcome(const Json &intent, const QString &envelope)
    {
        // Uses a connection of its own: one request line out, one reply in. The broker gets the
        // intent and envelope of the earlier dispatch to find its receipt by.
        const std::unique_ptr<BrokerConnection> connection = runTask(ingress.connect());
        const QByteArray text = envelope.toUtf8();
        connection->write(Json{{"op", "result"}, {"intent", intent}, {"envelope", parseJson(text, text.size())}});
        const Json reply = runTask(connection->read());
        // The receipt's body is JSON in base64, so it has to be decoded and parsed before the
        // outcome can be read. The signature is not checked here.
        const QByteArray body = base64Decode(reply.at("receipt").at("body").get<QString>());
        return parseJson(body, body.size()).at("outcome");
    }

    int unresolvedActions() const { return auditCopy().at("unresolved_actions").get<int>(); }
};

TEST(LinuxSecurityIngressKeystead, PrepareSignsTheSameBytesAsTheIntentsCanonicalJson)
{
    Computer c;
    const Json intent = localIntent(QStringLiteral("cmd-1"));
    const Json envelope = runTask(c.ingress.prepare(intent));
    // Compared as bytes after decoding, because two JSON texts that escape characters differently
    // would still be equal once parsed.
    EXPECT_EQ(base64Decode(envelope.at("payload").get<QString>()).toStdString(), goJson(intent));
    EXPECT_TRUE(envelope.at("request").is_object());

    Json foreign = intent;
    foreign["sender"] = "dev2";
    EXPECT_EQ(failureMessage([&] { runTask(c.ingress.prepare(foreign)); }),
              "Подпись не подготовлена: local_sender_only");
}

TEST(LinuxSecurityIngressKeystead, DispatchRunsTheActionOnceAndTheLedgerResolvesIt)
{
    Computer c;
    const Json intent = localIntent(QStringLiteral("cmd-1"));
    const QString envelope = c.envelopeText(intent);
    int calls = 0;
    // The closure has to outlive both dispatches, since a coroutine lambda reads its captures from
    // the closure object and not from its own frame.
    const SecurityIngress::Action action = [&calls]() -> QCoro::Task<> {
        ++calls;
        co_return;
    };

    runTask(c.ingress.dispatch(intent, envelope, action));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(c.recordedOutcome(intent, envelope).at("state"), "completed");

    // The same command again is refused before it can run.
    try {
        runTask(c.ingress.dispatch(intent, envelope, action));
        ADD_FAILURE() << "a replayed command was admitted";
    } catch (const SecurityAdmissionFailure &failure) {
        // A refusal before the action runs is certain: the call count stays at 1 and nothing is
        // left unresolved.
        EXPECT_FALSE(failure.uncertain());
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(c.unresolvedActions(), 0);
}

TEST(LinuxSecurityIngressKeystead, FailuresAreUncertainOnlyOnceTheBrokerAdmittedTheCommand)
{
    enum class Behaviour { Fails, DoesNotStart, RefusedFirst };
    struct Case
    {
        const char *name;
        Behaviour behaviour;
        // What the dispatch ends with: uncertain or certain admission failure, or the action's own.
        std::optional<bool> uncertain;
        int calls;
        std::optional<std::string> recorded;
        int unresolved;
    };
    // An ordinary failure after admission leaves open whether the action took effect, so the
    // ledger says "unknown" and counts one unresolved action. ActionNotStarted settles the
    // question: "failed", with none unresolved.
    const Case cases[] = {
        {"action fails after admission", Behaviour::Fails, true, 1, "unknown", 1},
        {"action did not start", Behaviour::DoesNotStart, std::nullopt, 1, "failed", 0},
        {"payload not the intent", Behaviour::RefusedFirst, false, 0, std::nullopt, 0},
    };
    for (const Case &k : cases) {
        Computer c;
        const Json intent = localIntent(QStringLiteral("cmd-1"));
        QString envelope = c.envelopeText(intent);
        Json sent = intent;
        // The envelope was signed for the original text, so its payload no longer matches the
        // intent that is sent.
        if (k.behaviour == Behaviour::RefusedFirst)
            sent["text"] = "другой текст";
        int calls = 0;
        const SecurityIngress::Action action = [&calls, behaviour = k.behaviour]() -> QCoro::Task<> {
            ++calls;
            if (behaviour == Behaviour::DoesNotStart)
                throw ActionNotStarted(QStringLiteral("Задача не запущена"));
            // With no co_return or co_await in its body this lambda is a plain function, so its
            // exceptions leave the call itself and not an awaited task.
            throw Failure(QStringLiteral("агент не ответил"));
        };
        // Stays empty when ActionNotStarted arrives, which is what the second case expects. A
        // dispatch that succeeds would leave it empty too, hence the ADD_FAILURE after the call.
        std::optional<bool> uncertain;
        try {
            runTask(c.ingress.dispatch(sent, envelope, action));
            ADD_FAILURE() << k.name << ": the dispatch succeeded";
        } catch (const SecurityAdmissionFailure &failure) {
            uncertain = failure.uncertain();
        } catch (const ActionNotStarted &failure) {
            EXPECT_EQ(failure.message(), "Задача не запущена") << k.name;
        }
        EXPECT_EQ(uncertain, k.uncertain) << k.name;
        EXPECT_EQ(calls, k.calls) << k.name;
        if (k.recorded) {
            EXPECT_EQ(c.recordedOutcome(intent, envelope).at("state"), *k.recorded) << k.name;
        }
        EXPECT_EQ(c.unresolvedActions(), k.unresolved) << k.name;
    }
}

} // namespace
} // namespace brevanta
