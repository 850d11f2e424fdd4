#include "mainwindow.h"
#include "core/mixerlink.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QSerialPort>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr int kBurnModeReplyLimitMs = 10000;
constexpr int kNoReplyPauseMs = 200;
constexpr int kEventSliceMs = 50;
constexpr int kReplyCycleMs = 100;
constexpr int kReadyDialogMs = 5000;

// The busy dialog of a wait: it keeps the user out of the window while the wait keeps the event loop
// turning, so neither Escape nor the window manager may close it; only the wait itself does.
class BusyDialog : public QProgressDialog
{
public:
    BusyDialog(QWidget *parent, const QString &text) : QProgressDialog(parent)
    {
        setWindowTitle(MainWindow::tr("Please wait"));
        setLabelText(text);
        setCancelButton(nullptr);
        setRange(0, 0);
        setMinimumDuration(0);
        setWindowModality(Qt::ApplicationModal);
        setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint & ~Qt::WindowCloseButtonHint);
        show();
        QCoreApplication::processEvents();
    }

    void reject() override {}

protected:
    // The wait ends it by destroying it.
    void closeEvent(QCloseEvent *event) override { event->ignore(); }
};

// Disconnects when the exchange ends, whichever way it ends.
struct ScopedConnection
{
    QMetaObject::Connection connection;
    ~ScopedConnection() { QObject::disconnect(connection); }
};

} // namespace

bool MainWindow::enterBurnMode(bool showWarning)
{
    if (ui->comboBox->currentIndex() < 0 || ui->comboBox->currentData().toString().isEmpty())
        refreshComPorts(false);
    ui->lineEdit_ui->setText(tr("Waiting device reply..."));
    const bool ready =
        sendCommandAndWait(QByteArrayLiteral("TcluhBY79X pfqrvo"), QByteArrayLiteral("updatedready"),
                           kBurnModeReplyLimitMs, showWarning);
    if (ready)
        ui->lineEdit_ui->setText(tr("Device ready, start upgrading..."));
    return ready;
}

bool MainWindow::sendCommandAndWait(QByteArray command, QByteArray expectedReply, int timeoutMs,
                                    bool showWarning)
{
    m_rxBuffer.clear();

    const auto fail = [this, showWarning](const QString &warning) {
        // Silent failures leave their reason in the log.
        qDebug() << "handshake failed:" << warning;
        stopProgressTick();
        ui->progressBar_ui->setValue(0);
        if (showWarning)
            showMessageBox(this, QMessageBox::Warning, tr("Warning"), warning);
        return false;
    };
    const QString noReplyWarning =
        tr("Please check whether the device is connected. Devices before V1.0.7.10 "
           "need to enter burn mode manually");

    const QString portName = ui->comboBox->currentData().toString();
    if (portName.isEmpty()) {
        ui->lineEdit_ui->clear();
        return fail(noReplyWarning);
    }
    if (!m_serialPort)
        return false;

    bool portLost = false;
    const ScopedConnection lossWatch{connect(m_mixerLink, &MixerLink::lost, this, [&portLost] { portLost = true; })};
    switch (m_mixerLink->openAndSend(portName, command)) {
    case MixerLink::Failure::OpenFailed:
        return fail(tr("Open COM failed: %1").arg(m_mixerLink->errorString()));
    case MixerLink::Failure::SendFailed:
        return fail(tr("Send failed: %1").arg(m_mixerLink->errorString()));
    case MixerLink::Failure::SendTimedOut:
        return fail(tr("Send timeout: %1").arg(m_mixerLink->errorString()));
    case MixerLink::Failure::None:
        break;
    }

    if (timeoutMs <= 0) {
        QThread::msleep(kNoReplyPauseMs);
        m_mixerLink->close();
        return true;
    }

    auto busyDialog = std::make_unique<BusyDialog>(this, tr("Waiting device reply..."));
    // The limit counts cycles of up to one event slice plus one read wait, not wall time.
    bool ready = false;
    for (int elapsed = 0; elapsed < timeoutMs && !ready; elapsed += kReplyCycleMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kEventSliceMs);
        ready = MixerLink::holdsReply(m_rxBuffer, expectedReply);
        if (ready || portLost)
            break;
        if (m_serialPort->waitForReadyRead(scaledWait(kReplyCycleMs))) {
            if (m_serialPort->bytesAvailable() > 0)
                m_rxBuffer += m_serialPort->readAll();
            qDebug() << "CDC recv handshake:" << m_rxBuffer.toHex(' ') << m_rxBuffer;
            ready = MixerLink::holdsReply(m_rxBuffer, expectedReply);
        }
    }
    if (!ready && !portLost) {
        // Bytes that arrived after the last cycle still count.
        QCoreApplication::processEvents(QEventLoop::AllEvents, kEventSliceMs);
        ready = MixerLink::holdsReply(m_rxBuffer, expectedReply);
    }
    busyDialog.reset(); // closes it

    if (ready) {
        showWaitDialog(scaledWait(kReadyDialogMs), tr("Device is ready. Starting upgrade..."));
        m_mixerLink->close();
        return true;
    }
    m_mixerLink->close();
    if (expectedReply.trimmed().isEmpty() && !m_rxBuffer.isEmpty())
        return true;
    return fail(noReplyWarning);
}

void MainWindow::showWaitDialog(int durationMs, QString text)
{
    BusyDialog dialog(this, text);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < durationMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kEventSliceMs);
        QThread::msleep(kEventSliceMs);
    }
}

void MainWindow::onSerialReadyRead()
{
    if (!m_serialPort)
        return;
    const QByteArray received = m_serialPort->readAll();
    m_rxBuffer += received;
    qDebug() << "CDC recv:" << received.toHex(' ') << received;
}

void MainWindow::setWaitScaleForTesting(double scale)
{
    m_waitScale = scale;
}

int MainWindow::scaledWait(int milliseconds) const
{
    return std::max(1, static_cast<int>(std::lround(milliseconds * m_waitScale)));
}
