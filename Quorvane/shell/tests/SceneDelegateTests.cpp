// The application delegate's launch, activation, status menu and endings, on doubles and in virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeySequence>
#include <QMessageBox>
#include <sstream>

#include "Quorvane/core/AppVersions.h"
#include "Quorvane/core/AppVersionsFileLocationSelection.h"
#include "Quorvane/core/HalcyraEnvironmentSelection.h"
#include "Quorvane/shell/SharedApplicationQt.h"
#include "Quorvane/testing/FakeSessionStore.h"
#include "ShellTestSupport.h"
#include "platform/qt/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"

namespace {

using namespace shelltest;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Filters the recorded events down to those starting with "content ", the screens the main window
// was given, so the checks below ignore registration, purge and policy events.
Lines contents(const Events& events) {
    return events.starting("content ");
}

// Built with false, so the launch is driven here. A default rig already records registerService
// and cleanUpSessions before a test starts (see the About test).
TEST(SceneDelegateTest, LaunchRegistersTheRelayTidiesSessionsBuildsTheMenuThenSaysSo) {
    DelegateRig rig(false);
    rig.delegate->applicationDidFinishLaunching();
    // Exactly these two events in this order: the relay is registered before sessions are tidied,
    // and building the menu records no event.
    EXPECT_EQ(rig.events->list, (Lines{"registerService", "cleanUpSessions"}));
    // The menu is built even though it cannot be shown, so the status-menu tests can work on it
    // offscreen.
    ASSERT_TRUE(rig.delegate->statusMenu());
    // Offscreen there is no status area: the app says so and goes on without a status item.
    EXPECT_FALSE(rig.delegate->statusItem());
    // ElementsAre fixes both the count and the order: the tray warning is logged before the launch
    // message.
    EXPECT_THAT(
        rig.logs.messages(),
        ElementsAre("No system tray available: the status menu cannot be shown, the main window is the way "
                    "into the app",
                    "Application launched"));
}

// Activation and the 0.5 s menu timer: scripts of activations, links, menu actions, closes and waits, and the
// screens they lead to.
struct ActivationCase {
    // Becomes the instantiated test's name through the lambda at the end of
    // INSTANTIATE_TEST_SUITE_P, so it must contain no spaces.
    std::string name;
    // Known steps are activate, waitN (N milliseconds of virtual time), reopen, link,
    // menuSettings, showSettings, close and hide; any other word fails the case.
    std::string script;  // steps separated by spaces
    // The screens the window was given, in order, after the script and a final two-second wait.
    Lines expectedContents;
};

class ActivationTest : public ::testing::TestWithParam<ActivationCase> {};

TEST_P(ActivationTest, OpensTheMenuWindowOnlyWhenNothingElseCameFirst) {
    DelegateRig rig;
    std::istringstream steps(GetParam().script);
    // Counted so that the privacy-purge flushes can be matched one for one against the
    // activations.
    int activations = 0;
    // Stream extraction splits on whitespace, so "activate wait200 activate" gives three steps.
    for (std::string step; steps >> step;) {
        if (step == "activate") {
            ++activations;
            rig.delegate->applicationDidBecomeActive();
        } else if (step.starts_with("wait")) {
            // substr(4) drops "wait", so "wait499" advances 499 ms and leaves the clock 1 ms short
            // of the 500 ms menu timer; a bare "wait" would make stoi throw.
            rig.scheduler->advance(std::chrono::milliseconds(std::stoi(step.substr(4))));
        } else if (step == "reopen") {
            rig.delegate->applicationShouldHandleReopen();
        } else if (step == "link") {
            // A sign link. The expected content "sign(overXPC(hash: none))" is the mode the
            // delegate makes of it.
            rig.delegate->openURLs({"quorvane://sign"});
        } else if (step == "menuSettings") {
            rig.delegate->settingsMenuItemUsed();
        } else if (step == "showSettings") {
            // Goes straight to the controller, not through the menu action, so the window is
            // simply on screen when a later activation comes.
            rig.controller.show(AppOpenMode::settings());
        } else if (step == "close") {
            rig.closeByUser();
        } else if (step == "hide") {
            rig.mainWindow()->hide();  // off screen without closing, as when the app is hidden
        } else {
            // FAIL() returns from the test body, so a mistyped step ends the case instead of being
            // skipped silently.
            FAIL() << "unknown step " << step;
        }
    }
    // Two seconds outlasts the 0.5 s menu timer, so any timer still pending has fired before the
    // contents are compared.
    rig.scheduler->advance(2s);
    EXPECT_EQ(contents(*rig.events), GetParam().expectedContents);
    // Every activation flushes a pending privacy purge, whatever else it does.
    EXPECT_EQ(rig.events->starting("flushImmediatePrivacyPurge").size(), static_cast<size_t>(activations));
}

// One test per case, named by the case's name field.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ActivationTest,
    ::testing::Values(
        ActivationCase{"PlainActivation", "activate", {"content menu"}},
        ActivationCase{"WindowOnScreen", "showSettings activate", {"content settings"}},
        // The menu action's own activation must not open the menu over the screen it asked for.
        ActivationCase{"RightAfterAMenuAction", "menuSettings activate", {"content settings"}},
        ActivationCase{"TwoActivationsOneTimer", "activate wait200 activate", {"content menu"}},
        ActivationCase{"LinkWithinTheDelay", "activate wait499 link", {"content sign(overXPC(hash: none))"}},
        ActivationCase{"LinkAfterTheDelay",
                       "activate wait500 link",
                       {"content menu", "content sign(overXPC(hash: none))"}},
        ActivationCase{"LinkBeforeItsActivation", "link activate", {"content sign(overXPC(hash: none))"}},
        ActivationCase{"HiddenButNotClosed", "activate wait500 hide activate", {"content menu"}},
        ActivationCase{
            "AgainAfterAClose", "activate wait500 close activate", {"content menu", "content menu"}},
        // A later start of the program shows the window at once, whether the app still counts as active
        // (no activation) or not; a window on screen keeps its content, a pending menu timer is left to fire.
        ActivationCase{
            "ReopenWithoutAnActivation", "activate wait500 close reopen", {"content menu", "content menu"}},
        ActivationCase{"ReopenThenItsActivation", "reopen activate", {"content menu"}},
        ActivationCase{"ReopenOverAScreen", "showSettings reopen", {"content settings"}},
        ActivationCase{"ReopenWithinTheDelay", "activate wait200 reopen", {"content menu"}},
        ActivationCase{
            "ReopenWhileHidden", "activate wait500 hide reopen", {"content menu", "content menu"}}),
    [](const auto& info) { return info.param.name; });

TEST(SceneDelegateTest, MenuTimerFiresAtHalfASecondAndOnlyALinkCancelsIt) {
    DelegateRig rig;
    rig.delegate->applicationDidBecomeActive();
    // Activation marks the menu as handled at once, long before the timer shows anything.
    EXPECT_TRUE(rig.delegate->appMenuHasBeenHandled());
    auto timer = rig.delegate->appMenuShowTimer();
    // The timer object is held so that its invalidation can be observed later.
    ASSERT_TRUE(timer && timer->isValid());
    EXPECT_THAT(rig.logs.messages(),
                ::testing::Contains("App did become active, starting main menu display timer."));
    // At 499 ms there is no window; the extra 1 ms reaches exactly 500 ms, showing that the timer
    // fires at half a second and not after it.
    rig.scheduler->advance(499ms);
    EXPECT_FALSE(rig.mainWindow());
    rig.scheduler->advance(1ms);
    ASSERT_TRUE(rig.mainWindow());
    EXPECT_TRUE(rig.mainWindow()->isVisible());

    // A link invalidates and forgets the timer, and starts a new stretch of activity.
    rig.closeByUser();
    // A fresh activation after the close arms a new timer. It is captured before the link so it
    // can still be checked once the delegate has dropped it.
    rig.delegate->applicationDidBecomeActive();
    timer = rig.delegate->appMenuShowTimer();
    // An empty URL list still counts as a link: cancelling does not depend on any URL being
    // present.
    rig.delegate->openURLs({});
    // The timer is invalidated, not only forgotten, so it cannot fire later and open the menu over
    // the link's screen.
    EXPECT_FALSE(timer->isValid());
    EXPECT_FALSE(rig.delegate->appMenuShowTimer());
    EXPECT_FALSE(rig.delegate->appMenuHasBeenHandled());
    // This is the same flag that a status-menu flow item sets (see FlowItemsOpenTheirModeInATask).
    EXPECT_TRUE(rig.delegate->appHasBeenOpenedFromStatusBarMenuOrDeeplink());
}

// --- The status menu

// The menu as text: one line per item with its shortcut, "[x]" for a check mark, "> " before a submenu's
// items, "---" for a separator.
void describeMenu(QMenu* menu, const std::string& indent, Lines& lines) {
    // Walks the actions in menu order and recurses into submenus with another "> ", so the nesting
    // depth shows as repeated prefixes.
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            lines.push_back(indent + "---");
            continue;
        }
        std::string line = indent + action->text().toStdString();
        // The shortcut comes from QKeySequence::toString in its portable form, giving for example
        // " | Ctrl+R".
        if (!action->shortcut().isEmpty())
            line += " | " + action->shortcut().toString().toStdString();
        // Only checked items are marked; a checkable but unchecked item looks like a plain one.
        if (action->isChecked())
            line += " [x]";
        lines.push_back(line);
        // Submenu items follow directly after their parent's line.
        if (action->menu())
            describeMenu(action->menu(), indent + "> ", lines);
    }
}

Lines describeMenu(QMenu* menu) {
    Lines lines;
    describeMenu(menu, "", lines);
    return lines;
}

TEST(StatusMenuTest, ItemsKeysSubmenusAndDefaultCheckMarks) {
    DelegateRig rig;
    // The whole menu on a fresh rig: order, separators, shortcuts, and the default marks on the
    // production file location and on PROD.
    EXPECT_EQ(describeMenu(rig.delegate->statusMenu()),
              (Lines{"Retrieve remote sign certificate | Ctrl+R",
                     "Account info | Ctrl+I",
                     "Settings | Ctrl+S",
                     "---",
                     "Logs | Ctrl+L",
                     "> Show app logs folder | Ctrl+P",
                     "> Show service logs folder | Ctrl+E",
                     "---",
                     "App Versions File Location | Ctrl+V",
                     "> /Downloads/appversions.json",
                     "> Missing or invalid file test",
                     "> Normal remote file (production) [x]",
                     "> Test file with no available update",
                     "> Test file with simple update",
                     "> Test file with suggested update",
                     "> Test file with forced update",
                     "> Test file with suggested update for a different OS version",
                     "---",
                     "Backend Environment | Ctrl+O",
                     "> TA",
                     "> QA",
                     "> RC",
                     "> INT",
                     "> PROD [x]",
                     "---",
                     "About | Ctrl+A",
                     "---",
                     "Quit | Ctrl+Q",
                     "---",
                     "Purge (beware!)"}));
    // Exactly the three flow items, in menu order, are tied to the window's busy state. They are
    // compared as pointers, so they must be the actions of the current menu.
    EXPECT_EQ(rig.delegate->exclusiveProcessesMenuItems(),
              (std::vector<QAction*>{menuItem(rig.delegate->statusMenu(), "Retrieve remote sign certificate"),
                                     menuItem(rig.delegate->statusMenu(), "Account info"),
                                     menuItem(rig.delegate->statusMenu(), "Settings")}));
}

TEST(StatusMenuTest, CheckMarksFollowTheStoredChoicesExactlySpelled) {
    struct Case {
        std::string location, environment, checkedLocation, checkedEnvironment;
    };
    // The first case stores values spelled as the code spells them, and both are checked. The
    // second stores the same words in another letter case, which falls back to the defaults, so
    // matching is case-sensitive.
    for (const auto& c :
         std::vector<Case>{{"testForcedUpdate", "QA", "Test file with forced update", "QA"},
                           {"TESTFORCEDUPDATE", "qa", "Normal remote file (production)", "PROD"}}) {
        SCOPED_TRACE(c.location + " " + c.environment);
        // Not launched yet, so the stored choices are in place before the launch builds the menu.
        DelegateRig rig(false);
        platform::UserDefaults::standard().setString(AppVersionsFileLocationSelection::fileLocationKey,
                                                     c.location);
        platform::UserDefaults::standard().setString(HalcyraEnvironmentSelection::environmentKey,
                                                     c.environment);
        rig.delegate->applicationDidFinishLaunching();
        EXPECT_TRUE(menuItem(rig.delegate->statusMenu(), c.checkedLocation)->isChecked());
        EXPECT_TRUE(menuItem(rig.delegate->statusMenu(), c.checkedEnvironment)->isChecked());
        Lines checked;
        // Collects the checked lines across every submenu.
        for (const auto& line : describeMenu(rig.delegate->statusMenu())) {
            if (line.ends_with("[x]"))
                checked.push_back(line);
        }
        // Exactly one mark per choice group: a wrong-case value must not leave its own item
        // checked beside the default.
        EXPECT_EQ(checked.size(), 2u);
    }
}

TEST(StatusMenuTest, ChoosingALocationStoresItReplacesTheUpdateCheckAndRebuilds) {
    DelegateRig rig;
    QMenu* before = rig.delegate->statusMenu();
    menuItem(before, "Test file with suggested update")->trigger();
    // Triggering only posts the work, so the menu is the same object until the scheduler runs it.
    EXPECT_EQ(rig.delegate->statusMenu(), before);  // the work is a task
    rig.scheduler->runPending();
    QMenu* after = rig.delegate->statusMenu();
    // The rebuilt menu is a new object, so actions taken from the old one are stale; items are
    // looked up again in after.
    EXPECT_NE(after, before);
    EXPECT_TRUE(menuItem(after, "Test file with suggested update")->isChecked());
    EXPECT_FALSE(menuItem(after, "Normal remote file (production)")->isChecked());
    // What is stored is the location's key text "testSuggestedUpdate", not the item's title.
    EXPECT_EQ(platform::UserDefaults::standard().string(AppVersionsFileLocationSelection::fileLocationKey),
              "testSuggestedUpdate");
    // The AppVersions dependency is replaced by one that reads from the new location.
    EXPECT_EQ(Dependency<AppVersionsKey>().get()->fileLocation(),
              AppVersionsFileLocation::testSuggestedUpdate);
    // The list of flow items now points into the rebuilt menu, not the old one.
    EXPECT_EQ(rig.delegate->exclusiveProcessesMenuItems().front(),
              menuItem(after, "Retrieve remote sign certificate"));
}

TEST(StatusMenuTest, ChoosingAnEnvironmentSwitchesRemovesTheTokensAndRebuilds) {
    DelegateRig rig;
    menuItem(rig.delegate->statusMenu(), "RC")->trigger();
    rig.scheduler->runPending();
    // Switching the backend removes every stored token; the session store double records this as
    // an event.
    EXPECT_THAT(rig.events->list, ::testing::Contains("removeAllTokens"));
    // Read back through a new selection object, so the choice has been stored and is not only held
    // by the delegate.
    EXPECT_EQ(HalcyraEnvironmentSelection().currentEnvironment(), HalcyraEnvironment::rc);
    EXPECT_TRUE(menuItem(rig.delegate->statusMenu(), "RC")->isChecked());
    EXPECT_FALSE(menuItem(rig.delegate->statusMenu(), "PROD")->isChecked());
}

TEST(StatusMenuTest, ChoiceWithoutItsValueDoesNothing) {
    DelegateRig rig;
    QAction stray("stray");
    // The data is a HalcyraEnvironment, which the location setter must reject.
    stray.setData(QVariant::fromValue(HalcyraEnvironment::qa));  // an environment is not a location
    rig.delegate->setAppVersionsFileLocationItemused(&stray);
    // A null action and an action without data (just below) are both ignored by the environment
    // setter.
    rig.delegate->setEnvironmentItemUsed(nullptr);
    QAction empty("empty");
    rig.delegate->setEnvironmentItemUsed(&empty);
    QMenu* menu = rig.delegate->statusMenu();
    rig.scheduler->runPending();
    // No rebuild task ran: after the pending tasks, the menu is still the same object.
    EXPECT_EQ(rig.delegate->statusMenu(), menu);
    // Neither choice was stored.
    EXPECT_FALSE(
        platform::UserDefaults::standard().contains(AppVersionsFileLocationSelection::fileLocationKey));
    EXPECT_FALSE(platform::UserDefaults::standard().contains(HalcyraEnvironmentSelection::environmentKey));
}

TEST(StatusMenuTest, FlowItemsAreDisabledExactlyWhileTheWindowIsBusy) {
    DelegateRig rig;
    // Takes a snapshot of the enabled states in the order of the flow-item list.
    auto enabled = [&rig] {
        std::vector<bool> states;
        for (QAction* item : rig.delegate->exclusiveProcessesMenuItems())
            states.push_back(item->isEnabled());
        return states;
    };
    const std::vector<bool> all(3, true), none(3, false);

    rig.controller.show(AppOpenMode::getCertificate(true));
    // Right after the window opens nothing is disabled yet; the disabling is posted as a task.
    EXPECT_EQ(enabled(), all);  // decided in a task after the window opened
    rig.scheduler->runPending();
    EXPECT_EQ(enabled(), none);
    // Quit is not a flow item and stays usable while the window is busy.
    EXPECT_TRUE(menuItem(rig.delegate->statusMenu(), "Quit")->isEnabled());

    rig.closeByUser();
    // Closing re-enables the items synchronously, with no task in between.
    EXPECT_EQ(enabled(), all);  // at once

    rig.controller.show(AppOpenMode::settings());
    rig.scheduler->runPending();
    // A settings window does not count as busy, so the items stay enabled.
    EXPECT_EQ(enabled(), all);

    // A rebuild while busy starts with enabled items; the next opening or closing sets them again.
    rig.controller.show(AppOpenMode::accountInfo());
    rig.scheduler->runPending();
    // Switching environment rebuilds the menu while account info is on screen.
    menuItem(rig.delegate->statusMenu(), "QA")->trigger();
    rig.scheduler->runPending();
    // The rebuilt items start enabled even though the window is still busy.
    EXPECT_EQ(enabled(), all);
    rig.controller.show(AppOpenMode::accountInfo());
    rig.scheduler->runPending();
    // Showing the window again applies the busy state to the new items.
    EXPECT_EQ(enabled(), none);
}

TEST(StatusMenuTest, FlowItemsOpenTheirModeInATask) {
    // Each title is paired with the mode text that its content event should carry.
    const std::vector<std::pair<std::string, std::string>> items{
        {"Retrieve remote sign certificate", "getCertificate(showResult: true)"},
        {"Account info", "accountInfo"},
        {"Settings", "settings"}};
    for (const auto& [title, mode] : items) {
        SCOPED_TRACE(title);
        DelegateRig rig;
        menuItem(rig.delegate->statusMenu(), title)->trigger();
        // Set synchronously when the item is triggered, before any task runs.
        EXPECT_TRUE(rig.delegate->appHasBeenOpenedFromStatusBarMenuOrDeeplink());
        // The window opens only in the posted task.
        EXPECT_FALSE(rig.mainWindow());
        rig.scheduler->runPending();
        EXPECT_EQ(contents(*rig.events), Lines{"content " + mode});
    }
}

TEST(StatusMenuTest, LogFoldersOpenInTheFileBrowser) {
    DelegateRig rig;
    // In a folder whose name a URL must encode: the link is a valid URL.
    const auto home = testsupport::makeTempDir("state");
    // Redirects LoggerClient::logFolder for this variable's scope; the expected URL below shows
    // the folder sits at <state>/quorvane/logs.
    testsupport::ScopedVariable logs("XDG_STATE_HOME", (home / "my state").string());
    // The folder is created so that the app-logs item has something to open.
    std::filesystem::create_directories(LoggerClient::logFolder());
    menuItem(rig.delegate->statusMenu(), "Show app logs folder")->trigger();
    menuItem(rig.delegate->statusMenu(), "Show service logs folder")->trigger();
    // The space is encoded as %20, and both items open the same folder.
    const std::string url = "file://" + home.string() + "/my%20state/quorvane/logs";
    EXPECT_EQ(rig.workspace.openedURLs(), (Lines{url, url}));

    // Without a folder of app logs there is nothing to show.
    testsupport::ScopedVariable state("XDG_STATE_HOME",
                                      (testsupport::makeTempDir("state") / "none").string());
    menuItem(rig.delegate->statusMenu(), "Show app logs folder")->trigger();
    // The count is still two, so no third URL was opened.
    EXPECT_EQ(rig.workspace.openedURLs().size(), 2u);
}

TEST(StatusMenuTest, AboutShowsTheWindowThenThePanelASecondLater) {
    DelegateRig rig;
    menuItem(rig.delegate->statusMenu(), "About")->trigger();
    rig.scheduler->runPending();
    // About first opens the window on the menu screen (activate, content, DidOpen, regular
    // policy), then activates once more.
    EXPECT_EQ(rig.events->list,
              (Lines{"registerService", "cleanUpSessions", "activate ignoring others", "content menu",
                     "DidOpen", "policy regular", "activate ignoring others"}));
    // At 999 ms there is no panel yet; 1 ms later it is the last event, so the panel follows the
    // window one second later.
    rig.scheduler->advance(999ms);
    EXPECT_THAT(rig.events->list, ::testing::Not(::testing::Contains("about panel")));
    rig.scheduler->advance(1ms);
    EXPECT_EQ(rig.events->list.back(), "about panel");

    // With the window on screen it is only brought forward, its content kept.
    rig.events->list.clear();
    menuItem(rig.delegate->statusMenu(), "About")->trigger();
    rig.scheduler->advance(1s);
    // There is no content or DidOpen event, so the window keeps its screen; the activations,
    // regular policy and one-second panel are repeated.
    EXPECT_EQ(rig.events->list, (Lines{"activate ignoring others", "policy regular",
                                       "activate ignoring others", "about panel"}));
}

TEST(AboutPanelTest, IsWideEnoughForItsWholeTitleBesideTheFrameButtons) {
    // A real SharedApplicationQt, not the rig's double, so the actual panel widget is created.
    SharedApplicationQt application;
    application.orderFrontStandardAboutPanel();
    QMessageBox* panel = nullptr;
    // Looks for the panel among the top-level widgets; the last visible QMessageBox found is the
    // one used.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            panel = box;
    }
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->windowTitle(), "About Quorvane");
    EXPECT_THAT(panel->informativeText().toStdString(), ::testing::StartsWith("Version "));
    // Without room a window manager shows "About …orvane"; a title bar's button is about two lines square.
    const QFontMetrics metrics(panel->font());
    // The required width is the title's advance plus four buttons, each two line heights wide.
    // With a 16 px line height, a 200 px title needs at least 200 + 4·2·16 = 328 px.
    EXPECT_GE(panel->width(), metrics.horizontalAdvance(panel->windowTitle()) + 4 * 2 * metrics.height());
    // Closed so the panel does not stay among the top-level widgets for later tests.
    panel->close();
}

// A flow that hears the window close and answers its requester in a task of its own.
platform::NotificationCenter::Observation answeringFlow(DelegateRig& rig) {
    // The answer is posted rather than recorded at once, so "flow answered" lands after whatever
    // the close does synchronously. Callers keep the returned observation in a local for the
    // test's length.
    return platform::NotificationCenter::defaultCenter().addObserver(
        MainWindowController::mainWindowWillCloseNotification,
        [&rig] { rig.scheduler->post([&rig] { rig.events->add("flow answered"); }); });
}

TEST(StatusMenuTest, QuitClosesTheWindowToItsEndBeforeTerminating) {
    // Created before the rig so that it records every notification posted during the test.
    NotificationWatch watch;
    DelegateRig rig;
    rig.controller.show(AppOpenMode::sign(SigningRequestType::overXPC()));
    rig.scheduler->runPending();
    // Registered once the window is up; the events are then cleared so that only the quit's own
    // sequence is compared.
    auto flow = answeringFlow(rig);
    rig.events->list.clear();

    menuItem(rig.delegate->statusMenu(), "Quit")->trigger();
    rig.scheduler->runPending();
    // The window closes fully first, and the flow's posted answer still comes before terminate, so
    // termination waits for the tasks queued by the close. The session and token purge comes last.
    EXPECT_EQ(rig.events->list, (Lines{"WillClose", "policy accessory", "retrieved", "flow answered",
                                       "terminate", "purgeExpiredSessionsAndTokens"}));
    // The watch saw one notification only, the one named by retrieved.
    EXPECT_EQ(watch.seen(), Lines{retrieved});
}

TEST(StatusMenuTest, QuitWithoutAWindowTerminates) {
    DelegateRig rig;
    rig.events->list.clear();
    menuItem(rig.delegate->statusMenu(), "Quit")->trigger();
    rig.scheduler->runPending();
    // Without a window there are no close events, only terminate followed by the purge.
    EXPECT_EQ(rig.events->list, (Lines{"terminate", "purgeExpiredSessionsAndTokens"}));
}

TEST(StatusMenuTest, PurgeEndsTheFlowRemovesTokensThenSettingsThenTerminates) {
    // The tokens go while the settings are still there.
    struct Store : testsupport::FakeSessionStore {
        using FakeSessionStore::FakeSessionStore;
        void removeAllTokens() override {
            log->add(std::string("removeAllTokens, settings ") +
                     (platform::UserDefaults::standard().contains("orchestrator_env") ? "kept" : "gone"));
        }
    };
    DelegateRig rig;
    auto store = std::make_shared<Store>(rig.events);
    // Swaps the session database dependency so that the purge reaches this store.
    Dependency<SigningSessionDatabaseKey>().set(store);
    // Two settings that the purge must remove.
    platform::UserDefaults::standard().setString("orchestrator_env", "QA");
    platform::UserDefaults::standard().setBoolean("privacyModeEnabled", true);
    rig.controller.show(AppOpenMode::accountInfo());
    rig.scheduler->runPending();
    auto flow = answeringFlow(rig);
    rig.events->list.clear();

    menuItem(rig.delegate->statusMenu(), "Purge (beware!)")->trigger();
    rig.scheduler->runPending();
    // The tokens go while the settings are kept, before the flow answers and before terminate.
    EXPECT_EQ(rig.events->list,
              (Lines{"WillClose", "policy accessory", "retrieved", "removeAllTokens, settings kept",
                     "flow answered", "terminate", "purgeExpiredSessionsAndTokens"}));
    // Both settings are gone once the purge has finished.
    EXPECT_FALSE(platform::UserDefaults::standard().contains("orchestrator_env"));
    EXPECT_FALSE(platform::UserDefaults::standard().contains("privacyModeEnabled"));
}

}  // namespace
