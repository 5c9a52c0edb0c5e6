/*
 * Takes the pairing card through an invitation, the drawn code, the pasted link and the finished
 * pairing, and through replies that must not change what it shows. In the first fixture a computer
 * and a control have separate brokers and meet only through the relay double. The computer's
 * invitation gives a link, the control receives it and posts a request, the computer's poll
 * answers that, and the control's check completes the pairing. The tests run these steps by hand
 * and in that order, so they can look at the phases in between. The second fixture puts a scripted
 * broker behind a single computer to produce odd replies and to count how often the broker is
 * asked.
 */
#include "app/studio/network_pages/device_pairing_card.h"

#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/studio/network_pages/pairing_qr.h"
#include "app/trust/pairing_runtime.h"
#include "app/trust/peer_signer.h"
#include "local_relay/relay_devices.h"
#include "local_relay/relay_double.h"
#include "local_relay/relay_pairings.h"
#include "tests/app/trust/pairing_fixture.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/scripted_broker.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/app/widget_lookup.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <qrencode.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

namespace brevanta {
namespace {

using test::RelayReply;
using test::RelayRequest;
using test::runTask;
using test::waitUntil;

const QString completeText = QStringLiteral("Устройство подключено. Можно отправлять поручения.");

// The modules libqrencode gives for `text` at its smallest version and level L.
std::vector<std::vector<bool>> encoderMatrix(const QString &text)
{
    // Held in a variable because the encoder is given a bare pointer into these bytes.
    const QByteArray bytes = text.toUtf8();
    QRcode *code = QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_L);
    std::vector<std::vector<bool>> rows;
    // A failed encoding gives an empty matrix, which the reader below rejects, so it cannot pass
    // as a match.
    if (!code)
        return rows;
    for (int row = 0; row < code->width; ++row) {
        rows.emplace_back();
        // The library stores one byte per module, row after row. Only the lowest bit says dark or
        // light; the others describe the module's role and have to be masked off.
        for (int column = 0; column < code->width; ++column)
            rows.back().push_back(code->data[row * code->width + column] & 1);
    }
    QRcode_free(code);
    return rows;
}

// Reads the drawn image back: every pixel of the 24 px border is white, and the pixel at each
// module's centre is black exactly where the encoder's module is dark.
void expectImageOfMatrix(const QImage &image, int size, const std::vector<std::vector<bool>> &matrix)
{
    // A fatal check here ends only this function; the calling test carries on with its next line.
    ASSERT_EQ(image.size(), QSize(size, size));
    ASSERT_FALSE(matrix.empty());
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if (x < 24 || y < 24 || x >= size - 24 || y >= size - 24) {
                ASSERT_EQ(image.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
            }
        }
    }
    // The 48 takes off both borders of 24 pixels. For example, an image of 248 pixels with 25
    // modules gives (248 - 48) / 25 = 8 pixels a module, and the first centre lies at 24 + 0.5 × 8
    // = 28.
    const double step = double(size - 48) / double(matrix.size());
    for (std::size_t row = 0; row < matrix.size(); ++row) {
        for (std::size_t column = 0; column < matrix.size(); ++column) {
            // The step need not be a whole number, so module edges may fall between pixels.
            // Reading at the centre keeps the result clear of that rounding.
            const QRgb centre = image.pixel(int(24 + (column + 0.5) * step), int(24 + (row + 0.5) * step));
            ASSERT_EQ(centre, matrix[row][column] ? qRgb(0, 0, 0) : qRgb(255, 255, 255)) << row << "," << column;
        }
    }
}

// A computer dev1 and a remote control ctl1 of net1, each with its own real keystead, that meet
// through the relay double's pairing mailbox and device list.
class PairingCardRoad : public ::testing::Test
{
protected:
    PairingCardRoad()
    {
        relay.authority().trustInThisProcess();
        computerBroker.serve();
        controlBroker.serve();
        devices.add(QStringLiteral("dev1"), QStringLiteral("Рабочий компьютер"), true);
        devices.add(QStringLiteral("ctl1"), QStringLiteral("Пульт"), false);
        // A fixed answer: it goes on saying untrusted after the computer has accepted ctl1, so the
        // test reads the new trust from the device list instead.
        relay.route("GET", "/api/me", [](const RelayRequest &) {
            return RelayReply::json({{"id", "ctl1"}, {"network_id", "net1"}, {"trusted", false}});
        });
        relay.route("GET", "/api/network/profile", [](const RelayRequest &) { return RelayReply::notFound(); });
        computer.setStateForTest({.token = QStringLiteral("token-computer-0123456789"),
                                  .deviceId = QStringLiteral("dev1"),
                                  .networkId = QStringLiteral("net1"),
                                  .signedIn = true,
                                  .trusted = true});
        signInControl();
    }

    ~PairingCardRoad() override
    {
        // The cards were built on the links, so they go first. The links are then disposed while
        // their controllers and the relay still exist.
        computerCard.reset();
        controlCard.reset();
        control.dispose();
        computer.dispose();
    }

    // Puts the control in a signed-in or signed-out state. The token, device and network ids stay
    // the same either way, so only the sign-in differs between the two.
    void signInControl(bool signedIn = true)
    {
        control.setStateForTest({.token = QStringLiteral("token-control-0123456789"),
                                 .deviceId = QStringLiteral("ctl1"),
                                 .networkId = QStringLiteral("net1"),
                                 .signedIn = signedIn});
        // Tells the card of the new state, so that its buttons follow.
        control.notifyListeners();
    }

    PairingCardModel &computerModel() { return computerCard->model(); }
    PairingCardModel &controlModel() { return controlCard->model(); }

    // Searches the live widgets and gives null until the card has drawn a code, so callers wait
    // for it.
    PairingQr *shownCode() const { return computerCard->findChild<PairingQr *>(); }

    // Starts at the real time because the brokers work with real seconds; a clock starting
    // elsewhere would not agree with the times in their grants.
    test::ManualClock clock{QDateTime::currentMSecsSinceEpoch()};
    test::RelayDouble relay{clock};
    test::RelayPairings pairings{relay};
    test::RelayDevices devices{relay};
    test::ProvisionedBroker computerBroker{"dev1"};
    test::ProvisionedBroker controlBroker{"ctl1"};
    // Members are built in the order they are declared: the brokers supply the profiles for these
    // controllers, the links need controllers and relay, and the cards need the links. Reordering
    // them would use objects before they exist.
    test::ControllerHarness computerController{computerBroker.profile("studio"), clock};
    test::ControllerHarness controlController{controlBroker.profile("control"), clock};
    NetworkLink computer{linkHostFor(computerController), relay.baseUrl(), false, clock};
    NetworkLink control{linkHostFor(controlController), relay.baseUrl(), true, clock};
    std::unique_ptr<DevicePairingCard> computerCard = std::make_unique<DevicePairingCard>(computer);
    std::unique_ptr<DevicePairingCard> controlCard = std::make_unique<DevicePairingCard>(control);
};

TEST_F(PairingCardRoad, ACopiedLinksMessageUnderTheCodeIsBroughtIntoViewAt1366By768)
{
    // The card low on a page of 1366 by 768, under the page's other cards.
    QScrollArea window;
    window.setWidgetResizable(true);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    auto *above = new QWidget;
    // Pushes the card down, so that a message below its code can fall outside the 768-pixel
    // window.
    above->setFixedHeight(420);
    column->addWidget(above);
    // A second card on the computer's link, beside the fixture's own. The scroll area owns it
    // through body, so it goes when the window does, before the link is disposed.
    auto *card = new DevicePairingCard(computer);
    column->addWidget(card);
    column->addStretch();
    window.setWidget(body);
    window.resize(1366, 768);
    window.show();
    runTask(card->model().invite());
    ASSERT_TRUE(card->model().pairingLink());
    QPushButton *copy = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // Looked up again at each try, so the pointer is one the card holds at that time and not
        // one from an earlier drawing.
        copy = test::shownNamed<QPushButton>(*card, PairingCardModel::copyLabel);
        return copy && copy->isVisible();
    }));
    // Back to the top, so that any scrolling made by the invitation cannot be taken for the one
    // under test.
    window.verticalScrollBar()->setValue(0);
    QApplication::processEvents();
    const QRect view = window.viewport()->rect();
    // Maps the widget's whole rectangle into the viewport, so a label that is cut off at the edge
    // does not count as in view.
    const auto inView = [&](QWidget *shown) {
        return view.contains(QRect(shown->mapTo(window.viewport(), QPoint(0, 0)), shown->size()));
    };
    ASSERT_TRUE(inView(copy)) << "the button is pressed where it shows";
    // The click goes to the window at the button's mapped position and not to the button itself,
    // so it works only if the button really lies there.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, copy->mapTo(&window, copy->rect().center()));
    ASSERT_EQ(card->model().message(), PairingCardModel::copiedText);
    // The new label must be laid out before it can be scrolled to, hence a wait instead of a
    // single look.
    EXPECT_TRUE(waitUntil([&] {
        QLabel *message = test::shownNamed<QLabel>(*card, PairingCardModel::copiedText);
        return message && inView(message);
    })) << "«Ссылка скопирована…» in view";
}

TEST_F(PairingCardRoad, TheComputerShowsItsCodeAndTheControlPastesItToFinishThePairing)
{
    EXPECT_EQ(computerModel().title(), PairingCardModel::computerTitle);
    EXPECT_FALSE(computerModel().showsUntrustedWarning());
    ASSERT_TRUE(computerModel().inviteEnabled());
    runTask(computerModel().invite());
    ASSERT_TRUE(computerModel().pairingLink());
    // A copy, because the link is compared and pasted long after this call.
    const QString link = *computerModel().pairingLink();
    EXPECT_TRUE(link.startsWith(QStringLiteral("orvendal://pair?data="))) << link.toStdString();
    EXPECT_EQ(computerModel().message(), PairingCardModel::invitedText);
    ASSERT_TRUE(waitUntil([this] { return shownCode() != nullptr; }));
    EXPECT_EQ(shownCode()->link(), link);
    // The picture is compared module by module with the library's own encoding of the link, first
    // as the card shows it and then at the enlarged size.
    expectImageOfMatrix(shownCode()->image(), PairingCardModel::cardCodeSize, encoderMatrix(link));
    expectImageOfMatrix(pairingQrImage(link, PairingCardModel::enlargedCodeSize), PairingCardModel::enlargedCodeSize,
                        encoderMatrix(link));
    EXPECT_TRUE(test::shownNamed<QPushButton>(*computerCard, PairingCardModel::enlargeLabel));

    // The secret reaches the clipboard only when asked for.
    QGuiApplication::clipboard()->clear();
    EXPECT_NE(QGuiApplication::clipboard()->text(), link);
    computerModel().copyLink();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
    EXPECT_EQ(computerModel().message(), PairingCardModel::copiedText);

    EXPECT_EQ(controlModel().title(), PairingCardModel::controlTitle);
    // Pasted text often brings spaces or a line end with it; the link has to be accepted in spite
    // of them.
    runTask(controlModel().receive(QStringLiteral("  ") + link + QStringLiteral("\n")));
    EXPECT_EQ(controlModel().message(), PairingCardModel::acceptedText);
    EXPECT_EQ(control.pairing().phase(), "waiting");
    // Receiving the link has put exactly one request into the relay's mailbox, and the control now
    // waits for the computer.
    ASSERT_EQ(pairings.pairings().size(), 1u);

    // The computer's half of the exchange: the poll finds the request and marks ctl1 as trusted.
    // Without this step the control's check would have nothing to complete.
    runTask(computer.pollPairings());
    EXPECT_EQ(devices.device(QStringLiteral("ctl1")).at("trusted"), true);
    // The broker's grant starts at its real second, which the standing test clock may trail.
    clock.advance(std::chrono::milliseconds(std::max<qint64>(0, QDateTime::currentMSecsSinceEpoch() - clock.wallMs())));
    runTask(controlModel().check());
    EXPECT_EQ(control.pairing().phase(), "complete");
    EXPECT_EQ(controlModel().runtimeMessage(), completeText);
    EXPECT_EQ(controlModel().message(), QStringLiteral("Пульт подключён к компьютеру «Рабочий компьютер»"))
        << "«Подключаем пульт…» gives way to a line naming the paired computer";
    // Nothing is left pending in the vault, and the grant is filed under the network and the
    // computer, joined as net1|dev1.
    EXPECT_TRUE(runTask(PeerSigner(control.deviceVault(), clock).pending()).is_null());
    EXPECT_TRUE(runTask(control.deviceVault().state()).at("peer_grants").contains("net1|dev1"));
}

// Cancelling has to clear the pairing in three places: the runtime's phase, the message on the
// card and the pending entry in the device vault. An entry left in the vault would still be there
// for a later runtime to find.
TEST_F(PairingCardRoad, CancelDropsThePendingPairingAndTheRuntimeMessage)
{
    runTask(computerModel().invite());
    runTask(controlModel().receive(*computerModel().pairingLink()));
    ASSERT_TRUE(controlModel().runtimeMessage());

    runTask(controlModel().cancel());
    EXPECT_EQ(controlModel().message(), PairingCardModel::cancelledText);
    EXPECT_EQ(control.pairing().phase(), "idle");
    EXPECT_FALSE(controlModel().runtimeMessage());
    EXPECT_TRUE(runTask(PeerSigner(control.deviceVault(), clock).pending()).is_null());
}

TEST_F(PairingCardRoad, AControlLinkThatWentLeavesNoRuntimeMessageInView)
{
    runTask(computerModel().invite());
    runTask(controlModel().receive(*computerModel().pairingLink()));
    ASSERT_TRUE(controlModel().runtimeMessage()) << "waiting for the computer";

    // The disposed runtime keeps its last phase, which is no longer true of anything.
    control.dispose();
    // The card is still alive although its link is disposed, so it has to look at the link's state
    // and not only at the last phase. The fixture's destructor disposes the link once more.
    EXPECT_FALSE(controlModel().runtimeMessage());
}

TEST_F(PairingCardRoad, ASignedOutControlKeepsTheLinkAndABadLinkStillTicksTheRuntime)
{
    runTask(computerModel().invite());
    signInControl(false);
    EXPECT_FALSE(controlModel().checkEnabled());
    // Without a sign-in the link is kept but nothing is posted, which the empty mailbox shows.
    runTask(controlModel().receive(*computerModel().pairingLink()));
    EXPECT_EQ(controlModel().message(), PairingCardModel::acceptedSignedOutText);
    EXPECT_TRUE(pairings.pairings().empty());
    // The model's flag changed at once, but the button follows when the card is redrawn, so the
    // test waits for it.
    EXPECT_TRUE(waitUntil([this] {
        const auto *check = test::shownNamed<QPushButton>(*controlCard, PairingCardModel::checkLabel);
        return check && !check->isEnabled();
    }));

    // Blank text does nothing at all.
    runTask(controlModel().receive(QStringLiteral(" \n\t")));
    EXPECT_EQ(controlModel().message(), PairingCardModel::acceptedSignedOutText);

    // Signing in alone is not followed by a check of the mailbox; the request is looked for after
    // the next receive.
    signInControl();
    // The prefix is right but the data is no usable invitation, so the call has to report a
    // failure while still moving the stored link forward.
    runTask(controlModel().receive(QStringLiteral("orvendal://pair?data=bm90LWpzb24")));
    ASSERT_TRUE(controlModel().message());
    EXPECT_NE(controlModel().message(), PairingCardModel::acceptedText);
    EXPECT_FALSE(controlModel().message()->isEmpty());
    // The runtime ran for the link stored before and sent its request.
    EXPECT_EQ(pairings.pairings().size(), 1u);
    // The waiting phase belongs to the earlier, good link; the bad one has not replaced it.
    EXPECT_EQ(control.pairing().phase(), "waiting");
}

// A computer whose broker is a script, for replies a real broker does not give.
class ScriptedPairingCard : public ::testing::Test
{
protected:
    ScriptedPairingCard()
    {
        relay.authority().trustInThisProcess();
        std::filesystem::create_directories(data / "studio");
        std::filesystem::create_directories(data / "security-v1");
        // Replaces the permissions that the process's mask left with access for the owner alone.
        std::filesystem::permissions(data / "security-v1", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        link.setStateForTest({.deviceId = QStringLiteral("dev1"),
                              .networkId = QStringLiteral("net1"),
                              .signedIn = true,
                              .trusted = true});
    }

    ~ScriptedPairingCard() override
    {
        card.reset();
        link.dispose();
    }

    // Prepares a broker with one reply. Tests call it again before the next invitation, which also
    // starts the counts of lines and connections afresh.
    void brokerAnswers(const QByteArray &line)
    {
        // The old broker is gone before the new one takes the same directory.
        broker.reset();
        broker.emplace(test::qpath(data / "security-v1"), std::vector<std::optional<QByteArray>>{line + "\n"});
    }

    test::TempDir data;
    test::ManualClock clock;
    test::RelayDouble relay{clock};
    // Empty until a test scripts an answer, so brokerAnswers has to come before any look at its
    // lines or connections.
    std::optional<test::ScriptedBroker> broker;
    test::ControllerHarness controller{test::qpath(data / "studio"), clock};
    NetworkLink link{linkHostFor(controller), relay.baseUrl(), false, clock};
    std::unique_ptr<DevicePairingCard> card = std::make_unique<DevicePairingCard>(link);
};

TEST_F(ScriptedPairingCard, ARefusedInvitationKeepsTheCodeShownAndASecondPressWaits)
{
    // Codes a control can read, each of another invitation.
    const auto answerWithLink = [this](QString &link) {
        // Each call makes a new inviting computer, so the links differ and a replaced code can be
        // told from a kept one. The link runs out 600 seconds after the test clock's present time.
        link = test::pairingLinkText(plainJson(test::InvitingComputer().linkFields(clock.wallMs() / 1000 + 600)));
        brokerAnswers(QByteArray::fromStdString(plainJson(Json{{"allowed", true}, {"link", link}})));
    };
    QString shown;
    answerWithLink(shown);
    runTask(card->model().invite());
    EXPECT_EQ(card->model().pairingLink(), shown);
    EXPECT_EQ(broker->lines().size(), 1u);
    // The whole request is compared, so an extra field would fail as well as a missing one.
    EXPECT_EQ(Json::parse(broker->lines().front().toStdString()), (Json{{"op", "peer.invite"}, {"network", "net1"}}));

    // Four ways for a reply to be useless: an open refusal, a link without the allowed flag, a
    // link that is not text, and an allowed link that cannot be read. The model has to check all
    // of these before it gives up the code it shows.
    for (const QByteArray &reply : {QByteArray(R"({"allowed":false,"code":"invite_denied"})"),
                                    QByteArray(R"({"link":"orvendal://pair?data=second"})"),
                                    QByteArray(R"({"allowed":true,"link":7})"),
                                    QByteArray(R"({"allowed":true,"link":"orvendal://pair?data=unreadable"})")}) {
        SCOPED_TRACE(reply.toStdString());
        brokerAnswers(reply);
        runTask(card->model().invite());
        EXPECT_EQ(card->model().message(), PairingCardModel::inviteFailedText);
        // The earlier code stays on the card, since a failed request for a new one gives no reason
        // to take it away.
        EXPECT_EQ(card->model().pairingLink(), shown);
    }

    QString third;
    answerWithLink(third);
    // Started but not awaited, so the model is busy when the second press comes. That press has to
    // return without asking, and the one connection counted below belongs to the first.
    QCoro::Task<> first = card->model().invite();
    ASSERT_TRUE(card->model().busy());
    EXPECT_FALSE(card->model().inviteEnabled());
    runTask(card->model().invite());
    runTask(std::move(first));
    EXPECT_EQ(broker->connections(), 1);
    EXPECT_EQ(card->model().pairingLink(), third);
    EXPECT_FALSE(card->model().busy());
}

TEST_F(ScriptedPairingCard, AnUntrustedComputerWarnsAndOffersNoCode)
{
    link.setStateForTest({.trusted = false});
    link.notifyListeners();
    ASSERT_TRUE(card->model().showsUntrustedWarning());
    EXPECT_FALSE(card->model().inviteEnabled());
    // The model answers at once, while the label and the disabled button appear with the next
    // drawing.
    ASSERT_TRUE(waitUntil([this] { return test::shownNamed<QLabel>(*card, PairingCardModel::untrustedWarning) != nullptr; }));
    EXPECT_TRUE(waitUntil([this] {
        const auto *invite = test::shownNamed<QPushButton>(*card, PairingCardModel::inviteLabel);
        return invite && !invite->isEnabled();
    }));
    // Should the press come anyway, it asks nothing of the broker.
    brokerAnswers(R"({"allowed":true,"link":"orvendal://pair?data=x"})");
    runTask(card->model().invite());
    EXPECT_EQ(card->model().message(), PairingCardModel::untrustedText);
    // The scripted reply would have allowed the invitation, so the missing code is due to the
    // model's own check and not to the broker.
    EXPECT_EQ(broker->connections(), 0);
    EXPECT_FALSE(card->model().pairingLink());
}

TEST_F(ScriptedPairingCard, AComputerOfNoNetworkAsksTheBrokerForNoCode)
{
    // An empty network id while the computer is otherwise set up as before. The text expected is
    // the one for a missing network and not the one for missing trust, so the user learns which of
    // the two is wrong.
    link.setStateForTest({.networkId = std::optional<QString>()});
    brokerAnswers(R"({"allowed":true,"link":"orvendal://pair?data=x"})");
    runTask(card->model().invite());
    EXPECT_EQ(card->model().message(), PairingCardModel::noNetworkText);
    // The request to the broker carries the network's id, so without one the model has to stop
    // before connecting.
    EXPECT_EQ(broker->connections(), 0);
    EXPECT_FALSE(card->model().pairingLink());
}

} // namespace
} // namespace brevanta
