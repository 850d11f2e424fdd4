/*
 * Sends Qt diagnostics to standard error and to a log file for each run. installLogHandler opens
 * the file under the lock and then installs writeLine. writeLine formats each message with
 * formatLogLine and writes it to both outputs under that same lock.
 */
#include "logging.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>

namespace {

QMutex logMutex;
QFile *logFile = nullptr;

void writeLine(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    const QByteArray line = formatLogLine(context.file, context.line, message).toUtf8() + '\n';
    // Several threads may log (the archive library calls back from its workers).
    QMutexLocker locker(&logMutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    if (logFile) {
        logFile->write(line);
        logFile->flush();
    }
}

} // namespace

QString logFilePath()
{
    return QDir::fromNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::TempLocation)) +
           "/kv12r-updater.log";
}

QString formatLogLine(const char *file, int line, const QString &message)
{
    // Qt's own messages carry no source location in release builds of Qt.
    QString source = file ? QString::fromUtf8(file) : QStringLiteral("qt");
    // Keeps only the base name after whichever separator comes last; with no separator the index
    // is -1 and the whole name stays, e.g. "src\a.cpp": max(-1, 3) + 1 = 4 gives "a.cpp".
    source = source.mid(std::max(source.lastIndexOf(QLatin1Char('/')), source.lastIndexOf(QLatin1Char('\\'))) + 1);
    return source + QLatin1Char(':') + QString::number(line) + QLatin1Char(' ') + message;
}

void installLogHandler()
{
    {
        QMutexLocker locker(&logMutex);
        if (!logFile) {
            logFile = new QFile(logFilePath());
            // A file that cannot be opened leaves logFile null, and from then on lines go to
            // standard error only.
            if (!logFile->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
                delete logFile;
                logFile = nullptr;
            }
        }
    }
    qInstallMessageHandler(writeLine);
}
