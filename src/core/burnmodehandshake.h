#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class MixerLink;
class QSerialPort;

// One burn-mode exchange with the mixer: its port opened and the command sent (through MixerLink), the
// reply waited for while the event loop keeps turning, the port closed again whichever way it ends. A
// device that goes away ends the wait at once.
class BurnModeHandshake : public QObject
{
    Q_OBJECT

public:
    enum class Outcome
    {
        Replied,
        // Sent without waiting for a reply.
        Sent,
        NoPort,
        OpenFailed,
        SendFailed,
        SendTimedOut,
        NoReply,
    };

    explicit BurnModeHandshake(QObject *parent = nullptr);

    // Sends `command` on `portName` (empty: no port chosen) and waits up to `timeoutMs` for
    // `expectedReply` (see MixerLink::holdsReply); with no time to wait, pauses briefly after the send
    // instead. The limit counts reply cycles of one event slice and one read wait each, not wall time.
    Outcome exchange(const QString &portName, const QByteArray &command, const QByteArray &expectedReply,
                     int timeoutMs);
    // The port's error text of the last failed open or send.
    QString errorString() const;
    // What the current or last exchange received.
    QByteArray received() const { return m_received; }

    // Shortens (below 1) the read waits; only tests do.
    void setWaitScale(double scale) { m_waitScale = scale; }

public slots:
    // Takes what the port has to read into the exchange's buffer.
    void readArrived();

signals:
    // Around the reply wait, which turns the event loop: the window keeps the user out meanwhile.
    void replyWaitStarted();
    // `replied`: the mixer answered. The port stays open until the handlers have returned.
    void replyWaitEnded(bool replied);

private:
    bool waitForReply(const QByteArray &expectedReply, int timeoutMs);

    QSerialPort *m_port;
    MixerLink *m_link;
    QByteArray m_received;
    bool m_portLost = false;
    double m_waitScale = 1.0;
};
