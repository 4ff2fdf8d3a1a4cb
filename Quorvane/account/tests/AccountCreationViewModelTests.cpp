// The account creation's model: its pages, the rule by which its sheets follow one another (the 0.1 s gap,
// and a late state never replacing a newer one), the agreement's retrieval, its signature with the card and
// in the wallet, the errors that keep the user on the page or end the flow, and the flow's single end.
#include <gtest/gtest.h>

#include "AccountTestRig.h"
#include "Quorvane/core/MainWindowController.h"
#include "outside/Common/Common.h"
#include "platform/NotificationCenter.h"
#include "platform/testing/Await.h"

namespace {

using namespace accounttest;
using State = AccountCreationModalState;
using Step = AccountCreationStep;

// The sheet as a line: "none", "message <text>" (with " (waiting)" while in progress), "pin <event kind>",
// "wallet <session> <polling session>", "retrieving".
std::string describe(const std::optional<State>& state) {
    // No state reads as "none", so an empty sheet compares equal to a plain string.
    if (!state)
        return "none";
    // Each case reads only the accessor of its own kind and dereferences it without a check, so
    // the kind decides which accessor may be used.
    switch (state->kind()) {
        case State::Kind::waiting: {
            const auto* waiting = state->waitingMessage();
            // The two suffixes may both appear; "message Retrieving agreement... (waiting)" is a
            // busy message that is not terminal.
            return "message " + waiting->message + (waiting->isWaiting ? " (waiting)" : "") +
                   (waiting->isTerminal ? " (terminal)" : "");
        }
        case State::Kind::pinInput:
            // The event kind is printed as its integer value, so the expected PIN strings below
            // are built the same way rather than written out.
            return "pin " + std::to_string(int(state->pinInputEvent()->kind));
        case State::Kind::walletTracking:
            // The session id is dereferenced unchecked, and a missing polling session prints as
            // "-", giving for example "wallet auth-1 -".
            return "wallet " + *state->walletTrackingSessionId() + " " +
                   state->walletTrackingPollingSessionId().value_or("-");
        case State::Kind::retrievingCertificate:
            return "retrieving";
    }
    // Reached only for a kind the switch does not list; no expectation in the tests matches it.
    return "?";
}

// Expected lines for the two PIN sheets, built from the enum values exactly as describe() prints
// them.
const std::string pinRequested = "pin " + std::to_string(int(CardSigningEvent::Kind::pinRequested));
const std::string wrongPin = "pin " + std::to_string(int(CardSigningEvent::Kind::wrongPin));

class AccountCreationTest : public ::testing::Test {
  protected:
    // The current sheet as describe() prints it, used both in checks and in failure messages.
    std::string sheet() const { return describe(model->currentModalState()); }

    // The model on the agreement page, its document fetched.
    void onAgreementPage(const SigningSessionContext& context) {
        // Each call builds a fresh model from the rig and replaces the fixture's earlier one, so
        // looping tests start each case from the disclaimer.
        model = rig.creation(context);
        model->showTermsAndConditions();
        model->showIdentityVerification();
        // The pages are driven directly on the model, so their checkboxes are skipped; the fetch
        // first puts up a progress message.
        model->retrieveAgreement();
        // One gap lets the fetched agreement take its page and the progress sheet clear, which the
        // two assertions check.
        rig.advance(AccountCreationViewModel::modalStateGap);
        ASSERT_TRUE(model->currentStep().is<Step::SubscriberAgreement>()) << sheet();
        ASSERT_EQ(sheet(), "none");
    }
    // The PIN typed into the sheet the card's event asks it through.
    void typePin(const std::string& pin) {
        // ASSERT in a void helper returns only from the helper, so the calling test goes on and a
        // missing PIN sheet also shows in its later checks.
        const auto state = model->currentModalState();
        const auto* event = state ? state->pinInputEvent() : nullptr;
        ASSERT_TRUE(event && event->providePinClosure) << sheet();
        // As the sheet does: the closure is its own, and the event it came with may be replaced meanwhile.
        auto providePin = event->providePinClosure;
        providePin(pin);
        // Settling lets the card's answer and any server call it starts run before the test looks
        // at the sheet.
        rig.settle();
    }

    // The flow ended once, with the onboarding error of a failed server call: its error attached.
    const HalcyraError* expectEndedWithOnboardingError() const {
        // EXPECT rather than ASSERT, so every mismatch is reported: the end leaves no sheet and
        // exactly one completion.
        EXPECT_EQ(sheet(), "none");
        EXPECT_EQ(rig.completions->size(), 1u);
        // A missing completion gives null here; a completion holding no error means success; both
        // fail the helper.
        const auto* error = rig.completions->empty() ? nullptr : &rig.completions->front();
        if (!error || !*error) {
            ADD_FAILURE() << "no error";
            return nullptr;
        }
        EXPECT_EQ((*error)->category, ErrorCodeCategory::backend);
        EXPECT_EQ((*error)->sourceFlow, ErrorCodeSourceFlow::onboarding);
        EXPECT_EQ((*error)->code, "01");
        EXPECT_TRUE((*error)->apiError);
        // Hands the server error back for more checks, or null when it is absent so that the
        // caller's ASSERT_TRUE stops the case.
        return (*error)->apiError ? &*(*error)->apiError : nullptr;
    }

    // Holds the card, onboarding and remote doubles and the counters of completions, cancels and
    // closes that the tests read.
    Rig rig;
    // Shared because the page models and the subscription are made from it; the looping tests
    // reassign it for each case.
    std::shared_ptr<AccountCreationViewModel> model;
};

TEST_F(AccountCreationTest, StartsOnTheDisclaimerAndGoesThroughThePagesInOrder) {
    model = rig.creation(rig.cardContext());
    EXPECT_TRUE(model->currentStep().is<Step::Disclaimer>());
    EXPECT_EQ(sheet(), "none");
    // Stopping is allowed here; later tests show it refused while a signature is under way.
    EXPECT_TRUE(model->stopAllowed());
    EXPECT_EQ(model->currentSigningReason().kind, SigningReason::Kind::agreementSigning);
    EXPECT_EQ(model->currentCard(), rig.card);
    // A wallet context has no card, so currentCard() is empty for it.
    EXPECT_FALSE(rig.creation(rig.walletContext())->currentCard());

    int notifications = 0;
    // The subscription is kept in a local so it lasts for the rest of the test; the counter counts
    // the model's notifications.
    auto subscription = model->subscribe([&] { ++notifications; });
    model->makeDisclaimerViewModel()->continueRequested();
    EXPECT_TRUE(model->currentStep().is<Step::TermsAndConditionsAgreement>());
    EXPECT_EQ(notifications, 1);
    model->showTermsAndConditions();
    EXPECT_EQ(notifications, 1) << "the same page again tells nobody";

    // The terms go on only with the box ticked.
    auto terms = model->makeConditionsViewModel();
    EXPECT_FALSE(terms->isReadAndAgreedCheckboxChecked());
    // Without the box ticked, confirm is ignored and the step stays the same.
    terms->confirm();
    EXPECT_TRUE(model->currentStep().is<Step::TermsAndConditionsAgreement>());
    terms->setReadAndAgreedCheckboxChecked(true);
    terms->confirm();
    EXPECT_TRUE(model->currentStep().is<Step::IdentityVerification>());

    // The identity page keeps its model (and its box) for the whole flow.
    auto identity = model->identityValidationViewModel();
    EXPECT_EQ(model->identityValidationViewModel(), identity);
    EXPECT_EQ(identity->context().sessionId(), "auth-1");
    // As on the terms page, confirm does nothing until the box is ticked, so no agreement request
    // is made.
    identity->confirm();
    EXPECT_TRUE(rig.onboarding->agreementCalls.requests.empty()) << "not without the box ticked";
    identity->setConfirmCheckboxChecked(true);
    identity->confirm();
    // The agreement request runs asynchronously; settling delivers the request and its reply.
    rig.settle();
    ASSERT_EQ(rig.onboarding->agreementCalls.requests.size(), 1u);
    EXPECT_EQ(rig.onboarding->agreementCalls.requests[0].authSessionId, "auth-1");
    // The login session and PDF language come from the card context set up by the rig: "auth-1"
    // and "en".
    EXPECT_EQ(rig.onboarding->agreementCalls.requests[0].pdfLanguage, "en");
    EXPECT_EQ(model->currentStep(), Step::subscriberAgreement(rig.onboarding->agreement));
    EXPECT_EQ(sheet(), "none");
    EXPECT_EQ(model->makeSubscriberAgreementViewModel()->pdfData, rig.onboarding->agreement);
    EXPECT_NE(model->currentStep(), Step::subscriberAgreement({'x'})) << "another document is another page";
    // Reaching the agreement page does not end the flow, so nothing has completed.
    EXPECT_TRUE(rig.completions->empty());
}

TEST_F(AccountCreationTest, StoppingEndsTheFlowOnceAndNothingActsAfterwards) {
    // Both ways of stopping go through the same checks; the cancel counter is reset and a new
    // model is built for each.
    for (bool fromHeader : {false, true}) {
        SCOPED_TRACE(fromHeader ? "Stop activation" : "Cancel on the disclaimer");
        *rig.cancels = 0;
        model = rig.creation(rig.cardContext());
        if (fromHeader) {
            model->showTermsAndConditions();
            model->showIdentityVerification();
            model->retrieveAgreement();
            // Stopped while the agreement fetch is still pending, so its reply arrives after the
            // end.
            model->stop();
        } else {
            model->makeDisclaimerViewModel()->cancelRequested();
        }
        EXPECT_EQ(*rig.cancels, 1);
        EXPECT_TRUE(model->hasEnded());
        // The agreement's reply, a second stop, a page's button: nothing.
        rig.advance(1s);
        model->stop();
        model->showTermsAndConditions();
        model->confirmAgreement();
        rig.settle();
        EXPECT_EQ(*rig.cancels, 1);
        EXPECT_TRUE(rig.completions->empty());
        // The late agreement reply has not moved the ended model onto the agreement page.
        EXPECT_FALSE(model->currentStep().is<Step::SubscriberAgreement>());
        EXPECT_TRUE(rig.onboarding->confirmCalls.requests.empty());
    }
}

// The table's rule: over nothing, or over a PIN or wallet sheet of the same kind, the next state
// shows at once; a message over a message and the listed changes of kind wait modalStateGap after
// the old sheet is cleared.
TEST_F(AccountCreationTest, ASheetOfAnotherKindFollowsAfterTheGapAndTheSameKindIsReplacedInPlace) {
    model = rig.creation(rig.cardContext());
    // Builds a PIN state of either kind with a closure that ignores the PIN.
    const auto pin = [](CardSigningEvent::Kind kind) {
        return State::pinInput(kind == CardSigningEvent::Kind::pinRequested
                                   ? CardSigningEvent::pinRequested([](const std::string&) {})
                                   : CardSigningEvent::wrongPin(2, [](const std::string&) {}));
    };
    struct Case {
        const char* name;
        std::optional<State> shown;
        State next;
        bool gap;
    };
    const Case cases[] = {
        {"anything over nothing", std::nullopt, State::retrievingCertificate(), false},
        {"a PIN event over a PIN sheet", pin(CardSigningEvent::Kind::pinRequested),
         pin(CardSigningEvent::Kind::wrongPin), false},
        {"a wallet sheet over a wallet sheet", State::walletTracking("a", "p1"),
         State::walletTracking("a", "p2"), false},
        {"a message over a message", State::waiting("one", true, false), State::waiting("two", false, false),
         true},
        {"a PIN sheet over a message", State::waiting("one", true, false),
         pin(CardSigningEvent::Kind::pinRequested), true},
        {"a message over a PIN sheet", pin(CardSigningEvent::Kind::pinRequested),
         State::waiting("x", true, false), true},
        {"the retrieval over a message", State::waiting("one", true, false), State::retrievingCertificate(),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // setCurrentModalState stages the shown sheet directly, without the rule; setModalState
        // applies the rule under test.
        model->setCurrentModalState(c.shown);
        model->setModalState(c.next);
        if (c.gap) {
            EXPECT_EQ(sheet(), "none") << "the sheet shown goes first";
            // Checks the edge: 1 ms before the gap the sheet is still empty, and at exactly the
            // gap the next state appears.
            rig.advance(AccountCreationViewModel::modalStateGap - 1ms);
            EXPECT_EQ(sheet(), "none");
            rig.advance(1ms);
        }
        EXPECT_EQ(sheet(), describe(c.next));
        // Clearing never waits, so each case leaves no sheet for the next one.
        model->setModalState(std::nullopt);
        EXPECT_EQ(sheet(), "none") << "clearing is at once";
    }
}

TEST_F(AccountCreationTest, AStateWaitingForItsGapNeverReplacesANewerOne) {
    model = rig.creation(rig.cardContext());
    // A message follows a message, and the retrieval is set within the gap (a quick server): the retrieval
    // stays.
    model->setCurrentModalState(State::waiting("one", true, false));
    // Message over message: this one waits for the gap, and the sheet is empty meanwhile.
    model->setModalState(State::waiting("Sending signed agreement...", true, false));
    rig.advance(50ms);
    // Set 50 ms into the gap over the empty sheet, so it shows at once.
    model->setModalState(State::retrievingCertificate());
    EXPECT_EQ(sheet(), "retrieving");
    // At 150 ms the first message's 0.1 s gap is over; its pending show must not replace the newer
    // retrieval state.
    rig.advance(100ms);
    EXPECT_EQ(sheet(), "retrieving");

    // A clear within the gap also drops what was pending.
    model->setModalState(State::waiting("two", true, false));
    model->setCurrentModalState(std::nullopt);
    // 100 ms reaches the dropped message's due time, and it still does not appear.
    rig.advance(100ms);
    EXPECT_EQ(sheet(), "none");
}

TEST_F(AccountCreationTest, TheAgreementIsFetchedAgainAfterANetworkErrorAndABackendErrorEndsTheFlow) {
    model = rig.creation(rig.cardContext());
    model->showTermsAndConditions();
    model->showIdentityVerification();
    // With the gate closed the request is held, so the progress message can be seen while it is
    // pending.
    rig.onboarding->agreementCalls.gate.closed = true;
    model->retrieveAgreement();
    EXPECT_EQ(sheet(), "message Retrieving agreement... (waiting)");

    // The error is set before the gate opens, so the held request replies with it.
    rig.onboarding->agreementCalls.error = networkError();
    rig.onboarding->agreementCalls.gate.open();
    rig.settle();
    EXPECT_EQ(sheet(), "none") << "the progress message goes first";
    rig.advance(AccountCreationViewModel::modalStateGap);
    // A network error keeps the user on the identity page with a message that is not terminal.
    EXPECT_EQ(sheet(), "message Network error, please verify your internet connection.");
    EXPECT_TRUE(model->currentStep().is<Step::IdentityVerification>());
    // Dismissing the message clears the sheet and closes no window.
    model->infoConfirmed(false);
    EXPECT_EQ(sheet(), "none");
    EXPECT_EQ(*rig.closes, 0);

    // A server error on the second fetch ends the flow instead.
    rig.onboarding->agreementCalls.error = backendError(503);
    model->identityValidationViewModel()->setConfirmCheckboxChecked(true);
    model->identityValidationViewModel()->confirm();
    // Confirming again from the identity page fetches the agreement a second time; one gap covers
    // the reply and the flow's end.
    rig.advance(AccountCreationViewModel::modalStateGap);
    EXPECT_EQ(rig.onboarding->agreementCalls.requests.size(), 2u);
    EXPECT_EQ(sheet(), "none");
    ASSERT_EQ(rig.completions->size(), 1u);
    const auto& error = rig.completions->front();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->category, ErrorCodeCategory::backend);
    EXPECT_EQ(error->sourceFlow, ErrorCodeSourceFlow::onboarding);
    // The failed fetch is reported as "00", its message including the server's refusal, with the
    // status 503 kept on the attached server error.
    EXPECT_EQ(error->code, "00");
    EXPECT_EQ(error->message, "The request was refused. - 5C1D");
    ASSERT_TRUE(error->apiError);
    EXPECT_EQ(error->apiError->statusCode(), 503);
    EXPECT_TRUE(model->hasEnded());
}

TEST_F(AccountCreationTest, TheCardSignsTheServersHashAndTheCertificateIsRetrievedIntoTheToken) {
    // Captures the log for the check that the raw session id never appears in it.
    LogCapture log;
    const auto context = rig.cardContext();
    // The context is logged in so that the final retrieval can install into it.
    rig.logIn(context);
    onAgreementPage(context);
    // Holding the data confirmation keeps the model in its signing state for the checks below.
    rig.onboarding->confirmCalls.gate.closed = true;

    auto page = model->makeSubscriberAgreementViewModel();
    page->confirm();
    // While signing, the page's button is disabled and stopping is refused.
    EXPECT_TRUE(page->signButtonDisabled());
    EXPECT_FALSE(model->stopAllowed());
    EXPECT_EQ(sheet(), "message Signing agreement... (waiting)");
    rig.settle();
    ASSERT_EQ(rig.onboarding->confirmCalls.requests.size(), 1u);
    const auto& request = rig.onboarding->confirmCalls.requests[0];
    EXPECT_EQ(request.authSessionId, "auth-1");
    EXPECT_EQ(request.uiLanguage, "en");
    EXPECT_EQ(request.pdfName, "UserAgreement.pdf");
    // The session id alone authorises account calls: the log names it by its tag only.
    const auto messages = log.messages();
    EXPECT_NE(
        std::find(messages.begin(), messages.end(), "Fetching onboarding data for " + sessionTag("auth-1")),
        messages.end());
    for (const auto& message : messages)
        EXPECT_EQ(message.find("auth-1"), std::string::npos) << message;

    rig.onboarding->confirmCalls.gate.open();
    rig.settle();
    EXPECT_EQ(sheet(), "none");
    // After the confirmation's reply the progress message is cleared; the PIN sheet is another
    // kind, so it shows one gap later.
    rig.advance(AccountCreationViewModel::modalStateGap);
    EXPECT_EQ(sheet(), pinRequested);
    EXPECT_EQ(model->onboardingSessionId(), "onboarding-1");
    ASSERT_EQ(rig.card->signedData.size(), 1u);
    // The card signs exactly the hash the server sent, and only once.
    EXPECT_EQ(rig.card->signedData[0], FakeOnboardingClient::serverHash);

    // A wrong PIN updates the open sheet; the right one sends the signed agreement.
    typePin("0000");
    // A wrong PIN replaces the PIN sheet at once, since a PIN sheet over a PIN sheet has no gap.
    EXPECT_EQ(sheet(), wrongPin);
    // Holding the signature request keeps its progress message up to be checked.
    rig.onboarding->signCalls.gate.closed = true;
    typePin("1234");
    // The message over the PIN sheet waits one gap.
    rig.advance(AccountCreationViewModel::modalStateGap);
    EXPECT_EQ(sheet(), "message Sending signed agreement... (waiting)");
    ASSERT_EQ(rig.onboarding->signCalls.requests.size(), 1u);
    const auto& signature = rig.onboarding->signCalls.requests[0];
    EXPECT_EQ(signature.onboardingSessionId(), "onboarding-1");
    ASSERT_TRUE(signature.eid());
    EXPECT_FALSE(signature.wallet());
    EXPECT_EQ(signature.eid()->authenticationCertificate, "+/8+AQ==");
    // The signature is sent Base64-encoded and is the fake card's signature of the server hash.
    EXPECT_EQ(signature.eid()->signature,
              platform::base64Encoded(FakeCard::signatureOf(FakeOnboardingClient::serverHash)));

    rig.onboarding->signCalls.gate.open();
    // Once the signature is sent, the retrieval state follows the progress message after the gap;
    // the flow has not completed yet.
    rig.advance(AccountCreationViewModel::modalStateGap);
    EXPECT_EQ(sheet(), "retrieving");
    EXPECT_TRUE(rig.completions->empty());

    // The retrieval as its sheet runs it: the certificate goes into the card's token, and the flow ends.
    auto retrieval = model->makeCertificateRetrievalViewModel();
    retrieval->start();
    rig.settle();
    EXPECT_EQ(sheet(), "none");
    ASSERT_EQ(rig.completions->size(), 1u);
    // An empty completion means success; on failure its message is printed.
    EXPECT_FALSE(rig.completions->front()) << rig.completions->front()->message;
    EXPECT_EQ(rig.installed(context), rig.signingCertificate.der());
    // The retrieval asks for signature information once, with the login session id.
    EXPECT_EQ(rig.remote->signatureInfoCalls.requests, std::vector<std::string>{"auth-1"});
    EXPECT_TRUE(model->hasEnded());
}

TEST_F(AccountCreationTest, AnAnswerWithNothingToSignEndsTheFlowBeforeThePinIsAsked) {
    struct Case {
        const char* name;
        std::optional<halcyra::OnboardingData::EID> eid;
    };
    // Three answers leave nothing to sign: no eid part, a hash that is not Base64url, and an empty
    // hash.
    const Case cases[] = {
        {"no eid part", std::nullopt},
        {"a hash that is not Base64url", halcyra::OnboardingData::EID{"not*base64url", "SHA-256"}},
        {"an empty hash", halcyra::OnboardingData::EID{"", "SHA-256"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no recorded completion and, through onAgreementPage, a fresh
        // model.
        rig.completions->clear();
        rig.onboarding->eid = c.eid;
        onAgreementPage(rig.cardContext());
        model->confirmAgreement();
        rig.advance(AccountCreationViewModel::modalStateGap);
        EXPECT_TRUE(rig.card->signedData.empty()) << "the card is never asked to sign";
        EXPECT_TRUE(rig.onboarding->signCalls.requests.empty());
        const auto* error = expectEndedWithOnboardingError();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), HalcyraError::Kind::otherError);
        // The completion's message is the server error's message unchanged.
        EXPECT_EQ(rig.completions->front()->message, error->message());
        EXPECT_TRUE(model->hasEnded());
    }
}

TEST_F(AccountCreationTest, CardFailuresEndTheFlowWithTheCardsErrorAndPinpadEventsKeepTheSheet) {
    struct Case {
        const char* name;
        std::optional<CardSigningEvent> event;
        std::string code;
        std::string message;
    };
    // The first case has no final event, so the script ends on the reader's retryable failure and
    // the sheet stays up.
    const Case cases[] = {
        {"a pinpad reader waiting, then a failure it lets the user retry", std::nullopt, "", ""},
        {"card failure", CardSigningEvent::failed("003", "Card PIN is blocked"), "003",
         "Card PIN is blocked"},
        {"card removed", CardSigningEvent::of(CardSigningEvent::Kind::failedBecauseOfCardRemoval), "004",
         "eID card removed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.completions->clear();
        rig.card->cancels = 0;
        onAgreementPage(rig.cardContext());
        // Every case first plays a pinpad reader waiting and a failure that may be retried or
        // cancelled; the case's own event, if any, follows.
        rig.card->script =
            std::vector{CardSigningEvent::of(CardSigningEvent::Kind::waitingForHarwarePinInput),
                        CardSigningEvent::of(CardSigningEvent::Kind::failedButCouldBeCancelledOrWrongPin)};
        if (c.event)
            rig.card->script->push_back(*c.event);
        rig.card->keepOpen = true;
        model->confirmAgreement();
        rig.advance(AccountCreationViewModel::modalStateGap);
        // Cleared before the next case so that this case's script does not carry over to it.
        rig.card->script.reset();
        rig.card->keepOpen = false;
        if (!c.event) {
            EXPECT_EQ(sheet(), "pin " + std::to_string(
                                            int(CardSigningEvent::Kind::failedButCouldBeCancelledOrWrongPin)))
                << "the reader's events update the open sheet, and the flow goes on";
            EXPECT_TRUE(rig.completions->empty());
            EXPECT_EQ(rig.card->cancels, 0);
            // The open operation is cancelled and the model is told, so the next case starts with
            // no PIN sheet pending.
            rig.card->cancelOngoingOperation();
            model->pinInputCancelled(false);
            continue;
        }
        EXPECT_EQ(sheet(), "none");
        ASSERT_EQ(rig.completions->size(), 1u);
        const auto& error = rig.completions->front();
        ASSERT_TRUE(error);
        // Card errors carry their own category, no source flow and no server error; a failure's
        // code and message pass through, and card removal becomes "004".
        EXPECT_EQ(error->category, ErrorCodeCategory::vexoConnect);
        EXPECT_FALSE(error->sourceFlow);
        EXPECT_EQ(error->code, c.code);
        EXPECT_EQ(error->message, c.message);
        EXPECT_FALSE(error->apiError);
        EXPECT_EQ(rig.card->cancels, 1) << "a failed operation does not hold the reader";
    }
}

TEST_F(AccountCreationTest, ANetworkErrorWhileSigningLeavesTheUserOnThePageAndAnyOtherEndsTheFlow) {
    struct Case {
        const char* name;
        bool atSignature;
        HalcyraError error;
    };
    // Both server calls of the card signature, the data confirmation and the signature sending,
    // each with a network error and a server error.
    const Case cases[] = {
        {"confirming the data, network", false, networkError()},
        {"sending the signature, network", true, networkError()},
        {"confirming the data, server", false, backendError()},
        {"sending the signature, server", true, backendError()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.completions->clear();
        // Both errors are reset before one is armed, since the cases share the rig.
        rig.onboarding->confirmCalls.error.reset();
        rig.onboarding->signCalls.error.reset();
        if (c.atSignature)
            rig.onboarding->signCalls.error = c.error;
        else
            rig.onboarding->confirmCalls.error = c.error;
        onAgreementPage(rig.cardContext());
        model->confirmAgreement();
        rig.settle();
        if (c.atSignature) {
            // In the signature cases the PIN sheet must appear first, one gap after the
            // confirmation's reply.
            rig.advance(AccountCreationViewModel::modalStateGap);
            typePin("1234");
        }
        if (c.error.kind() != HalcyraError::Kind::networkError) {
            expectEndedWithOnboardingError();
            continue;
        }
        // The progress message stays up until the network message replaces it, also where it was still
        // waiting for its gap after the PIN sheet when the server failed.
        EXPECT_TRUE(model->stopAllowed());
        // shownFor subtracts the gap already waited, so in both cases the progress message clears
        // exactly networkErrorDelay after the failed call; in the signature case, with the 0.1 s
        // gap, that is the gap plus networkErrorDelay minus 0.1 s.
        auto shownFor = 0ms;
        if (c.atSignature) {
            EXPECT_EQ(sheet(), "none");
            rig.advance(AccountCreationViewModel::modalStateGap);
            shownFor = AccountCreationViewModel::modalStateGap;
        }
        const auto progress = c.atSignature ? "message Sending signed agreement... (waiting)"
                                            : "message Signing agreement... (waiting)";
        EXPECT_EQ(sheet(), progress);
        rig.advance(AccountCreationViewModel::networkErrorDelay - shownFor - 1ms);
        EXPECT_EQ(sheet(), progress);
        rig.advance(1ms);
        // The progress message is cleared first, and the network message, a message over a
        // message, waits one more gap.
        EXPECT_EQ(sheet(), "none");
        rig.advance(AccountCreationViewModel::modalStateGap);
        EXPECT_EQ(sheet(), "message Network error, please verify your internet connection.");
        EXPECT_TRUE(rig.completions->empty());
        EXPECT_TRUE(model->currentStep().is<Step::SubscriberAgreement>());
        // Dismissing the message leaves the agreement page ready to be confirmed again.
        model->infoConfirmed(false);

        // The page may be confirmed again: a new data confirmation, a new onboarding session.
        const auto confirmations = rig.onboarding->confirmCalls.requests.size();
        rig.onboarding->confirmCalls.error.reset();
        rig.onboarding->signCalls.error.reset();
        model->makeSubscriberAgreementViewModel()->confirm();
        rig.advance(AccountCreationViewModel::modalStateGap);
        // Each new confirmation asks the server again.
        EXPECT_EQ(rig.onboarding->confirmCalls.requests.size(), confirmations + 1);
        EXPECT_EQ(sheet(), pinRequested);
        // Cancelling the PIN sheet ends the case without completing the flow.
        model->pinInputCancelled(false);
    }
}

TEST_F(AccountCreationTest, AQuickNetworkErrorIsShownEvenWhenTheProgressMessageWasStillWaitingForItsGap) {
    // The PIN sheet gives way to "Sending signed agreement...", and the server fails before the gap is over.
    onAgreementPage(rig.cardContext());
    rig.onboarding->signCalls.error = networkError();
    model->confirmAgreement();
    rig.advance(AccountCreationViewModel::modalStateGap);
    typePin("1234");
    // The network delay and the gap together cover both waits, so the network message must be up
    // by then.
    rig.advance(AccountCreationViewModel::networkErrorDelay + AccountCreationViewModel::modalStateGap);
    EXPECT_EQ(sheet(), "message Network error, please verify your internet connection.");
    // A second later it is still up: the progress message's late show has not replaced it.
    rig.advance(1s);
    EXPECT_EQ(sheet(), "message Network error, please verify your internet connection.");
}

TEST_F(AccountCreationTest, AfterAPinTimeOutTheUserMayConfirmAgainOrStop) {
    onAgreementPage(rig.cardContext());
    model->makeSubscriberAgreementViewModel()->confirm();
    rig.advance(AccountCreationViewModel::modalStateGap);
    ASSERT_EQ(sheet(), pinRequested);
    EXPECT_FALSE(model->stopAllowed());

    // The sheet's time-out: it cancels the card's operation, then reports.
    rig.card->cancelOngoingOperation();
    // true marks a time-out: the time-out message follows after the gap and stopping is allowed
    // again.
    model->pinInputCancelled(true);
    rig.advance(AccountCreationViewModel::modalStateGap);
    EXPECT_EQ(sheet(), "message PIN input has timed out.");
    EXPECT_TRUE(model->stopAllowed()) << "no dead end: \"Stop activation\" works";
    model->infoConfirmed(false);
    EXPECT_EQ(sheet(), "none");

    auto page = model->makeSubscriberAgreementViewModel();
    EXPECT_FALSE(page->signButtonDisabled()) << "a new page has \"Confirm\" enabled";
    page->confirm();
    rig.advance(AccountCreationViewModel::modalStateGap);
    // The new confirmation sends a second data confirmation.
    EXPECT_EQ(rig.onboarding->confirmCalls.requests.size(), 2u);
    EXPECT_EQ(sheet(), pinRequested);

    // A cancel leaves the page as it was before the confirmation.
    rig.card->cancelOngoingOperation();
    // false marks a plain cancel: the sheet goes at once with no message, and the flow stays open.
    model->pinInputCancelled(false);
    EXPECT_EQ(sheet(), "none");
    EXPECT_TRUE(model->stopAllowed());
    rig.settle();
    EXPECT_TRUE(rig.completions->empty());
}

TEST_F(AccountCreationTest, TheWalletConfirmsTheAgreementWithTheLatestOnboardingSession) {
    const auto context = rig.walletContext();
    onAgreementPage(context);
    model->confirmAgreement();
    rig.advance(AccountCreationViewModel::modalStateGap);
    // The wallet sheet carries the login session and the polling session from the onboarding
    // answer.
    EXPECT_EQ(sheet(), "wallet auth-1 poll-1");
    EXPECT_EQ(model->onboardingSessionId(), "onboarding-1");

    // An expired QR code: a new onboarding session for the same login.
    auto refreshed = testsupport::await(model->refreshWalletTracking("auth-1"));
    EXPECT_EQ(refreshed, (WalletTrackingIdentifiers{"auth-1", "poll-2"}));
    // The refresh confirms the data again, so the model now keeps the second onboarding session.
    EXPECT_EQ(model->onboardingSessionId(), "onboarding-2");
    EXPECT_EQ(rig.onboarding->confirmCalls.requests.size(), 2u);
    EXPECT_EQ(sheet(), "wallet auth-1 poll-1") << "the open sheet goes on with the new ids itself";

    rig.onboarding->signCalls.gate.closed = true;
    model->walletTrackingCompleted(WalletTrackingResult::success("auth-1", "poll-2"));
    // The progress message shows here without a gap, unlike after the PIN sheet.
    EXPECT_EQ(sheet(), "message Sending signed agreement... (waiting)");
    rig.settle();
    ASSERT_EQ(rig.onboarding->signCalls.requests.size(), 1u);
    const auto& request = rig.onboarding->signCalls.requests[0];
    // The signature goes with the latest onboarding session and polling id, not the first ones.
    EXPECT_EQ(request.onboardingSessionId(), "onboarding-2");
    ASSERT_TRUE(request.wallet());
    EXPECT_EQ(request.wallet()->pollSessionId, "poll-2");
    EXPECT_FALSE(request.eid());
    rig.onboarding->signCalls.gate.open();
    rig.advance(AccountCreationViewModel::modalStateGap);
    EXPECT_EQ(sheet(), "retrieving");
}

TEST_F(AccountCreationTest, TheWalletSheetsOtherOutcomes) {
    // No polling session in the answer: the sheet fetches one itself.
    rig.onboarding->withWallet = false;
    onAgreementPage(rig.walletContext());
    model->confirmAgreement();
    rig.advance(AccountCreationViewModel::modalStateGap);
    EXPECT_EQ(sheet(), "wallet auth-1 -");
    // The refresh returns the login session with no polling id.
    EXPECT_EQ(testsupport::await(model->refreshWalletOnboarding()),
              (WalletTrackingIdentifiers{"auth-1", {}}));

    // A cancel: back on the page.
    model->walletTrackingCancelled();
    EXPECT_EQ(sheet(), "none");
    EXPECT_TRUE(model->stopAllowed());

    // A failure ends the flow with the wallet's error.
    model->confirmAgreement();
    rig.advance(AccountCreationViewModel::modalStateGap);
    // The wallet's own error becomes the completion unchanged, and no signature is sent.
    model->walletTrackingCompleted(WalletTrackingResult::failure(
        AppError(ErrorCodeCategory::app, std::nullopt, "103", "The session has expired.", std::nullopt)));
    EXPECT_EQ(sheet(), "none");
    ASSERT_EQ(rig.completions->size(), 1u);
    ASSERT_TRUE(rig.completions->front());
    EXPECT_EQ(rig.completions->front()->code, "103");
    EXPECT_TRUE(rig.onboarding->signCalls.requests.empty());
}

TEST_F(AccountCreationTest, TheRetrievalsOutcomeEndsTheFlowUnchanged) {
    const auto context = rig.walletContext();
    onAgreementPage(context);
    // No session for the wallet: the retrieval fails with its own error ("201"), which ends the flow as it
    // is.
    model->setModalState(State::retrievingCertificate());
    auto retrieval = model->makeCertificateRetrievalViewModel();
    retrieval->start();
    rig.settle();
    EXPECT_EQ(sheet(), "none");
    ASSERT_EQ(rig.completions->size(), 1u);
    ASSERT_TRUE(rig.completions->front());
    EXPECT_EQ(rig.completions->front()->code, "201");
    // Nothing is installed for the context after the failure.
    EXPECT_FALSE(rig.installed(context));
}

TEST_F(AccountCreationTest, ClosingTheWindowStopsTheFlowAndFreesTheCard) {
    onAgreementPage(rig.cardContext());
    model->confirmAgreement();
    rig.advance(AccountCreationViewModel::modalStateGap);
    ASSERT_EQ(sheet(), pinRequested);
    ASSERT_EQ(rig.card->cancels, 0);

    // Posted on the default centre as the main window does; the model ends within the post.
    platform::NotificationCenter::defaultCenter().post(MainWindowController::mainWindowWillCloseNotification);
    EXPECT_TRUE(model->hasEnded());
    EXPECT_EQ(sheet(), "none");
    EXPECT_EQ(rig.card->cancels, 1) << "the reader is not held for a PIN nobody asks for";
    // A second later neither a completion nor a cancel has been reported.
    rig.advance(1s);
    EXPECT_TRUE(rig.completions->empty());
    EXPECT_EQ(*rig.cancels, 0) << "the window's own close needs no report";
}

TEST_F(AccountCreationTest, ConfirmingATerminalMessageClosesTheWindow) {
    model = rig.creation(rig.cardContext());
    // A message that is not terminal, then a terminal one, on the same model.
    for (bool terminal : {false, true}) {
        auto info = model->makeInfoViewModel({"Message", true, terminal});
        EXPECT_EQ(info->isWaiting, !terminal) << "a terminal message always has its OK";
        EXPECT_FALSE(info->allowMessageCopyWhenNotWaiting);
        model->setCurrentModalState(State::waiting("Message", true, terminal));
        // Confirming clears the sheet in both cases; only the terminal message closes the window,
        // once settled.
        info->confirmed();
        EXPECT_EQ(sheet(), "none");
        rig.settle();
        // The close counter is shared across both rounds: 0 after the first, 1 after the second.
        EXPECT_EQ(*rig.closes, terminal ? 1 : 0);
    }
}

}  // namespace
