/*
 * Registers, re-registers and unregisters a launch agent through an AgentLookup that makes an
 * Agent for a definition (plist) name. The registryLookup overloads make lookups whose agents are
 * RegistryAgent wrappers around platform::LaunchAgent. One uses its default locations, the other a
 * given definitions folder and registry path. registerService and unregisterService catch
 * std::exception and log it rather than throw. isServiceEnabled lets any exception through to its
 * caller. openSystemSettingsLoginItems opens the registry file, or its folder when no file exists
 * yet.
 */
#include "Quorvane/core/LaunchAgentServiceLive.h"

#include <QFile>
#include <QUrl>
#include <exception>

#include "platform/UserFolders.h"
#include "platform/Workspace.h"

namespace {

// Forwards each Agent call to the LaunchAgent it holds. Because the lookup returns the Agent
// interface, a lookup may hand out other implementations too.
class RegistryAgent : public LaunchAgentServiceLive::Agent {
  public:
    explicit RegistryAgent(platform::LaunchAgent agent) : agent_(std::move(agent)) {}
    platform::LaunchAgentStatus status() const override { return agent_.status(); }
    void registerAgent() override { agent_.registerAgent(); }
    void unregisterAgent() override { agent_.unregisterAgent(); }

  private:
    platform::LaunchAgent agent_;
};

}  // namespace

// This constructor leaves logger_ default-constructed; only the other one takes a logger.
LaunchAgentServiceLive::LaunchAgentServiceLive(AgentLookup agentLookup)
    : agentLookup_(std::move(agentLookup)) {}

LaunchAgentServiceLive::LaunchAgentServiceLive(std::shared_ptr<LoggerClient> logger, AgentLookup agentLookup)
    : logger_(std::move(logger)), agentLookup_(std::move(agentLookup)) {}

// There is no try here: an exception from the lookup or from status() reaches the caller.
bool LaunchAgentServiceLive::isServiceEnabled() const {
    return agent()->status() == platform::LaunchAgentStatus::enabled;
}

void LaunchAgentServiceLive::registerService() {
    try {
        auto service = agent();
        auto status = service->status();
        // The registration outlives the app: this installation's, enabled or waiting for the user, stays as
        // it is. One that names another installation's program does not count as enabled, and is replaced.
        if (status == platform::LaunchAgentStatus::enabled ||
            status == platform::LaunchAgentStatus::requiresApproval)
            return;
        service->registerAgent();
    } catch (const std::exception& error) {
        // Failures are logged, not rethrown, so a caller of registerService cannot tell that
        // registration failed.
        logger()->error(std::string("Error registering XPC service: ") + error.what());
    }
}

void LaunchAgentServiceLive::reregisterService() {
    try {
        // Any error from unregistering is swallowed. registerService then asks for a fresh agent
        // and status before deciding whether to register.
        agent()->unregisterAgent();
    } catch (const std::exception&) {
        // Not registered, or the registry could not be written: registering below tells what matters.
    }
    registerService();
}

void LaunchAgentServiceLive::unregisterService() {
    try {
        agent()->unregisterAgent();
    } catch (const std::exception& error) {
        logger()->error(std::string("Error unregistering XPC service: ") + error.what());
    }
}

LaunchAgentServiceLive::AgentLookup LaunchAgentServiceLive::registryLookup() {
    // The lambda captures nothing; each call builds a new RegistryAgent for the given name with
    // the platform's default locations.
    return [](const std::string& plistName) -> std::unique_ptr<Agent> {
        return std::make_unique<RegistryAgent>(platform::LaunchAgent(plistName));
    };
}

LaunchAgentServiceLive::AgentLookup LaunchAgentServiceLive::registryLookup(
    std::filesystem::path definitionsFolder, std::filesystem::path registryPath) {
    // Both paths are moved into the lambda, so the lookup keeps its own copies after this call
    // returns.
    return [definitionsFolder = std::move(definitionsFolder),
            registryPath = std::move(registryPath)](const std::string& plistName) -> std::unique_ptr<Agent> {
        return std::make_unique<RegistryAgent>(
            platform::LaunchAgent(plistName, definitionsFolder, registryPath));
    };
}

void LaunchAgentServiceLive::openSystemSettingsLoginItems(const std::filesystem::path& registryPath) {
    // The error_code overload of exists does not throw: an error while checking counts as the file
    // being absent.
    std::error_code error;
    auto target = registryPath;
    if (!std::filesystem::exists(registryPath, error)) {
        // Nothing registered yet: show the folder the registry will be written to.
        target = registryPath.parent_path();
        // The parent folder goes through makePrivateFolder before it is opened, so the folder
        // shown is the one the registry will be written to.
        platform::makePrivateFolder(target);
    }
    // decodeName turns the native path bytes into a QString. FullyEncoded percent-encodes
    // characters such as spaces, so Workspace::open receives the file URL as one encoded string.
    auto url = QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(target.native())));
    platform::Workspace::open(url.toString(QUrl::FullyEncoded).toStdString());
}
