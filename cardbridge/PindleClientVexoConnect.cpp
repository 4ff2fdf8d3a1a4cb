/*
 * Runs card readings over the bridge and shares each reading with everyone who asks while it
 * lasts. currentCards either joins the reading under way, replaying its recorded events, or
 * records a new Reading and queues runReading on the event loop. runReading publishes started,
 * arms the 2 s notice, does one USERCERTS exchange, then publishes finished, closes every consumer
 * and forgets the reading. onlyCurrentCards and getCard both wait for the finished event through
 * finishedReading.
 */
#include "cardbridge/PindleClientVexoConnect.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>

#include "cardbridge/VexoConnectCard.h"
#include "cardbridge/VexoConnectInvoker.h"
#include "outside/Common/Common.h"
#include "platform/Certificate.h"
#include "platform/Codecs.h"

namespace pindle {

namespace {
// This is separate from bridgeTimeLimit, which ends the exchange itself.
constexpr std::chrono::milliseconds longerThanExpected{2000};
}

// One reading: the events so far, replayed to every consumer that joins, and the consumers' continuations.
struct PindleClientVexoConnect::Reading {
    // These are kept in order so that a consumer joining late first sees started, and possibly
    // goingLongerThanExpected, before any new event.
    std::vector<CardFetchingEvent> events;
    std::vector<platform::AsyncStream<CardFetchingEvent>::Continuation> consumers;
    // Once this is set, publish drops events, so a delay timer that fires late adds nothing.
    bool ended = false;
};

std::shared_ptr<PindleClient> PindleClientProvider::keychainClient(
    std::set<std::string> allowedPolicyOIDs, std::shared_ptr<platform::Scheduler> scheduler) {
    return std::make_shared<PindleClientVexoConnect>(std::move(allowedPolicyOIDs), std::move(scheduler));
}

PindleClientVexoConnect::PindleClientVexoConnect(std::set<std::string> allowedPolicyOIDs,
                                                 std::shared_ptr<platform::Scheduler> scheduler)
    : allowedPolicyOIDs_(std::move(allowedPolicyOIDs)), scheduler_(std::move(scheduler)) {}

platform::AsyncStream<CardFetchingEvent> PindleClientVexoConnect::currentCards() {
    auto [stream, continuation] = platform::AsyncStream<CardFetchingEvent>::make();
    // Replayed events come first and later ones arrive through consumers, so the joining stream
    // gets nothing twice.
    if (currentCardReadingStream_) {
        for (const auto& event : currentCardReadingStream_->events)
            continuation.yield(event);
        currentCardReadingStream_->consumers.push_back(continuation);
        return stream;
    }
    auto reading = std::make_shared<Reading>();
    reading->consumers.push_back(continuation);
    // Recorded before the reading can end, so a reading that fails at once does not stay recorded.
    currentCardReadingStream_ = reading;
    // This is queued rather than run now, so the caller holds its stream before started is
    // yielded. The captured shared pointer keeps the client alive until runReading runs.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [client = shared_from_this(), reading] { runReading(client, reading); },
        Qt::QueuedConnection);
    return stream;
}

void PindleClientVexoConnect::publish(const std::shared_ptr<Reading>& reading,
                                      const CardFetchingEvent& event) {
    if (reading->ended)
        return;
    reading->events.push_back(event);
    for (const auto& consumer : reading->consumers)
        consumer.yield(event);
}

QCoro::Task<> PindleClientVexoConnect::runReading(std::shared_ptr<PindleClientVexoConnect> client,
                                                  std::shared_ptr<Reading> reading) {
    UserCertsRequest request;
    request.correlationId = UUIDProvider().newUUIDString();
    client->publish(reading, {CardFetchingEvent::Kind::started, {}});

    // A client has only one delay timer; an earlier reading's timer is invalidated before a new
    // one is armed.
    if (client->cardReadingDelayTask_)
        client->cardReadingDelayTask_->invalidate();
    // The captures are weak so the timer keeps neither the client nor the reading alive; if either
    // is gone when it fires, nothing is published.
    std::weak_ptr<Reading> weakReading = reading;
    std::weak_ptr<PindleClientVexoConnect> weakClient = client;
    client->cardReadingDelayTask_ =
        client->scheduler_->scheduleOnce(longerThanExpected, [weakClient, weakReading] {
            auto client = weakClient.lock();
            auto reading = weakReading.lock();
            if (client && reading)
                client->publish(reading, {CardFetchingEvent::Kind::goingLongerThanExpected, {}});
        });
    // This is kept locally so that the comparison below clears the member only while it still
    // holds this reading's timer.
    auto delayTask = client->cardReadingDelayTask_;

    std::vector<std::shared_ptr<Card>> cards;
    std::optional<std::filesystem::path> missingProgram;
    try {
        // A bridge that does not answer in time is terminated; the reading then ends like any failed one.
        VexoConnectInvoker invoker(bridgeTimeLimit, client->scheduler_);
        auto reply = co_await invoker.invoke<UserCertsReply>(std::move(request));
        cards = makeCards(reply, client->scheduler_);
    } catch (const std::exception&) {
        // A failed exchange reads as no cards; one without a bridge program to run also says where it was
        // looked for, since waiting for a card would then be waiting for ever.
        cards.clear();
        missingProgram = VexoConnectInvoker::missingExecutableLocation();
    }

    // Invalidating here, before finished is published, keeps goingLongerThanExpected from arriving
    // after it.
    delayTask->invalidate();
    if (client->cardReadingDelayTask_ == delayTask)
        client->cardReadingDelayTask_.reset();
    client->publish(reading,
                    {CardFetchingEvent::Kind::finished, std::move(cards), std::move(missingProgram)});
    // This is set only after finished has been published, because publish would drop it otherwise.
    reading->ended = true;
    for (const auto& consumer : reading->consumers)
        consumer.finish();
    if (client->currentCardReadingStream_ == reading)
        client->currentCardReadingStream_.reset();
}

// Each certificate of a reader with a recognised type becomes one card. Skipped are: unknown
// reader types, text that is not base64, bytes that are not a certificate, and certificates
// without a unique identifier. Missing name or serial-number fields become empty strings. Example:
// two known readers holding two and one valid certificates give three cards.
std::vector<std::shared_ptr<Card>> PindleClientVexoConnect::makeCards(
    const UserCertsReply& reply, const std::shared_ptr<platform::Scheduler>& scheduler) {
    std::vector<std::shared_ptr<Card>> cards;
    for (const auto& reader : reply.readers) {
        auto type = pindleTypeFromRaw(reader.readerType);
        if (!type)
            continue;
        for (const auto& text : reader.certificates) {
            auto der = platform::base64Decoded(text);
            if (!der)
                continue;
            auto certificate = platform::Certificate::fromDER(*der);
            if (!certificate)
                continue;
            auto identifier = uniqueId(*certificate);
            if (!identifier)
                continue;
            cards.push_back(std::make_shared<VexoConnectCard>(
                *type, subjectFirstName(*certificate).value_or(""), subjectSurname(*certificate).value_or(""),
                subjectSerialNumber(*certificate).value_or(""), *identifier, notValidBefore(*certificate),
                notValidAfter(*certificate), data(*certificate), scheduler));
        }
    }
    return cards;
}

// Started and goingLongerThanExpected events are skipped. A stream that ends without finished
// yields a finished event with no cards and no missing program.
QCoro::Task<CardFetchingEvent> finishedReading(platform::AsyncStream<CardFetchingEvent> stream) {
    while (auto event = co_await stream.next()) {
        if (event->kind == CardFetchingEvent::Kind::finished)
            co_return std::move(*event);
    }
    co_return CardFetchingEvent{CardFetchingEvent::Kind::finished, {}};
}

QCoro::Task<std::vector<std::shared_ptr<Card>>> PindleClientVexoConnect::onlyCurrentCards() {
    auto self = shared_from_this();  // the client lives until the reading has ended
    auto reading = co_await finishedReading(currentCards());
    co_return std::move(reading.cards);
}

// Returns an empty pointer when no card matches, which includes every failed reading.
QCoro::Task<std::shared_ptr<Card>> PindleClientVexoConnect::getCard(std::string withId) {
    auto self = shared_from_this();
    const auto reading = co_await finishedReading(currentCards());
    for (const auto& card : reading.cards)
        if (card->uniqueIdentifier() == withId)
            co_return card;
    co_return std::shared_ptr<Card>();
}

}  // namespace pindle
