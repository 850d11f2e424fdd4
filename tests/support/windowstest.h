#pragma once

#include "core/settings.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Helpers of the Windows tests.

// The stand-in for the package's programs (tools/dspstandin), built beside the tests.
inline QString dspStandIn()
{
    return qEnvironmentVariable("UPDATER_BIN_DIR") + QStringLiteral("/dspstandin.exe");
}

// Everything in `folder`, hidden and system entries included.
inline QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// Every file below `folder`, hidden and system ones included, by its path there, with its content.
inline QMap<QString, QByteArray> filesBelow(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        files.insert(QDir(folder).relativeFilePath(file.fileName()),
                     file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable"));
    }
    return files;
}

// Writes the package `packageName` into the workspace below `root` with the one UI version V1.0.10, whose
// download.bat runs `body` (lines joined by \n) after a prelude that marks each of at most `maxRuns` runs
// with a file "run<n>" beside it, the run's number in %n%. Returns the tools folder, empty on failure.
inline QString writeCountingPackage(const QString &root, const QString &packageName, const QString &body,
                                    int maxRuns)
{
    const QString toolsDir =
        firmwareDecompressionDir() + QLatin1Char('/') + packageName + QStringLiteral("/JL/V1.0.10/tools");
    if (!toolsDir.startsWith(root) || !QDir().mkpath(toolsDir))
        return QString();
    QFile script(toolsDir + QStringLiteral("/download.bat"));
    if (!script.open(QIODevice::WriteOnly))
        return QString();
    QString text = QStringLiteral("@echo off\nset n=1\n");
    for (int run = 1; run < maxRuns; ++run)
        text += QStringLiteral("if exist run%1 set n=%2\n").arg(run).arg(run + 1);
    text += QStringLiteral("echo run> run%n%\n") + body + QLatin1Char('\n');
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return script.write(text.toUtf8()) > 0 ? toolsDir : QString();
}

// Points TEMP and TMP of this process, and of the programs it starts, at a fresh folder whose
// path holds blanks and letters beyond ASCII, as a user's profile folder may. Set through the wide
// API: the C library's putenv goes through the ANSI code page, which cannot hold every such letter.
class OddTempFolder
{
public:
    OddTempFolder() : m_dir(QDir::tempPath() + QStringLiteral("/kv12r tëst 文档 Ünï-XXXXXX"))
    {
        if (!m_dir.isValid())
            return;
        m_valid = true;
        for (const wchar_t *name : {L"TEMP", L"TMP"}) {
            m_saved.push_back({name, variable(name)});
            const std::wstring path = QDir::toNativeSeparators(m_dir.path()).toStdWString();
            m_valid = SetEnvironmentVariableW(name, path.c_str()) != FALSE && m_valid;
        }
        m_valid = m_valid && QDir::tempPath() == m_dir.path();
    }
    ~OddTempFolder()
    {
        for (const auto &[name, value] : m_saved)
            SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    }
    OddTempFolder(const OddTempFolder &) = delete;
    OddTempFolder &operator=(const OddTempFolder &) = delete;

    bool isValid() const { return m_valid; }
    QString path() const { return m_dir.path(); }

private:
    static std::optional<std::wstring> variable(const wchar_t *name)
    {
        std::wstring value(MAX_PATH, L'\0');
        const DWORD length = GetEnvironmentVariableW(name, value.data(), DWORD(value.size()));
        if (length == 0 || length >= value.size())
            return std::nullopt;
        value.resize(length);
        return value;
    }

    QTemporaryDir m_dir;
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> m_saved;
    bool m_valid = false;
};
