#pragma once

#include <QByteArrayView>
#include <QString>

// What one line of the flashing script's output says about the run.
struct FlashLineFlags
{
    bool write = false;
    bool flashOnline = false;
    bool flashInfo = false;
    bool zeroLine = false;
    bool error = false;
    bool offlineReport = false;
};

// Judges a burn job from its flashing script's output: fed the output line by line, it holds what the
// current run has shown, and decides at an offline report or at the run's end whether the job
// succeeded, failed or runs the script once more.
class FlashJudgement
{
public:
    enum class Verdict
    {
        Succeeded,
        Failed,
        // Run again after the mixer was put into burn mode again (quietly: a failed run's own warning
        // is enough).
        Retry,
        // The run was ended because the mixer reported itself offline: run again after the mixer
        // answered the burn-mode command (with its warning when it does not).
        RetryAfterOffline,
    };

    static FlashLineFlags parseLine(const QString &line);

    // A new job: no retry made yet, none pending.
    void startJob();
    // A new run of the script within the job.
    void startRun();

    // One line, with its line end. Returns what the line showed.
    FlashLineFlags takeLine(QByteArrayView line);
    // After a line with an offline report: true when the run is to be ended for a retry (its end is
    // then judged as RetryAfterOffline and its remaining output ignored), false when the job failed.
    bool retryAfterOfflineReport();
    // The script's end.
    Verdict finish(int exitCode, bool normalExit);
    // A retry that could not start its run: the job failed.
    void giveUp();

    // Output of a run that was ended for a retry says nothing.
    bool retryPending() const { return m_retryPending; }

private:
    bool m_retryPending = false;
    // What any line of the current run has shown.
    FlashLineFlags m_seen;
    int m_retryCount = 0;
};
