/*
 * Configures nginx for one test. start records the served folder and the optional certificate and
 * key, then hands over to launch, which calls writeConfig and arguments. The configuration keeps
 * nginx in the foreground as one process and points its pid, lock, logs and temporary paths into
 * the object's folder.
 */
#include "nginxserver.h"

#include <QFile>
#include <QStandardPaths>

bool NginxServer::start(const QString &root, QString *error, const QString &certificateFile,
                        const QString &keyFile)
{
    m_root = root;
    m_certificateFile = certificateFile;
    m_keyFile = keyFile;
    return launch(error);
}

QString NginxServer::program() const
{
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (!onPath.isEmpty())
        return onPath;
    // Root's tools are often not on an ordinary user's PATH.
    return QStandardPaths::findExecutable(QStringLiteral("nginx"),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
}

QStringList NginxServer::arguments() const
{
    // -p makes the temporary folder, with a trailing slash, the prefix. -e names the same
    // error.log on the command line that the configuration names.
    return {QStringLiteral("-p"), folderPath() + QLatin1Char('/'),
            QStringLiteral("-c"), filePath(QStringLiteral("nginx.conf")),
            QStringLiteral("-e"), filePath(QStringLiteral("error.log"))};
}

bool NginxServer::writeConfig()
{
    // Every path in the configuration is quoted, so a folder path holding blanks still parses.
    const auto inDir = [this](const char *name) { return quoted(filePath(QLatin1String(name))); };
    QString tls;
    // TLS is chosen by whether a certificate file was given.
    if (usesTls()) {
        tls = QStringLiteral("        ssl_certificate %1;\n        ssl_certificate_key %2;\n")
                  .arg(quoted(m_certificateFile), quoted(m_keyFile));
    }
    // Each later .arg call replaces the lowest-numbered markers left. So port() fills %10; the "
    // ssl" suffix, the TLS block and the root fill %11 to %13; and the rate fills %14, where 0
    // means no limit.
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
                       "        limit_rate %14;\n"
                       "    }\n"
                       "}\n")
            .arg(inDir("nginx.pid"), inDir("nginx.lock"), inDir("error.log"), inDir("access.log"),
                 inDir("client_body"), inDir("proxy"), inDir("fastcgi"), inDir("uwsgi"), inDir("scgi"))
            .arg(port())
            .arg(usesTls() ? QStringLiteral(" ssl") : QString(), tls, quoted(m_root))
            .arg(m_rateLimit);
    QFile file(filePath(QStringLiteral("nginx.conf")));
    // Success needs every byte written; on failure launchOnce reports that the configuration could
    // not be prepared.
    return file.open(QIODevice::WriteOnly) && file.write(config.toUtf8()) == config.toUtf8().size();
}
