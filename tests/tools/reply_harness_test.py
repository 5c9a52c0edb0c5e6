#!/usr/bin/env python3
"""The list of the harness of outside replies, over trees made in temporary folders and over this repository."""
import pathlib
import unittest

from script_tree import TreeTestCase, run_script, write

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
TOOL = REPOSITORY / "tools" / "reply-harness"


def listed(root):
    """(exit code, {program: [filter patterns]}) of the tool run over root."""
    code, output = run_script(TOOL, root)
    found = {}
    for line in output.splitlines():
        program, patterns = line.split(" ", 1)
        found[program] = patterns.split(":")
    return code, found


class ReplyHarnessTest(TreeTestCase):
    def test_a_test_reaching_the_cases_through_any_helper_is_listed_and_no_other(self):
        write(self.root, "tests/app/trust/CMakeLists.txt", "brevanta_test(brevanta_trust_tests QT DEPS x)\n")
        write(self.root, "tests/app/trust/driver.h", """
inline void handEveryChange(const Json &valid, const std::function<void(const ReplyVariant &)> &hand)
{
    for (const ReplyVariant &variant : outsideReplyCases(valid)) {
        if (variant.bytes) { hand(variant); }
    }
}
inline void driveOp(const std::string &op) { handEveryChange(rowOf(op), [](const ReplyVariant &) {}); }
inline void unrelated() { run("outsideReplyCases(x)"); } // outsideReplyCases(y)
""")
        write(self.root, "tests/app/trust/ops_test.cpp", """
TEST_F(BrokerRepliesTest, ThroughTwoHelpers)
{
    driveOp("device.key");
}
TEST(PlainTest, CallsNoHarness)
{
    unrelated();
    EXPECT_TRUE(true);
}
TEST_P(FramesTest, EveryChange)
{
    for (const ReplyVariant &variant : outsideReplyCases(frame())) { check(variant); }
}
""")
        write(self.root, "tests/app/studio/CMakeLists.txt", "brevanta_test(brevanta_studio_tests QT DEPS x)\n")
        write(self.root, "tests/app/studio/kit/card_test.cpp", """
TEST_F(CardTest, ShowsOnlyWhatTheBrokerGave) { driveOp("pairing.code"); }
""")

        code, found = listed(self.root)

        self.assertEqual(code, 0)
        self.assertEqual(found, {
            "tests/app/studio/brevanta_studio_tests": ["CardTest.ShowsOnlyWhatTheBrokerGave"],
            "tests/app/trust/brevanta_trust_tests": ["BrokerRepliesTest.ThroughTwoHelpers", "*/FramesTest.EveryChange/*"],
        })

    def test_a_tree_with_no_harness_test_fails(self):
        write(self.root, "tests/app/trust/CMakeLists.txt", "brevanta_test(brevanta_trust_tests QT DEPS x)\n")
        write(self.root, "tests/app/trust/ops_test.cpp", "TEST(PlainTest, Nothing) { EXPECT_TRUE(true); }\n")
        self.assertEqual(listed(self.root), (1, {}))

    def test_the_repositorys_harness_has_each_group_of_every_reader(self):
        code, found = listed(REPOSITORY)
        self.assertEqual(code, 0)
        expected = {
            "tests/app/host/brevanta_host_tests": ["AgentMessagesTest.", "AgentActionRepliesTest.", "AgentUsageFeedTest."],
            "tests/app/network/brevanta_network_tests": ["RelayedCommandsTest.EveryChange", "ChallengedLinkTest.EveryChange",
                                                          "EnrolBrokerRepliesTest.", "SessionProofBrokerRepliesTest."],
            "tests/app/trust/brevanta_trust_tests": ["NetworkPowerTrustTest.", "DispatchRepliesTest.", "BrokerRepliesTest."],
            "tests/app/wake/brevanta_wake_tests": ["PermissionScopeTest.EveryChange", "WakeBrokerRepliesTest.",
                                                    "PowerBrokerRepliesTest."],
            "tests/app/resources/brevanta_resources_tests": ["OutsideRepliesTest."],
            "tests/app/studio/brevanta_studio_tests": ["PairingBrokerRepliesTest.", "AmtBrokerRepliesTest."],
            "tests/app/relay_replies/brevanta_relay_reply_tests": ["RelayReplyTest.", "DeviceReplyTest."],
        }
        for program, groups in expected.items():
            for group in groups:
                with self.subTest(program=program, group=group):
                    self.assertTrue(any(group in pattern for pattern in found.get(program, [])))
        self.assertFalse(any("RelayReplyRoutes." in pattern for patterns in found.values() for pattern in patterns),
                         "the route check hands no reader a change")


if __name__ == "__main__":
    unittest.main()
