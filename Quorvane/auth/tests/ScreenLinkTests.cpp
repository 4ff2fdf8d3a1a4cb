// The authentication screens' links are drawn in their palette's link colour, and in the new one when the
// palette changes while they are shown (the desktop switching between its light and dark appearance).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <functional>
#include <memory>

#include "AuthTestSupport.h"
#include "Quorvane/auth/AuthenticationMethodSelectionView.h"
#include "Quorvane/auth/CardSelectionView.h"
#include "Quorvane/core/AppVersions.h"
#include "Quorvane/core/PindleMock.h"
#include "Quorvane/testing/FakeAuthenticateClient.h"
#include "Quorvane/testing/Screenshot.h"
#include "Quorvane/testing/ViewTestSupport.h"
#include "api/Clients.h"
#include "platform/testing/Eventually.h"

namespace {

class ScreenLinks : public authtest::CleanState {
  protected:
    // Each test starts with three dependencies in the shared store: the mock for PindleClientKey
    // in its no-cards mode, a fake authenticate client, and an AppVersions reading the
    // testNoUpdate location. Each set replaces whatever that key held before, so these hold for
    // every case below.
    ScreenLinks() {
        DependencyValues::shared().set<PindleClientKey>(
            PindleMock::make(PindleMock::Mode::noCards(), scheduler));
        DependencyValues::shared().set<AuthenticateAPIClientKey>(
            std::make_shared<testsupport::FakeAuthenticateClient>());
        DependencyValues::shared().set<AppVersionsKey>(
            std::make_shared<AppVersions>(AppVersionsFileLocation::testNoUpdate));
    }
};

// Each case builds one screen, shows it at the main window size, waits until its link label
// exists, then hands the widget and that label to linksFollowThePalette. SCOPED_TRACE names the
// failing screen.
TEST_F(ScreenLinks, TakeThePalettesLinkColourAlsoWhenThePaletteChanges) {
    // A screen pairs the owned widget with a getter, not a pointer, because the label may only
    // exist once the screen has been shown.
    struct Screen {
        std::unique_ptr<QWidget> widget;
        // The label with the links, once the screen shows it.
        std::function<QLabel*()> linkLabel;
    };
    struct Case {
        const char* name;
        std::function<Screen()> make;
    };
    const Case cases[] = {
        {"card selection's help on card readers",
         [&] {
             // The raw pointer goes straight into the Screen's unique_ptr, and the getter captures
             // it. It stays valid exactly as long as screen.widget lives. The model gets no cards
             // and a callback that ignores its argument.
             auto* view = new CardSelectionView(std::make_shared<CardSelectionViewModel>(
                 std::nullopt, std::vector<std::shared_ptr<pindle::Card>>{}, std::nullopt, [](auto) {},
                 scheduler));
             return Screen{std::unique_ptr<QWidget>(view), [view] { return view->helpLink(); }};
         }},
        {"method selection's terms",
         [&] {
             auto* view = new AuthenticationMethodSelectionView(
                 std::make_shared<AuthenticationMethodSelectionViewModel>(
                     "Means selection certificate creation", std::nullopt, false,
                     [](AuthenticationMethodSelectionResult) {}, scheduler));
             return Screen{std::unique_ptr<QWidget>(view), [view] { return view->termsLabel(); }};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The screen lives for one loop pass, so each case's widget is destroyed before the next
        // one is built.
        auto screen = c.make();
        screen.widget->resize(testsupport::mainWindowSize);
        screen.widget->show();
        // ASSERT ends the whole test at the first screen whose label never appears, so later cases
        // are not run.
        ASSERT_TRUE(testsupport::eventually([&] { return screen.linkLabel() != nullptr; }));
        EXPECT_TRUE(testsupport::linksFollowThePalette(*screen.widget, {screen.linkLabel()}));
    }
}

}  // namespace
