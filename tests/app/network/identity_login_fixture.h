/*
 * Sets up a login flow that runs entirely against the relay double and a shell script in place of
 * the system's browser opener. A test scripts the flow by filling `phases` and changing `result`
 * or `browserUrl`; the endpoints read these when a request arrives, so changes made after
 * construction still count. A flow is either started afresh or resumed from a journal that
 * `leaveJournal` writes. Polls that have to wait need `runPolling`, which moves the test clock.
 */
#pragma once

#include "app/common/aes_gcm.h"
#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/private_files.h"
#include "app/common/programs.h"
#include "app/network/identity_login.h"
#include "tests/app/network/link_fixture.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"

namespace brevanta::test {

// It also serves as additional data when a result is sealed, so a result sealed for another id
// does not open for this one.
inline const QString flowId = QStringLiteral("0123456789abcdef0123456789abcdef");

// A computer's link without a broker, the relay's flow endpoints and a fake browser opener.
class IdentityLoginTest : public test::LinkTest
{
protected:
    IdentityLoginTest()
    {
        const auto script = data / "xdg-open";
        // Each address is appended on a line of its own, so a second opening shows as a second
        // line instead of hiding the first.
        test::writeText(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (data / "opened").string() + "'\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        Programs::setOverride(QStringLiteral("xdg-open"), test::qpath(script));

        answer("GET", "/api/me", RelayReply::json(Json{{"id", "dev1"}, {"trusted", false}, {"network_id", "net1"}}));
        answer("GET", "/api/devices", RelayReply::json(Json::array()));
        // These two are computed per request rather than fixed here, since tests change the
        // members they are built from.
        relay.route("POST", "/api/auth/flows", [this](const RelayRequest &) { return RelayReply::json(flowReply()); });
        relay.route("POST", "/api/auth/flows/*/result", [this](const RelayRequest &) { return nextResult(); });
        answer("POST", "/api/auth/flows/*/ack", RelayReply::json(Json::object()));
        answer("POST", "/api/auth/flows/*/cancel", RelayReply::json(Json::object()));
    }

    // The override is not tied to this object, so left in place it would outlast the test and its
    // script.
    ~IdentityLoginTest() override { Programs::clearOverride(QStringLiteral("xdg-open")); }

    Json flowReply() const
    {
        return Json{{"flow_id", flowId},
                    {"secret", "flow-secret"},
                    {"result_key", base64UrlEncode(resultKey).toStdString()},
                    {"expires", clock.wallMs() / 1000 + 600},
                    {"browser_url", browserUrl.toStdString()}};
    }

    // The next scripted phase; "complete" carries `result` sealed for the flow.
    RelayReply nextResult()
    {
        // Phases are used up from the front, and an empty list keeps the flow pending:
        // `{"complete"}` completes the first poll and leaves later ones pending.
        const QString phase = phases.isEmpty() ? QStringLiteral("pending") : phases.takeFirst();
        // Not a phase the relay reports but a failed request, so the flow sees status 503 and no
        // phase at all.
        if (phase == QLatin1String("down"))
            return RelayReply::json(Json{{"detail", "Сервер недоступен"}}, 503);
        Json reply{{"flow_id", flowId}, {"phase", phase}};
        if (phase == QLatin1String("complete")) {
            const QByteArray nonce = randomBytes(12);
            reply["encrypted_result"]
                = base64UrlEncode(nonce + aesGcmSeal(resultKey, nonce, QByteArray::fromStdString(result.dump()), flowId.toUtf8()))
                      .toStdString();
        }
        return RelayReply::json(reply);
    }

    // Writes the journal a flow opened by an earlier run left.
    void leaveJournal(Json changes = Json::object())
    {
        // The changes are merged last and win over the defaults, so a test names only the members
        // that matter to it, such as `purpose` or `expires`.
        Json journal = flowReply();
        journal["base"] = relay.baseUrl().toString().toStdString();
        journal["purpose"] = "login";
        journal.update(changes);
        writePrivateFile(flow.journal(), QByteArray::fromStdString(journal.dump()), ".test");
    }

    QString opened() const { return QString::fromStdString(test::readText(data / "opened")).trimmed(); }

    // Runs `task` through its polls, moving time on whenever it waits between two.
    void runPolling(QCoro::Task<> task)
    {
        bool finished = false;
        std::exception_ptr failure;
        // The driver takes everything as parameters, which live in the coroutine's own frame;
        // captures would be gone with the temporary lambda. It catches the failure so that
        // `finished` is set in either case, as the loop below ends on nothing else when a poll is
        // due.
        auto driver = [](QCoro::Task<> inner, bool &done, std::exception_ptr &error) -> QCoro::Task<> {
            try {
                co_await std::move(inner);
            } catch (...) {
                error = std::current_exception();
            }
            done = true;
        }(std::move(task), finished, failure);
        while (!finished) {
            ASSERT_TRUE(test::waitUntil([&] { return finished || clock.timerDueWithin(IdentityLogin::pollDelay); }));
            // The task may have ended during the wait, and then time must not move on. Otherwise
            // one poll delay is exactly enough to fire the timer.
            if (!finished)
                clock.advance(IdentityLogin::pollDelay);
        }
        // Rethrown outside the coroutine, so a caller can check it like any other failure of the
        // flow.
        if (failure)
            std::rethrow_exception(failure);
    }

    QByteArray resultKey = randomBytes(32);
    QString browserUrl = relay.baseUrl().toString() + "api/auth/browser/" + flowId + "?state=s1";
    QStringList phases;
    // A login for a device the relay does not yet trust; tests about linking or reauthentication
    // put other members here.
    Json result{{"token", "browser-token-abcdefghijkl"},
                {"device", {{"id", "dev1"}, {"trusted", false}}},
                {"network_id", "net1"},
                {"username", "anna"}};
    IdentityLogin flow{link};
};

} // namespace brevanta::test
