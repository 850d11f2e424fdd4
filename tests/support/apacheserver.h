#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A private Apache httpd for one test: mod_autoindex with fancy indexing over a folder the test fills,
// on a free loopback port, as a single foreground process. Its configuration, pid file and logs live
// in a temporary folder, so it never touches /etc/apache2 or /var/log.
class ApacheServer
{
public:
    ApacheServer() = default;
    ~ApacheServer();
    ApacheServer(const ApacheServer &) = delete;
    ApacheServer &operator=(const ApacheServer &) = delete;

    // Serves `root` over plain HTTP. Returns once the port answers; on failure `error` says why
    // (Apache's own error log included).
    bool start(const QString &root, QString *error = nullptr);
    // Ends the server this object started (by its own pid) and waits for it.
    void stop();

    // Scheme and host with port, e.g. "http://127.0.0.1:40123".
    QString url() const;
    QString errorLog() const;

private:
    bool startOnce(const QString &root, QString *error);
    bool writeConfig(const QString &root);
    bool waitUntilListening();

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};
