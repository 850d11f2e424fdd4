#include "core/flashscriptrun.h"

#include "platform/processtree.h"

#include <QDebug>
#include <QFileInfo>

FlashScriptRun::FlashScriptRun(QObject *parent) : QObject(parent), m_process(new QProcess(this))
{
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // Direct: the output of a flood is taken as it comes, and the end judged before anything else runs.
    connect(m_process, &QProcess::readyReadStandardOutput, this, &FlashScriptRun::readOutput,
            Qt::DirectConnection);
    connect(m_process, &QProcess::readyReadStandardError, this, &FlashScriptRun::discardErrorOutput,
            Qt::DirectConnection);
    connect(m_process, &QProcess::finished, this, &FlashScriptRun::judgeEnd, Qt::DirectConnection);
    connect(m_process, &QProcess::errorOccurred, this, &FlashScriptRun::onProcessError);
}

void FlashScriptRun::startJob()
{
    m_judgement.startJob();
}

bool FlashScriptRun::start(const QString &script, const QString &lockPath)
{
    const QFileInfo file(script);
    if (!file.isFile())
        return false;
    m_judgement.startRun();
    m_process->setWorkingDirectory(file.path());
#ifdef Q_OS_WIN
    // Windows hands a batch file to cmd.exe with its full path on cmd.exe's command line, where %NAME%
    // is expanded even inside quotes: a package or profile folder named so would start another file.
    // Named inside the working folder, the path never passes through that parser; /d keeps the user's
    // AutoRun commands, which may change the folder, out of it.
    Platform::startProcessTree(
        *m_process, qEnvironmentVariable("SystemRoot") + QStringLiteral("/System32/cmd.exe"),
        {QStringLiteral("/d"), QStringLiteral("/c"), QStringLiteral(".\\") + file.fileName()}, lockPath);
#else
    Platform::startProcessTree(*m_process, script, QStringList(), lockPath);
#endif
    // Nothing is ever typed into the script: a question it asks (a pause, a prompt) gets the end of its
    // input at once instead of holding the burn for ever.
    m_process->closeWriteChannel();
    return true;
}

void FlashScriptRun::giveUp()
{
    m_judgement.giveUp();
}

bool FlashScriptRun::isRunning() const
{
    return m_process->state() != QProcess::NotRunning;
}

void FlashScriptRun::readOutput()
{
    // All complete lines in one go rather than one read each: a tool may print lines by the thousand.
    // A last line without its end stays unread until the rest of it comes.
    if (m_judgement.retryPending() || !m_process->canReadLine())
        return;
    const QByteArray output = m_process->peek(m_process->bytesAvailable());
    qsizetype taken = 0;
    for (qsizetype end = output.indexOf('\n'); end >= 0 && !m_judgement.retryPending();
         end = output.indexOf('\n', taken)) {
        emit lineTaken();
        const bool offlineReport =
            m_judgement.takeLine(QByteArrayView(output).sliced(taken, end + 1 - taken)).offlineReport;
        taken = end + 1;
        if (!offlineReport)
            continue;
        const bool retrying = m_judgement.retryAfterOfflineReport();
        // A tool the script started may still be talking to the mixer; the retry starts the script anew.
        if (retrying)
            Platform::endProcessTree(*m_process);
        emit offlineReported(retrying);
    }
    m_process->skip(taken);
}

void FlashScriptRun::discardErrorOutput()
{
    m_process->readAllStandardError();
}

void FlashScriptRun::judgeEnd(int exitCode, QProcess::ExitStatus exitStatus)
{
    logEnd(exitCode, exitStatus);
    emit ended(m_judgement.finish(exitCode, exitStatus == QProcess::NormalExit));
}

void FlashScriptRun::onProcessError(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart)
        return;
    qWarning() << "flashing script did not start:" << m_process->program() << m_process->errorString();
    QMetaObject::invokeMethod(
        this, [this] { judgeEnd(-1, QProcess::NormalExit); }, Qt::QueuedConnection);
}

// Records what the script left unread.
void FlashScriptRun::logEnd(int exitCode, QProcess::ExitStatus exitStatus)
{
    qDebug() << "exitCode=" << exitCode << ", exitStatus=" << exitStatus;
    if (exitStatus == QProcess::CrashExit) {
        // Also the end of a run ended at an offline report.
        qWarning() << "flashing script crashed or was ended";
        return;
    }
    qDebug() << "finished-readAll:" << m_process->readAll();
    qDebug() << "finished-readAllStandardOutput:" << m_process->readAllStandardOutput();
}
