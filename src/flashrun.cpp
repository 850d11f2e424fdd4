#include "mainwindow.h"

#include "core/packagelayout.h"
#include "core/settings.h"
#include "platform/processtree.h"
#include "ui_mainwindow.h"

#include <QDebug>
#include <QFileInfo>
#include <QTimer>

namespace {

constexpr int kProgressTickMs = 1000;
constexpr int kProgressStep = 10;

} // namespace

void MainWindow::startUiBurnJob()
{
    if (ui->uiVersion->text().isEmpty() || refuseOutsidePrivateFolder({firmwareDecompressionDir()}))
        return;
    // A second press while the script writes would reset the judgement of the running burn and
    // talk to the mixer in the middle of it.
    if (burnRunning()) {
        qWarning() << "burn already running, update request ignored";
        return;
    }
    setBurnJobActive(true);
    m_flashJudgement.startJob();
    enterBurnMode(false);
    if (!startUiBurn())
        endBurnJob();
}

bool MainWindow::burnRunning() const
{
    // Between the runs of a job (the retry's handshake and pause) no script runs, yet the job still
    // owns the package and is about to write the mixer again.
    return m_burnJobActive || m_flashProcess->state() != QProcess::NotRunning;
}

// The job has its verdict: the window may close again, and does when the system asked it to meanwhile.
void MainWindow::endBurnJob()
{
    setBurnJobActive(false);
    if (m_endWhenBurnEnds)
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

bool MainWindow::startUiBurn()
{
    const QString root = findFirmwareRoot();
    if (root.isEmpty())
        return false;
    const QString workDir = root + QLatin1Char('/') + PackageLayout::flashToolsFolder(ui->uiVersion->text());
    m_flashProcess->setWorkingDirectory(workDir);
    const QString script = root + QLatin1Char('/') + PackageLayout::flashScript(ui->uiVersion->text());
    if (!QFileInfo(script).isFile()) {
        ui->lineEdit_ui->setText(tr("The executable file does not exist!"));
        return false;
    }

    m_flashJudgement.startRun();
    ui->lineEdit_ui->setText(tr("Updating, please wait..."));
    ui->progressBar_ui->setValue(0);

    // A script that cannot be started never finishes: judge it as a failed run, from the event
    // loop as a real finish would be.
    connect(m_flashProcess.get(), &QProcess::errorOccurred, this, &MainWindow::onFlashProcessError,
            Qt::UniqueConnection);
#ifdef Q_OS_WIN
    // Windows hands a batch file to cmd.exe with its full path on cmd.exe's command line, where %NAME%
    // is expanded even inside quotes: a package or profile folder named so would start another file.
    // Named inside the working folder, the path never passes through that parser; /d keeps the user's
    // AutoRun commands, which may change the folder, out of it.
    const QString command = QStringLiteral(".\\") + QFileInfo(script).fileName();
    Platform::startProcessTree(*m_flashProcess,
                               qEnvironmentVariable("SystemRoot") + QStringLiteral("/System32/cmd.exe"),
                               {QStringLiteral("/d"), QStringLiteral("/c"), command}, firmwareBurnLockPath());
#else
    Platform::startProcessTree(*m_flashProcess, script, QStringList(), firmwareBurnLockPath());
#endif
    // Nothing is ever typed into the script: a question it asks (a pause, a prompt) gets the end of its
    // input at once instead of holding the burn, and with it the window, for ever.
    m_flashProcess->closeWriteChannel();
    return true;
}

void MainWindow::onFlashProcessError(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart)
        return;
    qWarning() << "flashing script did not start:" << m_flashProcess->program()
               << m_flashProcess->errorString();
    QMetaObject::invokeMethod(
        this, [this] { processFinished(-1, QProcess::NormalExit); }, Qt::QueuedConnection);
}

FlashLineFlags MainWindow::parseFlashOutputLine(const QString &line)
{
    return FlashJudgement::parseLine(line);
}

void MainWindow::processReadyReadStandardOutput()
{
    // The rest of a run that is being discarded for a retry says nothing.
    if (m_flashJudgement.retryPending() || !m_flashProcess->canReadLine())
        return;
    if (!m_progressTimer) {
        m_progressTimer = new QTimer(this);
        m_progressTimer->setSingleShot(true);
        connect(m_progressTimer, &QTimer::timeout, this, &MainWindow::onProgressTick);
    }
    // All complete lines in one go rather than one read each: a tool may print lines by the
    // thousand. A last line without its end stays unread until the rest of it comes.
    const QByteArray output = m_flashProcess->peek(m_flashProcess->bytesAvailable());
    qsizetype taken = 0;
    for (qsizetype end = output.indexOf('\n'); end >= 0 && !m_flashJudgement.retryPending();
         end = output.indexOf('\n', taken)) {
        if (!m_progressTimer->isActive())
            m_progressTimer->start(kProgressTickMs);
        if (m_flashJudgement.takeLine(QByteArrayView(output).sliced(taken, end + 1 - taken)).offlineReport)
            handleOfflineReport();
        taken = end + 1;
    }
    m_flashProcess->skip(taken);
}

void MainWindow::processReadyReadStandardError()
{
    // Channels are merged; anything here is noise.
    m_flashProcess->readAllStandardError();
}

void MainWindow::handleOfflineReport()
{
    stopProgressTick();
    ui->progressBar_ui->setValue(0);
    if (m_flashJudgement.retryAfterOfflineReport()) {
        // A tool the script started may still be talking to the mixer; the retry starts the script anew.
        Platform::endProcessTree(*m_flashProcess);
        return;
    }
    ui->lineEdit_ui->setText(tr("Burn failed, please check and try again"));
}

void MainWindow::processFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (exitStatus == QProcess::CrashExit)
        qWarning() << "Process mplayer crashed \n";

    // A tick still pending from the last output line must not move the bar after the verdict.
    stopProgressTick();
    switch (m_flashJudgement.finish(exitCode, exitStatus == QProcess::NormalExit)) {
    case FlashJudgement::Verdict::RetryAfterOffline:
        ui->lineEdit_ui->clear();
        ui->progressBar_ui->setValue(0);
        if (!enterBurnMode(true) || !startUiBurn())
            endBurnJob();
        return;
    case FlashJudgement::Verdict::Succeeded:
        ui->lineEdit_ui->setText(tr("Download successful!!"));
        ui->progressBar_ui->setValue(100);
        endBurnJob();
        return;
    case FlashJudgement::Verdict::Retry:
        ui->lineEdit_ui->clear();
        ui->progressBar_ui->setValue(0);
        enterBurnMode(false);
        if (startUiBurn())
            return;
        m_flashJudgement.giveUp();
        showBurnFailed();
        endBurnJob();
        return;
    case FlashJudgement::Verdict::Failed:
        showBurnFailed();
        endBurnJob();
        return;
    }
}

void MainWindow::showBurnFailed()
{
    ui->lineEdit_ui->setText(tr("Burn failed, please check and try again"));
    ui->progressBar_ui->setValue(0);
}

void MainWindow::onProgressTick()
{
    const int next = ui->progressBar_ui->value() + kProgressStep;
    if (next <= ui->progressBar_ui->maximum())
        ui->progressBar_ui->setValue(next);
}

void MainWindow::stopProgressTick()
{
    if (m_progressTimer && m_progressTimer->isActive())
        m_progressTimer->stop();
}
