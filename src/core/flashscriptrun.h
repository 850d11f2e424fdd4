#pragma once

#include "core/flashjudgement.h"

#include <QObject>
#include <QProcess>
#include <QString>

// The runs of a burn job's flashing script and their judgement: each run started with whatever it
// starts in turn (on Windows through cmd.exe), its output taken line by line, ended with all it started
// at the mixer's offline report while the job still has its one retry, and its end judged. The owner
// runs the retry the verdict asks for, after putting the mixer into burn mode again.
class FlashScriptRun : public QObject
{
    Q_OBJECT

public:
    explicit FlashScriptRun(QObject *parent = nullptr);

    // A new job: no retry made yet, none pending.
    void startJob();
    // Starts a run of `script` in its own folder; the run and what it starts hold the lock file at
    // `lockPath` (see Platform::startProcessTree). False when there is no such file. A script that
    // cannot be started ends as a failed run, from the event loop as a real end would.
    bool start(const QString &script, const QString &lockPath);
    // A retry that could not start its run: the job failed.
    void giveUp();
    bool isRunning() const;

public slots:
    // Takes all complete lines the script has printed; a last line without its end waits for the rest.
    void readOutput();
    // The channels are merged: anything that comes here is noise.
    void discardErrorOutput();
    void judgeEnd(int exitCode, QProcess::ExitStatus exitStatus);

signals:
    // A line of the run's output was taken. The rest of a run that is ended for a retry is not.
    void lineTaken();
    // The mixer reported itself offline. `retrying`: the run is being ended for the job's retry;
    // otherwise the job has failed and the run goes on to its end.
    void offlineReported(bool retrying);
    void ended(FlashJudgement::Verdict verdict);

private:
    void onProcessError(QProcess::ProcessError error);
    void logEnd(int exitCode, QProcess::ExitStatus exitStatus);

    QProcess *m_process;
    FlashJudgement m_judgement;
};
