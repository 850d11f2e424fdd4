/*
 * Accepts loopback connections and gathers each one's request head. Once a head is complete, it
 * records the head with its socket and then either writes the fixed answer or leaves the answering
 * to the test. A QTimer drives the trickle, writing one queued piece per tick. The free functions
 * build raw answers and cut bytes into pieces for trickling.
 */
#include "faultserver.h"

#include <algorithm>

FaultServer::FaultServer(const QByteArray &answer, AfterAnswer after) : m_answer(answer), m_after(after)
{
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
    QObject::connect(&m_trickle, &QTimer::timeout, &m_server, [this] { sendNextPiece(); });
    // Port 0 lets the system pick a free port, which url() reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
}

QTcpSocket *FaultServer::clientFor(const QByteArray &path) const
{
    for (qsizetype i = 0; i < m_requests.size(); ++i) {
        // Only the request line, up to the first CRLF, is searched, so a header holding the path
        // does not match. m_requests and m_clients share indexes.
        if (m_requests.at(i).left(m_requests.at(i).indexOf("\r\n")).contains(path))
            return m_clients.at(i);
    }
    return nullptr;
}

void FaultServer::trickle(const QList<QByteArray> &pieces, int intervalMs, QTcpSocket *to)
{
    m_pieces = pieces;
    m_trickleTo = to ? to : m_client.data();
    // With no socket given and no client yet, the timer keeps ticking, doing nothing, until a head
    // arrives.
    m_trickleWaitsForClient = !m_trickleTo;
    m_trickle.start(intervalMs);
}

// Pieces wait for a client; once one has them all, the trickle ends.
void FaultServer::sendNextPiece()
{
    // A trickle for whichever client comes first takes it once it has come.
    if (!m_trickleTo && m_trickleWaitsForClient && m_client) {
        m_trickleTo = m_client;
        m_trickleWaitsForClient = false;
    }
    if (!m_trickleTo && m_trickleWaitsForClient)
        return;
    if (m_trickleTo && !m_pieces.isEmpty())
        m_trickleTo->write(m_pieces.takeFirst());
    if (m_pieces.isEmpty() || !m_trickleTo || m_trickleTo->state() != QAbstractSocket::ConnectedState)
        m_trickle.stop();
}

void FaultServer::hangUp()
{
    m_server.close();
    // Sockets from nextPendingConnection are children of the server, so findChildren reaches every
    // accepted connection.
    const auto sockets = m_server.findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets)
        socket->abort();
}

void FaultServer::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            // Bytes gather in a dynamic property until the blank line ending the head. After that,
            // more data from the same socket is ignored while it stays the latest client, so its
            // head is not recorded twice.
            QByteArray head = socket->property("head").toByteArray() + socket->readAll();
            socket->setProperty("head", head);
            if (!head.contains("\r\n\r\n") || socket == m_client)
                return;
            m_requests.append(head);
            m_clients.append(socket);
            m_client = socket;
            if (!m_answer.isNull()) {
                socket->write(m_answer);
                if (m_after == AfterAnswer::HangUp)
                    socket->disconnectFromHost();
            }
        });
    }
}

QByteArray httpAnswer(const QByteArray &statusLine, const QByteArray &body, qint64 contentLength)
{
    return statusLine + "\r\nContent-Type: text/html\r\nContent-Length: " +
           QByteArray::number(contentLength < 0 ? body.size() : contentLength) + "\r\n\r\n" + body;
}

QList<QByteArray> slices(const QByteArray &bytes, qsizetype count)
{
    QList<QByteArray> pieces;
    // The piece size is rounded up: 10 bytes in 3 pieces gives size 4, so pieces of 4, 4 and 2.
    // The floor of 1 keeps the step positive for empty input, which yields no pieces.
    const qsizetype size = std::max<qsizetype>(1, (bytes.size() + count - 1) / count);
    for (qsizetype at = 0; at < bytes.size(); at += size)
        pieces.append(bytes.mid(at, size));
    return pieces;
}

QList<QByteArray> bytewise(const QByteArray &bytes)
{
    QList<QByteArray> pieces;
    for (const char byte : bytes)
        pieces.append(QByteArray(1, byte));
    return pieces;
}
