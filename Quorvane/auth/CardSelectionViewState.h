#pragma once
// What the card selection shows: the cards to choose from (in the order the reader reported them), the
// insert-card panel, a waiting message while a card reading takes longer than expected, or that the
// card-reader program is not installed.
#include <memory>
#include <string>
#include <vector>

#include "cardbridge/Card.h"

struct CardSelectionViewState {
    enum class Kind { availableCards, noCards, longReadOngoing, bridgeProgramMissing };

    Kind kind = Kind::noCards;
    std::vector<std::shared_ptr<pindle::Card>> cards;  // availableCards
    std::string bridgeProgram = {};                    // bridgeProgramMissing: where it was looked for

    static CardSelectionViewState availableCards(std::vector<std::shared_ptr<pindle::Card>> cards) {
        return {Kind::availableCards, std::move(cards)};
    }
    static CardSelectionViewState noCards() { return {Kind::noCards, {}}; }
    static CardSelectionViewState longReadOngoing() { return {Kind::longReadOngoing, {}}; }
    static CardSelectionViewState bridgeProgramMissing(std::string program) {
        return {Kind::bridgeProgramMissing, {}, std::move(program)};
    }

    friend bool operator==(const CardSelectionViewState&, const CardSelectionViewState&) = default;
};
