// Renders of the authentication screens in every state that looks different: the choice of method (each
// method offered, disabled or not), the card selection (insert card, wanted card, a list, a long list, a slow
// reading, no card-reader program), and the PIN sheet (per reason, after a wrong PIN, submitted, and the
// pinpad forms), some also in the dark palette and at twice the font size.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "AuthTestSupport.h"
#include "Quorvane/auth/AuthenticationMethodSelectionView.h"
#include "Quorvane/auth/CardSelectionView.h"
#include "Quorvane/auth/CardView.h"
#include "Quorvane/auth/PinInputView.h"
#include "Quorvane/core/AppVersions.h"
#include "Quorvane/core/PindleMock.h"
#include "Quorvane/core/SampleCards.h"
#include "Quorvane/testing/FakeAuthenticateClient.h"
#include "Quorvane/testing/FakePindleClient.h"
#include "Quorvane/testing/Screenshot.h"
#include "Quorvane/testing/ViewTestSupport.h"
#include "api/Clients.h"
#include "cardbridge/PindleClient.h"
#include "platform/qt/Localizable.h"
#include "platform/testing/Await.h"
#include "platform/testing/Eventually.h"
#include "platform/testing/TestPKI.h"

using testsupport::saveScreenshot;
using namespace std::chrono_literals;
using Kind = SigningReason::Kind;

namespace {

// Every test here starts from the clean container that the base class gives.
class Screens : public authtest::CleanState {
  protected:
    Screens() {
        // The versions document with no update is installed, so the method selection's sequence
        // does not stop at an update dialog before listing the methods.
        DependencyValues::shared().set<AppVersionsKey>(
            std::make_shared<AppVersions>(AppVersionsFileLocation::testNoUpdate));
    }
};

using halcyra::AuthenticationMethod;

TEST_F(Screens, MethodSelection) {
    struct Case {
        const char* name;
        std::vector<halcyra::AuthenticationMethodsResponse::Method> methods;
        std::optional<std::string> doneButtonText;
        bool dark;
        bool largeFont;
    };
    // Each method's second value marks it disabled. A case with done-button text shows that text
    // instead of the default.
    const Case cases[] = {
        {"method-selection",
         {{AuthenticationMethod::eid, false}, {AuthenticationMethod::wallet, false}},
         std::nullopt,
         false,
         false},
        {"method-selection-card-disabled",
         {{AuthenticationMethod::eid, true}, {AuthenticationMethod::wallet, false}},
         std::nullopt,
         false,
         false},
        {"method-selection-wallet-disabled",
         {{AuthenticationMethod::eid, false}, {AuthenticationMethod::wallet, true}},
         "Use existing certificate",
         false,
         false},
        {"method-selection-both-disabled",
         {{AuthenticationMethod::eid, true}, {AuthenticationMethod::wallet, true}},
         std::nullopt,
         false,
         false},
        {"method-selection-single-disabled",
         {{AuthenticationMethod::wallet, true}},
         std::nullopt,
         false,
         false},
        {"method-selection-dark",
         {{AuthenticationMethod::eid, false}, {AuthenticationMethod::wallet, true}},
         "Use existing certificate",
         true,
         false},
        {"method-selection-large-font",
         {{AuthenticationMethod::eid, true}, {AuthenticationMethod::wallet, false}},
         std::nullopt,
         false,
         true},
    };
    // Each case gets its own server with that method list, installed before the model that asks it
    // is made.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = std::make_shared<testsupport::FakeAuthenticateClient>();
        server->methods = c.methods;
        DependencyValues::shared().set<AuthenticateAPIClientKey>(server);
        // The font scale lives only for this iteration, so a large-font case never leaks into the
        // next one.
        std::optional<testsupport::ScopedFontScale> large;
        if (c.largeFont)
            large.emplace(2.0);
        // Results are ignored. The third argument turns off the re-validation of stored sessions.
        auto model = std::make_shared<AuthenticationMethodSelectionViewModel>(
            L("Means selection certificate creation"), c.doneButtonText, false,
            [](AuthenticationMethodSelectionResult) {}, scheduler);
        AuthenticationMethodSelectionView view(model);
        if (c.dark)
            view.setPalette(testsupport::darkPalette());
        view.resize(testsupport::mainWindowSize);
        view.show();
        // The method buttons appear only once the model has received the list, so the capture
        // waits for them.
        ASSERT_TRUE(testsupport::eventually([&] { return !view.methodButtons().empty(); }));
        EXPECT_TRUE(saveScreenshot(view, c.name));
    }
    // The method list comes only once the test lets go of the request (its model holds the server).
    auto silent = std::make_shared<testsupport::FakeAuthenticateClient>();
    // With the gate closed, the method request gets no answer, so the view stays in its loading
    // state.
    silent->meansCalls.gate.closed = true;
    DependencyValues::shared().set<AuthenticateAPIClientKey>(silent);
    {
        auto model = std::make_shared<AuthenticationMethodSelectionViewModel>(
            "Account information", std::nullopt, false, [](AuthenticationMethodSelectionResult) {},
            scheduler);
        AuthenticationMethodSelectionView view(model);
        // The capture is taken right away, while the request is still held.
        EXPECT_TRUE(saveScreenshot(view, "method-selection-loading"));
    }
    // Opening the gate lets the held request finish with nothing left to receive it; processEvents
    // delivers whatever that queued before the test ends.
    silent->meansCalls.gate.open();
    QCoreApplication::processEvents();
}

TEST_F(Screens, CardSelection) {
    // The real session store is installed as the app's, so the model's guidance lookup goes
    // through it.
    authtest::SessionStore sessionStore(scheduler);
    // Readings started by monitoring find no cards, which keeps each state as the case's cards
    // made it.
    DependencyValues::shared().set<PindleClientKey>(PindleMock::make(PindleMock::Mode::noCards(), scheduler));
    const auto certificate =
        testsupport::makeSelfSigned(testsupport::citizenCard("Lotte", "Vermeulen", "12345678910"));
    // A card session tied to this certificate is stored, so the store has a certificate holder for
    // the guidance lookup.
    ASSERT_TRUE(sessionStore.store->registerToken(
        SigningSessionContext::card("s", SampleCards::cardA(scheduler->now())), certificate.der()));
    // The sample cards appended to themselves: twice as many rows as SampleCards::all gives, for a
    // list longer than the window.
    auto many = SampleCards::all(scheduler->now());
    for (auto& card : SampleCards::all(scheduler->now()))
        many.push_back(card);
    struct Case {
        const char* name;
        std::optional<std::string> wanted;
        std::vector<std::shared_ptr<pindle::Card>> cards;
        bool dark;
        bool largeFont;
    };
    // No case has exactly one card without a wanted card. The model would hand that card over in
    // its constructor and show no list, so a single row is captured on its own below.
    const Case cases[] = {
        {"card-selection-no-cards", std::nullopt, {}, false, false},
        {"card-selection-wanted-card", "Lotte", {}, false, false},
        {"card-selection-two-cards",
         std::nullopt,
         {SampleCards::cardB(), SampleCards::cardC(scheduler->now())},
         false,
         false},
        {"card-selection-several-cards", std::nullopt, many, false, false},
        {"card-selection-no-cards-dark", std::nullopt, {}, true, false},
        {"card-selection-cards-dark", std::nullopt, SampleCards::all(scheduler->now()), true, false},
        {"card-selection-no-cards-large-font", std::nullopt, {}, false, true},
        {"card-selection-cards-large-font", std::nullopt, SampleCards::all(scheduler->now()), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<testsupport::ScopedFontScale> large;
        if (c.largeFont)
            large.emplace(2.0);
        // The capture follows construction directly. The virtual scheduler is not advanced, so no
        // re-read has run and the state is the one the case's cards gave.
        auto model = std::make_shared<CardSelectionViewModel>(
            c.wanted, c.cards, std::nullopt, [](auto) {}, scheduler);
        CardSelectionView view(model);
        if (c.dark)
            view.setPalette(testsupport::darkPalette());
        EXPECT_TRUE(saveScreenshot(view, c.name));
    }
    {
        // One card, as its row shows it.
        CardView row(SampleCards::cardB(), [] {});
        // The row alone, 600 wide and as high as its size hint.
        EXPECT_TRUE(saveScreenshot(row, "card-selection-one-card-row", QSize(600, row.sizeHint().height())));
    }
    // A model without cards once its first reading has brought it to the state.
    const auto readInto = [&](CardSelectionViewState::Kind kind) {
        auto model = std::make_shared<CardSelectionViewModel>(
            std::nullopt, std::vector<std::shared_ptr<pindle::Card>>{}, std::nullopt, [](auto) {}, scheduler);
        scheduler->advance(CardSelectionViewModel::monitoringInterval);
        EXPECT_TRUE(testsupport::eventually([&] { return model->viewState().kind == kind; }));
        return model;
    };
    auto slow = std::make_shared<testsupport::FakePindleClient>();
    // A slow reading reports that it is taking longer than expected, and with no list shown the
    // model switches to the waiting message.
    slow->slowReadings = true;
    DependencyValues::shared().set<PindleClientKey>(slow);
    CardSelectionView view(readInto(CardSelectionViewState::Kind::longReadOngoing));
    EXPECT_TRUE(saveScreenshot(view, "card-selection-long-read"));

    // The card-reader program that the deployment names is not installed.
    for (bool largeFont : {false, true}) {
        std::optional<testsupport::ScopedFontScale> large;
        if (largeFont)
            large.emplace(2.0);
        // The deployment configuration names a program at a path that does not exist here. The
        // reading then reports it missing, and the model shows so instead of asking for a card.
        authtest::DeployedBridgeProgram deployed(
            "/opt/card-reader-vendor/card-reader-bridge/lib/x86_64-linux-gnu/VexoConnect_2_12", scheduler);
        CardSelectionView missingView(readInto(CardSelectionViewState::Kind::bridgeProgramMissing));
        EXPECT_TRUE(saveScreenshot(missingView, largeFont ? "card-selection-bridge-missing-large-font"
                                                          : "card-selection-bridge-missing"));
    }
}

// A sheet as wide as given and as high as its content needs at that width.
QSize sheetSize(QWidget& sheet, int width) {
    // The sheet gets the wanted width before adjustSize, so a height computed from it matches that
    // width.
    sheet.resize(width, 100);
    sheet.adjustSize();
    // Height-for-width counts text wrapped at the given width. Widgets without it fall back to
    // their size hint.
    const int height = sheet.hasHeightForWidth() ? sheet.heightForWidth(width) : sheet.sizeHint().height();
    // The height never goes below the minimum size hint. For example, with 340 for the width and a
    // minimum of 380, the sheet is 380 high.
    return QSize(width, std::max(height, sheet.minimumSizeHint().height()));
}

// Without the keyboard, the PIN callback stays empty, and the model gets no way to receive a typed
// PIN (the pinpad cases).
std::shared_ptr<PinInputViewModel> pinModel(SigningReason reason, std::optional<int> tries, bool keyboard,
                                            PinPadReaderState state,
                                            std::shared_ptr<platform::Scheduler> scheduler) {
    PinInputViewModel::PinProvided provided;
    if (keyboard)
        provided = [](const std::string&) {};
    auto model = std::make_shared<PinInputViewModel>(
        reason, tries, state, provided, [](bool) {}, [] {}, scheduler);
    // The timers start here, so advancing the virtual clock afterwards shows the elapsed time in
    // the sheet.
    model->startTimers();
    return model;
}

TEST_F(Screens, PinSheet) {
    struct Case {
        const char* name;
        SigningReason reason;
        std::optional<int> tries;
        bool keyboard;
        PinPadReaderState state;
        std::chrono::seconds elapsed;
        const char* typed;
        bool submit;
    };
    // The elapsed seconds set how long the sheet has been waiting; the typed text goes into the
    // PIN field, and submit presses Return after it.
    const Case cases[] = {
        {"pin-actual-signing", SigningReason::actualSigning(std::nullopt, std::nullopt), std::nullopt, true,
         PinPadReaderState::waiting, 0s, "", false},
        {"pin-account-info", SigningReason::of(Kind::accountInfoAuthentication), std::nullopt, true,
         PinPadReaderState::waiting, 0s, "", false},
        {"pin-certificate-retrieval", SigningReason::of(Kind::certificateRetrievalAuthentication),
         std::nullopt, true, PinPadReaderState::waiting, 12s, "12", false},
        {"pin-account-creation", SigningReason::of(Kind::accountCreationAuthentication), std::nullopt, true,
         PinPadReaderState::waiting, 0s, "", false},
        {"pin-agreement-signing", SigningReason::of(Kind::agreementSigning), std::nullopt, true,
         PinPadReaderState::waiting, 0s, "", false},
        {"pin-signing-authentication", SigningReason::of(Kind::signingAuthentication), std::nullopt, true,
         PinPadReaderState::waiting, 0s, "", false},
        {"pin-valid-pin", SigningReason::of(Kind::signingAuthentication), std::nullopt, true,
         PinPadReaderState::waiting, 20s, "1234", false},
        {"pin-wrong-pin-plural", SigningReason::of(Kind::signingAuthentication), 2, true,
         PinPadReaderState::waiting, 0s, "", false},
        {"pin-wrong-pin-singular", SigningReason::of(Kind::signingAuthentication), 1, true,
         PinPadReaderState::waiting, 30s, "", false},
        {"pin-submitted", SigningReason::of(Kind::signingAuthentication), std::nullopt, true,
         PinPadReaderState::waiting, 40s, "1234", true},
        {"pin-pinpad-waiting", SigningReason::of(Kind::signingAuthentication), std::nullopt, false,
         PinPadReaderState::waiting, 15s, "", false},
        {"pin-pinpad-timeout", SigningReason::of(Kind::signingAuthentication), std::nullopt, false,
         PinPadReaderState::waiting, 60s, "", false},
        {"pin-pinpad-error", SigningReason::of(Kind::signingAuthentication), std::nullopt, false,
         PinPadReaderState::errorOccuredThatCouldJustifyRetry, 0s, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock advances before the view exists, so the view starts from the model's state
        // after that time, such as the 60 s pinpad timeout.
        auto model = pinModel(c.reason, c.tries, c.keyboard, c.state, scheduler);
        scheduler->advance(c.elapsed);
        PinInputView view(model);
        // Text is typed only where the view has a PIN field.
        if (view.pinField()) {
            QTest::keyClicks(view.pinField(), c.typed);
            if (c.submit)
                QTest::keyClick(view.pinField(), Qt::Key_Return);
        }
        // Each sheet is captured 600 wide and as high as its content needs.
        EXPECT_TRUE(saveScreenshot(view, c.name, sheetSize(view, 600)));
    }
    {
        // A wrong-PIN sheet with two tries left, five digits typed, in the dark palette.
        auto model = pinModel(SigningReason::of(Kind::accountCreationAuthentication), 2, true,
                              PinPadReaderState::waiting, scheduler);
        PinInputView view(model);
        view.setPalette(testsupport::darkPalette());
        QTest::keyClicks(view.pinField(), "12345");
        EXPECT_TRUE(saveScreenshot(view, "pin-wrong-pin-dark", sheetSize(view, 600)));
    }
    // Double font size for both forms, each with one try left and in the error state that allows a
    // retry.
    for (bool keyboard : {true, false}) {
        testsupport::ScopedFontScale large(2.0);
        auto model = pinModel(SigningReason::of(Kind::agreementSigning), 1, keyboard,
                              PinPadReaderState::errorOccuredThatCouldJustifyRetry, scheduler);
        PinInputView view(model);
        EXPECT_TRUE(saveScreenshot(view, keyboard ? "pin-large-font" : "pin-pinpad-error-large-font",
                                   sheetSize(view, 600)));
    }
}

}  // namespace
