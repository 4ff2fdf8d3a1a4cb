/*
 * Drives the main window's content through one run of sign-in, account checks and signing. It maps
 * the open mode to a first navigation target and turns each target into a screen view model. It
 * then walks from method selection through card reading, validation and the account status check,
 * on to account creation, certificate retrieval, account information or signing. Screens call back
 * through callbacks wrapped by weakly, so a result that arrives after the model is gone does
 * nothing. Each handle method returns early once flow_ has ended. Long steps are coroutines that
 * take a shared_ptr to the model, which keeps it alive while they are suspended.
 */
#include "AppNavigationViewModel.h"

#include "Quorvane/core/AppSettings.h"
#include "Quorvane/core/ErrorCodeWrap.h"
#include "Quorvane/core/LaunchAgentService.h"
#include "Quorvane/core/QuorvaneAPIClient.h"
#include "Quorvane/core/SigningSessionDatabaseClient.h"
#include "api/Clients.h"
#include "cardbridge/PindleClient.h"
#include "outside/Logger/LoggerClient.h"
#include "platform/qt/Localizable.h"

namespace {

using halcyra::HalcyraError;
using pindle::CardSigningEvent;
using Mode = CertificateRetrievalMode;

// Merges several lambdas into one visitor, so std::visit picks the lambda that matches the
// variant's alternative type; it relies on aggregate initialization and class template argument
// deduction.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

}  // namespace

// The model is built into a shared_ptr before anything else because makeScreen's callbacks come
// from weakly, which needs weak_from_this, and that is empty inside the constructor. The first
// screen is made at once from the default target, so the window has something to show; start runs
// later on the scheduler, through flow_, and picks the real target.
std::shared_ptr<AppNavigationViewModel> AppNavigationViewModel::make(
    AppOpenMode mode, std::shared_ptr<platform::Scheduler> scheduler,
    MainWindowController& mainWindowController) {
    std::shared_ptr<AppNavigationViewModel> model(
        new AppNavigationViewModel(std::move(mode), scheduler, mainWindowController));
    model->screen_ = model->makeScreen(model->navigationTarget_);
    model->flow_.post(*scheduler, [model] { model->start(); });
    return model;
}

AppNavigationViewModel::AppNavigationViewModel(AppOpenMode mode,
                                               std::shared_ptr<platform::Scheduler> scheduler,
                                               MainWindowController& mainWindowController)
    : mode_(std::move(mode)), scheduler_(std::move(scheduler)), mainWindowController_(mainWindowController) {}

// notify runs only when set returns true, so watchers are not told about a call that set returns
// false for.
void AppNavigationViewModel::setCurrentModalState(std::optional<ModalState> state) {
    if (currentModalState_->set(std::move(state)))
        notify();
}

void AppNavigationViewModel::setNavigationTarget(AppNavigationTarget target) {
    // Targets have no equality: every target is a new screen.
    navigationTarget_ = std::move(target);
    // The revision counts every change, even one to a target built the same way, so a watcher can
    // tell that a new screen replaced the old one.
    ++navigationTargetRevision_;
    screen_ = makeScreen(navigationTarget_);
    notify();
}

// Turns a handler that takes the model as its first argument into a callback holding only a weak
// reference. A screen that outlives the model can still call it, and the call is then dropped. The
// handler is copied into the callback together with its captures.
template <class Handler>
auto AppNavigationViewModel::weakly(Handler handler) {
    return [weak = weak_from_this(), handler](auto&&... arguments) {
        if (auto self = weak.lock())
            handler(*self, std::forward<decltype(arguments)>(arguments)...);
    };
}

std::function<void()> AppNavigationViewModel::windowCloser() const {
    // Captures no model, only the scheduler and the controller, so it still closes the window
    // after the model is gone. Unlike closeWindow it does not check whether the flow has ended,
    // and the close runs on a later scheduler turn.
    return [scheduler = scheduler_, &controller = mainWindowController_] {
        scheduler->post([&controller] { controller.close(false); });
    };
}

AppNavigationViewModel::Screen AppNavigationViewModel::makeScreen(const AppNavigationTarget& target) {
    using Self = AppNavigationViewModel;
    // Each alternative of the target becomes its own view model. Callbacks into this model go
    // through weakly, and closers through windowCloser, except on Settings: its close goes through
    // closeWindow, so it is dropped once the flow has ended.
    return std::visit(
        Overloaded{
            [&](const AppNavigationTarget::AccountCreation& creation) -> Screen {
                // The context is copied into both callbacks, so each still reports which session
                // it was about after the target has been replaced.
                auto context = creation.context;
                return std::make_shared<AccountCreationViewModel>(
                    context, weakly([context](Self& self, std::optional<AppError> error) {
                        self.handleAccountCreationCompleted(context, std::move(error));
                    }),
                    weakly([context](Self& self) { self.handleAccountCreationCancelled(context); }),
                    scheduler_, windowCloser());
            },
            [&](const AppNavigationTarget::AccountInfo& info) -> Screen {
                return std::make_shared<AccountInfoViewModel>(info.context, info.session, scheduler_,
                                                              windowCloser());
            },
            [&](const AppNavigationTarget::CardSelection& selection) -> Screen {
                // Copied into the callback so that the chosen card is validated against this
                // method selection's session.
                auto sessionIdentifier = selection.sessionIdentifier;
                return std::make_shared<CardSelectionViewModel>(
                    selection.cardIdentifier, selection.initialCards, selection.missingBridgeProgram,
                    weakly([sessionIdentifier](Self& self, std::shared_ptr<pindle::Card> card) {
                        self.handleCardSelected(std::move(card), sessionIdentifier);
                    }),
                    scheduler_, windowCloser());
            },
            [&](const AppNavigationTarget::CertificateRetrieval& retrieval) -> Screen {
                // Certificate retrieval gets no window closer: handleCertificateRetrievalCompleted
                // decides whether the window closes or an error shows.
                return std::make_shared<CertificateRetrievalViewModel>(
                    retrieval.context, retrieval.mode, weakly([](Self& self, std::optional<AppError> error) {
                        self.handleCertificateRetrievalCompleted(std::move(error));
                    }),
                    scheduler_);
            },
            [&](const AppNavigationTarget::Info& info) -> Screen {
                return std::make_shared<InfoViewModel>(info.message, info.isWaiting, windowCloser(),
                                                       info.isError, scheduler_);
            },
            [&](const AppNavigationTarget::Signing& signing) -> Screen {
                return std::make_shared<SigningViewModel>(
                    signing.request, weakly([](Self& self, std::optional<AppError> error) {
                        self.handleSigningCompleted(std::move(error));
                    }),
                    scheduler_, nullptr, windowCloser());
            },
            [&](const AppNavigationTarget::LaunchAgentInfo&) -> Screen {
                // The page's callback is restart rather than a fixed target, so that start reads
                // the mode again and can go on to signing once the relay is enabled.
                return std::make_shared<LaunchAgentServiceInfoViewModel>(
                    weakly([](Self& self) { self.restart(); }), nullptr, scheduler_, mainWindowController_);
            },
            [&](const AppNavigationTarget::MainMenu&) -> Screen {
                // Showing another mode replaces this model: the choice holds none.
                return std::make_shared<MenuViewModel>(
                    [&controller = mainWindowController_](AppOpenMode mode) { controller.show(mode); });
            },
            [&](const AppNavigationTarget::MethodSelection&) -> Screen {
                return makeMethodSelectionViewModel();
            },
            [&](const AppNavigationTarget::Settings&) -> Screen {
                return AppSettingsViewModel::make(weakly([](Self& self) { self.closeWindow(); }), scheduler_);
            },
        },
        target.value);
}

void AppNavigationViewModel::setCurrentCard(std::shared_ptr<pindle::Card> card) {
    setObserved(currentCard_, std::move(card));
}

void AppNavigationViewModel::setCurrentSigningReason(SigningReason::Kind reason) {
    setObserved(currentSigningReason_, SigningReason::of(reason));
}

void AppNavigationViewModel::showInfo(std::string message, bool isWaiting, bool isError) {
    setNavigationTarget(AppNavigationTarget::info(std::move(message), isWaiting, isError));
}

void AppNavigationViewModel::showError(const AppError& error) {
    showInfo(ErrorCodeWrap::errorText(error, _logger.get().get()), false, true);
}

// After an earlier onboarding a new login asks only for substantial assurance; a first-time user
// logs in at high, the level that checkAccountStatus needs before account creation.
halcyra::LevelOfAssurance AppNavigationViewModel::levelOfAssuranceForNewLogin() const {
    return _appSettings->hasOnboardedAtLeastOnce() ? halcyra::LevelOfAssurance::substantial
                                                   : halcyra::LevelOfAssurance::high;
}

// --- Start

void AppNavigationViewModel::start() {
    // The signing reason depends only on whether the window was opened for account information;
    // every other mode authenticates for certificate retrieval, and checkAccountStatus may later
    // switch it to account creation.
    setCurrentSigningReason(mode_.is<AppOpenMode::AccountInfo>()
                                ? SigningReason::Kind::accountInfoAuthentication
                                : SigningReason::Kind::certificateRetrievalAuthentication);
    std::visit(
        Overloaded{
            [&](const AppOpenMode::GetCertificate&) {
                setNavigationTarget(AppNavigationTarget::methodSelection());
            },
            [&](const AppOpenMode::AccountInfo&) {
                setNavigationTarget(AppNavigationTarget::methodSelection());
            },
            [&](const AppOpenMode::Sign& sign) {
                // Signing needs the relay; anything short of enabled (waiting for the user's approval
                // too) asks the user first.
                setNavigationTarget(_launchAgentService->isServiceEnabled()
                                        ? AppNavigationTarget::signing(sign.request)
                                        : AppNavigationTarget::launchAgentInfo());
            },
            [&](const AppOpenMode::Menu&) { setNavigationTarget(AppNavigationTarget::mainMenu()); },
            [&](const AppOpenMode::Settings&) { setNavigationTarget(AppNavigationTarget::settings()); },
        },
        mode_.value);
}

void AppNavigationViewModel::restart() {
    // Runs start again through flow_, holding a strong reference so the model lives until start
    // has run.
    flow_.post(*scheduler_, [self = shared_from_this()] { self->start(); });
}

// --- Method and card

void AppNavigationViewModel::handleMethodSelectionResult(AuthenticationMethodSelectionResult result) {
    if (flow_.hasEnded())
        return;
    // A failure carries an error; any other result must carry a context, which is dereferenced
    // below.
    if (result.kind == AuthenticationMethodSelectionResult::Kind::failure) {
        showError(*result.error);
        return;
    }
    // A blank waiting screen covers the gap until authentication shows its own message.
    showInfo("", true, false);
    flow_.post(*scheduler_, [self = shared_from_this(), context = *result.context] {
        self->startAuthentication(context);
    });
}

QCoro::Task<> AppNavigationViewModel::startAuthentication(AuthenticationContext context) {
    // Hands a shared_ptr to the coroutine: parameters are copied into its frame, so the model
    // stays alive across every suspension, which a bare this would not ensure.
    return startAuthentication(shared_from_this(), std::move(context));
}

QCoro::Task<> AppNavigationViewModel::startAuthentication(std::shared_ptr<AppNavigationViewModel> self,
                                                          AuthenticationContext context) {
    // A wallet login waits on the tracking sheet and goes on in handleWalletTrackingResult. The
    // level is kept so that refreshWalletSession asks for the same one.
    if (context.method == halcyra::AuthenticationMethod::wallet) {
        self->walletLevelOfAssurance_ = self->levelOfAssuranceForNewLogin();
        self->setCurrentModalState(ModalState::walletTracking(context.sessionId));
        co_return;
    }

    self->showInfo(L("Reading eID cards..."), true, false);
    auto reading = co_await self->flow_.step(pindle::finishedReading(self->_pindleClient->currentCards()));
    // Exactly one card goes straight to validation; zero or several cards lead to the selection
    // screen below.
    if (reading.cards.size() == 1) {
        self->startValidation(SigningSessionContext::card(context.sessionId, reading.cards.front()));
        co_return;
    }
    // Only the plug-in's request, getCertificate(false), may end here without asking: when the
    // database reports usable card sessions, the window just closes.
    if (self->mode_ == AppOpenMode::getCertificate(false)) {
        // Every card present already has what the plug-in asked for: nothing to do.
        const bool usable = co_await self->flow_.step(self->_signingSessionDatabase->hasUsableCardSessions());
        if (usable) {
            self->closeWindow();
            co_return;
        }
    }
    // No card is preselected. The read cards and the missing bridge program are shown, and the
    // session id travels along so that handleCardSelected validates against it.
    self->setNavigationTarget(AppNavigationTarget::cardSelection(
        std::nullopt, std::move(reading.cards), std::move(reading.missingBridgeProgram), context.sessionId));
}

void AppNavigationViewModel::handleCardSelected(std::shared_ptr<pindle::Card> card,
                                                std::string sessionIdentifier) {
    // A selection without a card is ignored, and the selection screen stays up.
    if (flow_.hasEnded() || !card)
        return;
    startValidation(SigningSessionContext::card(std::move(sessionIdentifier), std::move(card)));
}

// --- Validation

void AppNavigationViewModel::startValidation(SigningSessionContext context) {
    // Posted through flow_, so validation starts on a later scheduler turn with its own copy of
    // the context.
    flow_.post(*scheduler_, [self = shared_from_this(), context] { runValidation(self, context); });
}

QCoro::Task<> AppNavigationViewModel::runValidation(std::shared_ptr<AppNavigationViewModel> self,
                                                    SigningSessionContext context) {
    // Both catches fill one failure, so the message is built in one place; on success the steps
    // have already navigated, and nothing is left to do.
    std::optional<HalcyraError> failure;
    try {
        co_await self->flow_.step(validateAccount(self, context));
    } catch (const HalcyraError& error) {
        failure = error;
    } catch (const std::exception& error) {
        // The server clients fail only with HalcyraError; anything else still ends on a message.
        failure = HalcyraError::otherError(error.what());
    }
    if (!failure)
        co_return;
    // The open sheet is closed and the failed session purged, so that a new attempt authenticates
    // afresh.
    self->setCurrentModalState(std::nullopt);
    self->_signingSessionDatabase->purgeSession(context);
    // The code is "401" for account information and "201" otherwise; a backend error appends its
    // status, so a 503 while getting a certificate gives "201-503".
    std::string code = self->mode_.is<AppOpenMode::AccountInfo>() ? "401" : "201";
    if (failure->kind() == HalcyraError::Kind::backendError)
        code += '-' + std::to_string(failure->statusCode());
    auto logger = self->_logger.get();
    self->showInfo(ErrorCodeWrap::errorText(ErrorCodeCategory::backend, code,
                                            ErrorCodeWrap::message(*failure), logger.get()),
                   false, true);
}

QCoro::Task<> AppNavigationViewModel::validateAccount(std::shared_ptr<AppNavigationViewModel> self,
                                                      SigningSessionContext context) {
    self->showInfo(L("Validating account status..."), true, false);
    auto store = self->_signingSessionDatabase.get();
    // A stored active session skips authentication entirely and goes straight to the status check.
    if (auto session = store->activeSession(context, false)) {
        // The flows that follow talk to the server with the context's session: the stored one, which is
        // authenticated, not the one of this method selection, which never was.
        co_await self->flow_.step(
            checkAccountStatus(self, context.withSessionId(session->orchestratorSessionId), *session));
        co_return;
    }

    // The card is published while authentication runs, so that end can cancel an operation on it
    // that still waits for a PIN.
    self->setCurrentCard(context.card());
    auto events = self->_quorvaneAPI->runAuthentication(context, self->mode_.is<AppOpenMode::AccountInfo>());
    auto logger = self->_logger.get();
    // Events are read one at a time until next yields none; each kind either updates the sheet or
    // replaces the screen.
    while (auto event = co_await self->flow_.step(events.next())) {
        switch (event->kind) {
            case AuthenticateFlowEvent::Kind::signingEvent: {
                const auto& cardEvent = *event->cardSigningEvent;
                if (cardEvent.kind == CardSigningEvent::Kind::failed) {
                    self->setCurrentModalState(std::nullopt);
                    logger->error("Signing with card failed, message: " + cardEvent.errorValue);
                    self->showInfo(
                        ErrorCodeWrap::errorText(ErrorCodeCategory::vexoConnect, cardEvent.errorCode,
                                                 L("Signing failed: %@", cardEvent.errorValue), logger.get()),
                        false, true);
                    // The card keeps a failed operation (a blocked card) open until its owner ends it.
                    if (const auto& card = context.card())
                        card->cancelOngoingOperation();
                } else if (cardEvent.kind == CardSigningEvent::Kind::failedBecauseOfCardRemoval) {
                    self->setCurrentModalState(std::nullopt);
                    logger->error("Signing with card failed, message: card removed");
                    self->showInfo(ErrorCodeWrap::errorText(ErrorCodeCategory::vexoConnect, "004",
                                                            L("eID card removed"), logger.get()),
                                   false, true);
                } else {
                    // Every other card event is handed to the PIN input sheet.
                    self->setCurrentModalState(ModalState::pinInput(cardEvent));
                }
                break;
            }
            case AuthenticateFlowEvent::Kind::error:
                // The error leaves the loop and reaches runValidation's catch, which shows it with
                // its backend code.
                throw *event->halcyraError;
            case AuthenticateFlowEvent::Kind::completed:
                self->setCurrentModalState(std::nullopt);
                // The completed event carries the new session; after the status check, the loop
                // goes on reading events.
                co_await self->flow_.step(checkAccountStatus(self, context, *event->session));
                break;
            case AuthenticateFlowEvent::Kind::ongoing:
                self->setCurrentModalState(std::nullopt);
                break;
        }
    }
    // Cleared so that end no longer finds a card once the events have run out.
    self->setCurrentCard(nullptr);
}

QCoro::Task<> AppNavigationViewModel::checkAccountStatus(std::shared_ptr<AppNavigationViewModel> self,
                                                         SigningSessionContext context,
                                                         SigningSession session) {
    // The checks run in a fixed order: not allowed to sign, active account, a wallet user who must
    // log in again, and otherwise account creation.
    const auto details = co_await self->flow_.step(
        self->_remoteSigningAPIClient->getAccountStatus(session.orchestratorSessionId));
    auto settings = self->_appSettings.get();
    auto store = self->_signingSessionDatabase.get();

    if (!details.canSign) {
        // Not an error: the server's decision, shown with its reason. Sessions and tokens stay.
        const auto text = details.cannotSignReasonTextInCurrentLanguage().value_or(
            L("You are not eligible to have an online signing account"));
        // The reason code leads the text, so code 7 shows "7: " followed by the server's text or
        // the fallback. The screen is not flagged as an error.
        self->showInfo(std::to_string(details.cannotSignReasonCode) + ": " + text, false, false);
        co_return;
    }

    if (details.status == halcyra::AccountStatus::active) {
        settings->setHasOnboardedAtLeastOnce(true);
        // GetCertificate moves on to retrieval and shows the result only when its mode asks for
        // that. Every other mode shows account information, with the session the store returns
        // after updating the holder, or the old session when it returns none.
        if (const auto* getCertificate = std::get_if<AppOpenMode::GetCertificate>(&self->mode_.value)) {
            self->setNavigationTarget(AppNavigationTarget::certificateRetrieval(
                context, getCertificate->showResult ? Mode::retrieveAndShow : Mode::retrieve));
        } else {
            auto updated = store->updateSessionHolder(context, details);
            self->setNavigationTarget(AppNavigationTarget::accountInfo(context, updated.value_or(session)));
        }
        co_return;
    }

    // Only wallet contexts log in again here; a card context falls through to account creation.
    if (settings->hasOnboardedAtLeastOnce() && context.kind() == SigningSessionContext::Kind::wallet) {
        // The earlier login was of substantial assurance, too weak to create an account: log in again at
        // high.
        auto response = co_await self->flow_.step(self->_authenticateAPIClient->getAuthenticationMethods(
            store->clientData(), halcyra::LevelOfAssurance::high));
        // Kept, the weaker session would be found again by the new login's validation, which would then skip
        // authenticating the new session that the account creation talks to the server with.
        store->purgeSession(context);
        // Flag, reason and level are all set before the tracking sheet opens, so that the sheet
        // and refreshWalletSession see the high level.
        settings->setHasOnboardedAtLeastOnce(false);
        self->setCurrentSigningReason(SigningReason::Kind::accountCreationAuthentication);
        self->walletLevelOfAssurance_ = halcyra::LevelOfAssurance::high;
        self->setCurrentModalState(ModalState::walletTracking(response.sessionId));
        co_return;
    }

    // The token is removed and the holder stored from details before account creation starts on
    // this context.
    store->removeToken(context);
    store->updateSessionHolder(context, details);
    self->setNavigationTarget(AppNavigationTarget::accountCreation(context));
}

// --- Sheets

void AppNavigationViewModel::handlePinInputEnded(bool timedOut) {
    if (flow_.hasEnded())
        return;
    setCurrentModalState(std::nullopt);
    // An input that ended without a timeout closes the window.
    if (!timedOut) {
        closeWindow();
        return;
    }
    // The timeout code is the mode's digit followed by "00": "200" when getting a certificate,
    // "300" when signing, "400" for any other mode. It is shown as information, not as an error.
    const char* digit = mode_.is<AppOpenMode::GetCertificate>() ? "2"
                        : mode_.is<AppOpenMode::Sign>()         ? "3"
                                                                : "4";
    auto logger = _logger.get();
    showInfo(ErrorCodeWrap::errorText(ErrorCodeCategory::app, std::string(digit) + "00",
                                      L("PIN input has timed out."), logger.get()),
             false, false);
}

void AppNavigationViewModel::handleWalletTrackingResult(WalletTrackingResult result) {
    if (flow_.hasEnded())
        return;
    setCurrentModalState(std::nullopt);
    // Success validates a wallet context built from both session ids; anything else shows the
    // result's error.
    if (result.kind == WalletTrackingResult::Kind::success)
        startValidation(SigningSessionContext::wallet(result.sessionId, result.pollingSessionId));
    else
        showError(*result.error);
}

void AppNavigationViewModel::walletQrCodeScanned() {
    if (flow_.hasEnded())
        return;
    // The wallet is in use for a new login: the session it had is gone with it.
    _signingSessionDatabase->purgeSession(SigningSessionContext::wallet("", ""));
}

void AppNavigationViewModel::handleWalletTrackingCancellation() {
    if (flow_.hasEnded())
        return;
    setCurrentModalState(std::nullopt);
    closeWindow();
}

QCoro::Task<WalletTrackingIdentifiers> AppNavigationViewModel::refreshWalletSession(std::string) {
    // A new session replaces the old one; its id is not needed for that.
    return refreshWalletSession(shared_from_this());
}

QCoro::Task<WalletTrackingIdentifiers> AppNavigationViewModel::refreshWalletSession(
    std::shared_ptr<AppNavigationViewModel> self) {
    // The same level as the session replaced: a login for account creation must stay at high.
    auto response = co_await self->_authenticateAPIClient->getAuthenticationMethods(
        self->_signingSessionDatabase->clientData(), self->walletLevelOfAssurance_);
    // The second identifier stays empty; the model is held by the parameter across the await.
    co_return WalletTrackingIdentifiers{response.sessionId, std::nullopt};
}

// --- Completions

void AppNavigationViewModel::handleAccountCreationCompleted(SigningSessionContext context,
                                                            std::optional<AppError> error) {
    if (flow_.hasEnded())
        return;
    if (error) {
        // The session is purged so that a later attempt does not find it again.
        _signingSessionDatabase->purgeSession(context);
        showError(*error);
        return;
    }
    _appSettings->setHasOnboardedAtLeastOnce(true);
    // The status menu's request, getCertificate(true), moves on to retrieval in showOnly mode; the
    // plug-in's request, getCertificate(false), just closes the window.
    if (mode_ == AppOpenMode::getCertificate(true)) {
        setNavigationTarget(AppNavigationTarget::certificateRetrieval(context, Mode::showOnly));
    } else if (mode_ == AppOpenMode::getCertificate(false)) {
        closeWindow();
    } else {
        // The account is active now: validating again leads to the account information.
        mode_ = AppOpenMode::accountInfo();
        startValidation(context);
    }
}

void AppNavigationViewModel::handleAccountCreationCancelled(SigningSessionContext context) {
    if (flow_.hasEnded())
        return;
    // Cancelling drops the session, so the next run logs in from the start.
    _signingSessionDatabase->purgeSession(context);
    closeWindow();
}

void AppNavigationViewModel::handleSigningCompleted(std::optional<AppError> error) {
    if (flow_.hasEnded())
        return;
    if (error)
        showError(*error);
    else
        closeWindow();
}

void AppNavigationViewModel::handleCertificateRetrievalCompleted(std::optional<AppError> error) {
    if (flow_.hasEnded())
        return;
    if (!error) {
        closeWindow();
        return;
    }
    // Expired sessions and tokens are dropped before the error shows, so a retry does not reuse
    // one of them.
    _signingSessionDatabase->purgeExpiredSessionsAndTokens();
    showError(*error);
}

std::shared_ptr<AuthenticationMethodSelectionViewModel>
AppNavigationViewModel::makeMethodSelectionViewModel() {
    // Only the plug-in's request gets a done button and checks accounts that are already
    // authenticated; both certificate modes share a title, and any mode other than these gets an
    // empty one.
    std::string title;
    std::optional<std::string> doneButtonText;
    bool validateAuthenticatedAccounts = false;
    if (mode_ == AppOpenMode::getCertificate(false)) {
        title = L("Means selection certificate creation");
        doneButtonText = L("Use existing certificate");
        validateAuthenticatedAccounts = true;
    } else if (mode_ == AppOpenMode::getCertificate(true)) {
        title = L("Means selection certificate creation");
    } else if (mode_.is<AppOpenMode::AccountInfo>()) {
        title = L("Account information");
    }
    return std::make_shared<AuthenticationMethodSelectionViewModel>(
        std::move(title), std::move(doneButtonText), validateAuthenticatedAccounts,
        weakly([](AppNavigationViewModel& self, AuthenticationMethodSelectionResult result) {
            self.handleMethodSelectionResult(std::move(result));
        }),
        scheduler_, windowCloser());
}

// --- Window

void AppNavigationViewModel::closeWindow() {
    // By the time the close runs the window may show another navigation: this one's close is then stale.
    scheduler_->post([weak = weak_from_this(), &controller = mainWindowController_] {
        // The close is also skipped when the model is already gone.
        if (auto self = weak.lock(); self && !self->flow_.hasEnded())
            controller.close(false);
    });
}

void AppNavigationViewModel::end() {
    // Only the call for which flow_.end() returns true cleans up; any later call returns at once.
    if (!flow_.end())
        return;
    // The screen's model goes with its widget: a page watching on (the launch-agent page) would act for a
    // window that has moved on.
    screen_ = Screen{};
    // A card left waiting for a PIN that no sheet asks for any more would hold the reader until its own
    // time limit.
    if (currentCard_ && currentModalState() && currentModalState()->pinInputEvent())
        currentCard_->cancelOngoingOperation();
}
