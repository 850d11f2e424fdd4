/*
 * Names the fixed places of a package's programs relative to its root, finds the package folder in
 * an unpack workspace and lists whatever would make it unusable. The path helpers build on one
 * another: flashScript builds on flashToolsFolder, which builds on uiVersionsFolder. problems
 * checks each program through these helpers and every UI version that uiVersions lists. It then
 * reports every symbolic link found by a recursive walk of the whole package.
 */
#include "core/packagelayout.h"

#include "core/firmwareindex.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>

namespace PackageLayout {

namespace {

// Why the file at `relativePath` cannot be a program the updater starts; empty when it can.
QString programProblem(const QDir &package, const QString &relativePath, const QString &role)
{
    const QFileInfo info(package.filePath(relativePath));
    // A link is skipped here so that the link loop at the end reports it once, instead of it also
    // appearing as a missing or non-executable program.
    if (info.isSymLink())
        return {}; // every link is reported on its own
    if (!info.exists())
        return QStringLiteral("%1 is missing (%2)").arg(relativePath, role);
    if (!info.isFile())
        return QStringLiteral("%1 is not a file (%2)").arg(relativePath, role);
    // Only the owner's execute bit is tested, which is the permission the updater itself would
    // need to start the file as its owner.
    if (!info.permission(QFileDevice::ExeOwner))
        return QStringLiteral("%1 is not executable, so the updater could not start it (chmod +x)")
            .arg(relativePath);
    return {};
}

QStringList symbolicLinks(const QDir &package)
{
    QStringList links;
    // Hidden and system entries are included so that a link cannot escape the walk by being
    // hidden. NoDotAndDotDot keeps the walk from climbing out of the package.
    QDirIterator it(package.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().isSymLink())
            links << package.relativeFilePath(it.filePath());
    }
    // Sorting keeps the order of reported links the same whatever order the file system returns
    // them in.
    links.sort();
    return links;
}

} // namespace

QString archivePassword()
{
    return QStringLiteral("R-ezuru");
}

QString uiVersionsFolder()
{
    return QStringLiteral("JL");
}

QString flashToolsFolder(const QString &uiVersion)
{
    // For example, uiVersion "V1.0.12" gives "JL/V1.0.12/tools".
    return uiVersionsFolder() + QLatin1Char('/') + uiVersion + QStringLiteral("/tools");
}

QString flashScript(const QString &uiVersion)
{
    return flashToolsFolder(uiVersion) + QStringLiteral("/download.bat");
}

QString dspFolder()
{
    return QStringLiteral("dsp");
}

QString dspTool()
{
    return dspFolder() + QStringLiteral("/TamtamUsbAudioDfu.exe");
}

QString faderTool()
{
    return QStringLiteral("FADER.exe");
}

QString driverInstaller()
{
    return QStringLiteral("Tamtam/Tamtam.exe");
}

QFileInfoList uiVersionFolders(const QString &root)
{
    // QDir::Hidden is not passed, so dot-named version folders are left out. A missing JL folder
    // yields an empty list rather than an error.
    return QDir(root + QLatin1Char('/') + uiVersionsFolder()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
}

QStringList uiVersions(const QString &root)
{
    QStringList versions;
    for (const QFileInfo &folder : uiVersionFolders(root))
        versions.append(folder.fileName());
    return versions;
}

QString newestUiVersion(const QStringList &versions)
{
    if (versions.isEmpty())
        return {};
    // By version number; names alone, since the package root's own name may carry a version too.
    return *std::max_element(versions.cbegin(), versions.cend(), &FirmwareIndex::versionLess);
}

Lookup findRoot(const QString &unpackDir)
{
    // Hidden entries are not listed, so a dot-named package folder is not counted. That is why
    // problems() warns about such a name.
    const QStringList entries =
        QDir(unpackDir).entryList(QDir::Dirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot);
    // The single entry is accepted whether it is a folder or a file. problems() is what rejects a
    // non-folder.
    if (entries.size() == 1)
        return {unpackDir + QLatin1Char('/') + entries.first(), QString()};
    // For example, an empty workspace reports "holds 0 entries", and two extracted folders report
    // "holds 2 entries".
    return {QString(), QStringLiteral("the workspace holds %1 entries, not one package folder").arg(entries.size())};
}

QStringList problems(const QFileInfo &root)
{
    // A link to a folder is refused as well. The function returns at once because nothing below a
    // non-folder can be checked.
    if (!root.isDir() || root.isSymLink())
        return {QStringLiteral("%1 is not a folder").arg(root.filePath())};
    QStringList problems;
    if (root.fileName().startsWith(QLatin1Char('.'))) {
        problems << QStringLiteral("the package folder's name %1 starts with a dot: the updater does not see "
                                   "hidden entries and would find no package")
                        .arg(root.fileName());
    }
    const QDir package(root.filePath());
    const auto check = [&](const QString &path, const QString &role) {
        const QString problem = programProblem(package, path, role);
        if (!problem.isEmpty())
            problems << problem;
    };
    // When JL is missing, the per-version script checks are skipped, so the absence is reported
    // once rather than once per version.
    if (!QFileInfo(package.filePath(uiVersionsFolder())).isDir()) {
        problems << QStringLiteral("JL/ is missing (the folder of UI firmware versions)");
    } else {
        const QStringList versions = uiVersions(root.filePath());
        if (versions.isEmpty())
            problems << QStringLiteral(
                "JL/ holds no version folder (expected JL/<version>/tools/download.bat)");
        // Every version's script is checked, not only the newest, because the updater may pick any
        // of them.
        for (const QString &version : versions)
            check(flashScript(version), QStringLiteral("the UI flashing script"));
    }
    check(dspTool(), QStringLiteral("the DSP firmware update tool"));
    check(faderTool(), QStringLiteral("the fader update tool"));
    check(driverInstaller(), QStringLiteral("the USB audio driver installer"));

    // Links would unpack differently on every system, or not at all.
    for (const QString &link : symbolicLinks(package))
        problems
            << QStringLiteral("%1 is a symbolic link: a release holds plain files and folders").arg(link);
    // An empty list means the package passed every check above.
    return problems;
}

} // namespace PackageLayout
