#pragma once

#include "localwebserver.h"

// A private nginx for one test: autoindex over a folder the test fills, on a free loopback port,
// in the foreground as a single process. Its configuration, pid file, logs and temporary files all
// live in a temporary folder, so it never touches /etc/nginx or /var/log.
class NginxServer : public LocalWebServer
{
public:
    NginxServer() : LocalWebServer(QStringLiteral("nginx")) {}
    // Every request the server answered, one line each.
    QString accessLog() const { return filePath(QStringLiteral("access.log")); }

    // Serves `root` over plain HTTP, or over HTTPS when a certificate and its key are given. Returns
    // once the port answers; on failure `error` says why (nginx's own error log included).
    bool start(const QString &root, QString *error = nullptr, const QString &certificateFile = {},
               const QString &keyFile = {});

    // Sends each response at most this fast (zero: as fast as it can), as a network slower than
    // loopback would. Takes effect at the next start.
    void setRateLimit(qint64 bytesPerSecond) { m_rateLimit = bytesPerSecond; }

private:
    QString program() const override;
    QStringList arguments() const override;
    bool writeConfig() override;
    bool usesTls() const override { return !m_certificateFile.isEmpty(); }

    QString m_root;
    QString m_certificateFile;
    QString m_keyFile;
    qint64 m_rateLimit = 0;
};
