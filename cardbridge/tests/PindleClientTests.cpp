// Card readings against the stand-in bridge: cards built from certificates, the events of a reading (the 2 s
// event in virtual time), shared readings and lookups by identifier.
#include <regex>

#include "BridgeFixture.h"
#include "cardbridge/PindleClient.h"
#include "cardbridge/VexoConnectCard.h"
#include "outside/Common/Common.h"
#include "platform/VirtualScheduler.h"

using namespace cardtest;
using pindle::CardFetchingEvent;
using pindle::PindleType;
using Kind = CardFetchingEvent::Kind;
using Stream = platform::AsyncStream<CardFetchingEvent>;

namespace {

// The policy set handed to the client in every test here; in
// BuildsCardsFromTheCertificatesOfTheReaders the certificate with full names carries the first of
// these OIDs, and the bare one carries none.
const std::set<std::string> policyOIDs = {"2.16.56.12.1.1.2.2", "2.16.56.13.6.1.1.1000"};

// Drains the stream until next() yields no value and returns the kinds in arrival order, copying
// whole events into `events` when one is given. The stream must end, since each await blocks.
// EventsAtEachPointInTime reads the first event itself and then passes the stream here, expecting
// only the remaining kinds.
std::vector<Kind> kinds(Stream stream, std::vector<CardFetchingEvent>* events = nullptr) {
    std::vector<Kind> out;
    while (auto event = await(stream.next())) {
        out.push_back(event->kind);
        if (events)
            events->push_back(*event);
    }
    return out;
}

// Casts to the concrete card class to read its reader kind; the tests expect every card from the
// client to be a VexoConnectCard.
PindleType typeOf(const std::shared_ptr<pindle::Card>& card) {
    return std::dynamic_pointer_cast<pindle::VexoConnectCard>(card)->pindleType();
}

// A successful USERCERTS reply for a bridge.script step, carrying exactly the given reader entries
// with a fixed correlationId "C".
Json userCertsReply(const Json& readers) {
    return Json{
        {"reply",
         {{"Readers", readers}, {"result", "OK"}, {"correlationId", "C"}, {"operation", "USERCERTS"}}}};
}

// One reader entry, always named "R" with card type "eid". Only the type string and the Base64
// certificates vary; SkipsWhatIsNoUsableCertificate shows that "" and "STANDARD" are dropped while
// "standard" and "pinpad" are kept, so the type is matched exactly and case matters.
Json replyReader(const std::string& type, std::vector<std::string> certificates) {
    return Json{
        {"ReaderName", "R"}, {"ReaderType", type}, {"cardType", "eid"}, {"certificates", certificates}};
}

// Each test gets a fresh virtual scheduler shared with the client, so the 2 s timer and the time
// limit only run out when a test calls advance(). Tests add readers and scripts to `bridge` first
// and call install() last.
class CardReading : public ::testing::Test {
  protected:
    std::shared_ptr<platform::VirtualScheduler> scheduler = std::make_shared<platform::VirtualScheduler>();
    std::shared_ptr<pindle::PindleClient> client =
        pindle::PindleClientProvider::keychainClient(policyOIDs, scheduler);
    Bridge bridge;
};

}  // namespace

// Four readers give two cards, in reader order: the "PinPad" reader and the empty "standard"
// reader add nothing.
TEST_F(CardReading, BuildsCardsFromTheCertificatesOfTheReaders) {
    auto full = makeCardCertificate("Ann", "Peeters", "71715100070", {"2.16.56.12.1.1.2.2"});
    auto bare = makeCardCertificate(std::nullopt, "Janssens", std::nullopt, {});
    auto other = makeCardCertificate("Piet", "Claes", "1", {});
    bridge.addReader(reader("standard", softCard(full)));
    bridge.addReader(reader("PinPad", softCard(other)));  // not a reader kind: skipped
    bridge.addReader(reader("standard"));                 // no card
    bridge.addReader(reader("pinpad", softCard(bare)));
    bridge.install();

    // Awaits one whole reading and returns only its final card list, without the events.
    auto cards = await(client->onlyCurrentCards());
    ASSERT_EQ(cards.size(), 2u);

    EXPECT_EQ(cards[0]->firstName(), "Ann");
    EXPECT_EQ(cards[0]->lastName(), "Peeters");
    EXPECT_EQ(cards[0]->nationalRegisterNumber(), "71715100070");
    EXPECT_EQ(cards[0]->uniqueIdentifier(), uniqueId(full.certificate));
    EXPECT_EQ(cards[0]->certificateData(), full.der());
    EXPECT_EQ(cards[0]->notValidBefore(), notValidBefore(full.certificate));
    EXPECT_EQ(cards[0]->notValidAfter(), notValidAfter(full.certificate));
    EXPECT_TRUE(cards[0]->notValidAfter());
    EXPECT_EQ(typeOf(cards[0]), PindleType::standard);

    // Without the policy OIDs, given name and serial number: still a card, with empty texts.
    EXPECT_EQ(cards[1]->firstName(), "");
    EXPECT_EQ(cards[1]->lastName(), "Janssens");
    EXPECT_EQ(cards[1]->nationalRegisterNumber(), "");
    EXPECT_EQ(cards[1]->uniqueIdentifier(), uniqueId(bare.certificate));
    EXPECT_EQ(typeOf(cards[1]), PindleType::pinPad);

    // The JSON the client sent on the first bridge run. It checks the operation, the key usage, a
    // fixed mac, a 28-character origin and a fresh upper-case UUID as correlation id.
    auto request = bridge.request(0);
    EXPECT_EQ(request["operation"], "USERCERTS");
    EXPECT_EQ(request["keyusage"], "DIGITALSIGNATURE");
    EXPECT_EQ(request["mac"], "5E0A97C3B14D682F0E9B37A1C4D5862F");
    EXPECT_EQ(request["origin"].get<std::string>().size(), 28u);
    EXPECT_TRUE(std::regex_match(request["correlationId"].get<std::string>(),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    // Once the reading has ended, no bridge process may still be alive.
    EXPECT_TRUE(allRunsGone(bridge));
}

TEST_F(CardReading, SkipsWhatIsNoUsableCertificate) {
    auto a = makeCardCertificate("A", "A", "1", {});
    auto b = makeCardCertificate("B", "B", "2", {});
    const auto a64 = platform::base64Encoded(a.der());
    const auto b64 = platform::base64Encoded(b.der());
    auto trailing = a.der();
    trailing.push_back(0);
    // The first reader lists five entries, and only the first and the last are kept, giving A and
    // B. The entry that is not Base64, the Base64 text that is no certificate and the DER with one
    // trailing zero byte are dropped. The "" and "STANDARD" readers and the empty pinpad reader
    // add nothing, and the last pinpad reader adds B, so 2 + 1 = 3 cards.
    bridge.script(Json::array({userCertsReply(Json::array({
        replyReader("standard",
                    {a64, "not Base64!", platform::base64Encoded(platform::toBytes("no certificate")),
                     platform::base64Encoded(trailing), b64}),
        replyReader("", {a64}),
        replyReader("STANDARD", {a64}),
        replyReader("pinpad", {}),
        replyReader("pinpad", {b64}),
    }))}));
    bridge.install();

    auto cards = await(client->onlyCurrentCards());
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0]->firstName(), "A");
    EXPECT_EQ(cards[1]->firstName(), "B");
    EXPECT_EQ(cards[2]->firstName(), "B");
    EXPECT_EQ(typeOf(cards[2]), PindleType::pinPad);
    // The same certificate on two readers gives two distinct card objects, not one shared object.
    EXPECT_NE(cards[1], cards[2]);
}

// The clock never moves during this reading, so no goingLongerThanExpected event comes between
// started and finished.
TEST_F(CardReading, AQuickReadingIsStartedThenFinished) {
    bridge.addReader(reader("standard", softCard(makeCardCertificate())));
    bridge.install();
    std::vector<CardFetchingEvent> events;
    EXPECT_EQ(kinds(client->currentCards(), &events), (std::vector<Kind>{Kind::started, Kind::finished}));
    EXPECT_EQ(events.back().cards.size(), 1u);
    // The 2 s timer went with the reading.
    EXPECT_EQ(scheduler->activeTimerCount(), 0u);
    // Moving the clock beyond 2 s after the reading has ended must be harmless, because the
    // reading's timer is already gone.
    scheduler->advance(std::chrono::seconds(3));
}

// What a reading says when the bridge answers at a given (virtual) time after it began: "longer than
// expected" from 2 s on, and no cards once the time limit has passed, the bridge being terminated. The bridge
// answers only when the test opens its gate, after the clock has moved.
TEST_F(CardReading, EventsAtEachPointInTime) {
    using std::chrono::milliseconds;
    struct Row {
        const char* name;
        milliseconds elapsed;
        std::vector<Kind> kinds;
        std::size_t cards;
    };
    // At 1999 ms no slow event comes; at exactly 2000 ms it does, so the 2 s bound is inclusive.
    // One millisecond under bridgeTimeLimit the cards still count. At exactly bridgeTimeLimit the
    // reading finishes with 0 cards and the bridge is terminated.
    const std::vector<Row> rows = {
        {"just under 2 s", milliseconds(1999), {Kind::started, Kind::finished}, 1},
        {"at 2 s", milliseconds(2000), {Kind::started, Kind::goingLongerThanExpected, Kind::finished}, 1},
        {"just under the limit",
         pindle::bridgeTimeLimit - milliseconds(1),
         {Kind::started, Kind::goingLongerThanExpected, Kind::finished},
         1},
        {"at the limit",
         pindle::bridgeTimeLimit,
         {Kind::started, Kind::goingLongerThanExpected, Kind::finished},
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a new gate file. The bridge answers only once the file exists, so its
        // reply always comes after advance().
        const auto gate = testsupport::makeTempDir("gate") / "open";
        // This Bridge hides the fixture's member, but the client is shared by all rows. Each
        // reading must therefore end fully, with no timer left, before the next row starts.
        Bridge bridge;
        bridge.addReader(reader("standard", softCard(makeCardCertificate())));
        bridge.script(Json::array({Json{{"waitForFile", gate.string()}}}));
        bridge.install();

        std::vector<CardFetchingEvent> events;
        auto stream = client->currentCards();
        auto first = await(stream.next());
        events.push_back(*first);
        // Waits in real time, up to bridgeLimit, until the bridge process has really started, so
        // that the virtual time counts against a running exchange.
        ASSERT_TRUE(eventually([&] { return bridge.runs() == 1; }, bridgeLimit));
        scheduler->advance(row.elapsed);
        testsupport::writeFile(gate, "");
        std::vector<Kind> seen{first->kind};
        for (auto kind : kinds(stream, &events))
            seen.push_back(kind);
        EXPECT_EQ(seen, row.kinds);
        EXPECT_EQ(events.back().cards.size(), row.cards);
        EXPECT_EQ(scheduler->activeTimerCount(), 0u);
        EXPECT_TRUE(allRunsGone(bridge));
        // The bridge's record says it was terminated exactly in the row that expects no cards.
        EXPECT_EQ(bridge.records().at(0).value("terminated", false), row.cards == 0);
    }
}

// Past the time limit every caller waiting on the reading has its end, and the next reading starts afresh.
TEST_F(CardReading, ABridgeThatNeverAnswersEndsTheReadingForEveryCaller) {
    auto certificate = makeCardCertificate();
    bridge.addReader(reader("standard", softCard(certificate)));
    // The bridge hangs and never replies. The four callers below all join the one run.
    bridge.script(Json::array({Json{{"fault", "hang"}}}));
    bridge.install();

    auto first = client->currentCards();
    EXPECT_EQ(await(first.next())->kind, Kind::started);
    auto second = client->currentCards();
    auto cards = client->onlyCurrentCards();
    // Looks up the card that the hung reading would have returned; it must still resolve, to
    // nothing.
    auto card = client->getCard(*uniqueId(certificate.certificate));
    ASSERT_TRUE(eventually([&] { return bridge.runs() == 1; }, bridgeLimit));
    // Advancing by exactly the limit ends the reading for all four callers at once.
    scheduler->advance(pindle::bridgeTimeLimit);

    std::vector<CardFetchingEvent> events;
    // `first` already read its started event, so only the rest remains. `second` joined later but
    // still gets a started event of its own.
    EXPECT_EQ(kinds(first, &events), (std::vector<Kind>{Kind::goingLongerThanExpected, Kind::finished}));
    EXPECT_TRUE(events.back().cards.empty());
    EXPECT_EQ(kinds(second),
              (std::vector<Kind>{Kind::started, Kind::goingLongerThanExpected, Kind::finished}));
    EXPECT_TRUE(await(std::move(cards)).empty());
    EXPECT_FALSE(await(std::move(card)));
    EXPECT_TRUE(allRunsGone(bridge));
    EXPECT_TRUE(bridge.records().at(0).value("terminated", false));

    // The one scripted step was the hang. This next reading runs the bridge again and returns the
    // reader's one card, with a new correlation id.
    EXPECT_EQ(await(client->onlyCurrentCards()).size(), 1u);
    ASSERT_EQ(bridge.runs(), 2u);
    EXPECT_NE(bridge.request(0)["correlationId"], bridge.request(1)["correlationId"]);
}

TEST_F(CardReading, AFailedExchangeIsAnEmptyReading) {
    struct Row {
        const char* name;
        Json step;
    };
    // Each row is a different way for the exchange to fail: an error result, cut-off output, a
    // reply without Readers, or an empty reader list. Each must read as an ordinary empty reading.
    std::vector<Row> rows = {
        {"error result",
         Json{{"reply", {{"result", "general_error"}, {"correlationId", "C"}, {"operation", "USERCERTS"}}}}},
        {"output ends early", Json{{"fault", "threeByteLength"}}},
        {"no Readers",
         Json{{"reply", {{"result", "OK"}, {"correlationId", "C"}, {"operation", "USERCERTS"}}}}},
        {"empty reader list", userCertsReply(Json::array())},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The fixture's bridge gets a new script and is installed again for each row, while the
        // client stays the same.
        bridge.script(Json::array({row.step}));
        bridge.install();
        std::vector<CardFetchingEvent> events;
        EXPECT_EQ(kinds(client->currentCards(), &events), (std::vector<Kind>{Kind::started, Kind::finished}));
        EXPECT_TRUE(events.back().cards.empty());
        // missingBridgeProgram stays empty because the program did run; it only failed to answer
        // usefully.
        EXPECT_EQ(events.back().missingBridgeProgram, std::nullopt) << "the program ran";
        EXPECT_TRUE(allRunsGone(bridge));
    }
}

// The bridge is an outside program: a reading without one that can be run says where it was looked for.
TEST_F(CardReading, AReadingWithoutABridgeProgramSaysWhereItWasLookedFor) {
    const auto unrunnable = simtest::unrunnableBridgePrograms();
    // Two unrunnable cases: a path where no program exists, and a program that may not be
    // executed.
    for (const auto& program : {unrunnable.missing, unrunnable.notExecutable}) {
        SCOPED_TRACE(program);
        pindle::VexoConnectInvoker::setExecutableLocationOverride(program);
        std::vector<CardFetchingEvent> events;
        EXPECT_EQ(kinds(client->currentCards(), &events), (std::vector<Kind>{Kind::started, Kind::finished}));
        EXPECT_TRUE(events.back().cards.empty());
        // The finished event names the exact path that was tried.
        EXPECT_EQ(events.back().missingBridgeProgram, program);
        // What the other callers see is unchanged: no cards, no card.
        EXPECT_TRUE(await(client->onlyCurrentCards()).empty());
        EXPECT_FALSE(await(client->getCard("anything")));
    }
    // Because the program location is overridden, the installed bridge is never started.
    EXPECT_EQ(bridge.runs(), 0u);
}

TEST_F(CardReading, CallersDuringAReadingShareIt) {
    bridge.addReader(reader("standard", softCard(makeCardCertificate())));
    // The 200 ms delay keeps the reading open while `second` and `cards` join it.
    bridge.script(Json::array({Json{{"delayMs", 200}}}));
    bridge.install();

    auto first = client->currentCards();
    EXPECT_EQ(await(first.next())->kind, Kind::started);
    auto second = client->currentCards();
    auto cards = client->onlyCurrentCards();
    std::vector<CardFetchingEvent> secondEvents;
    // The joining stream gets its own started event, then the shared finished event. `first`
    // already read its started event and sees only finished.
    EXPECT_EQ(kinds(second, &secondEvents), (std::vector<Kind>{Kind::started, Kind::finished}));
    EXPECT_EQ(kinds(first), (std::vector<Kind>{Kind::finished}));
    EXPECT_EQ(await(std::move(cards)).size(), 1u);
    EXPECT_EQ(secondEvents.back().cards.size(), 1u);
    // One run served all three callers.
    EXPECT_EQ(bridge.runs(), 1u);

    // After the end, a new reading with a new correlation id.
    EXPECT_EQ(await(client->onlyCurrentCards()).size(), 1u);
    ASSERT_EQ(bridge.runs(), 2u);
    EXPECT_NE(bridge.request(0)["correlationId"], bridge.request(1)["correlationId"]);
}

TEST_F(CardReading, FindsACardByItsIdentifier) {
    auto a = makeCardCertificate("A", "A", "1", {});
    auto b = makeCardCertificate("B", "B", "2", {});
    const auto a64 = platform::base64Encoded(a.der());
    const auto b64 = platform::base64Encoded(b.der());
    bridge.script(Json::array({
        userCertsReply(Json::array({replyReader("standard", {a64}), replyReader("pinpad", {b64, a64})})),
        userCertsReply(Json::array({replyReader("standard", {a64})})),
    }));
    bridge.install();

    auto found = await(client->getCard(*uniqueId(b.certificate)));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->firstName(), "B");
    // Two cards share the identifier: the first in reading order.
    found = await(client->getCard(*uniqueId(a.certificate)));
    ASSERT_TRUE(found);
    EXPECT_EQ(typeOf(found), PindleType::standard);
    // Identifiers are compared exactly; nothing is cached between readings.
    std::string lower = *uniqueId(a.certificate);
    // Casting to unsigned char before std::tolower avoids passing a negative char value, which
    // std::tolower does not accept.
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_FALSE(await(client->getCard(lower)));
    // Each of the three lookups ran its own reading, so no lookup reused cards from an earlier
    // one.
    EXPECT_EQ(bridge.runs(), 3u);
}
