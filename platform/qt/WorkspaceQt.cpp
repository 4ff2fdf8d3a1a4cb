#include "platform/qt/WorkspaceQt.h"

#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>

#include "platform/DetachedProgram.h"
#include "platform/Workspace.h"

namespace platform {

namespace {

// The opener program's end, as the shell that waits for it writes it: its exit status, then the pipe's end.
// The shell is not the app's child, so the status comes this way; a shell still writing when the app has gone
// writes into a closed pipe, which ends only that shell.
class OpeningWatch : public QObject {
  public:
    OpeningWatch(int descriptor, std::string url, std::string program, OpeningFailed failed)
        : QObject(QCoreApplication::instance()),
          descriptor_(descriptor),
          notifier_(descriptor, QSocketNotifier::Read, this),
          url_(std::move(url)),
          program_(std::move(program)),
          failed_(std::move(failed)) {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { read(); });
    }
    ~OpeningWatch() override { ::close(descriptor_); }

  private:
    void read() {
        char buffer[64];
        const auto count = ::read(descriptor_, buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (count > 0) {
            // A status is a few digits: what comes beyond is no status.
            output_.append(buffer, std::min(static_cast<std::size_t>(count), statusLimit - output_.size()));
            return;
        }
        notifier_.setEnabled(false);
        const std::string status = output_.substr(0, output_.find('\n'));
        if (status != "0" && failed_) {
            const bool isStatus =
                !status.empty() && status.find_first_not_of("0123456789") == std::string::npos;
            failed_(url_, isStatus ? program_ + " exited with status " + status
                                   : program_ + " ended without a status");
        }
        deleteLater();
    }

    static constexpr std::size_t statusLimit = 16;

    int descriptor_;
    QSocketNotifier notifier_;
    std::string url_;
    std::string program_;
    std::string output_;
    OpeningFailed failed_;
};

// Starts the opener program for the URL, detached, under a shell that writes its exit status to a pipe (the
// program's own output is discarded): the pipe's end to read it from, or -1 when nothing could be started.
int startOpener(const std::string& program, const std::string& url) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    DetachedProgram opener{"/bin/sh",
                           {"sh", "-c", "\"$@\" </dev/null >/dev/null 2>&1; echo $?", "sh", program, url},
                           {},
                           "/dev/null"};
    opener.standardOut = ends[1];
    // Only the app's end is non-blocking.
    const bool started = ::fcntl(ends[0], F_SETFL, O_NONBLOCK) == 0 && spawnDetached(opener);
    ::close(ends[1]);
    if (started)
        return ends[0];
    ::close(ends[0]);
    return -1;
}

}  // namespace

void installQtWorkspaceOpener(OpeningFailed failed, const QString& program) {
    Workspace::setOpener(
        [failed = std::move(failed), program = program.toStdString()](const std::string& url) {
            if (const int status = startOpener(program, url); status >= 0)
                new OpeningWatch(status, url, program, failed);
            else if (failed)
                failed(url, program + " could not be started");
        });
}

}  // namespace platform
