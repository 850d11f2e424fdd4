#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A private nginx for one test: autoindex over a folder the test fills, on a free loopback port,
// in the foreground as a single process. Its configuration, pid file, logs and temporary files all
// live in a temporary folder, so it never touches /etc/nginx or /var/log.
class NginxServer
{
public:
    NginxServer() = default;
    ~NginxServer();
    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    // Serves `root` over plain HTTP, or over HTTPS when a certificate and its key are given. Returns
    // once the port answers; on failure `error` says why (nginx's own error log included).
    bool start(const QString &root, QString *error = nullptr, const QString &certificateFile = {},
               const QString &keyFile = {});
    // Ends the server this object started (by its own pid) and waits for it.
    void stop();

    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    quint16 port() const { return m_port; }
    // Scheme and host with port, e.g. "http://127.0.0.1:40123".
    QString url() const;
    QString errorLog() const;

private:
    bool startOnce(const QString &root, const QString &certificateFile, const QString &keyFile,
                   QString *error);
    bool writeConfig(const QString &root, const QString &certificateFile, const QString &keyFile);
    bool waitUntilListening();

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    bool m_tls = false;
};
