#include "core/logging.h"

#include "platform/ownfile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStandardPaths>

#include <cstdio>
#include <cstring>

namespace {

QMutex logMutex;

// The line in UTF-8, built as bytes: some callers log a line for every line a tool prints.
QByteArray logLineBytes(const char *file, int line, const QString &message)
{
    // Qt's own messages carry no source location in release builds of Qt.
    const char *source = file ? file : "qt";
    for (const char *c = source; *c; ++c) {
        if (*c == '/' || *c == '\\')
            source = c + 1;
    }
    const QByteArray text = message.toUtf8();
    QByteArray bytes;
    // Room for the line number and the line end that the handler adds.
    bytes.reserve(qsizetype(std::strlen(source)) + 16 + text.size());
    bytes.append(source).append(':').append(QByteArray::number(line)).append(' ').append(text);
    return bytes;
}

// Open when a log file could be had; written under logMutex.
QFile &logFile()
{
    static QFile file;
    return file;
}
QString logPath;

void writeLine(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    QByteArray line = logLineBytes(context.file, context.line, message);
    line.append('\n');
    // Several threads may log (the archive library calls back from its workers).
    QMutexLocker locker(&logMutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    if (logFile().isOpen()) {
        logFile().write(line);
        logFile().flush();
    }
}

QString preferredLogPath()
{
    return QDir::fromNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::TempLocation)) +
           "/kv12r-updater.log";
}

// Where the log goes when the temporary folder holds something under its name that is not this
// user's own file: the user's cache folder, which nobody else can write to.
QString fallbackLogPath()
{
    const QString folder =
        QDir::fromNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)) +
        "/kv12r-updater";
    QDir().mkpath(folder);
    return folder + "/kv12r-updater.log";
}

} // namespace

QString logFilePath()
{
    QMutexLocker locker(&logMutex);
    return logPath.isEmpty() ? preferredLogPath() : logPath;
}

QString formatLogLine(const char *file, int line, const QString &message)
{
    return QString::fromUtf8(logLineBytes(file, line, message));
}

void installConsoleLogHandler()
{
    qInstallMessageHandler(writeLine);
}

void installLogHandler()
{
    QString refused;
    {
        QMutexLocker locker(&logMutex);
        if (!logFile().isOpen()) {
            logPath = preferredLogPath();
            if (!Platform::openOwnFileForWriting(logFile(), logPath)) {
                refused = logPath;
                logPath = fallbackLogPath();
                if (!Platform::openOwnFileForWriting(logFile(), logPath))
                    logPath.clear();
            }
        }
    }
    qInstallMessageHandler(writeLine);
    if (!refused.isEmpty())
        qWarning() << "log file" << refused << "is not this user's own file; logging to" << logFilePath();
}
