#pragma once
// The user's own folders (the XDG base directories) and the check that keeps per-user state out of other
// users' reach: a folder that another user made first, or a link planted in its place, is never used.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// $HOME, else the password database's entry for the user.
std::filesystem::path homeFolder();
// $XDG_CONFIG_HOME, $XDG_DATA_HOME and $XDG_STATE_HOME when they hold an absolute path, else ~/.config,
// ~/.local/share and ~/.local/state.
std::filesystem::path configHome();
std::filesystem::path dataHome();
std::filesystem::path stateHome();
// Where the user's sockets and locks live: $XDG_RUNTIME_DIR when it holds an absolute path, else the login
// manager's /run/user/<uid> when that is the user's own folder, else <state home>/quorvane/runtime.
std::filesystem::path runtimeFolder();

// Makes the folder, and any missing parent, with mode 0700; a folder of the user's that already exists is
// narrowed to 0700. False when the folder is not a real folder (a link, a file) owned by the user, or cannot
// be made.
bool makePrivateFolder(const std::filesystem::path& folder);

// A file that decides what runs or what the token offers is used only when it is the user's alone, as a
// service manager refuses a definition that others can write: a regular file (not a link) owned by the user
// and writable by nobody else, in a folder of the user's that nobody else can write. Its contents, or nothing
// when it is missing, unreadable, larger than maxSize, or not the user's alone. The last is reported, once
// for as long as the file stays refused for the same reason, as "<file> ignored: <why>" ("owned by uid N",
// "writable by others", "in a folder writable by the group", ...).
std::optional<std::string> readUsersOwnFile(const std::filesystem::path& file, std::size_t maxSize);
// Where those reports go: the programs send them to their logs. Standard error until set.
void setRefusedFileReporter(std::function<void(const std::string& line)> reporter);

}  // namespace platform
