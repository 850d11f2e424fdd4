#pragma once

#include <QString>
#include <QStringList>

class QProcess;

// A program started together with whatever it starts in turn. A flashing script runs the tools that
// talk to the mixer; ending the script alone would leave such a tool writing to the mixer while the
// next attempt starts another.
namespace Platform {

// Starts `program` in `process` so that `endProcessTree` reaches everything it starts: a process group
// of its own on POSIX, a job object on Windows. The program and what it starts hold the lock file at
// `lockPath` for as long as any of them runs, also when this program has ended meanwhile.
void startProcessTree(QProcess &process, const QString &program, const QStringList &arguments,
                      const QString &lockPath);

// Whether programs started with the lock file at `lockPath`, by this or an earlier run of this
// program, still run.
bool processTreeRuns(const QString &lockPath);

// Ends the program that `startProcessTree` started and every program it started that still runs.
void endProcessTree(QProcess &process);

} // namespace Platform
