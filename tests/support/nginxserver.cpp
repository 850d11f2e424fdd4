#include "nginxserver.h"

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

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

QString nginxExecutable()
{
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (!onPath.isEmpty())
        return onPath;
    // Root's tools are often not on an ordinary user's PATH.
    return QStandardPaths::findExecutable(QStringLiteral("nginx"),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
}

QString quoted(const QString &path)
{
    return QLatin1Char('"') + path + QLatin1Char('"');
}

} // namespace

NginxServer::~NginxServer()
{
    stop();
}

bool NginxServer::start(const QString &root, QString *error, const QString &certificateFile,
                        const QString &keyFile)
{
    // Another process may take the port between our probe and nginx's bind: try a few ports.
    QString lastError;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (startOnce(root, certificateFile, keyFile, &lastError))
            return true;
    }
    if (error)
        *error = lastError;
    return false;
}

bool NginxServer::startOnce(const QString &root, const QString &certificateFile, const QString &keyFile,
                            QString *error)
{
    stop();
    const QString program = nginxExecutable();
    if (program.isEmpty()) {
        *error = QStringLiteral("nginx is not installed");
        return false;
    }
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder: ") + m_dir.errorString();
        return false;
    }
    m_port = freeLoopbackPort();
    m_tls = !certificateFile.isEmpty();
    if (m_port == 0 || !writeConfig(root, certificateFile, keyFile)) {
        *error = QStringLiteral("cannot prepare the configuration in ") + m_dir.path();
        return false;
    }
    QFile::remove(m_dir.filePath(QStringLiteral("error.log")));
    m_process.setProcessChannelMode(QProcess::MergedChannels);
#ifdef Q_OS_LINUX
    // A test that crashes must not leave its server behind.
    m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    m_process.start(program, {QStringLiteral("-p"), m_dir.path() + QLatin1Char('/'), QStringLiteral("-c"),
                              m_dir.filePath(QStringLiteral("nginx.conf")), QStringLiteral("-e"),
                              m_dir.filePath(QStringLiteral("error.log"))});
    if (!m_process.waitForStarted(5000)) {
        *error = QStringLiteral("nginx did not start: ") + m_process.errorString();
        return false;
    }
    if (waitUntilListening())
        return true;
    *error = QStringLiteral("nginx is not listening on port %1: %2%3")
                 .arg(m_port)
                 .arg(QString::fromLocal8Bit(m_process.readAll()), errorLog());
    stop();
    return false;
}

bool NginxServer::writeConfig(const QString &root, const QString &certificateFile, const QString &keyFile)
{
    const auto inDir = [this](const char *name) { return quoted(m_dir.filePath(QLatin1String(name))); };
    QString tls;
    if (m_tls) {
        tls = QStringLiteral("        ssl_certificate %1;\n        ssl_certificate_key %2;\n")
                  .arg(quoted(certificateFile), quoted(keyFile));
    }
    const QString config =
        QStringLiteral("daemon off;\n"
                       "master_process off;\n"
                       "worker_processes 1;\n"
                       "pid %1;\n"
                       "lock_file %2;\n"
                       "error_log %3 warn;\n"
                       "events { worker_connections 64; }\n"
                       "http {\n"
                       "    access_log %4;\n"
                       "    client_body_temp_path %5;\n"
                       "    proxy_temp_path %6;\n"
                       "    fastcgi_temp_path %7;\n"
                       "    uwsgi_temp_path %8;\n"
                       "    scgi_temp_path %9;\n"
                       "    types { text/html html; text/plain txt; }\n"
                       "    default_type application/octet-stream;\n"
                       "    sendfile on;\n"
                       "    server {\n"
                       "        listen 127.0.0.1:%10%11;\n"
                       "        server_name localhost;\n"
                       "%12"
                       "        root %13;\n"
                       "        autoindex on;\n"
                       "    }\n"
                       "}\n")
            .arg(inDir("nginx.pid"), inDir("nginx.lock"), inDir("error.log"), inDir("access.log"),
                 inDir("client_body"), inDir("proxy"), inDir("fastcgi"), inDir("uwsgi"), inDir("scgi"))
            .arg(m_port)
            .arg(m_tls ? QStringLiteral(" ssl") : QString(), tls, quoted(root));
    QFile file(m_dir.filePath(QStringLiteral("nginx.conf")));
    return file.open(QIODevice::WriteOnly) && file.write(config.toUtf8()) == config.toUtf8().size();
}

bool NginxServer::waitUntilListening()
{
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(500))
            return true;
        // Doubles as the pause between attempts and notices an nginx that gave up (port taken, bad config).
        if (m_process.waitForFinished(20))
            return false;
    }
    return false;
}

void NginxServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString NginxServer::url() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port);
}

QString NginxServer::errorLog() const
{
    QFile file(m_dir.filePath(QStringLiteral("error.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll());
}
