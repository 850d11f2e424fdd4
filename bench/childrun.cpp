/*
 * Runs a command to its end as a child process, with its standard output written to a file, and
 * measures what it cost: wall time from just before the spawn, CPU time and peak memory as
 * reported by wait4. Any failure to spawn, wait or exit with status 0 returns the default
 * ChildRun, all -1.
 */
#include "childrun.h"

#include <QElapsedTimer>
#include <QFile>

#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

ChildRun runChild(const QStringList &command, const QString &output)
{
    std::vector<QByteArray> storage;
    for (const QString &argument : command)
        storage.push_back(QFile::encodeName(argument));
    // The pointers are taken only after storage is complete, so they point into its final
    // elements.
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    // posix_spawnp needs a null-terminated argument list.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opens the output in the child as its descriptor 1, truncating any previous content.
    posix_spawn_file_actions_addopen(&actions, 1, QFile::encodeName(output).constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (spawned != 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return {};
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const auto cpu = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    // ru_maxrss is in kilobytes on Linux, so 51200 becomes 50.0 MB.
    return {seconds, cpu(usage.ru_utime) + cpu(usage.ru_stime), double(usage.ru_maxrss) / 1024.0};
}
