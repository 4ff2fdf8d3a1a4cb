#pragma once
// What the authentication screens' tests share: a clean dependency container and user defaults per test, the
// real session store on a virtual clock installed as the app's, and the card list over a deployed bridge
// program.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "Quorvane/core/DependencyKeys.h"
#include "Quorvane/testing/SessionStoreRig.h"
#include "cardbridge/PindleClient.h"
#include "cardbridge/VexoConnectInvoker.h"
#include "platform/Json.h"
#include "platform/VirtualScheduler.h"
#include "platform/qt/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/testing/TestPKI.h"

namespace authtest {

// Every test starts and ends with an empty dependency container and empty user defaults.
class CleanState : public ::testing::Test {
  protected:
    CleanState() { reset(); }
    ~CleanState() override { reset(); }

    static void reset() {
        DependencyValues::shared().reset();
        platform::UserDefaults::standard().clear();
    }

    std::shared_ptr<platform::VirtualScheduler> scheduler = std::make_shared<platform::VirtualScheduler>();
};

// The app's session store of the test (on a token driver folder of its own), installed as the app's.
struct SessionStore : testsupport::SessionStoreRig {
    explicit SessionStore(std::shared_ptr<platform::VirtualScheduler> scheduler)
        : SessionStoreRig(nullptr, std::move(scheduler)) {
        install();
    }
};

// The app's card list over the bridge program that the deployment configuration names, as an administrator
// names it; the program may be missing or not executable.
struct DeployedBridgeProgram {
    DeployedBridgeProgram(const std::filesystem::path& program,
                          std::shared_ptr<platform::Scheduler> scheduler) {
        testsupport::writeFile(configuration,
                               platform::json::Json{{"bridgeProgram", program.string()}}.dump());
        pindle::VexoConnectInvoker::setExecutableLocationOverride(std::nullopt);
        DependencyValues::shared().set<PindleClientKey>(
            pindle::PindleClientProvider::keychainClient({}, std::move(scheduler)));
    }

    std::filesystem::path configuration = testsupport::makeTempDir("deployment") / "quorvane-deployment.json";
    testsupport::ScopedVariable variable{"QUORVANE_DEPLOYMENT_CONFIG", configuration.string()};
};

}  // namespace authtest
