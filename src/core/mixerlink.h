#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSerialPort;

// The burn-mode exchange with the mixer over its serial port: the port opened as the mixer expects
// it, a command sent with its line end, and the reply looked for in what came back. A device that goes
// away is reported once and its port closed, which ends any wait on it.
class MixerLink : public QObject
{
    Q_OBJECT

public:
    enum class Failure
    {
        None,
        OpenFailed,
        SendFailed,
        SendTimedOut,
    };

    // Works on `port`, which stays the caller's.
    explicit MixerLink(QSerialPort &port, QObject *parent = nullptr);

    // Opens `portName` (closing whatever the port had open), sets the modem lines where the device has
    // them, waits for it to settle and writes `command` followed by CR LF unless it ends with them.
    // On failure the port's error text is in errorString(); the port is closed after a failed send.
    Failure openAndSend(const QString &portName, QByteArray command);
    QString errorString() const { return m_errorString; }
    void close();

    // Whether `received` holds the expected reply: its trimmed text in any case; an empty reply is
    // never held.
    static bool holdsReply(const QByteArray &received, const QByteArray &expectedReply);

signals:
    void lost();

private:
    QSerialPort &m_port;
    QString m_errorString;
};
