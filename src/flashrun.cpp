#include "mainwindow.h"

#include "core/flashscriptrun.h"
#include "core/packagelayout.h"
#include "core/settings.h"
#include "ui_mainwindow.h"

#include <QDebug>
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
    m_flashRun->startJob();
    enterBurnMode(false);
    if (!startUiBurn())
        endBurnJob();
}

bool MainWindow::burnRunning() const
{
    // Between the runs of a job (the retry's handshake and pause) no script runs, yet the job still
    // owns the package and is about to write the mixer again.
    return m_burnJobActive || m_flashRun->isRunning();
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
    if (!m_flashRun->start(root + QLatin1Char('/') + PackageLayout::flashScript(ui->uiVersion->text()),
                           firmwareBurnLockPath())) {
        ui->lineEdit_ui->setText(tr("The executable file does not exist!"));
        return false;
    }
    ui->lineEdit_ui->setText(tr("Updating, please wait..."));
    ui->progressBar_ui->setValue(0);
    return true;
}

FlashLineFlags MainWindow::parseFlashOutputLine(const QString &line)
{
    return FlashJudgement::parseLine(line);
}

void MainWindow::processReadyReadStandardOutput()
{
    m_flashRun->readOutput();
}

void MainWindow::processReadyReadStandardError()
{
    m_flashRun->discardErrorOutput();
}

void MainWindow::processFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    m_flashRun->judgeEnd(exitCode, exitStatus);
}

// The progress tick runs while the tool prints: started by a line when it is idle, one step a second.
void MainWindow::onFlashLineTaken()
{
    if (!m_progressTimer) {
        m_progressTimer = new QTimer(this);
        m_progressTimer->setSingleShot(true);
        connect(m_progressTimer, &QTimer::timeout, this, &MainWindow::onProgressTick);
    }
    if (!m_progressTimer->isActive())
        m_progressTimer->start(kProgressTickMs);
}

void MainWindow::handleOfflineReport(bool retrying)
{
    stopProgressTick();
    ui->progressBar_ui->setValue(0);
    if (!retrying)
        ui->lineEdit_ui->setText(tr("Burn failed, please check and try again"));
}

void MainWindow::onFlashRunEnded(FlashJudgement::Verdict verdict)
{
    // A tick still pending from the last output line must not move the bar after the verdict.
    stopProgressTick();
    switch (verdict) {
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
        m_flashRun->giveUp();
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
