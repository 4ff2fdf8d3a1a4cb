/*
 * Serves a Unix-domain stream socket whose clients become Connections. A factory binds the socket
 * in one of three ways: under a service name claimed through an exclusive lock file, under a
 * random name, or at a given path. Settings written from any thread (delegate, peer requirement,
 * connection limit, first-message wait) sit behind Impl's mutex and are copied for each accepted
 * client. The rest of Impl's state is touched only by work posted to the reactor. Once resumed,
 * Impl accepts clients, checks them, and offers each to the delegate, keeping the connections the
 * delegate takes until they end or the listener is invalidated.
 */
#include "platform/xpc/Listener.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "platform/xpc/ConnectionInternal.h"

namespace xpc {

namespace {

// Gives "a-" followed by 16 hex digits of one 64-bit draw, for example "a-000000000000001f" for a
// draw of 0x1f. That is 18 characters plus the terminator, which fits text exactly. The generator
// is shared by every caller, hence the mutex.
std::string randomName() {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard lock(mutex);
    char text[19];
    std::snprintf(text, sizeof text, "a-%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

}  // namespace

// Held by shared_ptr so that reactor callbacks can capture weak pointers. Those callbacks do
// nothing once the Impl is gone.
struct Listener::Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(Reactor& reactor) : reactor(reactor) {}
    ~Impl() { closeSocket(); }

    Reactor& reactor;
    std::filesystem::path path;
    int fd = -1;
    // Only forService opens it. Closing it in closeSocket releases the flock on the service name.
    int lockFD = -1;

    mutable std::mutex mutex;
    Delegate delegate;
    PeerRequirement requirement = PeerRequirement::sameUser();
    std::size_t connectionLimit = standardConnectionLimit;
    std::chrono::milliseconds firstMessageLimit{0};

    // Reactor thread only.
    bool suspended = true;
    bool invalidated = false;
    Reactor::WatchID watchID = 0;
    Reactor::TimerID retryTimer = 0;  // set while accepting waits out a shortage of descriptors
    // Connections the delegate kept. Each one erases itself through the callback passed to
    // acceptedConnection when it ends.
    std::vector<std::shared_ptr<Connection>> accepted;

    // How long the listener stops watching its socket after accept() failed for want of resources.
    static constexpr std::chrono::milliseconds acceptRetryDelay{100};

    // On any failure fd is left at -1 and an XPCError is thrown. EADDRINUSE becomes serviceInUse,
    // which anonymous() treats as "try another name". The backlog of 64 is where clients wait
    // while accepting is paused.
    void bind(const std::filesystem::path& socketPath) {
        sockaddr_un address;
        if (!internal::fillAddress(socketPath, address))
            throw XPCError(XPCError::Code::pathTooLong, "socket path too long: " + socketPath.native());
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            throw XPCError(XPCError::Code::socketFailure, std::strerror(errno));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            int error = errno;
            ::close(fd);
            fd = -1;
            if (error == EADDRINUSE)
                throw XPCError(XPCError::Code::serviceInUse, socketPath.native());
            throw XPCError(XPCError::Code::socketFailure, std::strerror(error));
        }
        path = socketPath;
        // Made with the process's umask: the folder keeps others out, and the socket's own mode says so too.
        ::chmod(socketPath.c_str(), 0600);
        // path is already set at this point, so closeSocket also unlinks the socket file that bind
        // created.
        if (::listen(fd, 64) != 0) {
            int error = errno;
            closeSocket();
            throw XPCError(XPCError::Code::socketFailure, std::strerror(error));
        }
    }

    // Safe to call repeatedly. The path is unlinked only while a socket is open, so a bind that
    // failed never removes a file this listener did not create.
    void closeSocket() {
        if (fd >= 0) {
            ::close(fd);
            ::unlink(path.c_str());
        }
        fd = -1;
        if (lockFD >= 0)
            ::close(lockFD);
        lockFD = -1;
    }

    void resume() {
        if (invalidated)
            return;
        suspended = false;
        // Only one watch is ever registered; a second resume just clears suspended.
        if (!watchID) {
            std::weak_ptr<Impl> weak = shared_from_this();
            watchID = reactor.watch(fd, Reactor::readable, [weak](unsigned) {
                if (auto self = weak.lock())
                    self->acceptAll();
            });
        }
    }

    void suspend() {
        suspended = true;
        if (watchID)
            reactor.unwatch(watchID);
        watchID = 0;
        if (retryTimer)
            reactor.cancelTimer(retryTimer);
        retryTimer = 0;
    }

    // The pending connection stays queued and keeps the socket readable: watching it while accept() cannot
    // succeed (out of descriptors or memory) would wake the reactor at once, again and again. Stop watching
    // for a moment instead; the clients wait in the backlog meanwhile.
    void waitBeforeAccepting() {
        // Does nothing while a retry is already pending, or while suspended (no watch). A mask of
        // 0 keeps the watch registered but silent until the timer restores readable.
        if (retryTimer || !watchID)
            return;
        reactor.updateWatch(watchID, 0);
        std::weak_ptr<Impl> weak = shared_from_this();
        retryTimer = reactor.startTimer(acceptRetryDelay, [weak] {
            auto self = weak.lock();
            if (!self)
                return;
            self->retryTimer = 0;
            if (self->watchID && !self->suspended && !self->invalidated)
                self->reactor.updateWatch(self->watchID, Reactor::readable);
        });
    }

    void acceptAll() {
        // Keeps the Impl alive while the delegate runs, even if the last Listener drops it
        // meanwhile.
        auto self = shared_from_this();
        while (!suspended && !invalidated) {
            int client = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0) {
                // A signal or a client that gave up before being accepted: move on to the next
                // pending client.
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    waitBeforeAccepting();  // EMFILE, ENFILE, ENOBUFS, ENOMEM or another lasting failure
                return;
            }
            // Credentials are read before the settings are copied; a client whose credentials
            // cannot be read is refused just below.
            auto peer = peerCredentials(client);
            Delegate accept;
            PeerRequirement wanted;
            std::size_t limit;
            std::chrono::milliseconds firstMessageWait;
            {
                std::lock_guard lock(mutex);
                accept = delegate;
                wanted = requirement;
                limit = connectionLimit;
                firstMessageWait = firstMessageLimit;
            }
            // Closed at once beyond the limit, rather than left waiting: the client learns it, and the
            // listener keeps taking clients, so it is reachable again as soon as connections end.
            if (!peer || !wanted.isSatisfiedBy(*peer) || !accept || accepted.size() >= limit) {
                ::close(client);
                continue;
            }
            std::weak_ptr<Impl> weakListener = self;
            auto connection = internal::acceptedConnection(
                reactor, client, *peer, firstMessageWait, [weakListener](const Connection::Impl* raw) {
                    if (auto listener = weakListener.lock())
                        std::erase_if(listener->accepted,
                                      [raw](const auto& c) { return c->implementation().get() == raw; });
                });
            // The delegate may return false, or invalidate the connection itself; either way the
            // connection is not stored, and this scope's reference is its last here.
            if (accept(connection) && !connection->isInvalidated())
                accepted.push_back(connection);
        }
    }

    void invalidate() {
        if (invalidated)
            return;
        invalidated = true;
        suspend();
        closeSocket();
        // Moved out first so that the removal callbacks, run as each connection ends, erase from
        // the emptied member and not from the vector being walked.
        auto connections = std::move(accepted);
        accepted.clear();
        for (auto& connection : connections)
            internal::invalidateOnReactor(*connection);
        std::lock_guard lock(mutex);
        delegate = nullptr;
    }

    // Unlike invalidate, the kept connections are released without being invalidated.
    void closeSilently() {
        invalidated = true;
        suspend();
        closeSocket();
        accepted.clear();
        std::lock_guard lock(mutex);
        delegate = nullptr;
    }
};

Listener::Listener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The posted task holds a copy of the shared_ptr, so the Impl lives until the reactor has closed
// it.
Listener::~Listener() {
    auto impl = impl_;
    impl_->reactor.post([impl] { impl->closeSilently(); });
}

std::shared_ptr<Listener> Listener::forService(Reactor& reactor, const std::string& serviceName) {
    auto path = servicePath(serviceName);
    auto impl = std::make_shared<Impl>(reactor);
    // The lock file decides which listener owns the name; a socket left by a listener that died is stale.
    auto lockPath = serviceFolder() / ("." + serviceName + ".lock");
    impl->lockFD = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (impl->lockFD < 0)
        throw XPCError(XPCError::Code::socketFailure, std::strerror(errno));
    // LOCK_NB makes a second listener for the same name fail at once with serviceInUse instead of
    // blocking. The stale socket is unlinked only after the lock is held, so a live listener's
    // socket is never removed.
    if (::flock(impl->lockFD, LOCK_EX | LOCK_NB) != 0) {
        ::close(impl->lockFD);
        impl->lockFD = -1;
        throw XPCError(XPCError::Code::serviceInUse, serviceName);
    }
    ::unlink(path.c_str());
    impl->bind(path);
    return std::make_shared<Listener>(impl);
}

std::shared_ptr<Listener> Listener::anonymous(Reactor& reactor) {
    auto folder = serviceFolder();
    // A fresh Impl each time, so a failed bind leaves nothing behind. Attempts 0 to 9 are made;
    // the failure of attempt 9 is rethrown, as is any error other than serviceInUse.
    for (int attempt = 0;; ++attempt) {
        auto impl = std::make_shared<Impl>(reactor);
        try {
            impl->bind(folder / randomName());
            return std::make_shared<Listener>(impl);
        } catch (const XPCError& error) {
            if (error.code() != XPCError::Code::serviceInUse || attempt > 8)
                throw;
        }
    }
}

// No lock and no unlink: an existing file at the path fails with serviceInUse.
std::shared_ptr<Listener> Listener::atPath(Reactor& reactor, const std::filesystem::path& path) {
    auto impl = std::make_shared<Impl>(reactor);
    impl->bind(path);
    return std::make_shared<Listener>(impl);
}

Endpoint Listener::endpoint() const {
    return Endpoint{impl_->path.native()};
}

void Listener::setDelegate(Delegate delegate) {
    std::lock_guard lock(impl_->mutex);
    impl_->delegate = std::move(delegate);
}

void Listener::setPeerRequirement(PeerRequirement requirement) {
    std::lock_guard lock(impl_->mutex);
    impl_->requirement = requirement;
}

void Listener::setConnectionLimit(std::size_t limit) {
    std::lock_guard lock(impl_->mutex);
    impl_->connectionLimit = limit;
}

void Listener::setFirstMessageLimit(std::chrono::milliseconds limit) {
    std::lock_guard lock(impl_->mutex);
    impl_->firstMessageLimit = limit;
}

// The shared_ptr captured by each posted task keeps the Impl alive until the reactor runs it, even
// if this Listener is destroyed first.
void Listener::resume() {
    auto impl = impl_;
    impl_->reactor.post([impl] { impl->resume(); });
}

void Listener::suspend() {
    auto impl = impl_;
    impl_->reactor.post([impl] { impl->suspend(); });
}

void Listener::invalidate() {
    auto impl = impl_;
    impl_->reactor.post([impl] { impl->invalidate(); });
}

}  // namespace xpc
