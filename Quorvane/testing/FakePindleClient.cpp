/*
 * A card-reader client for tests that reports the public cards field and the missing bridge
 * program and counts each reading. A reading can finish at once. It can be held until release(),
 * or stay slow with no end. onlyCurrentCards reads through currentCards, so the same settings and
 * count apply to both.
 */
#include "FakePindleClient.h"

namespace testsupport {

using pindle::Card;
using pindle::CardFetchingEvent;

QCoro::Task<std::vector<std::shared_ptr<Card>>> FakePindleClient::onlyCurrentCards() {
    // A held or slow reading keeps this task waiting until its stream finishes.
    auto reading = co_await pindle::finishedReading(currentCards());
    co_return std::move(reading.cards);
}

platform::AsyncStream<CardFetchingEvent> FakePindleClient::currentCards() {
    auto [stream, continuation] = platform::AsyncStream<CardFetchingEvent>::make();
    ++readings;
    if (slowReadings) {
        continuation.yield({CardFetchingEvent::Kind::started, {}});
        continuation.yield({CardFetchingEvent::Kind::goingLongerThanExpected, {}});
        // The continuation is kept but never finished, so the stream stays open.
        slow_.push_back(continuation);
    } else if (holdReadings) {
        continuation.yield({CardFetchingEvent::Kind::started, {}});
        held_.push_back(continuation);
    } else {
        continuation.yield(finished());
        continuation.finish();
    }
    return stream;
}

QCoro::Task<std::shared_ptr<Card>> FakePindleClient::getCard(std::string withId) {
    // Looks up the first card with that unique identifier; with no match the result is a null
    // pointer.
    for (const auto& card : cards)
        if (card->uniqueIdentifier() == withId)
            co_return card;
    co_return std::shared_ptr<Card>();
}

void FakePindleClient::release() {
    // held_ is emptied first, so isHolding() is already false afterwards; slow readings are not
    // released.
    for (const auto& continuation : std::exchange(held_, {})) {
        continuation.yield(finished());
        continuation.finish();
    }
}

CardFetchingEvent FakePindleClient::finished() const {
    // Reports the cards and the missing program as they are at the moment of the call.
    return {CardFetchingEvent::Kind::finished, cards, missingBridgeProgram};
}

}  // namespace testsupport
