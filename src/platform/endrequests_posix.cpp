#include "platform/endrequests.h"

#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform {
namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler may only do what is safe inside a signal: it writes the signal's number to a socket
// that the event loop watches.
int g_writeEnd = -1;

void onEndSignal(int signal)
{
    const int savedErrno = errno;
    const char number = static_cast<char>(signal);
    // A full socket already holds a request; one more says nothing new.
    (void)!::write(g_writeEnd, &number, 1);
    errno = savedErrno;
}

} // namespace

struct EndRequestWatcher::Private
{
    int readEnd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};

EndRequestWatcher::EndRequestWatcher(QObject *parent) : QObject(parent), d(std::make_unique<Private>())
{
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
        qWarning() << "end requests cannot be followed: the system ends the program at once";
        return;
    }
    d->readEnd = pair[0];
    g_writeEnd = pair[1];
    d->notifier = std::make_unique<QSocketNotifier>(d->readEnd, QSocketNotifier::Read);
    connect(d->notifier.get(), &QSocketNotifier::activated, this, [this] {
        char number = 0;
        while (::read(d->readEnd, &number, 1) == 1) {
            qDebug() << "end requested by signal" << int(number);
            emit endRequested();
        }
    });
    struct sigaction action = {};
    action.sa_handler = onEndSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : kEndSignals)
        ::sigaction(signal, &action, nullptr);
}

EndRequestWatcher::~EndRequestWatcher()
{
    if (d->readEnd < 0)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : kEndSignals)
        ::sigaction(signal, &action, nullptr);
    d->notifier.reset();
    ::close(g_writeEnd);
    g_writeEnd = -1;
    ::close(d->readEnd);
}

// The desktop's session manager asks the program itself, which may answer with a message of its own.
void setSessionEndRefusal(quintptr, const QString &) {}

} // namespace Platform
