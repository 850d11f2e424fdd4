#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QDebug>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kProgressTickMs = 1000;
constexpr int kProgressStep = 10;

} // namespace

void MainWindow::startUiBurnJob()
{
    if (ui->uiVersion->text().isEmpty())
        return;
    // A second press while the script writes would reset the judgement of the running burn and
    // talk to the mixer in the middle of it.
    if (m_flashProcess->state() != QProcess::NotRunning) {
        qWarning() << "burn already running, update request ignored";
        return;
    }
    m_retryCount = 0;
    m_retryPending = false;
    enterBurnMode(false);
    startUiBurn();
}

bool MainWindow::burnRunning() const
{
    // Between a killed first run and its retry no script runs, yet the job still owns the package.
    return m_flashProcess->state() != QProcess::NotRunning || m_retryPending;
}

bool MainWindow::startUiBurn()
{
    const QString root = findFirmwareRoot();
    if (root.isEmpty())
        return false;
    const QString workDir = root + QStringLiteral("/JL/") + ui->uiVersion->text() + QStringLiteral("/tools");
    m_flashProcess->setWorkingDirectory(workDir);
    const QString script = workDir + QStringLiteral("/download.bat");
    if (!QFileInfo(script).isFile()) {
        ui->lineEdit_ui->setText(tr("The executable file does not exist!"));
        return false;
    }

    m_noOfflineReport = true;
    m_sawWrite = false;
    m_sawFlashOnline = false;
    m_sawFlashInfo = false;
    m_sawZeroLine = false;
    m_sawError = false;
    ui->lineEdit_ui->setText(tr("Updating, please wait..."));
    ui->progressBar_ui->setValue(0);

    // A script that cannot be started never finishes: judge it as a failed run, from the event
    // loop as a real finish would be.
    connect(m_flashProcess, &QProcess::errorOccurred, this, &MainWindow::onFlashProcessError,
            Qt::UniqueConnection);
    m_flashProcess->start(script, QStringList(), QIODevice::ReadWrite);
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

namespace {

// The output grammar, on a decoded line or on a line of ASCII bytes; `lowerHasErrorWord` is the
// test on the line's lower-case form.
template <typename Text> FlashLineFlags parseLine(const Text &line, bool lowerHasErrorWord)
{
    FlashLineFlags flags;
    flags.write =
        line.contains(QLatin1String("Write sector:")) || line.contains(QLatin1String("Write block:"));
    flags.flashOnline = line.contains(QLatin1String("SPI nor flash online.")) ||
                        line.contains(QLatin1String("Online flash id:"));
    flags.flashInfo = line.contains(QLatin1String("--------------------FLASH INFO--------------------"));
    flags.zeroLine = line.trimmed() == QLatin1String("0");
    flags.error = lowerHasErrorWord;
    flags.offlineReport = line.contains(QLatin1String("Device offline, only package the file.")) ||
                          line.contains(QLatin1String("-11\r\n"));
    return flags;
}

template <typename Text> bool containsErrorWord(const Text &lower, Qt::CaseSensitivity cs)
{
    return lower.contains(QLatin1String("error"), cs) || lower.contains(QLatin1String("failed"), cs) ||
           lower.contains(QLatin1String("timeout"), cs);
}

bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

} // namespace

FlashLineFlags MainWindow::parseFlashOutputLine(const QString &line)
{
    return parseLine(line, containsErrorWord(line.toLower(), Qt::CaseSensitive));
}

void MainWindow::processReadyReadStandardOutput()
{
    // The rest of a run that is being discarded for a retry says nothing.
    if (m_retryPending || !m_flashProcess->canReadLine())
        return;
    // All complete lines in one go rather than one read each: a tool may print lines by the
    // thousand. A last line without its end stays unread until the rest of it comes.
    const QByteArray output = m_flashProcess->peek(m_flashProcess->bytesAvailable());
    qsizetype taken = 0;
    for (qsizetype end = output.indexOf('\n'); end >= 0 && !m_retryPending;
         end = output.indexOf('\n', taken)) {
        handleFlashOutputLine(QByteArrayView(output).sliced(taken, end + 1 - taken));
        taken = end + 1;
    }
    m_flashProcess->skip(taken);
}

void MainWindow::handleFlashOutputLine(QByteArrayView bytes)
{
    if (!m_progressTimer) {
        m_progressTimer = new QTimer(this);
        m_progressTimer->setSingleShot(true);
        connect(m_progressTimer, &QTimer::timeout, this, &MainWindow::onProgressTick);
    }
    if (!m_progressTimer->isActive())
        m_progressTimer->start(kProgressTickMs);

    // A line of ASCII reads the same as bytes, decoded and in Latin-1, and ASCII is what the tool
    // prints; only other lines pay for the decoding.
    FlashLineFlags flags;
    if (isAscii(bytes)) {
        qDebug() << "message **********************" << bytes;
        const QLatin1String line(bytes);
        flags = parseLine(line, containsErrorWord(line, Qt::CaseInsensitive));
    } else {
        const QString line = QString::fromUtf8(bytes);
        qDebug() << "message **********************" << line.toLatin1();
        flags = parseFlashOutputLine(line);
    }
    m_sawWrite = m_sawWrite || flags.write;
    m_sawFlashOnline = m_sawFlashOnline || flags.flashOnline;
    m_sawFlashInfo = m_sawFlashInfo || flags.flashInfo;
    m_sawZeroLine = m_sawZeroLine || flags.zeroLine;
    m_sawError = m_sawError || flags.error;
    if (flags.offlineReport)
        handleOfflineReport();
}

void MainWindow::processReadyReadStandardError()
{
    // Channels are merged; anything here is noise.
    m_flashProcess->readAllStandardError();
}

void MainWindow::handleOfflineReport()
{
    m_sawError = true;
    m_noOfflineReport = false;
    stopProgressTick();
    ui->progressBar_ui->setValue(0);
    if (m_retryCount < 1) {
        ++m_retryCount;
        m_retryPending = true;
        m_flashProcess->kill();
        return;
    }
    ui->lineEdit_ui->setText(tr("Burn failed, please check and try again"));
}

void MainWindow::processFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (exitStatus == QProcess::CrashExit)
        qWarning() << "Process mplayer crashed \n";

    if (m_retryPending) {
        m_retryPending = false;
        ui->lineEdit_ui->clear();
        stopProgressTick();
        ui->progressBar_ui->setValue(0);
        if (enterBurnMode(true))
            startUiBurn();
        return;
    }

    const bool clean = exitCode == 0 && exitStatus == QProcess::NormalExit;
    const bool succeeded = m_noOfflineReport && clean && m_sawZeroLine && !m_sawError &&
                           (m_sawWrite || (m_sawFlashOnline && m_sawFlashInfo));
    // A tick still pending from the last output line must not move the bar after the verdict.
    stopProgressTick();
    if (succeeded) {
        ui->lineEdit_ui->setText(tr("Download successful!!"));
        ui->progressBar_ui->setValue(100);
        m_retryCount = 0;
        m_noOfflineReport = true;
        return;
    }

    if (m_retryCount < 1) {
        ++m_retryCount;
        ui->lineEdit_ui->clear();
        ui->progressBar_ui->setValue(0);
        enterBurnMode(false);
        if (startUiBurn())
            return;
    }
    ui->lineEdit_ui->setText(tr("Burn failed, please check and try again"));
    ui->progressBar_ui->setValue(0);
    m_retryCount = 0;
    m_noOfflineReport = true;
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
