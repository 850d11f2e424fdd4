#include "core/mixerlink.h"

#include <QDebug>
#include <QSerialPort>
#include <QThread>

namespace {

const QByteArray kLineEnd = QByteArrayLiteral("\r\n");
constexpr int kSettleBeforeWriteMs = 100;
constexpr int kWriteLimitMs = 1000;

} // namespace

MixerLink::MixerLink(QSerialPort &port, QObject *parent) : QObject(parent), m_port(port)
{
    // A device that goes away leaves the port open and reporting errors in a tight loop: close it at
    // once, which ends the exchange.
    connect(&m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError)
            return;
        qWarning() << "serial port lost:" << m_port.portName() << error;
        m_port.close();
        emit lost();
    });
}

MixerLink::Failure MixerLink::openAndSend(const QString &portName, QByteArray command)
{
    if (!command.endsWith(kLineEnd))
        command += kLineEnd;
    if (m_port.isOpen())
        m_port.close();
    m_port.setPortName(portName);
    m_port.setBaudRate(QSerialPort::Baud115200);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    if (!m_port.open(QIODevice::ReadWrite)) {
        m_errorString = m_port.errorString();
        return Failure::OpenFailed;
    }

    const bool dtrSet = m_port.setDataTerminalReady(true);
    const bool rtsSet = m_port.setRequestToSend(true);
    if (!dtrSet || !rtsSet) {
        // Pseudo-terminals and some USB adapters have no modem lines; the exchange works without them.
        qDebug() << "modem lines not switched:" << m_port.errorString();
        m_port.clearError();
    }
    QThread::msleep(kSettleBeforeWriteMs);
    if (m_port.write(command) < command.size()) {
        m_errorString = m_port.errorString();
        close();
        return Failure::SendFailed;
    }
    if (m_port.bytesToWrite() > 0 && !m_port.waitForBytesWritten(kWriteLimitMs)) {
        m_errorString = m_port.errorString();
        close();
        return Failure::SendTimedOut;
    }
    m_port.flush();
    return Failure::None;
}

void MixerLink::close()
{
    // The port may already be closed after its device went away.
    if (m_port.isOpen())
        m_port.close();
}

bool MixerLink::holdsReply(const QByteArray &received, const QByteArray &expectedReply)
{
    const QByteArray needle = expectedReply.trimmed().toLower();
    return !needle.isEmpty() && received.toLower().contains(needle);
}
