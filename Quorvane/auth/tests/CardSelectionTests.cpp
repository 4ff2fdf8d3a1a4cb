// Card selection: the decision on the cards at hand, the guidance for a wanted card, the re-reading through
// the stand-in bridge in virtual time (a reading every 0.5 s, a slow one), a card-reader program that is not
// installed, a card handed over once only, and the screen driven by the mouse and the keyboard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <algorithm>
#include <fstream>

#include "platform/testing/Await.h"

#include "AuthTestSupport.h"
#include "Quorvane/auth/CardSelectionView.h"
#include "Quorvane/auth/CardSelectionViewModel.h"
#include "Quorvane/auth/CardView.h"
#include "Quorvane/core/PindleMock.h"
#include "Quorvane/core/SampleCards.h"
#include "Quorvane/shell/views/StyledButton.h"
#include "cardbridge/PindleClient.h"
#include "cardbridge/VexoConnectInvoker.h"
#include "outside/Common/Common.h"
#include "outside/Logger/LoggerClient.h"
#include "platform/Workspace.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/testing/TestPKI.h"
#include "sim/testing/SimBridge.h"

using namespace std::chrono_literals;
using pindle::Card;
using StateKind = CardSelectionViewState::Kind;
using Cards = std::vector<std::shared_ptr<Card>>;
using testsupport::eventually;

namespace {

// A re-read is pending.
bool monitoring(const CardSelectionViewModel& model) {
    // Checks that the model holds a timer and that it is still valid; the null check comes first
    // so a model with no timer is never dereferenced.
    return model.monitoringTimer() && model.monitoringTimer()->isValid();
}

// Builds a card mock where only the unique identifier and the first name vary, for cases that need
// a card with a chosen identifier, such as a second card sharing sample card B's identifier
// "Claessens".
std::shared_ptr<Card> cardWithId(const std::string& id, const std::string& first = "Ann") {
    return std::make_shared<CardMock>(first, "Peeters", "71715100070", id, std::nullopt, std::nullopt,
                                      platform::Bytes{});
}

// The cards handed over, in order, and the done button's requests.
struct HandOvers {
    Cards cards;
    int doneRequests = 0;
    CardSelectionViewModel::CardSelected callback() {
        // The lambda captures this, so every model built by make records into the fixture's
        // HandOvers, which outlives the models that the tests create.
        return [this](std::shared_ptr<Card> card) { cards.push_back(std::move(card)); };
    }
};

class CardSelection : public authtest::CleanState {
  protected:
    // The base default is a client whose readings find no cards. Subclass constructors run after
    // this one, so their set call replaces this client.
    CardSelection() {
        DependencyValues::shared().set<PindleClientKey>(
            PindleMock::make(PindleMock::Mode::noCards(), scheduler));
    }
    // The model makes its decision while it is being constructed: a hand-over, if there is one, is
    // already in handOvers when make returns. The third constructor argument is always left empty
    // here.
    std::shared_ptr<CardSelectionViewModel> make(std::optional<std::string> wanted, Cards cards) {
        return std::make_shared<CardSelectionViewModel>(std::move(wanted), std::move(cards), std::nullopt,
                                                        handOvers.callback(), scheduler,
                                                        [this] { ++handOvers.doneRequests; });
    }
    HandOvers handOvers;
    // Gives the guidance test a token store on the same scheduler, so it can register a
    // certificate under a card identifier.
    authtest::SessionStore sessionStore{scheduler};
};

// Without a bridge: every reading finds the three sample cards anew (new objects for the same cards).
class CardSelectionScreen : public CardSelection {
  protected:
    // Replaces the base's no-card client, so every timer-driven reading in the screen tests
    // returns three cards.
    CardSelectionScreen() {
        DependencyValues::shared().set<PindleClientKey>(
            PindleMock::make(PindleMock::Mode::threeCards(), scheduler));
    }
};

// Each case builds a fresh model and checks only what construction decides. A single card, or a
// wanted identifier found among the cards, is handed over at once, with no timer and an empty
// list. Anything else arms the re-read timer. Three unwanted cards are listed; a wanted card is
// never listed.
TEST_F(CardSelection, TheCardsAtHandAreHandedOverListedOrAskedFor) {
    const auto a = SampleCards::cardA(scheduler->now());
    const auto b = SampleCards::cardB();
    const auto c = SampleCards::cardC(scheduler->now());
    // Same identifier as b but a different object, so "wanted twice" shows that the first match in
    // list order (b2 before b) is the one handed over.
    const auto b2 = cardWithId("Claessens", "Second");
    struct Case {
        const char* name;
        std::optional<std::string> wanted;
        Cards cards;
        std::shared_ptr<Card> handedOver;
        CardSelectionViewState state;
        bool monitoring;
    };
    const Case cases[] = {
        {"no card", std::nullopt, {}, nullptr, CardSelectionViewState::noCards(), true},
        {"one card", std::nullopt, {b}, b, CardSelectionViewState::noCards(), false},
        {"three cards",
         std::nullopt,
         {a, b, c},
         nullptr,
         CardSelectionViewState::availableCards({a, b, c}),
         true},
        {"wanted among three", "Claessens", {a, b, c}, b, CardSelectionViewState::noCards(), false},
        {"wanted twice", "Claessens", {a, b2, b}, b2, CardSelectionViewState::noCards(), false},
        {"wanted alone", "Claessens", {b}, b, CardSelectionViewState::noCards(), false},
        {"wanted missing", "Nobody", {a, c}, nullptr, CardSelectionViewState::noCards(), true},
        {"wanted, no card", "Claessens", {}, nullptr, CardSelectionViewState::noCards(), true},
        {"identifier differs in case", "claessens", {b}, nullptr, CardSelectionViewState::noCards(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // handOvers is shared by the whole loop, so each case starts from an empty record.
        handOvers.cards.clear();
        auto model = make(c.wanted, c.cards);
        EXPECT_EQ(handOvers.cards, c.handedOver ? Cards{c.handedOver} : Cards{});
        EXPECT_EQ(model->hasHandedOverCard(), c.handedOver != nullptr);
        EXPECT_TRUE(model->viewState() == c.state);
        EXPECT_EQ(model->monitoringTimer() != nullptr, c.monitoring);
        // Right after construction the two checks agree in every case: a timer, when present, is
        // already armed.
        EXPECT_EQ(monitoring(*model), c.monitoring);
    }
}

// Only a wanted identifier with a registered certificate yields the holder's name. An unregistered
// identifier and no wanted identifier both fall back to the generic text.
TEST_F(CardSelection, TheGuidanceNamesTheHolderOfAWantedCardWhoseCertificateIsKnown) {
    const auto certificate =
        testsupport::makeSelfSigned(testsupport::citizenCard("Ann", "Peeters", "71715100070"));
    // Registers the certificate under a card whose identifier is "KNOWN"; the holder's name in the
    // expected guidance comes from the certificate's subject.
    ASSERT_TRUE(sessionStore.store->registerToken(SigningSessionContext::card("s", cardWithId("KNOWN")),
                                                  certificate.der()));
    struct Case {
        std::optional<std::string> wanted;
        const char* guidance;
    };
    const Case cases[] = {
        {"KNOWN", "Enter the eID card for Ann Peeters"},
        {"UNKNOWN", "Enter your eID card"},
        {std::nullopt, "Enter your eID card"},
    };
    for (const auto& c : cases) {
        auto model = make(c.wanted, {});
        EXPECT_EQ(model->guidanceText(), c.guidance);
    }
}

// ---- Through the stand-in bridge

class CardReading : public CardSelection {
  protected:
    // Uses the keychain-backed client, so readings really start bridge program runs, which the
    // SimBridge counts and scripts.
    CardReading() {
        DependencyValues::shared().set<PindleClientKey>(
            pindle::PindleClientProvider::keychainClient({}, scheduler));
    }
    ~CardReading() override {
        // Waits up to 30 s for every bridge process started by the test's readings to exit, so the
        // next test starts with none running.
        eventually([] { return pindle::VexoConnectInvoker::liveProcessCount() == 0; }, 30s);
    }

    // A reader holding a new software card; its card's identifier.
    std::string insertCard(const std::string& surname) {
        // Issues a fresh citizen card and places it as a software card in a reader named after the
        // surname. The returned identifier is derived from the issued certificate, and the
        // optional is dereferenced without a check.
        auto issued = testsupport::issueCitizenCard("Ann", surname, "71715100070");
        bridge.addReader(simtest::reader("standard", simtest::softCard(issued), "Reader " + surname));
        return *uniqueId(issued.certificate);
    }
    // Lets the re-read timer fire and the reading it starts end (or reach the state wanted).
    template <class Condition>
    bool readUntil(Condition condition) {
        // One monitoring interval of virtual time fires a timer armed at the end of the previous
        // reading. The reading itself then runs outside virtual time, so the condition is polled
        // for up to 20 s of real time.
        scheduler->advance(CardSelectionViewModel::monitoringInterval);
        return eventually(condition, 20s);
    }
    // A reading's run waits for this file before it answers.
    std::filesystem::path gate = testsupport::makeTempDir("gate") / "answer";
    // Scripts the bridge so that a run blocks until the gate file exists, keeping a reading under
    // way for as long as the test needs.
    void holdNextReading() { bridge.script(platform::json::Json::array({{{"waitForFile", gate.string()}}})); }
    // Writing any content creates the file, which lets the waiting run answer.
    void releaseReading() { std::ofstream(gate) << "go"; }

    simtest::SimBridge bridge;
};

TEST_F(CardReading, ReadsEveryHalfSecondUntilOneCardIsThereAndThenStops) {
    auto model = make(std::nullopt, {});
    ASSERT_TRUE(model->monitoringTimer());
    // 400 ms is short of the 500 ms interval, so the timer has not fired yet.
    scheduler->advance(400ms);
    EXPECT_EQ(bridge.runs(), 0u) << "not before 0.5 s";
    // The first reading finds nothing, so it ends by arming a new timer rather than stopping.
    ASSERT_TRUE(readUntil([&] { return bridge.runs() == 1 && monitoring(*model); }));
    EXPECT_EQ(model->viewState().kind, StateKind::noCards);

    const auto id = insertCard("Peeters");
    bridge.install();
    // With exactly one card present, the reading hands it over without any list being shown.
    ASSERT_TRUE(readUntil([&] { return !handOvers.cards.empty(); }));
    EXPECT_EQ(handOvers.cards.front()->uniqueIdentifier(), id);
    EXPECT_FALSE(model->monitoringTimer());
    // Six more intervals (3 s of virtual time) would start six readings if monitoring were still
    // on.
    for (int i = 0; i < 6; ++i)
        scheduler->advance(CardSelectionViewModel::monitoringInterval);
    QApplication::processEvents();
    EXPECT_EQ(bridge.runs(), 1u) << "monitoring ended with the hand-over";
    EXPECT_EQ(handOvers.cards.size(), 1u);
}

TEST_F(CardReading, AWantedCardIsHandedOverOnceWhileItStaysInserted) {
    const auto id = insertCard("Peeters");
    insertCard("Janssens");
    bridge.install();
    // The signing screen's case: the wanted card, nothing read yet.
    auto model = make(id, {});
    ASSERT_TRUE(readUntil([&] { return !handOvers.cards.empty(); }));
    EXPECT_EQ(handOvers.cards.front()->uniqueIdentifier(), id);
    // The wanted card is handed over although a second card is inserted; the other card does not
    // cause a list to be shown.
    EXPECT_EQ(model->viewState().kind, StateKind::noCards) << "a wanted card is never listed";
    EXPECT_FALSE(monitoring(*model)) << "no reading follows the hand-over";
    // Three seconds of intervals, with pending events run after each, while both cards stay in
    // their readers.
    for (int i = 0; i < 6; ++i) {
        scheduler->advance(CardSelectionViewModel::monitoringInterval);
        testsupport::runPendingEvents();
    }
    // Handing it over again would start a second card operation with a second PIN sheet.
    EXPECT_EQ(handOvers.cards.size(), 1u);
    EXPECT_EQ(bridge.runs(), 1u);
}

TEST_F(CardReading, AReadingUnderWayWhenTheHolderPicksACardIsIgnored) {
    insertCard("Peeters");  // what the running reading will find: one card, which it would hand over
    // Holding the run keeps the reading under way while the row is clicked.
    holdNextReading();
    bridge.install();
    const auto a = SampleCards::cardA(scheduler->now());
    const auto c = SampleCards::cardC(scheduler->now());
    auto model = make(std::nullopt, {a, c});
    CardSelectionView view(model);
    view.show();
    // The run has started and is blocked at the gate, so the reading is still under way.
    ASSERT_TRUE(readUntil([&] { return bridge.runs() == 1; }));

    ASSERT_EQ(view.cardViews().size(), 2u);
    // Picking a row hands the card over at once and cancels the timer, before the running reading
    // ends.
    QTest::mouseClick(view.cardViews()[1]->selectButton(), Qt::LeftButton);
    EXPECT_EQ(handOvers.cards, Cards{c});
    EXPECT_FALSE(model->monitoringTimer());

    // Its end would hand over the one card it found and schedule the next reading: follow the same reading
    // to its end, which the model sees first.
    auto sameReading = DependencyValues::shared().get<PindleClientKey>()->currentCards();
    releaseReading();
    std::vector<pindle::CardFetchingEvent::Kind> events;
    // Drains the event stream until it ends; the last event must be finished.
    while (auto event = testsupport::await(sameReading.next()))
        events.push_back(event->kind);
    EXPECT_EQ(events.back(), pindle::CardFetchingEvent::Kind::finished);
    // Lets the model handle the same end. It must neither hand over the found card nor re-arm the
    // timer.
    testsupport::runPendingEvents();
    EXPECT_FALSE(monitoring(*model));
    for (int i = 0; i < 4; ++i) {
        scheduler->advance(CardSelectionViewModel::monitoringInterval);
        testsupport::runPendingEvents();
    }
    EXPECT_EQ(handOvers.cards, Cards{c});
    EXPECT_EQ(bridge.runs(), 1u);
    // The list from construction stays as it was; the card found by the late reading appears
    // nowhere.
    EXPECT_EQ(model->viewState(), CardSelectionViewState::availableCards({a, c}));
}

TEST_F(CardReading, ASlowReadingShowsTheWaitingMessageButKeepsAList) {
    for (bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "cards listed" : "no card");
        holdNextReading();
        bridge.install();
        // Removes the gate left by the previous iteration, so the held run blocks again.
        std::filesystem::remove(gate);
        const Cards initial = listed ? SampleCards::all(scheduler->now()) : Cards{};
        auto model = make(std::nullopt, initial);
        ASSERT_TRUE(readUntil([&] { return bridge.runs() == 1; }));
        // 1.9 s into the held reading the state is unchanged. Another 100 ms makes 2 s, where the
        // waiting message appears only when there is no list to keep.
        scheduler->advance(1900ms);
        testsupport::runPendingEvents();
        EXPECT_EQ(model->viewState().kind, listed ? StateKind::availableCards : StateKind::noCards);
        scheduler->advance(100ms);
        if (listed) {
            testsupport::runPendingEvents();
            EXPECT_EQ(model->viewState(), CardSelectionViewState::availableCards(initial));
        } else {
            EXPECT_TRUE(eventually([&] { return model->viewState().kind == StateKind::longReadOngoing; }));
        }
        releaseReading();
        // The reading found no card: the insert-card panel, and the next reading 0.5 s later.
        ASSERT_TRUE(eventually([&] { return model->viewState().kind == StateKind::noCards; }, 20s));
        ASSERT_TRUE(eventually([&] { return monitoring(*model); }));
        EXPECT_TRUE(handOvers.cards.empty());
        // Dropping the model stops its monitoring; the wait lets the held run's process exit
        // before the next iteration installs the bridge again.
        model.reset();
        EXPECT_TRUE(eventually([] { return pindle::VexoConnectInvoker::liveProcessCount() == 0; }, 20s));
    }
}

// The card-reader program is an outside program: without one that can be run no card can ever be read, so the
// screen says so rather than ask for a card, and it is logged once each time the screen appears.
TEST_F(CardReading, AMissingOrUnrunnableBridgeProgramIsSaidAndLoggedOncePerAppearance) {
    const auto unrunnable = simtest::unrunnableBridgePrograms();
    // Two cases: a path with no file, and a file that cannot be executed.
    for (const auto& program : {unrunnable.missing, unrunnable.notExecutable}) {
        SCOPED_TRACE(program);
        // Points the client at this program path for this iteration.
        authtest::DeployedBridgeProgram deployed(program, scheduler);
        const auto missing = CardSelectionViewState::bridgeProgramMissing(program.string());
        LogCapture log;
        // Counts only error lines carrying exactly this message, so other log output does not
        // affect the count.
        const auto errorsLogged = [&] {
            const auto lines = log.lines();
            return std::count_if(lines.begin(), lines.end(), [&](const LogCapture::Line& line) {
                return line.level == LogLevel::error &&
                       line.message ==
                           "Card reader bridge program not found or not executable: " + program.string();
            });
        };
        // The list's screen, then the signing screen with its wanted card.
        for (std::optional<std::string> wanted :
             {std::optional<std::string>(), std::optional<std::string>("X")}) {
            // The count before the screen appears, so each appearance must add exactly one line.
            const auto before = errorsLogged();
            auto model = make(wanted, {});
            // Unlike a found card, a missing program keeps monitoring, so installing the program
            // later is noticed.
            ASSERT_TRUE(readUntil([&] { return model->viewState() == missing && monitoring(*model); }));
            for (int reading = 0; reading < 3; ++reading) {
                // Each reading arms a new timer object; comparing with the previous one proves
                // that a further reading ran and ended.
                const auto timer = model->monitoringTimer();
                ASSERT_TRUE(
                    readUntil([&] { return model->monitoringTimer() != timer && monitoring(*model); }));
            }
            EXPECT_EQ(model->viewState(), missing);
            // Four readings on one appearance still add a single logged error.
            EXPECT_EQ(errorsLogged(), before + 1);
        }

        // Installed while the screen is up: the next reading asks for a card.
        auto model = make(std::nullopt, {});
        ASSERT_TRUE(readUntil([&] { return model->viewState() == missing; }));
        bridge.install();
        std::filesystem::remove(program);
        std::filesystem::create_symlink(simtest::bridgeProgram(), program);
        ASSERT_TRUE(readUntil([&] { return model->viewState() == CardSelectionViewState::noCards(); }));
        // The linked program's first run is the only one counted.
        EXPECT_EQ(bridge.runs(), 1u);
    }
}

// ---- Screen

TEST_F(CardSelectionScreen, TheScreenListsTheCardsAndHandsOverTheOnePicked) {
    const auto cards = SampleCards::all(scheduler->now());
    auto model = make(std::nullopt, cards);
    CardSelectionView view(model);
    view.resize(800, 550);
    view.show();
    QApplication::setActiveWindow(&view);
    QApplication::processEvents();
    // The done button has focus as soon as the window is active.
    EXPECT_TRUE(view.doneButton()->hasFocus());
    ASSERT_EQ(view.cardViews().size(), 3u);
    QStringList texts;
    // Collects every label text in the second row to find the holder's name and national number.
    for (auto* label : view.cardViews()[1]->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains("Jonas Claessens")) << texts.join("|").toStdString();
    EXPECT_TRUE(texts.contains("National number: 84122800153"));

    // A new reading of the same cards keeps the rows (and the focus in them).
    view.cardViews()[2]->selectButton()->setFocus();
    // Kept to check that the row widget survives a new reading, not just its contents.
    const auto* firstRow = view.cardViews()[0];
    scheduler->advance(CardSelectionViewModel::monitoringInterval);
    ASSERT_TRUE(eventually([&] { return monitoring(*model); }));
    QApplication::processEvents();
    // The new reading returns new card objects for the same cards, yet the rows and the focus
    // stay.
    EXPECT_NE(model->viewState().cards[0], cards[0]) << "a new reading";
    ASSERT_EQ(view.cardViews().size(), 3u);
    EXPECT_EQ(view.cardViews()[0], firstRow);
    EXPECT_TRUE(view.cardViews()[2]->selectButton()->hasFocus());

    // The keyboard picks the focused row's card.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_EQ(handOvers.cards.size(), 1u);
    // The handed-over card is the object from the latest reading, which carries the same
    // identifier as the initial third card.
    EXPECT_EQ(handOvers.cards[0], model->viewState().cards[2]);
    EXPECT_EQ(handOvers.cards[0]->uniqueIdentifier(), cards[2]->uniqueIdentifier());
    // Picking a card also ends monitoring.
    EXPECT_FALSE(model->monitoringTimer());

    // Done asks to close the window, and hands over nothing.
    QTest::mouseClick(view.doneButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(handOvers.doneRequests, 1);
    EXPECT_EQ(handOvers.cards.size(), 1u);
}

TEST_F(CardSelection, TheScreenSaysTheCardReaderProgramIsNotInstalledWithItsPathWrapped) {
    const auto program = testsupport::makeTempDir("programs") / "a-folder-that-an-administrator-chose" /
                         "for-the-card-reader-bridge" / "VexoConnect_2_12";
    authtest::DeployedBridgeProgram deployed(program, scheduler);
    auto model = make(std::nullopt, {});
    CardSelectionView view(model);
    view.resize(800, 550);
    view.show();
    // One interval starts the reading that reports the missing program.
    scheduler->advance(CardSelectionViewModel::monitoringInterval);
    // Also waits for the label, which the view creates for this state.
    ASSERT_TRUE(eventually(
        [&] { return model->viewState().kind == StateKind::bridgeProgramMissing && view.guidanceLabel(); }));
    QApplication::processEvents();

    auto* headline = view.guidanceLabel();
    EXPECT_EQ(headline->text().toStdString(),
              "The card-reader program is not installed: " + program.string());
    for (auto* label : view.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&view)) {
            EXPECT_FALSE(label->text().startsWith("Inset your eID card")) << "no card is asked for";
        }
    }
    // Every line of the path fits the label, which has room for all of them.
    const QRect needed =
        headline->fontMetrics().boundingRect(headline->contentsRect(), Qt::TextWordWrap, headline->text());
    EXPECT_LE(needed.width(), headline->contentsRect().width());
    EXPECT_LE(needed.height(), headline->contentsRect().height());
    EXPECT_GT(needed.height(), headline->fontMetrics().height()) << "wrapped";
}

TEST_F(CardSelectionScreen, TheInsertCardPanelLinksToCardReaderHelp) {
    auto model = make(std::nullopt, {});
    CardSelectionView view(model);
    view.resize(800, 550);
    view.show();
    QApplication::processEvents();
    // With no card found, the view shows the insert-card guidance.
    ASSERT_TRUE(view.guidanceLabel());
    EXPECT_EQ(view.guidanceLabel()->text(), "Enter your eID card");
    // Records the URLs that the workspace is asked to open while it exists.
    platform::WorkspaceRecorder workspace;
    auto* link = view.helpLink();
    ASSERT_TRUE(link);
    // Clicks at the link's center, so the press lands on the link text.
    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    EXPECT_EQ(workspace.openedURLs(), std::vector<std::string>{CardSelectionView::cardReaderHelpURL});
}

}  // namespace
