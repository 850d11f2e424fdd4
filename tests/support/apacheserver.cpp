/*
 * Writes an Apache configuration for a server on the loopback address that serves the folder given
 * to start, and names the program and arguments that run it. writeConfig reads m_root, which start
 * records before launching.
 */
#include "apacheserver.h"

#include <QFile>
#include <QStandardPaths>

namespace {

// Debian's place for the modules; the server program itself sits in root's tool folder.
const QString modulesDir = QStringLiteral("/usr/lib/apache2/modules");

} // namespace

bool ApacheServer::start(const QString &root, QString *error)
{
    // Kept for writeConfig, which makes it the DocumentRoot.
    m_root = root;
    return launch(error);
}

QString ApacheServer::program() const
{
    // Names are tried in this order in both sbin folders; the first match wins, and an empty
    // string means neither was found.
    for (const char *name : {"apache2", "httpd"}) {
        const QString found = QStandardPaths::findExecutable(
            QLatin1String(name), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
        if (!found.isEmpty())
            return found;
    }
    return {};
}

QStringList ApacheServer::arguments() const
{
    // -X: one process in the foreground, no children to reap and no privileges dropped.
    return {QStringLiteral("-X"), QStringLiteral("-f"), filePath(QStringLiteral("httpd.conf"))};
}

bool ApacheServer::writeConfig()
{
    QFile::remove(filePath(QStringLiteral("httpd.pid")));
    QString modules;
    for (const char *module : {"mpm_event", "authz_core", "dir", "autoindex", "alias", "mime"}) {
        // Each name becomes one line, e.g. "dir" gives "LoadModule dir_module
        // /usr/lib/apache2/modules/mod_dir.so".
        modules +=
            QStringLiteral("LoadModule %1_module %2/mod_%1.so\n").arg(QLatin1String(module), modulesDir);
    }
    // The first arg fills every %1 (ServerRoot and DefaultRuntimeDir), port fills %2, and the last
    // call fills %3 to %6 in one pass, %6 twice. With an empty TypesConfig only .html gets a
    // content type.
    const QString config = QStringLiteral("ServerRoot %1\n"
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
                               .arg(quoted(folderPath()))
                               .arg(port())
                               .arg(quoted(filePath(QStringLiteral("httpd.pid"))),
                                    quoted(filePath(QStringLiteral("error.log"))), modules, quoted(m_root));
    QFile file(filePath(QStringLiteral("httpd.conf")));
    // Opening WriteOnly truncates an existing file; the result is true only when every byte of the
    // UTF-8 text was written.
    return file.open(QIODevice::WriteOnly) && file.write(config.toUtf8()) == config.toUtf8().size();
}
