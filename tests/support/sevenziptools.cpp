/*
 * Builds fixtures for the 7-Zip tests and compares folders. It writes files with given modes,
 * builds a package tree with non-ASCII names, links and empty entries, and packs archives with the
 * 7z command-line tool. It lists a tree's entries by mode, content hash, link target and time. It
 * also finds the library holding an address and links a 7z.so beside the test program.
 */
#include "support/sevenziptools.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QtDebug>

#include <algorithm>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

const QString releasePassword = QStringLiteral("R-ezuru");

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

bool writeFile(const QString &path, const QByteArray &data, mode_t mode)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // The mode is set by chmod after writing, so the umask does not reduce it.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush() &&
           ::chmod(nativePath(path).constData(), mode) == 0;
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    return data;
}

bool run7z(const QString &workingDir, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(workingDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // -bd turns off the progress indicator and -y answers yes to every prompt, so 7z never waits
    // for input.
    process.start(QStringLiteral("7z"), QStringList{QStringLiteral("-bd"), QStringLiteral("-y")} + arguments);
    // Success needs 7z to finish within a minute and exit normally with code 0; otherwise its
    // merged output is logged.
    const bool ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
                    process.exitCode() == 0;
    if (!ok)
        qWarning().noquote() << "7z" << arguments.join(' ') << "failed:" << process.readAll();
    return ok;
}

QStringList snapshot(const QString &root, const QString &skip)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // `skip` drops that entry and everything below it: with skip "out", both "out" and "out/a"
        // go, but "outer" stays.
        if (!skip.isEmpty() && (relative == skip || relative.startsWith(skip + '/')))
            continue;
        struct stat status;
        // lstat describes a link itself rather than its target, so links are listed, not followed.
        if (::lstat(nativePath(path).constData(), &status) != 0) {
            entries.append(relative + " unreadable");
            continue;
        }
        QString entry = relative + ' ' + QString::number(status.st_mode, 8);
        // Milliseconds, rounded down: 12 s and 345678901 ns give 12345.
        const qint64 mtime = qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
        if (S_ISLNK(status.st_mode)) {
            char target[4096];
            const ssize_t length = ::readlink(nativePath(path).constData(), target, sizeof target);
            // readlink does not terminate the text, so its returned length bounds the target; a
            // failure gives an empty target.
            entry += " -> " + QFile::decodeName(QByteArray(target, int(std::max<ssize_t>(length, 0))));
        } else if (S_ISREG(status.st_mode)) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            entry += ' ' + QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex() + ' ' +
                     QString::number(mtime);
        } else {
            entry += ' ' + QString::number(mtime);
        }
        entries.append(entry);
    }
    entries.sort();
    return entries;
}

bool makePackageTree(const QString &root)
{
    const QString pkg = root + "/pkg";
    const bool written =
        writeFile(pkg + "/JL/V1.0.9/tools/download.bat", "@echo off\r\ndownload.exe -f app.bin\r\n", 0755) &&
        writeFile(pkg + "/dsp/TamtamUsbAudioDfu.exe", randomBytes(300 * 1024), 0755) &&
        writeFile(pkg + "/dsp/readme.txt", QByteArray("compressible line of text\n").repeated(8000)) &&
        writeFile(pkg + "/文档/ünï-€-😀.txt", "non-ASCII names\n") &&
        writeFile(pkg + "/zero.bin", QByteArray()) && QDir().mkpath(pkg + "/empty/nested");
    // Both links are relative, one to a folder and one up a level to a file. They are made only
    // when every write succeeded, and symlink fails if the link already exists, so the tree must
    // be new.
    return written && ::symlink("JL/V1.0.9", nativePath(pkg + "/link").constData()) == 0 &&
           ::symlink("../dsp/readme.txt", nativePath(pkg + "/文档/readme-link").constData()) == 0;
}

bool makePrivateFolder(const QString &path)
{
    return QDir().mkpath(path) && ::chmod(nativePath(path).constData(), 0700) == 0;
}

bool pack(const QString &dir, const QString &archive, const QStringList &sources, const QStringList &options)
{
    // Options come before the archive name and the sources after it.
    return run7z(dir,
                 QStringList{"a", "-t7z", "-p" + releasePassword} + options + QStringList{archive} + sources);
}

QString pathOfLibraryWith(const void *address)
{
    Dl_info info;
    return dladdr(address, &info) ? QFile::decodeName(info.dli_fname) : QString();
}

namespace {

QString besideProgram()
{
    return QCoreApplication::applicationDirPath() + "/7z.so";
}

} // namespace

bool placeLibraryBesideProgram(const QString &target)
{
    // The old file or link is removed first, since QFile::link does not replace an existing name.
    QFile::remove(besideProgram());
    return QFile::link(target, besideProgram());
}

void removeLibraryBesideProgram()
{
    QFile::remove(besideProgram());
}
