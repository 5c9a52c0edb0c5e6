/*
 * Tests how the AMT form turns typed fields into one broker request, and the broker's answer into
 * a message. Requests go through recordingBroker, which keeps each in `sent` before passing it to
 * the computer's own broker, so an empty `sent` shows that the form stopped the save itself.
 * Mediation, the form of the fields and the number of wake peers are all settled before that
 * point. The table of outcomes at the end uses a broker with prepared answers instead.
 */
#include "app/studio/wake_pages/local_amt_settings_model.h"

#include "app/common/failures.h"
#include "app/network/link_resources.h"
#include "app/studio/wake_pages/local_amt_settings.h"
#include "tests/support/app/paired_devices.h"
#include "tests/support/app/wait_until.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <functional>
#include <stdexcept>

namespace brevanta::test {
namespace {

// Upper case on purpose of the check below: the request has to carry the same 64 digits in lower
// case.
const QString fingerprint = QStringLiteral("AB12CD34EF56AB12CD34EF56AB12CD34EF56AB12CD34EF56AB12CD34EF56AB12");

// The defaults describe a computer that can be chosen, a trusted host that is not revoked; a test
// names only what differs.
Json device(const std::string &id, const char *kind = "host", bool trusted = true, bool revoked = false)
{
    return Json{{"id", id}, {"name", "Компьютер " + id}, {"kind", kind}, {"trusted", trusted}, {"revoked", revoked}};
}

// `count` trusted remote controls besides this computer and the one to power on.
JsonArray withControls(int count)
{
    // Both computers count as wake peers too, so the list yields `count` + 2 of them.
    JsonArray devices{device("dev1"), device("pc-2")};
    for (int index = 0; index < count; ++index)
        devices.push_back(device("ctl-" + std::to_string(index), "phone"));
    return devices;
}

// `answer` is taken by value and so lives in the coroutine's frame. What it throws is kept in the
// task and comes out where the task is awaited, just as a failing broker call would.
QCoro::Task<Json> replying(std::function<Json()> answer)
{
    co_return answer();
}

class LocalAMTSettingsModelTest : public ::testing::Test
{
protected:
    LocalAMTSettingsModelTest()
    {
        relay.authority().trustInThisProcess();
        // The devices come before the choice, because a choice counts only while its computer is
        // in the list.
        setDevices(withControls(0));
        mediate(true);
        model.choose(QStringLiteral("pc-2"));
        // The form accepts the address with spaces around it, as AtMostThirtyTwoWakePeers sends
        // with this value. The spaces around the user name are kept and go out as typed.
        model.setEndpoint(QStringLiteral("  https://127.0.0.1:16993/wsman "));
        model.setFingerprint(fingerprint);
        model.setUser(QStringLiteral(" admin "));
        model.setPassword(QStringLiteral("P@ssw0rd!"));
    }

    void setDevices(JsonArray devices)
    {
        computer.link.setStateForTest({.devices = std::move(devices)});
        computer.link.notifyListeners();
    }
    void mediate(bool on)
    {
        Json settings = runTask(deviceResources(computer.link).local().settings());
        settings["wake_mediator"] = on;
        runTask(deviceResources(computer.link).local().save(settings));
    }
    // Holds each save to two rules, whether the form or the broker ended it: the model is no
    // longer busy and the password is gone.
    void save()
    {
        runTask(model.save());
        EXPECT_FALSE(model.busy());
        EXPECT_EQ(model.password(), "");
    }

    // The local broker reached through this computer's link; each request is kept in `sent`.
    LocalAMTSettingsModel::Broker recordingBroker()
    {
        // The lambda is itself a coroutine, so its captured `this` stays in the closure; the
        // closure must live until the task has ended.
        return [this](Json request) -> QCoro::Task<Json> {
            sent.push_back(request);
            // Runs when the request is already recorded but the broker does not have it yet, the
            // point at which a test can change the account beneath a save.
            whileSending();
            QCoro::Task<Json> brokering = deviceResources(computer.link).broker(std::move(request));
            co_return co_await std::move(brokering);
        };
    }

    ManualClock clock{QDateTime::currentMSecsSinceEpoch()};
    RelayDouble relay{clock};
    Computer computer{relay, clock, "dev1"};
    std::vector<Json> sent;
    std::function<void()> whileSending = [] {};
    // Declared last, so that `sent` and `whileSending`, which its broker uses, are built before it
    // and destroyed after it.
    LocalAMTSettingsModel model{computer.link, recordingBroker()};
};

TEST_F(LocalAMTSettingsModelTest, ChoicesAreTheOtherTrustedComputers)
{
    // Of the six, dev1 is this computer, pc-3 is not trusted, pc-4 is revoked and ctl is a phone.
    // That leaves pc-2 and pc-5, and pc-5 has no name, so its id is shown.
    setDevices({device("dev1"), device("pc-2"), device("pc-3", "host", false), device("pc-4", "host", true, true),
                device("ctl", "phone"), Json{{"id", "pc-5"}, {"kind", "host"}, {"trusted", true}}});
    const std::vector<LocalAMTSettingsModel::Choice> choices = model.choices();
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0].id, "pc-2");
    EXPECT_EQ(choices[0].name, "Компьютер pc-2");
    EXPECT_EQ(choices[1].name, "pc-5");
    EXPECT_EQ(model.chosen(), "pc-2");
    // Wake peers are a wider set than the choices: this computer, the chosen one and the phone
    // belong to it, in the order of the device list. Only the untrusted and the revoked device
    // drop out.
    EXPECT_EQ(model.wakePeers(), JsonArray({"dev1", "pc-2", "ctl", "pc-5"}));

    // A chosen computer that left the list is no choice.
    setDevices({device("dev1")});
    EXPECT_FALSE(model.chosen().has_value());
    EXPECT_FALSE(model.savable());
    // Without a choice the save ends quietly, with neither a request nor a message.
    runTask(model.save());
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(model.message().has_value());
}

TEST_F(LocalAMTSettingsModelTest, WithoutMediationNothingElseIsLookedAt)
{
    mediate(false);
    // A bad address has a message of its own, so getting the mediation message shows which check
    // comes first.
    model.setEndpoint(QStringLiteral("not an address"));
    save();
    EXPECT_EQ(model.message(), "Сначала разрешите этому компьютеру помогать пробуждать устройства.");
    EXPECT_TRUE(sent.empty());
}

TEST_F(LocalAMTSettingsModelTest, FieldsOutsideTheAmtFormAreRefusedBeforeTheBroker)
{
    // Each address departs from the accepted form in one respect: another port, a trailing slash,
    // a query, plain http, a user, a fragment, an upper-case scheme, no port.
    for (const char *endpoint : {"https://127.0.0.1:443/wsman", "https://127.0.0.1:16993/wsman/",
                                 "https://127.0.0.1:16993/wsman?x=1", "http://127.0.0.1:16993/wsman",
                                 "https://user@127.0.0.1:16993/wsman", "https://127.0.0.1:16993/wsman#top",
                                 "HTTPS://127.0.0.1:16993/wsman", "https://127.0.0.1/wsman"}) {
        model.setEndpoint(QString::fromUtf8(endpoint));
        // The first round empties the password, so later rounds run without one and must still
        // give the address message.
        save();
        EXPECT_EQ(model.message(), "Проверьте адрес HTTPS с портом 16993 и отпечаток сертификата из 64 знаков.") << endpoint;
    }
    model.setEndpoint(QStringLiteral("https://127.0.0.1:16993/wsman"));
    // The length stays at 64, so it is the last character, which is no hexadecimal digit, that
    // gets this refused.
    model.setFingerprint(fingerprint.left(63) + QLatin1Char('g'));
    save();
    EXPECT_EQ(model.message(), "Проверьте адрес HTTPS с портом 16993 и отпечаток сертификата из 64 знаков.");
    EXPECT_TRUE(sent.empty());
}

TEST_F(LocalAMTSettingsModelTest, AHostNamePassesTheFormAndTheBrokerRefusesIt)
{
    model.setEndpoint(QStringLiteral("https://amt-host.lan:16993/wsman"));
    save();
    // The broker's refusal reaches the user word for word.
    EXPECT_EQ(model.message(), "Защищённая привязка: wake_configuration_denied");
    ASSERT_EQ(sent.size(), 1u);
    const Json expected{{"op", "wake.amt.configure"},
                        {"network", "net1"},
                        {"peer", "pc-2"},
                        {"wake_peers", {"dev1", "pc-2"}},
                        {"amt",
                         {{"endpoint", "https://amt-host.lan:16993/wsman"},
                          {"certificate_sha256", fingerprint.toLower().toStdString()},
                          {"username", " admin "},
                          {"password", "P@ssw0rd!"}}}};
    // Comparing the whole dump also catches a key too many or too few.
    EXPECT_EQ(sent[0].dump(), expected.dump());
    // What was typed stays for the next attempt, except the password.
    EXPECT_EQ(model.endpoint(), "https://amt-host.lan:16993/wsman");
    EXPECT_EQ(model.user(), " admin ");
    EXPECT_TRUE(model.valid());
}

TEST_F(LocalAMTSettingsModelTest, AtMostThirtyTwoWakePeers)
{
    // 31 controls and the two computers make 33 peers, one over the limit; the 30 further down
    // make exactly 32, which is let through.
    setDevices(withControls(31));
    save();
    EXPECT_EQ(model.message(), "Для этого профиля доступно до 32 связанных пультов.");
    EXPECT_TRUE(sent.empty());

    setDevices(withControls(30));
    save();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["wake_peers"].size(), 32u);
    EXPECT_EQ(sent[0]["wake_peers"].front(), "dev1");
}

TEST_F(LocalAMTSettingsModelTest, AnAccountChangeWhileSendingShowsNoResultAndLocksTheForm)
{
    auto *form = new LocalAMTSettingsModel(computer.link, recordingBroker());
    LocalAMTSettings page(form);
    form->choose(QStringLiteral("pc-2"));
    form->setEndpoint(QStringLiteral("https://127.0.0.1:16993/wsman"));
    form->setFingerprint(fingerprint);
    form->setUser(QStringLiteral("admin"));
    form->setPassword(QStringLiteral("P@ssw0rd!"));
    // The notice exists from the start and is merely hidden, so this pointer can be used again
    // after the account has changed.
    const auto *changed = page.findChild<QLabel *>(QStringLiteral("amt-account-changed"));
    ASSERT_NE(changed, nullptr);
    EXPECT_FALSE(changed->isVisibleTo(&page));
    // The device id becomes dev9 between the recording of the request and its sending, so the
    // answer would belong to an account the form was not opened for.
    whileSending = [this] {
        computer.link.setStateForTest({.deviceId = QStringLiteral("dev9")});
        computer.link.notifyListeners();
    };
    runTask(form->save());
    EXPECT_EQ(sent.size(), 1u);
    // No message at all, not even a failure, since the outcome concerns the former account.
    EXPECT_FALSE(form->message().has_value());
    EXPECT_EQ(form->password(), "");
    EXPECT_FALSE(form->savable());
    EXPECT_TRUE(changed->isVisibleTo(&page));
    EXPECT_EQ(changed->text(), "Аккаунт изменился. Откройте настройки заново.");
    for (const char *control : {"amt-computer", "amt-endpoint", "amt-fingerprint", "amt-user", "amt-password", "amt-save"}) {
        const auto *widget = page.findChild<QWidget *>(QString::fromLatin1(control));
        ASSERT_NE(widget, nullptr) << control;
        EXPECT_FALSE(widget->isEnabled()) << control;
    }

    // Signed out is no valid form either.
    LocalAMTSettingsModel later(computer.link);
    // Nothing has been filled in here, so valid() speaks of the account the form was opened under
    // and not of its fields.
    EXPECT_TRUE(later.valid());
    computer.link.setStateForTest({.signedIn = false});
    EXPECT_FALSE(later.valid());
}

TEST_F(LocalAMTSettingsModelTest, ShowsTheSavedTheUnconfirmedOrTheFailedOutcome)
{
    const QString notSaved
        = QStringLiteral("Подключение не сохранено. Проверьте местную настройку AMT и доступность защищённого исполнителя.");
    std::function<Json()> answer;
    // `answer` is captured by reference, so assigning to it in the loop changes what this one
    // form's broker replies. It has to be declared before the form for that.
    LocalAMTSettingsModel form(computer.link, [&answer](Json) { return replying(answer); });
    const struct
    {
        const char *name;
        std::function<Json()> answer;
        QString message;
    } cases[] = {
        {"saved", [] { return Json{{"configured", true}}; },
         "Подключение сохранено защищённо. Теперь с телефона нажмите «Проверить удалённый запуск». Физическое "
         "включение ещё не проверено."},
        {"not confirmed", [] { return Json{{"configured", false}}; }, "Сохранение не подтверждено."},
        {"a refusal, shown as it stands",
         []() -> Json { throw ValidationFailure(QStringLiteral("Защищённая привязка: wake_configuration_denied")); },
         "Защищённая привязка: wake_configuration_denied"},
        {"a time-out", []() -> Json { throw TimeoutFailure(QStringLiteral("Служба безопасности не ответила вовремя")); },
         notSaved},
        {"a lost connection",
         []() -> Json { throw Failure(QStringLiteral("Служба безопасности недоступна: Connection refused")); }, notSaved},
        {"any other fault", []() -> Json { throw std::runtime_error("bad_alloc"); }, notSaved},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answer = c.answer;
        // The form is reused for all cases and filled in again each time, as the save before has
        // emptied the password.
        form.choose(QStringLiteral("pc-2"));
        form.setEndpoint(QStringLiteral("https://127.0.0.1:16993/wsman"));
        form.setFingerprint(fingerprint);
        form.setUser(QStringLiteral("admin"));
        form.setPassword(QStringLiteral("P@ssw0rd!"));
        runTask(form.save());
        EXPECT_EQ(form.message(), c.message);
        EXPECT_EQ(form.password(), "");
        EXPECT_FALSE(form.busy());
    }
}

} // namespace
} // namespace brevanta::test
