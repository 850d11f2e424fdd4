#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// A loopback HTTP peer for what a well-behaved server never does. With an answer set it sends that
// answer to every request and closes, or keeps the connection open when told to; without one the test
// writes to `client()` by hand.
class FaultServer
{
public:
    enum class AfterAnswer
    {
        HangUp,
        StayOpen,
    };

    explicit FaultServer(const QByteArray &answer = {}, AfterAnswer after = AfterAnswer::HangUp);

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    // The connection whose request head has arrived most recently.
    QTcpSocket *client() const { return m_client; }
    // The connection whose request line holds `path`; null until its head has arrived.
    QTcpSocket *clientFor(const QByteArray &path) const;
    const QList<QByteArray> &requests() const { return m_requests; }

    // Sends `pieces` one at a time, `intervalMs` apart (by default slow enough that the network stack
    // reports progress in between), to `to`, or else to the client of the latest request, waiting for
    // one when none has come yet.
    void trickle(const QList<QByteArray> &pieces, int intervalMs = 20, QTcpSocket *to = nullptr);
    // Sends `bytes` more body bytes in the same way, one byte a piece.
    void trickle(int bytes) { trickle(QList<QByteArray>(bytes, QByteArray("t"))); }
    bool trickling() const { return m_trickle.isActive(); }
    // What a trickle had still to send when it ended or was stopped by the other side.
    qsizetype unsentPieces() const { return m_pieces.size(); }
    // Drops every connection and takes no more: Qt sends a request again once when its connection
    // closes before any answer.
    void hangUp();

private:
    void accept();
    void sendNextPiece();

    QTcpServer m_server;
    QByteArray m_answer;
    AfterAnswer m_after;
    QPointer<QTcpSocket> m_client;
    QList<QByteArray> m_requests;
    QList<QPointer<QTcpSocket>> m_clients;
    QPointer<QTcpSocket> m_trickleTo;
    bool m_trickleWaitsForClient = false;
    QTimer m_trickle;
    QList<QByteArray> m_pieces;
};

// An answer with `body`, announced as `contentLength` bytes (by default the body's own length).
QByteArray httpAnswer(const QByteArray &statusLine, const QByteArray &body, qint64 contentLength = -1);
// Cuts `bytes` into `count` pieces or fewer, none empty.
QList<QByteArray> slices(const QByteArray &bytes, qsizetype count);
// Every byte of `bytes` a piece of its own.
QList<QByteArray> bytewise(const QByteArray &bytes);
