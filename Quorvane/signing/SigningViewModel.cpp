/*
 * Takes one signing request to its answer. The request is either a bulk request that may carry a
 * callback link, or a hash that arrives over XPC through an intake created on demand. The flow
 * resolves a card or the wallet, drops an expired certificate, and reuses an active session or
 * authenticates. It then fetches consent data, signs the server's hash with the card's PIN flow or
 * follows wallet tracking, and sends the result to the server. The static coroutines take Self so
 * the model outlives their awaits. Their awaits mostly pass through flow_.step, and new work is
 * queued with flow_.post. Setters for the view target, modal state, card and signing reason call
 * notify for observers. finishWithSignatures and finishWithFailure both go through end(), which
 * ends flow_ once, and both post the completion callback on the scheduler.
 */
#include "SigningViewModel.h"

#include <algorithm>

#include "Quorvane/core/CardDataToSign.h"
#include "Quorvane/core/ErrorCodeWrap.h"
#include "Quorvane/core/LaunchAgentService.h"
#include "Quorvane/core/MainWindowController.h"
#include "Quorvane/core/QuorvaneAPIClient.h"
#include "Quorvane/core/SigningSessionDatabaseClient.h"
#include "Quorvane/core/XPCClient.h"
#include "api/Clients.h"
#include "cardbridge/PindleClient.h"
#include "outside/Logger/LoggerClient.h"
#include "platform/Codecs.h"
#include "platform/Workspace.h"
#include "platform/qt/Localizable.h"

namespace {

using halcyra::HalcyraError;
using pindle::CardSigningEvent;
using platform::Bytes;

// Where a log line names the card's failure, a no-break space follows the colon.
const std::string cardSignatureFailure = "Could not sign hash with card:\u00A0";

// Truncates to at most count bytes and leaves shorter input alone: 48 bytes with count 32 give 32,
// while 20 bytes stay 20.
Bytes firstBytes(Bytes bytes, std::size_t count) {
    if (bytes.size() > count)
        bytes.resize(count);
    return bytes;
}

// Only a bulk request carries a callback link, so a request over XPC gives the delivery no link.
std::optional<std::string> callbackLinkOf(const SigningRequestType& request) {
    const auto* bulk = std::get_if<SigningRequestType::Bulk>(&request.value);
    return bulk ? std::optional(bulk->callbackLink) : std::nullopt;
}

}  // namespace

// delivery_ reads requestType_, xpcClient_ and logger_ in its initialiser, so those members must
// stay declared before it; without an opener, links open through platform::Workspace::open.
SigningViewModel::SigningViewModel(SigningRequestType requestType, Completed completed,
                                   std::shared_ptr<platform::Scheduler> scheduler, URLOpener openURL,
                                   std::function<void()> closeWindow)
    : requestType_(std::move(requestType)),
      completed_(std::move(completed)),
      scheduler_(std::move(scheduler)),
      closeWindow_(std::move(closeWindow)),
      authenticateAPIClient_(Dependency<AuthenticateAPIClientKey>().get()),
      quorvaneAPI_(Dependency<QuorvaneAPIKey>().get()),
      pindleClient_(Dependency<PindleClientKey>().get()),
      launchAgentService_(Dependency<LaunchAgentServiceKey>().get()),
      logger_(Dependency<LoggerClientKey>().get()),
      remoteSigningAPIClient_(Dependency<RemoteSigningAPIClientKey>().get()),
      signingSessionDatabase_(Dependency<SigningSessionDatabaseKey>().get()),
      xpcClient_(Dependency<XPCClientKey>().get()),
      delivery_(callbackLinkOf(requestType_), xpcClient_, logger_,
                openURL ? std::move(openURL) : URLOpener(&platform::Workspace::open)) {
    // The first page matches the initial view target; every later one comes from setViewTarget.
    page_ = makePage();
    willCloseObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
        MainWindowController::mainWindowWillCloseNotification, [this] {
            // The observation goes with the model; the handler keeps it for the rest of the call.
            if (auto self = weak_from_this().lock())
                self->mainWindowWillClose();
        });
}

// --- Observed state

void SigningViewModel::setCurrentModalState(std::optional<ModalState> state) {
    // Notifies only when set reports that the state actually changed, so repeated clearing with
    // nullopt stays quiet.
    if (currentModalState_->set(std::move(state)))
        notify();
}

void SigningViewModel::setCurrentCard(std::shared_ptr<pindle::Card> card) {
    currentCard_ = std::move(card);
    notify();
}

void SigningViewModel::setCurrentSigningReason(SigningReason reason) {
    currentSigningReason_ = std::move(reason);
    notify();
}

void SigningViewModel::setViewTarget(SigningViewTarget target) {
    // The same target keeps its page: a card selection keeps its reading of the cards.
    if (!(target == viewTarget_)) {
        viewTarget_ = std::move(target);
        page_ = makePage();
    }
    notify();
}

// Any target that is not Info must be a card selection, or std::get throws; the selection page
// starts with no cards, and its callback holds only a weak pointer, so the page does not keep the
// model alive.
SigningViewModel::Page SigningViewModel::makePage() {
    if (const auto* info = std::get_if<SigningViewTarget::Info>(&viewTarget_.value))
        return std::make_shared<InfoViewModel>(info->message, info->isWaiting, nullptr, true, scheduler_);
    const auto& wanted = std::get<SigningViewTarget::CardSelection>(viewTarget_.value).wantedCardIdentifier;
    std::weak_ptr<SigningViewModel> weak = weak_from_this();
    return std::make_shared<CardSelectionViewModel>(
        wanted, std::vector<std::shared_ptr<pindle::Card>>{}, std::nullopt,
        [weak](std::shared_ptr<pindle::Card> card) {
            if (auto self = weak.lock())
                self->cardSelected(std::move(card));
        },
        scheduler_, closeWindow_);
}

std::shared_ptr<platform::Timer> SigningViewModel::timeoutTimer() const {
    // There is no timer until intake() has created the intake.
    return intake_ ? intake_->timeoutTimer() : nullptr;
}

// --- Intake

SigningRequestIntake& SigningViewModel::intake() {
    // The intake is created on first use; its callbacks hold weak pointers, so the model that owns
    // it is not kept alive by it.
    if (!intake_) {
        std::weak_ptr<SigningViewModel> weak = weak_from_this();
        intake_ = std::make_shared<SigningRequestIntake>(
            xpcClient_, launchAgentService_, logger_, scheduler_,
            [weak](Bytes hash, std::string instanceID) {
                auto self = weak.lock();
                if (!self)
                    return;
                // The hash becomes the request type before signing, so consentRequest and
                // startSigning later read the OverXPC branch.
                self->setObserved(self->requestType_, SigningRequestType::overXPC(std::move(hash)));
                signWithCard(self, std::move(instanceID));
            },
            [weak](AppError error) {
                if (auto self = weak.lock())
                    self->finishWithFailure(std::move(error));
            });
        // If the flow ended before this first use, the new intake is stopped at once rather than
        // left waiting for a request.
        if (flow_.hasEnded())
            intake_->stop();
    }
    return *intake_;
}

void SigningViewModel::start() {
    // A second call does nothing; a bulk request is queued through flow_, and any other request
    // waits for a token request over the intake.
    if (started_)
        return;
    started_ = true;
    if (const auto* bulk = std::get_if<SigningRequestType::Bulk>(&requestType_.value)) {
        flow_.post(*scheduler_,
                   [self = shared_from_this(), request = bulk->request] { startBulkRequest(self, request); });
        return;
    }
    waitForTokenRequest();
}

QCoro::Task<> SigningViewModel::startBulkRequest(BulkSigningRequest request) {
    return startBulkRequest(shared_from_this(), std::move(request));
}

QCoro::Task<> SigningViewModel::startBulkRequest(Self self, BulkSigningRequest request) {
    // The check yields either a failure or a token identifier, and the dereference below relies on
    // the identifier being present whenever there is no failure.
    auto check = SigningRequestIntake::checkBulkRequest(request, *self->logger_);
    if (check.failure) {
        self->finishWithFailure(std::move(check.failure));
        co_return;
    }
    co_await self->flow_.step(signWithCard(self, std::move(*check.tokenIdentifier)));
}

void SigningViewModel::waitForTokenRequest() {
    intake().waitForTokenRequest();
}

void SigningViewModel::handleTokenSignRequest(Bytes hash, std::string instanceID) {
    intake().handleTokenSignRequest(std::move(hash), std::move(instanceID));
}

void SigningViewModel::handleCommunicationError(std::optional<AppError> error) {
    intake().handleCommunicationError(std::move(error));
}

void SigningViewModel::mainWindowWillClose() {
    // A closing window ends the flow with no error value.
    finishWithFailure(std::nullopt);
}

// --- Certificate check and authentication

QCoro::Task<> SigningViewModel::signWithCard(std::string identifier) {
    return signWithCard(shared_from_this(), std::move(identifier));
}

QCoro::Task<> SigningViewModel::signWithCard(Self self, std::string identifier) {
    // The wallet path starts with empty session fields, which are filled in later through
    // withSessionId.
    if (identifier == walletTokenIdentifier) {
        co_await self->flow_.step(checkSessionAndSign(self, SigningSessionContext::wallet("", "")));
        co_return;
    }
    // An unknown identifier gives a null card, which leads to the card selection page;
    // cardSelected resumes the flow from there.
    auto card = co_await self->flow_.step(self->pindleClient_->getCard(identifier));
    if (card) {
        co_await self->flow_.step(
            checkSessionAndSign(self, SigningSessionContext::card("", std::move(card))));
        co_return;
    }
    self->setViewTarget(SigningViewTarget::cardSelection(std::move(identifier)));
}

QCoro::Task<> SigningViewModel::checkSessionAndSign(SigningSessionContext context) {
    return checkSessionAndSign(shared_from_this(), std::move(context));
}

void SigningViewModel::cardSelected(std::shared_ptr<pindle::Card> card) {
    // A selection that arrives after the end, or an empty one, is ignored.
    if (flow_.hasEnded() || !card)
        return;
    flow_.post(*scheduler_, [self = shared_from_this(), card = std::move(card)] {
        checkSessionAndSign(self, SigningSessionContext::card("", card));
    });
}

QCoro::Task<> SigningViewModel::checkSessionAndSign(Self self, SigningSessionContext context) {
    auto store = self->signingSessionDatabase_;
    // A certificate found expired has its token removed, and the request ends with error 305
    // without reaching any server call.
    if (store->removeTokenIfCertificateInvalid(context)) {
        self->logger_->error("Selected certificate for signing has expired, cancelling signing process");
        self->finishWithFailure(AppError(
            ErrorCodeCategory::app, std::nullopt, "305",
            L("The selected certificate has expired, please retry after selecting or fetching another one."),
            std::nullopt));
        co_return;
    }
    std::optional<HalcyraError> failure;
    try {
        // An active session skips authentication entirely and goes straight to consent data under
        // that session's orchestrator id.
        if (auto session = store->activeSession(context, true))
            co_await self->flow_.step(
                startSigning(self, context.withSessionId(session->orchestratorSessionId)));
        else
            co_await self->flow_.step(authenticate(self, context));
    } catch (const HalcyraError& error) {
        // Errors thrown by any awaited step below, including the error that runAuthentication
        // rethrows, end up here and are turned into a backend error.
        failure = error;
    } catch (const std::exception& error) {
        // Not expected of the services; the requester must still get its answer.
        failure = HalcyraError::otherError(error.what());
    }
    if (failure)
        self->finishWithServerError(*failure);
}

void SigningViewModel::finishWithServerError(const HalcyraError& error) {
    logger_->error("Could not handle signature request: " + error.errorDescription());
    // Every server failure is reported under the backend category and the signing source with code
    // 000, and its text comes from ErrorCodeWrap.
    finishWithFailure(AppError(ErrorCodeCategory::backend, ErrorCodeSourceFlow::signing, "000",
                               ErrorCodeWrap::message(error), error));
}

QCoro::Task<> SigningViewModel::authenticate(Self self, SigningSessionContext context) {
    // This reason must be set first, because refreshWalletSession and walletTrackingSucceeded
    // branch on it to tell login from signing.
    self->setCurrentSigningReason(SigningReason::of(SigningReason::Kind::signingAuthentication));
    self->setViewTarget(SigningViewTarget::info(L("Authenticating..."), true));
    auto response = co_await self->flow_.step(self->authenticateAPIClient_->getAuthenticationMethods(
        self->signingSessionDatabase_->clientData(), halcyra::LevelOfAssurance::substantial));
    // A card context asks for the eid method and a wallet context asks for the wallet method.
    const auto wanted = context.kind() == SigningSessionContext::Kind::card
                            ? halcyra::AuthenticationMethod::eid
                            : halcyra::AuthenticationMethod::wallet;
    // Only the first entry of the kind counts.
    const auto means = std::find_if(response.methods.begin(), response.methods.end(),
                                    [wanted](const auto& entry) { return entry.method == wanted; });
    // A method that is missing or disabled ends the flow with error 304.
    if (means == response.methods.end() || means->disabled) {
        self->finishWithFailure(
            AppError(ErrorCodeCategory::app, std::nullopt, "304",
                     L("Authentication for this signing certificate is currently disabled."), std::nullopt));
        co_return;
    }
    if (context.kind() == SigningSessionContext::Kind::card) {
        co_await self->flow_.step(runAuthentication(self, context.withSessionId(response.sessionId)));
        co_return;
    }
    // The wallet path stops here with the tracking sheet, which has no polling id yet;
    // walletTrackingCompleted picks the flow up again.
    self->setCurrentModalState(ModalState::walletTracking(response.sessionId, std::nullopt));
}

QCoro::Task<> SigningViewModel::runAuthentication(Self self, SigningSessionContext context) {
    self->setCurrentCard(context.card());
    auto events = self->quorvaneAPI_->runAuthentication(context, true);
    // The loop runs until next() yields no event, and each break below leaves only the switch, not
    // the loop.
    while (auto event = co_await self->flow_.step(events.next())) {
        switch (event->kind) {
            case AuthenticateFlowEvent::Kind::signingEvent: {
                const auto& cardEvent = *event->cardSigningEvent;
                if (cardEvent.kind == CardSigningEvent::Kind::failedBecauseOfCardRemoval) {
                    // No sheet can wait for a card that has gone: the login ends as a signature does.
                    self->finishWithCardRemoval();
                    break;
                }
                // Any card event other than failed or card removal shows or updates the PIN sheet.
                if (cardEvent.kind != CardSigningEvent::Kind::failed) {
                    self->setCurrentModalState(ModalState::pinInput(cardEvent));
                    break;
                }
                self->setCurrentModalState(std::nullopt);
                self->logger_->error("Signing with card failed, message: " + cardEvent.errorValue);
                self->finishWithFailure(AppError(ErrorCodeCategory::vexoConnect, std::nullopt,
                                                 cardEvent.errorCode, cardEvent.errorValue, std::nullopt));
                break;
            }
            case AuthenticateFlowEvent::Kind::error:
                self->logger_->error(std::string("Could not authenticate: ") + event->halcyraError->what());
                // The rethrown error is caught by the caller's try block, in checkSessionAndSign
                // or walletTrackingSucceeded.
                throw *event->halcyraError;
            case AuthenticateFlowEvent::Kind::completed:
                // A newly downloaded certificate is not used in this run; the user is asked to
                // retry, with error 301.
                if (event->newCertificateRetrieved) {
                    self->finishWithFailure(
                        AppError(ErrorCodeCategory::app, std::nullopt, "301",
                                 L("Your previous certificate could not be used by online "
                                   "services. A new one has been downloaded, please retry "
                                   "signing."),
                                 std::nullopt));
                    break;
                }
                co_await self->flow_.step(
                    startSigning(self, context.withSessionId(event->session->orchestratorSessionId)));
                break;
            case AuthenticateFlowEvent::Kind::ongoing:
                break;
        }
    }
    // The card is cleared only once the event stream has ended.
    self->setCurrentCard(nullptr);
}

void SigningViewModel::finishWithCardRemoval() {
    logger_->error(cardSignatureFailure + "card removed");
    finishWithFailure(
        AppError(ErrorCodeCategory::vexoConnect, std::nullopt, "004", L("eID card removed"), std::nullopt));
}

// A PIN sheet the user cancelled ends the flow with no error; a timeout ends it with app error
// 000.
void SigningViewModel::pinInputCancelled(bool timedOut) {
    if (!timedOut) {
        finishWithFailure(std::nullopt);
        return;
    }
    finishWithFailure(
        AppError(ErrorCodeCategory::app, std::nullopt, "000", L("PIN input has timed out."), std::nullopt));
}

void SigningViewModel::walletTrackingCompleted(WalletTrackingResult result) {
    // A result that comes after the end is dropped; otherwise the sheet is closed before either
    // outcome.
    if (flow_.hasEnded())
        return;
    setCurrentModalState(std::nullopt);
    if (result.kind == WalletTrackingResult::Kind::failure) {
        finishWithFailure(std::move(result.error));
        return;
    }
    // A success continues on the scheduler through flow_, carrying a copy of the result's ids.
    flow_.post(*scheduler_, [self = shared_from_this(), result] {
        walletTrackingSucceeded(self, result.sessionId, result.pollingSessionId);
    });
}

QCoro::Task<WalletTrackingIdentifiers> SigningViewModel::refreshWalletSession(std::string sessionId) {
    return refreshWalletSession(shared_from_this(), std::move(sessionId));
}

QCoro::Task<WalletTrackingIdentifiers> SigningViewModel::refreshWalletSession(Self self,
                                                                              std::string sessionId) {
    // The sheet's own request, answered even once the flow has ended; an ended flow keeps its consent
    // session.
    if (self->currentSigningReason_.kind == SigningReason::Kind::signingAuthentication) {
        // During login the sheet gets a fresh authentication session id with no polling id; these
        // calls do not go through flow_.step.
        auto response = co_await self->authenticateAPIClient_->getAuthenticationMethods(
            self->signingSessionDatabase_->clientData(), halcyra::LevelOfAssurance::substantial);
        co_return WalletTrackingIdentifiers{response.sessionId, std::nullopt};
    }
    auto response = co_await self->remoteSigningAPIClient_->getDataToConsent(self->consentRequest(sessionId));
    // The consent session id is replaced only while the flow is running, because consentAndSign
    // sends whatever id is stored.
    if (!self->flow_.hasEnded())
        self->setObserved(self->consentSessionId_, response.consentSessionId);
    std::optional<std::string> pollingSessionId;
    if (response.wallet)
        pollingSessionId = response.wallet->pollSessionId;
    co_return WalletTrackingIdentifiers{std::move(sessionId), std::move(pollingSessionId)};
}

// --- Consent data

halcyra::GetDataToConsentRequest SigningViewModel::consentRequest(std::string authSessionId) const {
    // The first hash is the base64-decoded hash of the first bulk document, or the XPC hash; a
    // list with no documents, a hash that does not decode or a missing hash give empty bytes.
    Bytes firstHash;
    if (const auto* bulk = std::get_if<SigningRequestType::Bulk>(&requestType_.value)) {
        if (!bulk->request.signData.empty())
            firstHash = platform::base64Decoded(bulk->request.signData.front().hash).value_or(Bytes{});
    } else {
        firstHash = std::get<SigningRequestType::OverXPC>(requestType_.value).hash.value_or(Bytes{});
    }
    // hashAlgorithmOID sees at most the first 32 bytes: a first hash that decodes to 48 bytes
    // passes only its first 32.
    return {signingSessionDatabase_->clientData(), std::move(authSessionId),
            SigningRequestType::hashAlgorithmOID(firstBytes(std::move(firstHash), 32)),
            requestType_.hashesToSign()};
}

QCoro::Task<> SigningViewModel::startSigning(Self self, SigningSessionContext context) {
    self->setCurrentModalState(std::nullopt);
    // An XPC request with no hash leaves both of these unset.
    std::optional<Bytes> hashToSign;
    std::optional<std::vector<BulkSigningRequest::Document>> documents;
    if (const auto* bulk = std::get_if<SigningRequestType::Bulk>(&self->requestType_.value)) {
        hashToSign = SigningRequestIntake::bulkHashToSign(bulk->request.signData);
        documents = bulk->request.signData;
    } else if (const auto& hash = std::get<SigningRequestType::OverXPC>(self->requestType_.value).hash) {
        hashToSign = *hash;
        // The XPC hash is shown as one document carrying its own base64 text.
        documents = std::vector{BulkSigningRequest::Document{platform::base64Encoded(*hash), std::nullopt}};
    }
    self->setCurrentSigningReason(SigningReason::actualSigning(std::move(hashToSign), std::move(documents)));
    self->setViewTarget(SigningViewTarget::info(L("Creating signature..."), true));

    auto response = co_await self->flow_.step(
        self->remoteSigningAPIClient_->getDataToConsent(self->consentRequest(context.sessionId())));
    co_await self->flow_.step(handleConsentData(self, std::move(response), std::move(context)));
}

QCoro::Task<> SigningViewModel::handleConsentData(Self self, halcyra::GetDataToConsentResponse response,
                                                  SigningSessionContext context) {
    // This id must be stored before either path continues, because both consentAndSign overloads
    // send it.
    self->setObserved(self->consentSessionId_, response.consentSessionId);
    // The wallet path waits on the tracking sheet with the polling id, if the response had one,
    // and ends here.
    if (context.kind() == SigningSessionContext::Kind::wallet) {
        std::optional<std::string> pollingSessionId;
        if (response.wallet)
            pollingSessionId = response.wallet->pollSessionId;
        self->setCurrentModalState(
            ModalState::walletTracking(context.sessionId(), std::move(pollingSessionId)));
        co_return;
    }
    // The card signs the server's eid hash, not the requester's hash.
    auto hash = cardDataToSign(response.eid ? std::optional(response.eid->hashToSign) : std::nullopt);
    co_await self->flow_.step(signHashWithCard(self, std::move(hash), context.card()));
}

// --- Card or wallet signature

QCoro::Task<> SigningViewModel::signHashWithCard(Self self, Bytes hash, std::shared_ptr<pindle::Card> card) {
    // Keeping the card as the current card lets end() cancel its operation if the flow finishes
    // while a PIN is pending.
    self->setCurrentCard(card);
    self->setCurrentModalState(std::nullopt);
    // From here on the PIN sheet presents the server's hash as what is signed.
    self->setCurrentSigningReason(SigningReason::actualSigning(
        hash, std::vector{BulkSigningRequest::Document{platform::base64Encoded(hash), std::nullopt}}));
    self->setViewTarget(SigningViewTarget::info(L("Creating signature..."), true));

    auto events = card->sign(hash);
    while (auto event = co_await self->flow_.step(events.next())) {
        switch (event->kind) {
            // These four kinds keep the PIN sheet open, each with its latest event.
            case CardSigningEvent::Kind::pinRequested:
            case CardSigningEvent::Kind::wrongPin:
            case CardSigningEvent::Kind::waitingForHarwarePinInput:
            case CardSigningEvent::Kind::failedButCouldBeCancelledOrWrongPin:
                self->setCurrentModalState(ModalState::pinInput(*event));
                break;
            case CardSigningEvent::Kind::failed:
                self->logger_->error(cardSignatureFailure + event->errorValue);
                self->finishWithFailure(AppError(ErrorCodeCategory::vexoConnect, std::nullopt,
                                                 event->errorCode, event->errorValue, std::nullopt));
                break;
            case CardSigningEvent::Kind::failedBecauseOfCardRemoval:
                self->finishWithCardRemoval();
                break;
            case CardSigningEvent::Kind::finished:
                // A finished event carries the card's signature, which goes to the server together
                // with the card's certificate.
                co_await self->flow_.step(consentAndSign(self, event->signature, card));
                break;
        }
    }
    // The card is cleared only once the event stream has ended.
    self->setCurrentCard(nullptr);
}

QCoro::Task<> SigningViewModel::consentAndSign(Self self, Bytes signature,
                                               std::shared_ptr<pindle::Card> card) {
    self->setCurrentModalState(std::nullopt);
    // The request sends the stored consent session id with the card's certificate and signature,
    // both base64-encoded.
    halcyra::ConsentAndSignHashesRequest request(
        self->consentSessionId_,
        halcyra::ConsentAndSignHashesRequest::EID{platform::base64Encoded(card->certificateData()),
                                                  platform::base64Encoded(signature)});
    auto response =
        co_await self->flow_.step(self->remoteSigningAPIClient_->consentAndSignHashes(std::move(request)));
    self->finishWithSignatures(response.signatures);
}

QCoro::Task<> SigningViewModel::consentAndSign(Self self, std::string pollSessionId) {
    halcyra::ConsentAndSignHashesRequest request(
        self->consentSessionId_, halcyra::ConsentAndSignHashesRequest::Wallet{std::move(pollSessionId)});
    auto response =
        co_await self->flow_.step(self->remoteSigningAPIClient_->consentAndSignHashes(std::move(request)));
    self->finishWithSignatures(response.signatures);
}

QCoro::Task<> SigningViewModel::walletTrackingSucceeded(Self self, std::string sessionId,
                                                        std::string pollingSessionId) {
    std::optional<HalcyraError> failure;
    try {
        // The wallet confirmed either the login or, once the consent data is out, the signature.
        if (self->currentSigningReason_.kind == SigningReason::Kind::signingAuthentication)
            co_await self->flow_.step(
                runAuthentication(self, SigningSessionContext::wallet(sessionId, pollingSessionId)));
        else
            co_await self->flow_.step(consentAndSign(self, pollingSessionId));
    } catch (const HalcyraError& error) {
        failure = error;
    } catch (const std::exception& error) {
        failure = HalcyraError::otherError(error.what());
    }
    if (failure)
        self->finishWithServerError(*failure);
}

// --- Result delivery

bool SigningViewModel::end() {
    // flow_.end() succeeds only once, so the intake stop and card cancellation run on the first
    // end only; the result tells the caller whether this was that first end.
    if (!flow_.end())
        return false;
    if (intake_)
        intake_->stop();
    // A card still waiting for its PIN (or keeping a failed operation open) would hold the reader.
    if (currentCard_)
        currentCard_->cancelOngoingOperation();
    return true;
}

void SigningViewModel::finishWithSignatures(const std::vector<std::string>& signatures) {
    // Signatures that arrive after the end are dropped.
    if (flow_.hasEnded())
        return;
    auto answer = delivery_.answer(signatures);
    // With no usable answer, the request fails as a server error and ends through
    // finishWithFailure.
    if (!answer) {
        finishWithServerError(HalcyraError::otherError(L("The server returned no usable signature")));
        return;
    }
    // The flow is ended before delivery, so later events no longer act on it.
    end();
    const bool opened = delivery_.hasAlreadyOpenedCallback();
    delivery_.deliver(*answer);
    // Observers are notified only when this delivery opened the callback link.
    if (delivery_.hasAlreadyOpenedCallback() != opened)
        notify();
    deliverCompletion(std::nullopt);
}

void SigningViewModel::finishWithFailure(std::optional<AppError> error) {
    // This also runs on a repeated finish; first lets the delivery tell the first failure from a
    // later one.
    const bool first = end();
    setCurrentModalState(std::nullopt);
    const bool opened = delivery_.hasAlreadyOpenedCallback();
    delivery_.deliverFailure(error, first);
    if (delivery_.hasAlreadyOpenedCallback() != opened)
        notify();
    deliverCompletion(std::move(error));
}

void SigningViewModel::deliverCompletion(std::optional<AppError> error) {
    // The callback runs later from the scheduler, with its own copy of completed_ and the error;
    // an empty callback is skipped.
    scheduler_->post([completed = completed_, error = std::move(error)] {
        if (completed)
            completed(error);
    });
}
