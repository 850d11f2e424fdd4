#pragma once

#include "localwebserver.h"

// A private Apache httpd for one test: mod_autoindex with fancy indexing over a folder the test fills,
// on a free loopback port, as a single foreground process. Its configuration, pid file and logs live
// in a temporary folder, so it never touches /etc/apache2 or /var/log.
class ApacheServer : public LocalWebServer
{
public:
    ApacheServer() : LocalWebServer(QStringLiteral("Apache httpd")) {}

    // Serves `root` over plain HTTP. Returns once the port answers; on failure `error` says why
    // (Apache's own error log included).
    bool start(const QString &root, QString *error = nullptr);

private:
    QString program() const override;
    QStringList arguments() const override;
    bool writeConfig() override;

    QString m_root;
};
