// Loaded with LD_PRELOAD into each program the start-up benchmark starts, the app and the baseline alike:
// once the first top-level window has been painted, writes to the file descriptor that BENCH_FIRST_PAINT_FD
// names how long the main thread had slept until then (microseconds, an std::int64_t). That goes on the event
// loop's next turn after the window's first paint event, when the whole frame has been painted and flushed.
//
// The main thread sleeps only in poll(2) or ppoll(2) (GLib's event loop uses the first, Qt's own the second),
// so wrapping both gives its sleep: on the road to the first window, that is the window's show delay.
#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

// The preloaded library is initialised on the main thread, before the program's main().
const pthread_t mainThread = pthread_self();
Clock::duration mainThreadSlept{};

// Runs a poll that may block, counting its time when it is the main thread's.
template <class Poll>
int counted(bool mayBlock, Poll&& poll) {
    if (!mayBlock || !pthread_equal(pthread_self(), mainThread))
        return poll();
    const auto before = Clock::now();
    const int result = poll();
    mainThreadSlept += Clock::now() - before;
    return result;
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

class FirstPaint : public QObject {
  public:
    FirstPaint(int fd, QObject* parent) : QObject(parent), fd_(fd) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || seen_)
            return false;
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->isWindow() && widget->windowType() != Qt::Popup &&
            widget->windowType() != Qt::ToolTip) {
            seen_ = true;
            QTimer::singleShot(0, this, [this] {
                const std::int64_t slept =
                    std::chrono::duration_cast<std::chrono::microseconds>(mainThreadSlept).count();
                [[maybe_unused]] auto written = ::write(fd_, &slept, sizeof slept);
                ::close(fd_);
                deleteLater();
            });
        }
        return false;
    }

  private:
    int fd_;
    bool seen_ = false;
};

void install() {
    const char* fd = std::getenv("BENCH_FIRST_PAINT_FD");
    if (!fd || !QCoreApplication::instance()->inherits("QApplication"))
        return;
    qApp->installEventFilter(new FirstPaint(std::atoi(fd), qApp));
}

}  // namespace

extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
    static const auto real = next<int (*)(pollfd*, nfds_t, int)>("poll");
    return counted(timeout != 0, [&] { return real(fds, count, timeout); });
}

extern "C" int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
    static const auto real = next<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*)>("ppoll");
    const bool mayBlock = !timeout || timeout->tv_sec != 0 || timeout->tv_nsec != 0;
    return counted(mayBlock, [&] { return real(fds, count, timeout, mask); });
}

Q_COREAPP_STARTUP_FUNCTION(install)
