#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A private web server for one test, on a free loopback port, as a single foreground process. Its
// configuration, pid file and logs live in a temporary folder this object owns; subclasses give the
// program, its arguments and the configuration.
class LocalWebServer
{
public:
    virtual ~LocalWebServer();
    LocalWebServer(const LocalWebServer &) = delete;
    LocalWebServer &operator=(const LocalWebServer &) = delete;

    // Ends the server this object started (by its own pid) and waits for it.
    void stop();

    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    quint16 port() const { return m_port; }
    // Scheme and host with port, e.g. "http://127.0.0.1:40123".
    QString url() const;
    // The server's own error log, which the configuration must point at filePath("error.log").
    QString errorLog() const;

protected:
    // `name` is the server's name in error messages.
    explicit LocalWebServer(const QString &name) : m_name(name) {}

    // Starts the server on a free port; returns once the port answers. On failure `error` (when given)
    // says why, the server's error log included.
    bool launch(QString *error);

    QString folderPath() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    static QString quoted(const QString &path);

private:
    // Empty when the server is not installed.
    virtual QString program() const = 0;
    virtual QStringList arguments() const = 0;
    // Writes the configuration for port() into the temporary folder.
    virtual bool writeConfig() = 0;
    virtual bool usesTls() const { return false; }

    bool launchOnce(QString *error);
    bool waitUntilListening();

    QString m_name;
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};
