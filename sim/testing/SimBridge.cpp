#include "sim/testing/SimBridge.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "cardbridge/VexoConnectInvoker.h"
#include "platform/Codecs.h"
#include "platform/testing/TestEnvironment.h"

namespace simtest {

using platform::json::Json;

std::filesystem::path bridgeProgram() {
    return testsupport::binaryDir() / pindle::bridgeResourceName;
}

UnrunnableBridgePrograms unrunnableBridgePrograms() {
    const auto dir = testsupport::makeTempDir("programs");
    // Only notExecutable is written; the missing path is never created.
    UnrunnableBridgePrograms programs{dir / pindle::bridgeResourceName, dir / "not-executable"};
    testsupport::writeFile(programs.notExecutable, "#!/bin/sh\n");
    // Replacing the permissions leaves no execute bit.
    std::filesystem::permissions(programs.notExecutable,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return programs;
}

Json softCard(const testsupport::Issued& issued, const std::string& pin, int tries) {
    Json card = Json::object();
    card["certificates"] = Json::array({issued.certificatePEM()});
    card["key"] = issued.privateKeyPEM();
    card["pin"] = pin;
    card["tries"] = tries;
    return card;
}

Json reader(const std::string& type, const Json& card, const std::string& name) {
    Json r = Json::object();
    r["name"] = name;
    r["type"] = type;
    r["cardType"] = "eid";
    r["card"] = card;
    return r;
}

SimBridge::SimBridge() : dir_(testsupport::makeTempDir("bridge")), setup_(Json{{"readers", Json::array()}}) {
    pindle::VexoConnectInvoker::setExecutableLocationOverride(bridgeProgram());
    install();
}

SimBridge::~SimBridge() {
    unsetenv("QUORVANE_BRIDGE_SETUP");
    pindle::VexoConnectInvoker::setExecutableLocationOverride(std::nullopt);
}

void SimBridge::install() {
    std::ofstream(setupPath()) << setup_.dump(2);
    // Dropping the old state makes runs() count from zero after each install.
    std::filesystem::remove(statePath());
    setenv("QUORVANE_BRIDGE_SETUP", setupPath().c_str(), 1);
}

Json SimBridge::state() const {
    int fd = ::open(statePath().c_str(), O_RDONLY | O_CLOEXEC);
    // No state file yet, as before the bridge's first run, reads as an empty object, so runs() is
    // 0.
    if (fd < 0)
        return Json::object();
    ::flock(fd, LOCK_SH);
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    // A parse failure does not throw; it is mapped to an empty object below.
    Json state = Json::parse(text, nullptr, false);
    return state.is_object() ? state : Json::object();
}

std::size_t SimBridge::runs() const {
    return state().value("runs", std::size_t{0});
}

std::vector<Json> SimBridge::records() const {
    std::vector<Json> out;
    for (const auto& r : state().value("records", Json::array()))
        out.push_back(r);
    return out;
}

platform::Bytes SimBridge::input(std::size_t run) const {
    // at() throws when run is not below the number of records; undecodable base64 gives no bytes.
    return platform::base64Decoded(records().at(run).value("input", std::string()))
        .value_or(platform::Bytes{});
}

Json SimBridge::request(std::size_t run) const {
    auto bytes = input(run);
    // The JSON starts after four leading bytes: a 10-byte input parses bytes 4 to 9, a 3-byte one
    // gives a null Json.
    if (bytes.size() < 4)
        return Json();
    return Json::parse(bytes.begin() + 4, bytes.end(), nullptr, false);
}

}  // namespace simtest
