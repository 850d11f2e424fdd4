#pragma once

#include "platform/serialports.h"

#include <QProcess>
#include <QString>
#include <QStringList>

// The simulated mixer (tools/mixersim) for one test: a pseudo-terminal that answers the burn-mode
// command as its options say.
class MixerSim
{
public:
    MixerSim() = default;
    ~MixerSim();
    MixerSim(const MixerSim &) = delete;
    MixerSim &operator=(const MixerSim &) = delete;

    // Starts the simulator and reads its port path; false (with `error` saying why) when it did not come up.
    bool start(const QStringList &options = {}, QString *error = nullptr);
    // The port as the system would list a connected mixer.
    Platform::SerialPortEntry mixerEntry() const;
    // What the simulator reported since it started: "received <n> bytes: <hex>" per command line,
    // "hangup" when it dropped the line.
    QStringList reports();

private:
    QProcess m_process;
    QString m_portPath;
    QStringList m_reports;
};

// Unpacks a firmware package with the one UI version V1.0.10 into the workspace. Its download.bat runs
// `body` under `interpreter` after a prelude that counts the runs in the file "runs" beside it, with
// the run's number in $n; a null body leaves the script out. Returns the tools folder, empty on failure.
QString writeFlashPackage(const QString &body, const QString &interpreter = QStringLiteral("/bin/sh"),
                          bool executable = true);

// Whether a child of this process other than the simulated mixer lives: the flashing script, or a run
// just forked that has not yet become the script.
bool flashToolRunning();
