/*
 * Checks how a refresh pass of the model reports failure and how often it reads the VS Code
 * catalogue. The fixture replaces the jobs route and adds a catalogue route, so a test can drop
 * the connection, refuse or delay at one point while the rest of the pass succeeds. Each test sets
 * these switches, runs a pass and looks at the connection error or the number of catalogue reads.
 * Time moves by hand, which lets the ten second limit be tested to the millisecond.
 */
#include "tests/app/studio/remote_control/phone_controls_fixture.h"

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

// The refresh's own failure texts and the VS Code catalogue it reads at most every 10 s.
class PhoneRefreshTest : public PhoneControlsTest
{
protected:
    PhoneRefreshTest()
    {
        relay.route("GET", "/api/jobs", [this](const RelayRequest &) {
            // Comes first, so a dropped connection ignores the status and the delay.
            if (jobsDropped)
                return RelayReply::dropped();
            RelayReply reply = RelayReply::json(jobsStatus == 200 ? Json(jobs) : Json{{"detail", "down"}}, jobsStatus);
            reply.delay = jobsDelay;
            return reply;
        });
        relay.route("GET", "/api/vscode-history/catalog", [this](const RelayRequest &) {
            if (catalogueStatus != 200)
                return RelayReply::json({{"detail", "down"}}, catalogueStatus);
            // A null next_cursor marks the only page, so one reading of the catalogue is one
            // request.
            return RelayReply::json({{"protocol", 1}, {"items", catalogueItems}, {"next_cursor", nullptr}});
        });
    }

    int catalogueReads() const { return countOf(QStringLiteral("/api/vscode-history/catalog")); }

    bool jobsDropped = false;
    int jobsStatus = 200;
    std::chrono::milliseconds jobsDelay{0};
    int catalogueStatus = 200;
    Json catalogueItems = Json::array({{{"id", "t1"}, {"title", "Из каталога"}}});
};

TEST_F(PhoneRefreshTest, AFailedPassNamesALostConnectionApartFromARefusalUntilAPassSucceeds)
{
    PhoneControlsModel &model = started();
    ASSERT_EQ(model.connectionError(), std::nullopt);
    const struct
    {
        const char *name;
        bool dropped;
        int status;
        QString shown;
    } cases[] = {
        {"connection dropped", true, 200, QStringLiteral("Нет связи с сервером. Повторяем подключение…")},
        {"relay refused", false, 500, QStringLiteral("Не удалось обновить состояние. Повторяем подключение…")},
        {"not found", false, 404, QStringLiteral("Не удалось обновить состояние. Повторяем подключение…")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        jobsDropped = c.dropped;
        jobsStatus = c.status;
        pass();
        EXPECT_EQ(model.connectionError(), c.shown);
        // A good pass after each case proves that the error goes away and lets the next case start
        // without one.
        jobsDropped = false;
        jobsStatus = 200;
        pass();
        EXPECT_EQ(model.connectionError(), std::nullopt);
    }
}

TEST_F(PhoneRefreshTest, AFailureAfterALocalChoiceDuringThePassShowsNothing)
{
    PhoneControlsModel &model = started();
    jobsStatus = 500;
    jobsDelay = 1s;
    Running<void> refreshing = launch(model.refresh());
    // The first request came from started(); the second one is held by the delay.
    ASSERT_TRUE(waitUntil([&] { return countOf(QStringLiteral("/api/jobs")) == 2; }));
    // The pass under way now belongs to a computer that is no longer chosen, so its 500 must not
    // be shown.
    model.changeHost(QStringLiteral("pc2"));
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return refreshing.done(); }));
    EXPECT_EQ(model.connectionError(), std::nullopt);
}

TEST_F(PhoneRefreshTest, TheCatalogueIsReadAtMostEveryTenSecondsAndAFailureKeepsTheLastOne)
{
    PhoneControlsModel &model = started();
    ASSERT_EQ(catalogueReads(), 1);
    ASSERT_EQ(model.catalogue().size(), 1u);
    ASSERT_TRUE(model.view().contains("vscode_chats"));
    EXPECT_EQ(model.view()["vscode_chats"][0]["title"], "Из каталога");

    pass();
    // One millisecond short of the limit: 9999 ms reads nothing new, and the 1 ms added below
    // makes it 10 s.
    clock.advance(9999ms);
    pass();
    EXPECT_EQ(catalogueReads(), 1);
    clock.advance(1ms);
    pass();
    EXPECT_EQ(catalogueReads(), 2);

    catalogueStatus = 503;
    clock.advance(10s);
    pass();
    EXPECT_EQ(catalogueReads(), 3);
    EXPECT_EQ(model.catalogue().size(), 1u) << "a failed read keeps the last catalogue";
    EXPECT_EQ(model.view()["vscode_chats"][0]["title"], "Из каталога");
    EXPECT_EQ(model.connectionError(), std::nullopt) << "the catalogue fails silently";

    // Another computer is another catalogue, read at once.
    catalogueStatus = 200;
    catalogueItems = Json::array({{{"id", "t9"}}});
    views[QStringLiteral("pc2")] = folderView("c2", "pc2", "p1");
    current = views[QStringLiteral("pc2")];
    model.changeHost(QStringLiteral("pc2"));
    pass();
    pass();
    EXPECT_EQ(model.host(), "pc2");
    // The third read was the failed one. Several passes after the change add a single read,
    // although no time has gone by since.
    EXPECT_EQ(catalogueReads(), 4);
    EXPECT_EQ(requestsTo(QStringLiteral("/api/vscode-history/catalog")).last().query, QStringLiteral("host_id=pc2"));
    ASSERT_EQ(model.catalogue().size(), 1u);
    EXPECT_EQ(model.catalogue()[0]["id"], "t9");
}

} // namespace
} // namespace brevanta::test
