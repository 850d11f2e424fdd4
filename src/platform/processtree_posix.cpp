#include "platform/processtree.h"

#include <QDebug>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

void startProcessTree(QProcess &process, const QString &program, const QStringList &arguments,
                      const QString &lockPath)
{
    // The lock belongs to the open file, which the program inherits and passes on: it is held until
    // the last of them has ended, whoever ends first. Shared, so that a program an earlier run left
    // behind does not keep this run from holding it too.
    const QByteArray lockName = QFile::encodeName(lockPath);
    int lock = ::open(lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (lock >= 0 && ::flock(lock, LOCK_SH | LOCK_NB) != 0) {
        ::close(lock);
        lock = -1;
    }
    if (lock < 0)
        qWarning() << "lock" << lockPath << "not taken:" << std::strerror(errno);
    // The group's id is the program's own process id; its children stay in the group unless they
    // leave it themselves. Should this program end without waiting for it (killed, crashed), writes
    // to the output pipe it no longer reads fail instead of ending the program half way through its
    // work; the setting passes on to what it starts.
    process.setChildProcessModifier([lock] {
        ::setpgid(0, 0);
        ::signal(SIGPIPE, SIG_IGN);
        if (lock >= 0)
            ::fcntl(lock, F_SETFD, 0);
    });
    process.start(program, arguments, QIODevice::ReadWrite);
    if (lock >= 0)
        ::close(lock);
}

bool processTreeRuns(const QString &lockPath)
{
    const int lock = ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (lock < 0)
        return false;
    const bool held = ::flock(lock, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(lock);
    return held;
}

void endProcessTree(QProcess &process)
{
    const qint64 group = process.processId();
    // The whole group: the program's children are in it even when the program has already exited
    // (its id stays taken until the process object has collected it).
    if (group > 0)
        ::kill(-pid_t(group), SIGKILL);
    process.kill();
}

} // namespace Platform
