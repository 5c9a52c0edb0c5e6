/*
 * Keeps a hand-written table of screens in step with the sources, which it reads as text while it
 * runs. The first test collects the classes in app/ headers that descend from a window-like widget
 * and compares that set with the table in both directions; the second opens each test file a row
 * names and looks for the harness call within the named test. No screen is built and no sweep runs
 * here, so a pass speaks for the bookkeeping alone. Paths start from BREVANTA_SOURCE_DIR, or from
 * the working directory when the variable is unset.
 */
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace brevanta {
namespace {

// One screen (or one view of it) the studio, the remote control, the course or the appearance
// gallery can show, and how its settling is tested: the test, in its file under tests/, that
// sweeps it with the settling harness; or the screen it is swept inside; or why it has no sweep.
struct ScreenRow
{
    // The bare class name, without namespace, spelled as the header declares it, because it is
    // looked up in the set the header scan returns.
    const char *screen;
    const char *view;
    // Path below tests/. A non-null pointer counts as set, so exactly one of this, sweptInside and
    // reason may differ from null in a row.
    const char *testFile = nullptr;
    // The second argument of the TEST macro in that file. It belongs with testFile and stays null
    // in the other two sorts of row.
    const char *testName = nullptr;
    // The first test asks that this class is itself a screen found in the sources, so renaming it
    // means changing each row that points to it.
    const char *sweptInside = nullptr;
    const char *reason = nullptr;
};

constexpr const char *aDialog = "a dialog of its own size, over the screen that opens it";

// Both tests walk this one list, built on the first call and kept until the program ends. A class
// may have several rows, one for each view with its own sweep, as NetworkPage and PhoneControls
// do.
const std::vector<ScreenRow> &screenRows()
{
    // Rows are filled by position, in the order of the fields: a row swept inside another screen
    // needs two nulls before that name, and a row with a reason needs three. With one null too
    // few, the enclosing screen would land in testName and the row would have none of the three
    // ways set.
    static const std::vector<ScreenRow> rows = {
        // The studio's home and what it holds.
        {"CoachHome", "the home: a project's conversation and the learning segment",
         "app/studio/home/coach_home_test.cpp", "TheHomeSettlesAtEveryWidthWithSeveralProjectsANoticeAndTheLearningSegment"},
        {"ConversationPane", "the home's conversation", nullptr, nullptr, "CoachHome"},
        {"RequestCard", "a request in the conversation", nullptr, nullptr, "CoachHome"},
        {"ResultPanel", "the home's result", nullptr, nullptr, "CoachHome"},
        {"LearningView", "the learning segment", nullptr, nullptr, "CoachHome"},
        {"WorkspacePanels", "the home's side panels", nullptr, nullptr, "CoachHome"},
        {"WorkspacePanelActions", "the side panels' actions", nullptr, nullptr, "CoachHome"},
        {"QuotaCard", "the usage card of the home", nullptr, nullptr, "CoachHome"},
        {"ProjectSidebar", "the projects' column", nullptr, nullptr, "CoachHome"},
        {"PanelDivider", "the divider between the home's panes", nullptr, nullptr, "CoachHome"},
        {"DesktopComposer", "the composer under the conversation", nullptr, nullptr, "CoachHome"},
        {"ProjectNameDialog", "a project's name", nullptr, nullptr, nullptr, aDialog},
        {"ConversationSidebar", "the conversation's side list", "app/studio/conversation/conversation_sidebar_test.cpp",
         "TilesOfSeveralProjectsSettleAtEveryWidthAndWhereTheListsScrollBarComesAndGoes"},
        {"ConversationMessageList", "the messages of a conversation",
         "app/studio/conversation/conversation_message_list_test.cpp",
         "CardsOfOneTwoAndManyLinesSettleAtEveryWidthAndWhereTheScrollBarComesAndGoes"},
        {"ConversationMessageCard", "a message", nullptr, nullptr, "ConversationMessageList"},
        {"EarlierHistoryButton", "the earlier history above the messages", nullptr, nullptr, "ConversationMessageList"},
        {"ConversationWorkToggle", "a message's work, shown or hidden", nullptr, nullptr, "ConversationMessageList"},
        {"DesktopSharedConversation", "the shared conversation in front of the studio",
         "app/studio/conversation/desktop_shared_conversation_test.cpp",
         "TheSharedConversationInFrontOfTheStudioSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes"},
        {"VscodeChats", "the editor's chats", "app/studio/conversation/vscode_chats_test.cpp",
         "ThePageOfLongCardsSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes"},
        {"VscodeHistoryReader", "one editor chat's history, a page of cards and the pending note",
         "app/studio/conversation/vscode_history_reader_test.cpp",
         "TheScreenOfAPageOfCardsSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes"},
        {"DocumentWorkbench", "the documents, empty and with one open",
         "app/studio/integration_settings/document_workbench_test.cpp",
         "TheScreenSettlesAtEveryWidthEmptyAndWithADocumentOpen"},
        {"DocumentBlockList", "the blocks of an open document", nullptr, nullptr, "DocumentWorkbench"},
        {"UsagePage", "the usage report", "app/studio/usage_page/usage_page_test.cpp",
         "TheReportSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes"},

        // The network page: a computer's sections and a remote control's settings.
        {"NetworkPage", "each section of a computer, and a remote control's settings before it signs in",
         "app/studio/network_pages/network_page_view_test.cpp", "SettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes"},
        {"NetworkPage", "a remote control's settings once signed in", "app/studio/network_pages/network_page_view_test.cpp",
         "TheSettingsOfASignedInControlSettleAtEveryWidthAndWhereTheirScrollBarComesAndGoes"},
        {"AssistantSettings", "the assistant section", nullptr, nullptr, "NetworkPage"},
        {"AssistantConnectionCard", "the assistant's connection", nullptr, nullptr, "NetworkPage"},
        {"DesktopUpdatesCard", "the updates", nullptr, nullptr, "NetworkPage"},
        {"DeviceResourcesPanel", "the folders section", nullptr, nullptr, "NetworkPage"},
        {"LocalResourceSettings", "this computer's folders", nullptr, nullptr, "NetworkPage"},
        {"FileExchangePage", "the files section", nullptr, nullptr, "NetworkPage"},
        {"IdentityLoginCard", "the sign-in of the network section", nullptr, nullptr, "NetworkPage"},
        {"AccountControls", "the account of the network section", nullptr, nullptr, "NetworkPage"},
        {"OwnerRecoveryCard", "the owner's recovery", nullptr, nullptr, "NetworkPage"},
        {"NetworkDevicesPage", "my network's devices", "app/studio/network_pages/network_devices_page_test.cpp",
         "ThePageSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes"},
        {"NetworkDevicesPanel", "the devices' list", nullptr, nullptr, "NetworkDevicesPage"},
        {"DevicePairingCard", "pairing a device", nullptr, nullptr, "NetworkDevicesPage"},
        {"PairingQr", "the pairing code", nullptr, nullptr, "NetworkDevicesPage"},
        {"LocalDeviceAccessPage", "this computer's access for devices", "app/studio/network_pages/network_devices_panel_test.cpp",
         "TheLocalAccessPageOfATrustedComputerSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes"},
        {"ResourceBrowser", "a device's folders, a page of a folder's files",
         "app/studio/device_resources/device_resources_panel_test.cpp",
         "TheFolderBrowserSettlesAtEveryWidthAndWhereItsListsScrollBarComesAndGoes"},
        {"VoiceInputButton", "the dictation button", nullptr, nullptr, "PhoneControls"},
        {"VoiceMessageDialog", "a voice message", nullptr, nullptr, nullptr, aDialog},
        {"AutomationSettings", "the scheduled jobs", "app/studio/integration_settings/automation_settings_test.cpp",
         "JobCardsOfOneTwoAndManyLinesSettleAtEveryWidth"},
        {"AutomationFormDialog", "a scheduled job's form", nullptr, nullptr, nullptr, aDialog},
        {"BrowserSettings", "the browser's settings", "app/studio/integration_settings/browser_settings_test.cpp",
         "ThePageWithSitesAndTabsSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes"},
        {"MessagingSettings", "the messengers' settings", "app/studio/integration_settings/messaging_settings_test.cpp",
         "ThePageWithAnAccountAndRecipientsSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes"},
        {"LocalWakeSettings", "this computer's wake settings", "app/studio/wake_pages/local_wake_settings_test.cpp",
         "TheSettingsSettleAtEveryWidthAndWhereTheirScrollBarComesAndGoes"},
        {"LocalAMTSettings", "this computer's out-of-band wake", "app/studio/wake_pages/local_wake_settings_test.cpp",
         "TheOutOfBandFormOverTheSettingsSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes"},
        {"RemoteWakePage", "this computer's wake check with its report", "app/studio/wake_pages/local_wake_settings_test.cpp",
         "TheWakeCheckOverTheSettingsSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes"},
        {"RemoteWakeSetupPage", "a remote computer's wake setup", "app/studio/wake_pages/remote_wake_setup_page_test.cpp",
         "ThePageSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes"},

        // The first start.
        {"DesktopFirstRun", "the first-run choice", "app/studio/first_start/desktop_first_run_test.cpp",
         "TheChoiceSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes"},
        {"DesktopSetupSession", "the set-up before the home, at each of its steps",
         "app/studio/first_start/desktop_device_setup_test.cpp",
         "TheSessionSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoesInEachView"},
        {"DesktopActivation", "activation, offering an account", "app/studio/first_start/desktop_activation_test.cpp",
         "TheScreenOfferingAnAccountSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes"},
        {"DesktopDeviceSetup", "the device set-up: the account, the permissions and the AI",
         "app/studio/first_start/desktop_device_setup_test.cpp",
         "TheSessionSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoesInEachView"},
        {"StartupSplash", "the window while the program starts", nullptr, nullptr, nullptr,
         "a fixed small window with no scroll area, gone once the studio shows"},
        {"StartupErrorWindow", "the window when the program cannot start", nullptr, nullptr, nullptr,
         "a fixed small window with no scroll area, in place of the studio"},

        // The remote control.
        {"PhoneControls", "the conversation and the details",
         "app/studio/remote_control/phone_controls_test.cpp",
         "TheConversationAndTheDetailsSettleAtEveryWidthAndAcrossTheCompactHeight"},
        {"PhoneControls", "the chats and the files sections", "app/studio/remote_control/phone_controls_test.cpp",
         "TheChatsAndTheFilesSectionsSettleAtEveryWidthAndWhereTheirScrollBarComesAndGoes"},

        // The course.
        {"KelvaroApp", "the course's window in its theme", "app/course/kelvaro_shell_test.cpp",
         "TheDashboardAndALessonSettleAtEveryWidth"},
        {"KelvaroShell", "the dashboard and a lesson in their shell", "app/course/kelvaro_shell_test.cpp",
         "TheDashboardAndALessonSettleAtEveryWidth"},
        {"CourseDashboard", "the dashboard", "app/course/kelvaro_shell_test.cpp", "TheDashboardAndALessonSettleAtEveryWidth"},
        {"LessonPage", "a lesson", "app/course/kelvaro_shell_test.cpp", "TheDashboardAndALessonSettleAtEveryWidth"},
        {"CourseNavigation", "the course's navigation", nullptr, nullptr, "KelvaroShell"},
        {"AccentPanel", "an accent panel of a lesson", nullptr, nullptr, "LessonPage"},
        {"ContentCard", "a card of the dashboard or a lesson", nullptr, nullptr, "CourseDashboard"},
        {"CollapsibleEntry", "an entry that opens in a card", nullptr, nullptr, "CourseDashboard"},
        {"ExerciseView", "a lesson's exercise", nullptr, nullptr, "LessonPage"},
        {"DataExercise", "an exercise", nullptr, nullptr, "LessonPage"},
        {"LaunchExercise", "an exercise", nullptr, nullptr, "LessonPage"},
        {"FilterExercise", "an exercise", nullptr, nullptr, "LessonPage"},
        {"OrderExercise", "an exercise", nullptr, nullptr, "LessonPage"},
        {"DeployExercise", "an exercise", nullptr, nullptr, "LessonPage"},
        {"DecisionsExercise", "an exercise", nullptr, nullptr, "LessonPage"},
        {"GitExercise", "an exercise", nullptr, nullptr, "LessonPage"},
        {"ExportDialog", "exporting progress", nullptr, nullptr, nullptr, aDialog},
        {"ImportDialog", "importing progress", nullptr, nullptr, nullptr, aDialog},
        {"LibraryDialog", "the course's library", nullptr, nullptr, nullptr, aDialog},

        // The appearance gallery and the frame every screen is shown in.
        {"AppearanceGallery", "the gallery on a computer and on a phone",
         "app/design/appearance/appearance_gallery_test.cpp", "TheGalleryAndItsSampleSettleAtEveryWidthOnAComputerAndAPhone"},
        {"AppearancePreview", "the gallery's sample", "app/design/appearance/appearance_gallery_test.cpp",
         "TheGalleryAndItsSampleSettleAtEveryWidthOnAComputerAndAPhone"},
        {"AppearanceApp", "the frame around every screen", nullptr, nullptr, "AppearanceGallery"},
    };
    return rows;
}

// Both the header scan and the lookup of test files begin here. With the variable unset the paths
// are relative, so the tests then need to be started from the top of the source tree.
QString sourceRoot()
{
    const char *root = std::getenv("BREVANTA_SOURCE_DIR");
    return QString::fromUtf8(root ? root : ".");
}

// A file that cannot be opened and a file with nothing in it give the same empty string. The
// header scan finds no class in it and goes on, while the sweep test takes it as a failure.
QString contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

struct DeclaredClass
{
    QString header;
    std::vector<std::string> bases;
};

// Every class a header under app/ declares, with the classes it derives from.
std::map<std::string, DeclaredClass> declaredClasses()
{
    // The colon is required, so forward declarations and classes without a base list are not
    // recorded. For "class Pane final : public QFrame {" the captures are "Pane" and "public
    // QFrame ". A scoped enum with an underlying type matches too, but its base, such as int,
    // leads to no widget.
    static const QRegularExpression declaration(QStringLiteral(R"(\bclass\s+(\w+)(?:\s+final)?\s*:\s*([^{;]+)\{)"));
    static const QRegularExpression access(QStringLiteral(R"(\b(?:public|protected|private|virtual)\b)"));
    std::map<std::string, DeclaredClass> found;
    const QString app = sourceRoot() + QStringLiteral("/app");
    // Folders outside the screens' own are read too, because a screen may inherit from a class
    // elsewhere under app/ that is the one to derive from QWidget.
    QDirIterator walk(app, {QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        const QString text = contentsOf(path);
        for (auto match = declaration.globalMatch(text); match.hasNext();) {
            const QRegularExpressionMatch one = match.next();
            // The extra one skips the slash: with /src/app, 8 characters long, the path
            // /src/app/studio/pane.h is cut at 9 and leaves studio/pane.h.
            DeclaredClass declared{path.mid(app.size() + 1), {}};
            // Each base is cut down in turn: "public design::Panel<Item>" loses the access word,
            // then the namespace, then what follows from the angle bracket on, and is stored as
            // Panel.
            for (QString base : one.captured(2).split(QLatin1Char(','))) {
                base = base.remove(access).trimmed();
                declared.bases.push_back(base.section(QStringLiteral("::"), -1).section(QLatin1Char('<'), 0, 0).trimmed().toStdString());
            }
            // The key is the bare name, so when two headers declare classes of the same name the
            // one read later replaces the other.
            found[one.captured(1).toStdString()] = declared;
        }
    }
    return found;
}

// Climbs from a class through its bases until one of them is a known Qt window class. A name that
// is neither in that list nor declared under app/ ends its branch with false, which is how a class
// derived from QPushButton or QLabel is kept out even though Qt derives those from QWidget.
bool isWidget(const std::string &name, const std::map<std::string, DeclaredClass> &classes, int depth = 0)
{
    // The scan cannot resolve these names, because Qt's headers are not under app/. A Qt base
    // missing here makes its subclasses count as no screens, so the list has to grow when a screen
    // starts to derive directly from another Qt window class.
    static const std::set<std::string> windows = {"QWidget", "QFrame", "QScrollArea", "QAbstractScrollArea",
                                                  "QDialog", "QMainWindow", "QStackedWidget"};
    if (windows.contains(name))
        return true;
    const auto declared = classes.find(name);
    // The depth limit ends loops. Bases are known by bare name, so a class that derives from one
    // of the same name in another namespace looks like its own base and would otherwise recurse
    // without end.
    if (declared == classes.end() || depth > 20)
        return false;
    for (const std::string &base : declared->second.bases)
        if (isWidget(base, classes, depth + 1))
            return true;
    return false;
}

// The windows, pages and panels of the studio, the remote control, the course and the appearance
// gallery: every class under their folders that is (or derives from) a window-like widget. Buttons,
// labels and fields of the kit are parts of a screen, not screens.
std::set<std::string> screenClasses()
{
    // Compared with the start of a path below app/. The closing slash keeps a folder whose name
    // merely begins the same way from matching. The limit applies to the class itself, not to its
    // bases.
    static const QStringList folders = {QStringLiteral("studio/"), QStringLiteral("course/"),
                                        QStringLiteral("design/appearance/"), QStringLiteral("shell/")};
    const std::map<std::string, DeclaredClass> classes = declaredClasses();
    std::set<std::string> screens;
    for (const auto &[name, declared] : classes) {
        const bool inFolder = std::any_of(folders.begin(), folders.end(),
                                          [&](const QString &folder) { return declared.header.startsWith(folder); });
        if (inFolder && isWidget(name, classes))
            screens.insert(name);
    }
    return screens;
}

TEST(ScreenSettlingTableTest, EveryScreenHasARowAndEveryRowNamesAScreenThatExists)
{
    const std::set<std::string> screens = screenClasses();
    // A wrong source root gives an empty set, and each row would then fail with a message about a
    // missing screen. These two names stop the test at once with the real cause.
    ASSERT_TRUE(screens.contains("CoachHome") && screens.contains("CourseDashboard")) << "the sources were not read";
    std::set<std::string> listed;
    for (const ScreenRow &row : screenRows()) {
        listed.insert(row.screen);
        EXPECT_TRUE(screens.contains(row.screen)) << row.screen << ": no such screen in the sources any more";
        // Each comparison gives 0 or 1. A swept row gives 1 + 0 + 0 and passes; a row with both a
        // test file and a reason gives 2, one with nothing filled in gives 0, and both fail.
        EXPECT_EQ(int(row.testFile != nullptr) + int(row.sweptInside != nullptr) + int(row.reason != nullptr), 1)
            << row.screen << " (" << row.view << "): a row names one sweep, one screen it is swept inside, or one reason";
        if (row.sweptInside) {
            EXPECT_TRUE(screens.contains(row.sweptInside)) << row.screen << " is swept inside " << row.sweptInside
                                                           << ", no screen in the sources";
        }
    }
    for (const std::string &screen : screens)
        EXPECT_TRUE(listed.contains(screen)) << screen << " has no row in the table of screens whose settling is swept";
}

TEST(ScreenSettlingTableTest, EverySweepNamedIsATestThatRunsTheSettlingHarness)
{
    // The macro has to end its line, with the brace on the next one, to be seen at all. For
    // TEST_F(PaneTest, Settles) the capture is Settles; the fixture name is not compared.
    static const QRegularExpression testLine(QStringLiteral(R"(^TEST(?:_F|_P)?\(\s*\w+\s*,\s*(\w+)\s*\)\s*$)"),
                                             QRegularExpression::MultilineOption);
    for (const ScreenRow &row : screenRows()) {
        if (!row.testFile)
            continue;
        const QString text = contentsOf(sourceRoot() + QStringLiteral("/tests/") + QString::fromUtf8(row.testFile));
        ASSERT_FALSE(text.isEmpty()) << row.testFile << ", named for " << row.screen << ", cannot be read";
        // The test's own body: from its line to the next test's.
        qsizetype from = -1;
        // Stays at the end of the text when the named test is the last in its file.
        qsizetype to = text.size();
        for (auto match = testLine.globalMatch(text); match.hasNext();) {
            const QRegularExpressionMatch one = match.next();
            // This has to come before the name comparison: in the other order the named test's own
            // line would close the body where it opens. With test lines at 100, 900 and 2000 and
            // the second one named, from becomes 900, to becomes 2000, and 1100 characters are
            // searched.
            if (from >= 0) {
                to = one.capturedStart();
                break;
            }
            if (one.captured(1) == QString::fromUtf8(row.testName))
                from = one.capturedStart();
        }
        ASSERT_GE(from, 0) << row.testFile << " has no test " << row.testName << ", named for " << row.screen;
        // A plain search for the call's text inside the body. A sweep reached through a helper
        // defined outside the test does not count, so the call has to stand in the test itself.
        EXPECT_TRUE(text.mid(from, to - from).contains(QStringLiteral("settlesAsAScreen(")))
            << row.testName << ", named for " << row.screen << ", does not sweep with the settling harness";
    }
}

} // namespace
} // namespace brevanta
