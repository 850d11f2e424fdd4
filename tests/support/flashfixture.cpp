/*
 * Runs the simulated mixer as a child process and reads its standard output line by line: first
 * the port path, then its reports. It also writes a firmware package whose script counts its own
 * runs. flashToolRunning scans /proc for children of this process to tell whether a flashing run
 * is still alive.
 */
#include "support/flashfixture.h"

#include "core/settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

MixerSim::~MixerSim()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        // Waiting after the kill, for at most five seconds, reaps the process before m_process is
        // destroyed.
        m_process.waitForFinished(5000);
    }
}

bool MixerSim::start(const QStringList &options, QString *error)
{
    const QString program = qEnvironmentVariable("UPDATER_BIN_DIR") + QStringLiteral("/mixersim");
    // Only standard output is read here; the simulator's standard error goes straight to the
    // test's own.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program, options);
    if (!m_process.waitForStarted(5000)) {
        if (error)
            *error = program + QStringLiteral(": ") + m_process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(10000);
    // The first line must come within ten seconds in all. Each wait uses what is left of that
    // deadline, and a wait that fails ends the loop early.
    while (!m_process.canReadLine() && !deadline.hasExpired()) {
        if (!m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            break;
    }
    if (!m_process.canReadLine()) {
        if (error)
            *error = QStringLiteral("mixersim printed no port path");
        return false;
    }
    m_portPath = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    // A blank first line counts as failure without setting `error`.
    return !m_portPath.isEmpty();
}

Platform::SerialPortEntry MixerSim::mixerEntry() const
{
    Platform::SerialPortEntry entry;
    entry.portName = m_portPath;
    entry.description = QStringLiteral("USB Serial Device");
    entry.hasVendorId = true;
    entry.vendorId = 0x3654;
    entry.hasProductId = true;
    entry.productId = 0x5155;
    return entry;
}

QStringList MixerSim::reports()
{
    // Only whole lines are taken, and they are kept, so each call returns everything seen since
    // start, not just what is new.
    while (m_process.canReadLine())
        m_reports.append(QString::fromLocal8Bit(m_process.readLine()).trimmed());
    return m_reports;
}

QString writeFlashPackage(const QString &body, const QString &interpreter, bool executable)
{
    const QString toolsDir = firmwareDecompressionDir() + QStringLiteral("/KV12R_package/JL/V1.0.10/tools");
    if (!QDir().mkpath(toolsDir))
        return {};
    if (body.isNull())
        return toolsDir;
    QFile script(toolsDir + QStringLiteral("/download.bat"));
    if (!script.open(QIODevice::WriteOnly))
        return {};
    // The prelude reads the count from "runs" in the script's working directory, taking 0 when the
    // file is absent, and writes back that count plus one.
    script.write(QStringLiteral("#!%1\nn=$(( $(cat runs 2>/dev/null || echo 0) + 1 )); echo $n > runs\n%2\n")
                     .arg(interpreter, body)
                     .toUtf8());
    script.close();
    // With `executable` false, the owner's execute bit is not added.
    if (executable && !script.setPermissions(script.permissions() | QFile::ExeOwner))
        return {};
    return toolsDir;
}

// Whether a child of this process other than the simulated mixer lives: the flashing script, or a run
// just forked that has not yet become the script.
bool flashToolRunning()
{
    const QString mixer =
        QFileInfo(qEnvironmentVariable("UPDATER_BIN_DIR") + "/mixersim").canonicalFilePath();
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : entries) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...", where the name may hold blanks and parentheses.
        const QByteArray text = stat.readAll();
        // Skipping past the last ')' and its following blank leaves "state ppid ...", so field 1
        // is the parent pid. It is compared with this process's pid as text.
        if (text.mid(text.lastIndexOf(')') + 2).split(' ').value(1) != self)
            continue;
        // A child that is gone but not yet reaped has no program left and counts as running.
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() != mixer)
            return true;
    }
    return false;
}
