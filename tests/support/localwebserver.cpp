/*
 * Runs a subclass's web server as a child process. Each attempt stops any earlier run, picks a
 * free loopback port, has the subclass write its configuration, starts the program and polls the
 * port until it accepts a connection. A failure gathers the process output and the error log into
 * one message. stop() ends the process with terminate, then kill.
 */
#include "localwebserver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#ifdef Q_OS_LINUX
#include <signal.h>
#include <sys/prctl.h>
#endif

namespace {

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    // The probe is destroyed on return, so the port is free for the server to bind; 0 means no
    // port could be had.
    return probe.serverPort();
}

} // namespace

LocalWebServer::~LocalWebServer()
{
    stop();
}

bool LocalWebServer::launch(QString *error)
{
    // Another process may take the port between our probe and the server's bind: try a few ports.
    QString lastError;
    // Each attempt gets a fresh port, because launchOnce probes again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (launchOnce(&lastError))
            return true;
    }
    if (error)
        *error = lastError;
    return false;
}

bool LocalWebServer::launchOnce(QString *error)
{
    stop();
    const QString executable = program();
    if (executable.isEmpty()) {
        *error = m_name + QStringLiteral(" is not installed");
        return false;
    }
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder: ") + m_dir.errorString();
        return false;
    }
    m_port = freeLoopbackPort();
    if (m_port == 0 || !writeConfig()) {
        *error = QStringLiteral("cannot prepare the configuration in ") + m_dir.path();
        return false;
    }
    // Otherwise a log left by an earlier attempt would end up in this attempt's error message.
    QFile::remove(m_dir.filePath(QStringLiteral("error.log")));
    m_process.setProcessChannelMode(QProcess::MergedChannels);
#ifdef Q_OS_LINUX
    // A test that crashes must not leave its server behind.
    m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    m_process.start(executable, arguments());
    if (!m_process.waitForStarted(5000)) {
        *error = m_name + QStringLiteral(" did not start: ") + m_process.errorString();
        return false;
    }
    if (waitUntilListening())
        return true;
    *error = QStringLiteral("%1 is not listening on port %2: %3%4")
                 .arg(m_name)
                 .arg(m_port)
                 .arg(QString::fromLocal8Bit(m_process.readAll()), errorLog());
    stop();
    return false;
}

bool LocalWebServer::waitUntilListening()
{
    // Each round waits up to 500 ms for a connection and then 20 ms for an exit, until ten seconds
    // have passed.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(500))
            return true;
        // Doubles as the pause between attempts and notices a server that gave up (port taken, bad config).
        if (m_process.waitForFinished(20))
            return false;
    }
    return false;
}

void LocalWebServer::stop()
{
    // Returns at once for a process that never started or has already ended, so the destructor and
    // launchOnce can both call it.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString LocalWebServer::url() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(usesTls() ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port);
}

QString LocalWebServer::errorLog() const
{
    QFile file(m_dir.filePath(QStringLiteral("error.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll());
}

QString LocalWebServer::quoted(const QString &path)
{
    return QLatin1Char('"') + path + QLatin1Char('"');
}
