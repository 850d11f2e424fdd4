#include "platform/processtree.h"

#include <QProcess>

#include <signal.h>
#include <unistd.h>

namespace Platform {

void startProcessTree(QProcess &process, const QString &program, const QStringList &arguments)
{
    // The group's id is the program's own process id; its children stay in the group unless they
    // leave it themselves. Should this program end without waiting for it (killed, crashed), writes
    // to the output pipe it no longer reads fail instead of ending the program half way through its
    // work; the setting passes on to what it starts.
    process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::signal(SIGPIPE, SIG_IGN);
    });
    process.start(program, arguments, QIODevice::ReadWrite);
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
