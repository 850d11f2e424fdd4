/*
 * Copies the built program into a test's folder once, then starts that copy with a set locale and
 * environment.
 */
#include "support/programcopy.h"

#include <QDir>
#include <QFile>

QString copyProgram(const QString &folder)
{
    const QString path = folder + QStringLiteral("/kv12r-updater");
    // An existing file at the path is reused without being compared to the build.
    if (!QFile::exists(path) &&
        !(QDir().mkpath(folder) &&
          QFile::copy(qEnvironmentVariable("UPDATER_BIN_DIR") + QStringLiteral("/kv12r-updater"), path)))
        return {};
    return path;
}

bool startProgramCopy(QProcess &program, const QString &folder, const QString &lang,
                      const QProcessEnvironment &changes, const QStringList &arguments)
{
    const QString path = copyProgram(folder);
    if (path.isEmpty())
        return false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LANG"), lang);
    // LC_ALL and LANGUAGE take precedence over LANG, so removing them lets `lang` decide.
    environment.remove(QStringLiteral("LC_ALL"));
    environment.remove(QStringLiteral("LANGUAGE"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QStringList names = changes.keys();
    // Applied last, so `changes` can override LANG and QT_QPA_PLATFORM too.
    for (const QString &name : names)
        environment.insert(name, changes.value(name));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(path, arguments);
    return program.waitForStarted();
}
