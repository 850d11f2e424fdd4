#include "apacheserver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#ifdef Q_OS_LINUX
#include <signal.h>
#include <sys/prctl.h>
#endif

namespace {

// Debian's place for the modules; the server program itself sits in root's tool folder.
const QString modulesDir = QStringLiteral("/usr/lib/apache2/modules");

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

QString apacheExecutable()
{
    for (const char *name : {"apache2", "httpd"}) {
        const QString found = QStandardPaths::findExecutable(
            QLatin1String(name), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
        if (!found.isEmpty())
            return found;
    }
    return {};
}

QString quoted(const QString &path)
{
    return QLatin1Char('"') + path + QLatin1Char('"');
}

} // namespace

ApacheServer::~ApacheServer()
{
    stop();
}

bool ApacheServer::start(const QString &root, QString *error)
{
    // Another process may take the port between our probe and Apache's bind: try a few ports.
    QString lastError;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (startOnce(root, &lastError))
            return true;
    }
    if (error)
        *error = lastError;
    return false;
}

bool ApacheServer::startOnce(const QString &root, QString *error)
{
    stop();
    const QString program = apacheExecutable();
    if (program.isEmpty()) {
        *error = QStringLiteral("Apache httpd is not installed");
        return false;
    }
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder: ") + m_dir.errorString();
        return false;
    }
    m_port = freeLoopbackPort();
    if (m_port == 0 || !writeConfig(root)) {
        *error = QStringLiteral("cannot prepare the configuration in ") + m_dir.path();
        return false;
    }
    QFile::remove(m_dir.filePath(QStringLiteral("error.log")));
    QFile::remove(m_dir.filePath(QStringLiteral("httpd.pid")));
    m_process.setProcessChannelMode(QProcess::MergedChannels);
#ifdef Q_OS_LINUX
    // A test that crashes must not leave its server behind.
    m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    // -X: one process in the foreground, no children to reap and no privileges dropped.
    m_process.start(
        program, {QStringLiteral("-X"), QStringLiteral("-f"), m_dir.filePath(QStringLiteral("httpd.conf"))});
    if (!m_process.waitForStarted(5000)) {
        *error = QStringLiteral("Apache did not start: ") + m_process.errorString();
        return false;
    }
    if (waitUntilListening())
        return true;
    *error = QStringLiteral("Apache is not listening on port %1: %2%3")
                 .arg(m_port)
                 .arg(QString::fromLocal8Bit(m_process.readAll()), errorLog());
    stop();
    return false;
}

bool ApacheServer::writeConfig(const QString &root)
{
    QString modules;
    for (const char *module : {"mpm_event", "authz_core", "dir", "autoindex", "alias", "mime"}) {
        modules +=
            QStringLiteral("LoadModule %1_module %2/mod_%1.so\n").arg(QLatin1String(module), modulesDir);
    }
    const QString config =
        QStringLiteral("ServerRoot %1\n"
                       "ServerName localhost\n"
                       "Listen 127.0.0.1:%2\n"
                       "PidFile %3\n"
                       "DefaultRuntimeDir %1\n"
                       "ErrorLog %4\n"
                       "LogLevel warn\n"
                       "%5"
                       "TypesConfig /dev/null\n"
                       "AddType text/html .html\n"
                       "DocumentRoot %6\n"
                       "<Directory %6>\n"
                       "    Options Indexes\n"
                       "    IndexOptions FancyIndexing\n"
                       "    Require all granted\n"
                       "</Directory>\n")
            .arg(quoted(m_dir.path()))
            .arg(m_port)
            .arg(quoted(m_dir.filePath(QStringLiteral("httpd.pid"))),
                 quoted(m_dir.filePath(QStringLiteral("error.log"))), modules, quoted(root));
    QFile file(m_dir.filePath(QStringLiteral("httpd.conf")));
    return file.open(QIODevice::WriteOnly) && file.write(config.toUtf8()) == config.toUtf8().size();
}

bool ApacheServer::waitUntilListening()
{
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(500))
            return true;
        // Doubles as the pause between attempts and notices an Apache that gave up (port taken, bad config).
        if (m_process.waitForFinished(20))
            return false;
    }
    return false;
}

void ApacheServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString ApacheServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString ApacheServer::errorLog() const
{
    QFile file(m_dir.filePath(QStringLiteral("error.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll());
}
