/*
 * Chooses the eID card to go on with and keeps reading the cards until one is handed over. The
 * constructor settles the guidance text and passes the first reading to handle. handle either
 * hands a card over or sets the view state and schedules a one-shot re-read. When that timer
 * fires, readCurrentCards consumes the reading's events, and its finished event goes back into
 * handle. The chain of re-reads goes on until a hand-over happens. handedOver_ is set once and
 * checked by handle, by the timer's action and by the reading loop, so every path stops after the
 * first hand-over.
 */
#include "CardSelectionViewModel.h"

#include "Quorvane/core/SigningSessionDatabaseClient.h"
#include "cardbridge/PindleClient.h"
#include "outside/Logger/LoggerClient.h"
#include "platform/qt/Localizable.h"

// The guidance is set before the first reading is handled, so the panel's headline is ready
// whatever state handle chooses, including a hand-over right here.
CardSelectionViewModel::CardSelectionViewModel(std::optional<std::string> wantedCardIdentifier,
                                               std::vector<std::shared_ptr<pindle::Card>> cards,
                                               std::optional<std::filesystem::path> missingBridgeProgram,
                                               CardSelected cardSelected,
                                               std::shared_ptr<platform::Scheduler> scheduler,
                                               std::function<void()> doneRequested)
    : wantedCardIdentifier(std::move(wantedCardIdentifier)),
      guidanceText_(L("Enter your eID card")),
      cardSelected_(std::move(cardSelected)),
      doneRequested_(std::move(doneRequested)),
      scheduler_(std::move(scheduler)) {
    updateGuidanceText();
    handle(cards, missingBridgeProgram);
}

CardSelectionViewModel::~CardSelectionViewModel() {
    // The timer's action reaches the model without holding it.
    if (monitoringTimer_)
        monitoringTimer_->invalidate();
}

// Without a wanted identifier, or when the session database has no certificate for it, the generic
// headline from the constructor stays.
void CardSelectionViewModel::updateGuidanceText() {
    if (!wantedCardIdentifier)
        return;
    if (auto info = _signingSessionDatabase->signingCertificateInfo(*wantedCardIdentifier))
        setObserved(guidanceText_, L("Enter the eID card for %@", info->fullName));
}

// The checks run in a fixed order. A finished hand-over ignores everything, and a missing program
// wins over any cards. Without a wanted card, the number of cards decides. With a wanted card,
// only a matching identifier counts. Every path that does not hand a card over schedules the next
// reading, and the hand-over paths never do.
void CardSelectionViewModel::handle(const std::vector<std::shared_ptr<pindle::Card>>& cards,
                                    const std::optional<std::filesystem::path>& missingBridgeProgram) {
    if (handedOver_)
        return;
    if (missingBridgeProgram) {
        // std::exchange returns the old flag: false only the first time, so only the first
        // missing-program reading of this model is logged.
        if (!std::exchange(bridgeProgramMissingLogged_, true))
            _logger->error("Card reader bridge program not found or not executable: " +
                           missingBridgeProgram->string());
        setObserved(viewState_, CardSelectionViewState::bridgeProgramMissing(missingBridgeProgram->string()));
        scheduleMonitoringTimer();
        return;
    }
    if (!wantedCardIdentifier) {
        // Exactly one card and no wanted card: it is handed over without a list, and no further
        // reading is scheduled.
        if (cards.size() == 1) {
            handOver(cards.front());
            return;
        }
        setObserved(viewState_, cards.empty() ? CardSelectionViewState::noCards()
                                              : CardSelectionViewState::availableCards(cards));
        scheduleMonitoringTimer();
        return;
    }
    // A wanted card is taken without listing anything.
    setObserved(viewState_, CardSelectionViewState::noCards());
    // The first card, in the order reported, whose identifier matches is taken. For example, with
    // cards [A, X] and X wanted, X is handed over and A is never shown.
    for (const auto& card : cards) {
        if (card->uniqueIdentifier() == *wantedCardIdentifier) {
            handOver(card);
            return;
        }
    }
    // The wanted card is not among them, so the insert-card panel stays and the cards are read
    // again.
    scheduleMonitoringTimer();
}

// Each call replaces monitoringTimer_ and notifies observers. Because handle calls this after
// every finished reading, re-reads come one interval after each reading, not on a fixed beat.
void CardSelectionViewModel::scheduleMonitoringTimer() {
    // Reached only through the timer: a model that is going away invalidates it first.
    auto timer = scheduler_->scheduleOnce(monitoringInterval, [this] {
        // Locking keeps the model alive for the coroutine; a model already released, or one that
        // has handed over, starts no reading.
        auto self = weak_from_this().lock();
        if (!self || handedOver_)
            return;
        readCurrentCards(self);
    });
    setObserved(monitoringTimer_, std::move(timer));
}

// Invalidating keeps a pending re-read from firing; clearing makes monitoringTimer() report none.
// A second call finds no timer and does nothing.
void CardSelectionViewModel::stopMonitoring() {
    if (!monitoringTimer_)
        return;
    monitoringTimer_->invalidate();
    setObserved(monitoringTimer_, nullptr);
}

void CardSelectionViewModel::select(std::shared_ptr<pindle::Card> card) {
    stopMonitoring();
    handOver(std::move(card));
}

// No callback is a no-op; done changes neither the hand-over flag nor monitoring.
void CardSelectionViewModel::done() const {
    if (doneRequested_)
        doneRequested_();
}

// The flag is set before the callback runs, so a select or handle reached from inside the callback
// is ignored.
void CardSelectionViewModel::handOver(std::shared_ptr<pindle::Card> card) {
    if (handedOver_)
        return;
    handedOver_ = true;
    stopMonitoring();
    // The owner may let go of this model from inside.
    auto self = weak_from_this().lock();
    // The callback runs through a local copy, not through the member itself.
    auto selected = cardSelected_;
    if (selected)
        selected(std::move(card));
}

// Static and given the owning pointer, so the coroutine keeps the model alive across its
// suspensions.
QCoro::Task<> CardSelectionViewModel::readCurrentCards(std::shared_ptr<CardSelectionViewModel> self) {
    auto stream = self->_pindleClient->currentCards();
    while (auto event = co_await stream.next()) {
        // A hand-over made while this reading is under way, such as the holder's pick, drops the
        // rest of its events.
        if (self->handedOver_)
            co_return;
        switch (event->kind) {
            case pindle::CardFetchingEvent::Kind::started:
                break;
            case pindle::CardFetchingEvent::Kind::goingLongerThanExpected:
                // A shown list is kept; only the insert-card or missing-program panel gives way to
                // the waiting message.
                if (self->viewState_.kind != CardSelectionViewState::Kind::availableCards)
                    self->setObserved(self->viewState_, CardSelectionViewState::longReadOngoing());
                break;
            case pindle::CardFetchingEvent::Kind::finished:
                // The reading's result goes through the same decisions as the first reading, which
                // also schedules the next reading or hands the card over.
                self->handle(event->cards, event->missingBridgeProgram);
                break;
        }
    }
}
