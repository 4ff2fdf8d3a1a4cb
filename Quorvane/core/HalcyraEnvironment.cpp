/*
 * Maps each environment to its raw name and its built-in host, and builds the remote signing base
 * URL from them. The raw name works both ways. halcyraEnvironmentFromRawValue finds an environment
 * by comparing against rawValue. baseURL looks up a configured host under that same name in the
 * deployment configuration. A configured host replaces the built-in one only when isUsableHost
 * accepts it. Otherwise a line goes to stderr and the built-in host is kept.
 */
#include "HalcyraEnvironment.h"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "platform/DeploymentConfiguration.h"

std::string_view rawValue(HalcyraEnvironment environment) {
    switch (environment) {
        case HalcyraEnvironment::ta:
            return "TA";
        case HalcyraEnvironment::qa:
            return "QA";
        case HalcyraEnvironment::rc:
            return "RC";
        case HalcyraEnvironment::int_:
            return "INT";
        case HalcyraEnvironment::prod:
            return "PROD";
    }
    // Reached only for a value outside the listed enumerators, such as one made by a cast; it
    // reads as PROD.
    return "PROD";
}

std::optional<HalcyraEnvironment> halcyraEnvironmentFromRawValue(std::string_view raw) {
    // The comparison is exact and case-sensitive: "qa" or " QA" gives nullopt, not the QA
    // environment.
    for (auto environment : allHalcyraEnvironments)
        if (rawValue(environment) == raw)
            return environment;
    return std::nullopt;
}

std::string_view builtInHost(HalcyraEnvironment environment) {
    switch (environment) {
        case HalcyraEnvironment::ta:
            return "ta.remotesign.quorvane.example";
        case HalcyraEnvironment::qa:
            return "qa.remotesign.quorvane.example";
        case HalcyraEnvironment::rc:
            return "rc.remotesign.quorvane.example";
        case HalcyraEnvironment::int_:
            return "int.remotesign.quorvane.example";
        case HalcyraEnvironment::prod:
            return "remotesign.quorvane.example";
    }
    // The same fallback as rawValue: a value outside the enumerators gets the production host.
    return "remotesign.quorvane.example";
}

namespace {

// A TCP port, 1 to 65535: another number makes no URL at all.
bool isPort(std::string_view text) {
    // Five digits at most keeps std::stoi from throwing or overflowing: "99999" fits any int. The
    // isdigit check rejects a sign or a blank. Leading zeros pass, so "08443" is port 8443, while
    // "0" and "65536" fail the range below.
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return false;
    const int port = std::stoi(std::string(text));
    return port >= 1 && port <= 65535;
}

// A host name or IPv4 address, or a bracketed IPv6 address, each with an optional ":port". Anything else
// (a scheme, a path, a blank, user info) would make another URL than the one meant.
bool isUsableHost(std::string_view host) {
    // An empty text or one longer than 255 characters is never a host.
    if (host.empty() || host.size() > 255)
        return false;
    std::string_view name = host;
    if (host.front() == '[') {
        auto close = host.find(']');
        // close == 1 is "[]", brackets with no address between them.
        if (close == std::string_view::npos || close == 1)
            return false;
        auto address = host.substr(1, close - 1);
        if (!std::all_of(address.begin(), address.end(),
                         [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; }))
            return false;
        auto rest = host.substr(close + 1);
        // After the closing bracket only nothing or ":port" may follow: "[::1]:8443" passes,
        // "[::1]x" and "[::1]:" do not.
        return rest.empty() || (rest.front() == ':' && isPort(rest.substr(1)));
    }
    // An unbracketed IPv6 address fails here. For "::1" the first colon leaves ":1" as the port
    // text, which is not all digits.
    if (auto colon = host.find(':'); colon != std::string_view::npos) {
        if (!isPort(host.substr(colon + 1)))
            return false;
        name = host.substr(0, colon);
    }
    // A name may not start with '.' or '-', and may hold only letters, digits, dots and hyphens.
    // This refuses "user@host", "a b" and "host/path".
    if (name.empty() || name.front() == '.' || name.front() == '-')
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; });
}

}  // namespace

std::string baseURL(HalcyraEnvironment environment) {
    std::string host(builtInHost(environment));
    auto configuration = platform::DeploymentConfiguration::load();
    auto it = configuration.environmentHosts.find(std::string(rawValue(environment)));
    if (it != configuration.environmentHosts.end()) {
        if (isUsableHost(it->second))
            host = it->second;
        else
            std::cerr << "quorvane: deployment configuration: the host of " << rawValue(environment) << " (\""
                      << it->second << "\") is not a host name; using " << host << "\n";
    }
    return "https://" + host + "/srvremotesign";
}
