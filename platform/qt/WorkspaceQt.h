#pragma once
// Opens URLs for Qt programs: the opener program (xdg-open) runs detached, in a session of its own, so that
// no caller waits and what it starts (a browser) outlives the app; how it ended comes back over a pipe, read
// on the event loop, so that a desktop that cannot open the URL is not silent about it.
#include <QString>
#include <functional>
#include <string>

namespace platform {

// An opening that failed: the URL, and how the opener program ended ("xdg-open exited with status 3").
using OpeningFailed = std::function<void(const std::string& url, const std::string& failure)>;

// Makes Workspace::open use the Qt opener in this process: `program` (looked up in PATH) opens each URL, and
// `failed` hears of every opening that did not succeed. Main thread only.
void installQtWorkspaceOpener(OpeningFailed failed, const QString& program = QStringLiteral("xdg-open"));

}  // namespace platform
