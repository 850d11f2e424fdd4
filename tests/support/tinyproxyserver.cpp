/*
 * Supplies the tinyproxy specifics of the local server base: the program to run, its foreground
 * command line, the configuration it reads and the requests it logged. writeConfig writes
 * tinyproxy.conf into the server's folder with the port and the quoted log path, and arguments
 * point the program at that same file. requests reads back error.log, the one log the
 * configuration names.
 */
#include "tinyproxyserver.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

QStringList TinyproxyServer::requests() const
{
    QFile log(filePath(QStringLiteral("error.log")));
    // A log that cannot be opened, for instance before the proxy has written one, gives no
    // requests.
    if (!log.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression requestLine(QStringLiteral("Request \\(file descriptor \\d+\\): (\\S+ \\S+)"));
    QStringList found;
    QRegularExpressionMatchIterator it = requestLine.globalMatch(QString::fromUtf8(log.readAll()));
    while (it.hasNext())
        found.append(it.next().captured(1));
    return found;
}

QString TinyproxyServer::program() const
{
    // Only when tinyproxy is not on PATH are /usr/bin and /usr/sbin searched; empty when neither
    // holds it.
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("tinyproxy"));
    if (!onPath.isEmpty())
        return onPath;
    return QStandardPaths::findExecutable(QStringLiteral("tinyproxy"),
                                          {QStringLiteral("/usr/bin"), QStringLiteral("/usr/sbin")});
}

QStringList TinyproxyServer::arguments() const
{
    return {QStringLiteral("-d"), QStringLiteral("-c"), filePath(QStringLiteral("tinyproxy.conf"))};
}

bool TinyproxyServer::writeConfig()
{
    // Its one log, requests and errors alike, is the error log a failed start reports.
    const QString config = QStringLiteral("Port %1\n"
                                          "Listen 127.0.0.1\n"
                                          "Timeout 60\n"
                                          "LogFile %2\n"
                                          "LogLevel Connect\n"
                                          "MaxClients 16\n"
                                          "Allow 127.0.0.1\n"
                                          "DisableViaHeader Yes\n")
                               .arg(port())
                               .arg(quoted(filePath(QStringLiteral("error.log"))));
    QFile file(filePath(QStringLiteral("tinyproxy.conf")));
    // Succeeds only when every byte of the UTF-8 text was written.
    return file.open(QIODevice::WriteOnly) && file.write(config.toUtf8()) == config.toUtf8().size();
}
