/*
 * Runs one exchange with the mixer: the buffer is cleared, MixerLink opens the port and sends, and
 * then the code either pauses and closes or waits for the reply. While the wait turns the event
 * loop, readArrived appends each batch from the port's readyRead to m_received, and the link's
 * lost signal sets m_portLost, which ends the wait. Once the open and send have succeeded, the
 * port is closed on every path.
 */
#include "core/burnmodehandshake.h"

#include "core/mixerlink.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSerialPort>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kNoReplyPauseMs = 200;
constexpr int kEventSliceMs = 50;
// The wait counts each cycle as this many milliseconds toward timeoutMs, however long the cycle
// really took.
constexpr int kReplyCycleMs = 100;

} // namespace

BurnModeHandshake::BurnModeHandshake(QObject *parent)
    : QObject(parent), m_port(new QSerialPort(this)), m_link(new MixerLink(*m_port, this))
{
    connect(m_port, &QSerialPort::readyRead, this, &BurnModeHandshake::readArrived);
    connect(m_link, &MixerLink::lost, this, [this] { m_portLost = true; });
}

BurnModeHandshake::Outcome BurnModeHandshake::exchange(const QString &portName, const QByteArray &command,
                                                       const QByteArray &expectedReply, int timeoutMs)
{
    // Cleared before the port check, so received() never shows an earlier exchange's bytes, even
    // for NoPort.
    m_received.clear();
    if (portName.isEmpty())
        return Outcome::NoPort;
    // A loss reported during an earlier exchange must not end this one.
    m_portLost = false;
    switch (m_link->openAndSend(portName, command)) {
    case MixerLink::Failure::OpenFailed:
        return Outcome::OpenFailed;
    case MixerLink::Failure::SendFailed:
        return Outcome::SendFailed;
    case MixerLink::Failure::SendTimedOut:
        return Outcome::SendTimedOut;
    case MixerLink::Failure::None:
        break;
    }

    // The caller passes zero or a negative value when no reply is expected.
    if (timeoutMs <= 0) {
        QThread::msleep(kNoReplyPauseMs);
        m_link->close();
        return Outcome::Sent;
    }
    emit replyWaitStarted();
    const bool replied = waitForReply(expectedReply, timeoutMs);
    emit replyWaitEnded(replied);
    m_link->close();
    return replied ? Outcome::Replied : Outcome::NoReply;
}

QString BurnModeHandshake::errorString() const
{
    return m_link->errorString();
}

bool BurnModeHandshake::waitForReply(const QByteArray &expectedReply, int timeoutMs)
{
    // For example, a scale of 0.1 gives 10 ms waits, while the floor of 1 keeps a tiny scale from
    // giving a zero wait.
    const int readWaitMs = std::max(1, static_cast<int>(std::lround(kReplyCycleMs * m_waitScale)));
    for (int elapsed = 0; elapsed < timeoutMs; elapsed += kReplyCycleMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kEventSliceMs);
        // Checked before the read wait because the event slice may already have delivered the
        // reply.
        if (MixerLink::holdsReply(m_received, expectedReply))
            return true;
        if (m_portLost)
            return false;
        // What came has been taken by readArrived, from the port's readyRead, before the wait returns.
        if (m_port->waitForReadyRead(readWaitMs)) {
            qDebug() << "CDC recv handshake:" << m_received.toHex(' ') << m_received;
            if (MixerLink::holdsReply(m_received, expectedReply))
                return true;
        }
    }
    if (m_portLost)
        return false;
    // Bytes that arrived after the last cycle still count.
    QCoreApplication::processEvents(QEventLoop::AllEvents, kEventSliceMs);
    return MixerLink::holdsReply(m_received, expectedReply);
}

void BurnModeHandshake::readArrived()
{
    const QByteArray arrived = m_port->readAll();
    m_received += arrived;
    qDebug() << "CDC recv:" << arrived.toHex(' ') << arrived;
}
