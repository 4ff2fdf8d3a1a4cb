/*
 * Finds the user's folders from absolute XDG variables, with home-folder defaults, makes private
 * folders, and reads a file only when it and its folder belong to the user alone. runtimeFolder
 * falls back to stateHome, and every default ends in homeFolder. readUsersOwnFile checks the file
 * and its folder through open descriptors and hands each verdict to one shared Refusals record.
 * That record reports a file once per reason and forgets it when the file is accepted again.
 * setRefusedFileReporter chooses where reports go; with no reporter they are printed to stderr.
 */
#include "platform/UserFolders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace platform {

namespace {

// Only absolute values count: unset, empty or relative values (HOME=home/me) give an empty path,
// so the caller falls back to its default.
std::filesystem::path absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value == '/' ? std::filesystem::path(value) : std::filesystem::path();
}

// lstat, so a link to a directory is not taken for the directory.
bool isOwnFolder(const std::filesystem::path& folder) {
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

// Why a file (or the folder that holds it) may not decide anything; nothing when it is the user's alone.
std::optional<std::string> refusal(const struct stat& info, bool folder) {
    const std::string in = folder ? "in a folder " : "";
    if (!folder && !S_ISREG(info.st_mode))
        return "not a regular file";
    if (info.st_uid != ::geteuid())
        return in + "owned by uid " + std::to_string(info.st_uid);
    if (info.st_mode & S_IWOTH)
        return in + "writable by others";
    if (info.st_mode & S_IWGRP)
        return in + "writable by the group";
    return std::nullopt;
}

struct Refusals {
    std::mutex mutex;
    std::function<void(const std::string&)> reporter;
    std::map<std::string, std::string> reported;  // file -> why, while it stays refused

    // Made on first use; the shared mutex guards reporter and reported for every caller.
    static Refusals& shared() {
        static auto* refusals = new Refusals;  // never destroyed: readers may run while the process exits
        return *refusals;
    }

    // The reporter is copied under the lock and called after it is released, so a reporter that
    // blocks or replaces itself never holds the mutex.
    void update(const std::filesystem::path& file, const std::optional<std::string>& why) {
        std::function<void(const std::string&)> report;
        std::string line;
        {
            std::lock_guard lock(mutex);
            if (!why) {
                reported.erase(file.native());
                return;
            }
            // The same reason again is silent; a changed reason is stored and reported anew.
            auto [found, added] = reported.try_emplace(file.native(), *why);
            if (!added && found->second == *why)
                return;
            found->second = *why;
            report = reporter;
            line = file.native() + " ignored: " + *why;
        }
        if (report)
            report(line);
        else
            std::fprintf(stderr, "quorvane: %s\n", line.c_str());
    }
};

std::optional<std::string> readAtMost(int fd, std::size_t maxSize) {
    std::string contents;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return contents;
        // A file larger than maxSize is refused whole rather than cut short; exactly maxSize bytes
        // is accepted.
        if (contents.size() + static_cast<std::size_t>(n) > maxSize)
            return std::nullopt;
        contents.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::filesystem::path homeFolder() {
    if (auto home = absoluteVariable("HOME"); !home.empty())
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir == '/')
        return entry->pw_dir;
    return "/";
}

std::filesystem::path configHome() {
    auto folder = absoluteVariable("XDG_CONFIG_HOME");
    return folder.empty() ? homeFolder() / ".config" : folder;
}

std::filesystem::path dataHome() {
    auto folder = absoluteVariable("XDG_DATA_HOME");
    return folder.empty() ? homeFolder() / ".local" / "share" : folder;
}

std::filesystem::path stateHome() {
    auto folder = absoluteVariable("XDG_STATE_HOME");
    return folder.empty() ? homeFolder() / ".local" / "state" : folder;
}

std::filesystem::path runtimeFolder() {
    if (auto folder = absoluteVariable("XDG_RUNTIME_DIR"); !folder.empty())
        return folder;
    // Only the login manager (root) makes folders in /run/user, so one owned by the user is the user's.
    std::filesystem::path login = "/run/user/" + std::to_string(::geteuid());
    if (isOwnFolder(login))
        return login;
    return stateHome() / "quorvane" / "runtime";
}

bool makePrivateFolder(const std::filesystem::path& folder) {
    if (folder.empty())
        return false;
    if (::mkdir(folder.c_str(), 0700) != 0) {
        // Missing parents are made first, recursively, then the folder is made again; EEXIST on
        // that retry means it appeared meanwhile.
        if (errno == ENOENT) {
            auto parent = folder.parent_path();
            // Stops at the root, whose parent is itself, and at a relative path's empty parent,
            // for which the recursive call returns false.
            if (parent == folder || !makePrivateFolder(parent) ||
                (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST))
                return false;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    // Opened without following a link, so that the checks and the narrowing apply to the folder itself.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    // A folder owned by another user fails; group or other bits are removed only when some are
    // set.
    bool ok = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
              ((info.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return ok;
}

std::optional<std::string> readUsersOwnFile(const std::filesystem::path& file, std::size_t maxSize) {
    auto folderPath = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return std::nullopt;
    // Checked and read through the descriptors: what is checked is what is read.
    int fd = ::openat(folder, file.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Saved before the fstat calls can overwrite errno.
    int openError = errno;
    struct stat folderInfo {};
    struct stat fileInfo {};
    std::optional<std::string> why;
    if (fd < 0) {
        // O_NOFOLLOW makes a link at the file's own name fail with ELOOP, which is refused rather
        // than followed.
        if (openError == ELOOP)
            why = "a link";
    } else if (::fstat(folder, &folderInfo) != 0 || ::fstat(fd, &fileInfo) != 0) {
        ::close(fd);
        fd = -1;
    } else {
        why = refusal(fileInfo, false);
        if (!why)
            why = refusal(folderInfo, true);
    }
    ::close(folder);
    // A missing or unreadable file is as good as absent, with nothing to say.
    Refusals::shared().update(file, why);
    std::optional<std::string> contents;
    if (fd >= 0 && !why)
        contents = readAtMost(fd, maxSize);
    if (fd >= 0)
        ::close(fd);
    return contents;
}

void setRefusedFileReporter(std::function<void(const std::string& line)> reporter) {
    auto& refusals = Refusals::shared();
    std::lock_guard lock(refusals.mutex);
    refusals.reporter = std::move(reporter);
}

}  // namespace platform
