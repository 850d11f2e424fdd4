/*
 * MainWindow's side of putting the device into burn mode over the serial port, and the modal busy
 * dialogs shown while it waits. enterBurnMode fills the port list when nothing usable is selected,
 * then passes the command and the expected reply to sendCommandAndWait. That method runs the
 * exchange through m_handshake and turns each outcome into success or a warning. showReplyWait and
 * endReplyWait bracket a reply wait with a BusyDialog held in m_replyWaitDialog, and a reply is
 * followed by a timed ready dialog. Every timed wait goes through scaledWait, whose factor
 * setWaitScaleForTesting also hands to the handshake.
 */
#include "core/burnmodehandshake.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace {

// The reply limit is passed to the handshake unscaled; the ready dialog's time goes through
// scaledWait; each pass of a timed wait handles events for up to one slice and then sleeps for
// one.
constexpr int kBurnModeReplyLimitMs = 10000;
constexpr int kEventSliceMs = 50;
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
        // An empty range shows a busy indicator with no progress value, and a minimum duration of
        // zero shows the dialog at once.
        setRange(0, 0);
        setMinimumDuration(0);
        setWindowModality(Qt::ApplicationModal);
        setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint & ~Qt::WindowCloseButtonHint);
        show();
        // The dialog is painted before the caller goes on with its work.
        QCoreApplication::processEvents();
    }

    // Escape reaches reject; with an empty override, pressing it leaves the dialog open.
    void reject() override {}

protected:
    // The wait ends it by destroying it.
    void closeEvent(QCloseEvent *event) override { event->ignore(); }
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
    const QString portName = ui->comboBox->currentData().toString();
    // An empty port name only clears the status line; the exchange is still made, and its outcome
    // decides what is shown.
    if (portName.isEmpty())
        ui->lineEdit_ui->clear();
    const BurnModeHandshake::Outcome outcome =
        m_handshake->exchange(portName, command, expectedReply, timeoutMs);
    QString warning;
    switch (outcome) {
    case BurnModeHandshake::Outcome::Replied:
    // A Sent outcome counts as success, just as Replied does.
    case BurnModeHandshake::Outcome::Sent:
        return true;
    case BurnModeHandshake::Outcome::NoPort:
    case BurnModeHandshake::Outcome::NoReply:
        warning = tr("Please check whether the device is connected. Devices before V1.0.7.10 "
                     "need to enter burn mode manually");
        break;
    case BurnModeHandshake::Outcome::OpenFailed:
        warning = tr("Open COM failed: %1").arg(m_handshake->errorString());
        break;
    case BurnModeHandshake::Outcome::SendFailed:
        warning = tr("Send failed: %1").arg(m_handshake->errorString());
        break;
    case BurnModeHandshake::Outcome::SendTimedOut:
        warning = tr("Send timeout: %1").arg(m_handshake->errorString());
        break;
    }
    // Silent failures leave their reason in the log.
    qDebug() << "handshake failed:" << warning;
    // A failure stops the progress tick and empties the bar, whether or not a warning is shown.
    stopProgressTick();
    ui->progressBar_ui->setValue(0);
    if (showWarning)
        showMessageBox(this, QMessageBox::Warning, tr("Warning"), warning);
    return false;
}

void MainWindow::showReplyWait()
{
    m_replyWaitDialog = new BusyDialog(this, tr("Waiting device reply..."));
}

void MainWindow::endReplyWait(bool replied)
{
    // Hidden at once; it refuses to be closed.
    if (m_replyWaitDialog) {
        m_replyWaitDialog->hide();
        m_replyWaitDialog->deleteLater();
    }
    if (replied)
        showWaitDialog(scaledWait(kReadyDialogMs), tr("Device is ready. Starting upgrade..."));
}

void MainWindow::showWaitDialog(int durationMs, QString text)
{
    BusyDialog dialog(this, text);
    QElapsedTimer clock;
    clock.start();
    // Elapsed time is checked only between passes, so a wait can run up to about two slices past
    // its duration; 5000 ms takes about 50 passes.
    while (clock.elapsed() < durationMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kEventSliceMs);
        QThread::msleep(kEventSliceMs);
    }
}

void MainWindow::onSerialReadyRead()
{
    m_handshake->readArrived();
}

void MainWindow::setWaitScaleForTesting(double scale)
{
    m_waitScale = scale;
    m_handshake->setWaitScale(scale);
}

int MainWindow::scaledWait(int milliseconds) const
{
    // The result is never below 1: 5000 ms at a scale of 0.001 gives 5, but 100 ms gives 0.1,
    // which rounds to 0 and is raised to 1.
    return std::max(1, static_cast<int>(std::lround(milliseconds * m_waitScale)));
}
