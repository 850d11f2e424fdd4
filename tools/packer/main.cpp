// kv12r-pack: the maker's side of a release. Checks a firmware package folder against the layout the
// updater relies on and publishes it as a password-protected 7z in the firmware server's brand folder.
#include "core/firmwareindex.h"
#include "core/packagelayout.h"
#include "core/releasesignature.h"
#include "listing.h"
#include "signing.h"
#include "verify.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// The process's exit status: 0 when the requested action succeeded, 1 when a check or step refused
// it, and 2 for a wrong command line.
enum ExitCode
{
    Published = 0,
    Refused = 1,
    Usage = 2
};

void report(const QString &text)
{
    std::fprintf(stderr, "kv12r-pack: %s\n", qPrintable(text));
}

// Returns an empty text when the version is acceptable, else the reason. Callers chain such checks
// and stop at the first non-empty result.
QString versionProblem(const QString &version)
{
    // V1.0.12 passes this test. A space, a slash or any other character outside the set is
    // refused, because the version becomes part of the file name fw_<version>.7z.
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9._-]+$"));
    if (!allowed.match(version).hasMatch()) {
        return QStringLiteral(
                   "version \"%1\" may hold only letters, digits, '.', '_' and '-': it becomes part "
                   "of the release's address")
            .arg(version);
    }
    // Allowed characters are not enough: a version made only of letters passes the test above but
    // is still refused if FirmwareIndex::parseVersion finds nothing in it.
    if (FirmwareIndex::parseVersion(version).isEmpty()) {
        return QStringLiteral("version \"%1\" holds no version number (V and digits, as in V1.0.12): the "
                              "updater would rank the release below every numbered one")
            .arg(version);
    }
    return {};
}

QString brandProblem(const QString &brand)
{
    // Refuses a slash, backslash, ?, # or %, a leading dot, or an empty name. A name with a
    // leading dot would not appear in the listing, which leaves hidden entries out.
    static const QRegularExpression forbidden(QStringLiteral("[/\\\\?#%]|^\\.|^$"));
    if (forbidden.match(brand).hasMatch()) {
        return QStringLiteral("brand \"%1\" must be a plain folder name: it names the release folder in the "
                              "updater's address")
            .arg(brand);
    }
    return {};
}

// The updater offers whichever listed name sorts first in its version order; that must be the newest
// release, by the versions the releases were packed with.
QStringList orderWarnings(const QString &releaseDir, const QString &packedName)
{
    // Ranks the folder as it stands after publishing, using the updater's own parser and version
    // order; names come back decoded, as in the folder.
    const Listing::Ranking ranking = Listing::rank(releaseDir);
    // With no fw_<version>.7z names in the folder there is nothing to compare, so no warning is
    // given.
    if (ranking.releases == 0)
        return {};
    QStringList warnings;
    // Some other entry, whether a release or not, would be offered ahead of the newest release.
    if (ranking.offered != ranking.newestRelease) {
        QString warning =
            QStringLiteral("warning: %1 sorts above the newest release %2, so the updater would offer "
                           "%1: rename or remove it")
                .arg(ranking.offered, ranking.newestRelease);
        // The hint about the number of version parts is added only when the entry offered is
        // itself a release.
        if (!Listing::releaseVersion(ranking.offered).isEmpty())
            warning += QStringLiteral(" (give every release's version the same number of parts)");
        warnings << warning;
    }
    // The release just packed is not the one ranked newest, so an older release has been published
    // next to a newer one.
    if (packedName != ranking.newestRelease) {
        warnings << QStringLiteral("note: %1 is older than %2, which stays the newest release; updaters that "
                                   "installed %2 refuse %1")
                        .arg(packedName, ranking.newestRelease);
    }
    return warnings;
}

QString sevenZipProgram()
{
    // Looks for 7z on PATH and falls back to /usr/bin/7z; if neither exists, runSevenZip reports a
    // failed start.
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("7z"));
    return onPath.isEmpty() ? QStringLiteral("/usr/bin/7z") : onPath;
}

// Runs 7z in `workingDir`; empty on success, else what went wrong in 7z's own words.
QString runSevenZip(const QStringList &arguments, const QString &workingDir)
{
    const QString program = sevenZipProgram();
    QProcess process;
    // Standard output and errors share one channel, so readAll below gets 7z's whole message.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(workingDir);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return QStringLiteral("cannot run %1: %2 (install p7zip-full)").arg(program, process.errorString());
    // Waits with no time limit, since compressing a large package may take a long time.
    process.waitForFinished(-1);
    // A crash counts as failure even if its exit code reads 0.
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return {};
    // The first argument is the 7z command letter, a or t, so the message names the step that
    // failed.
    return QStringLiteral("7z %1 failed (exit code %2):\n%3")
        .arg(arguments.first())
        .arg(process.exitCode())
        .arg(QString::fromLocal8Bit(process.readAll()).trimmed());
}

// Writes the release's signed statement (its brand folder, name, version, length and SHA-256) into the
// brand folder's signatures folder, replacing an earlier one in one step.
QString writeSignature(const QString &archive, const QString &releasePath, const QString &version,
                       const QString &keyFile)
{
    // An empty hash is taken to mean the archive could not be read.
    const QByteArray sha256 = Signing::fileSha256(archive);
    if (sha256.isEmpty())
        return QStringLiteral("cannot read %1 to sign it").arg(archive);
    const QFileInfo release(releasePath);
    ReleaseSignature::Statement statement;
    // The brand signed is the name of the folder the release sits in, which ties the statement to
    // where the release is published.
    statement.brand = Listing::publishedBrand(releasePath);
    statement.release = release.fileName();
    statement.version = version;
    // The length and hash are taken from the archive given. In publish that is the staged copy,
    // which is later renamed into place, so they match the published file.
    statement.length = QFileInfo(archive).size();
    statement.sha256 = sha256;
    QString problem;
    // Only the statement's digest is signed. An empty signature means failure, with the reason
    // left in problem.
    const QByteArray signature = Signing::sign(keyFile, ReleaseSignature::signedDigest(statement), &problem);
    if (signature.isEmpty())
        return problem;
    // The signature file's contents: the statement together with its signature.
    const QByteArray text = ReleaseSignature::format(statement, signature);
    // What the updater would not read is not written.
    if (!ReleaseSignature::parse(text, &problem))
        return QStringLiteral("cannot sign %1: %2").arg(release.fileName(), problem);
    // The file's location comes from the final release path, not the archive's, so signing a
    // staged archive already puts the signature where it will be looked up. QSaveFile writes to a
    // temporary file and commit() moves it into place, so a reader sees either the old signature
    // or the new one, never half of one.
    QSaveFile file(ReleaseSignature::fileFor(release.absoluteFilePath()));
    const QString folder = QFileInfo(file.fileName()).path();
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) || file.write(text) < 0 || !file.commit())
        return QStringLiteral("cannot write the signature in %1: %2").arg(folder, file.errorString());
    // The owner can write; group and others can only read.
    QFile::setPermissions(file.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadGroup | QFileDevice::ReadOther);
    return {};
}

// Packs `package` as its archive's one top-level folder and moves the archive to `releasePath`. The
// archive is made and tested in a hidden folder beside the release, which the index never lists, so
// a failed or interrupted run never leaves a half-written release behind. With a key, the signature is
// in place before the release appears.
QString publish(const QFileInfo &package, const QString &releasePath, const QString &version,
                const QString &keyFile)
{
    const QFileInfo release(releasePath);
    // The staging folder sits beside the release, so the later rename stays within one filesystem.
    // The folder and anything left in it are removed when this function returns, whether it
    // succeeds or fails.
    QTemporaryDir staging(release.absolutePath() + QStringLiteral("/.kv12r-pack-XXXXXX"));
    if (!staging.isValid())
        return QStringLiteral("cannot write in %1: %2").arg(release.absolutePath(), staging.errorString());
    // The staged archive has the release's file name, so the name does not change when it is
    // moved.
    const QString archive = staging.filePath(release.fileName());
    // The password goes to both 7z runs as the -p switch.
    const QString password = QStringLiteral("-p") + PackageLayout::archivePassword();
    // The a command adds files to a new 7z archive. -mhe=on also encrypts the headers, which hides
    // the file names; -bd drops the progress indicator; -y answers yes to any question; -- ends
    // the switches, so a name starting with - is not read as one. Running in the package's parent
    // with only the folder's name makes that folder the archive's one top-level entry.
    QString error = runSevenZip({QStringLiteral("a"), QStringLiteral("-t7z"), password,
                                 QStringLiteral("-mhe=on"), QStringLiteral("-bd"), QStringLiteral("-y"),
                                 QStringLiteral("--"), archive, package.fileName()},
                                package.absolutePath());
    // Tests the new archive with the same password before anything is published. Once any error
    // occurs, the later steps are skipped.
    if (error.isEmpty())
        error =
            runSevenZip({QStringLiteral("t"), password, QStringLiteral("-bd"), QStringLiteral("--"), archive},
                        staging.path());
    // Without a key no signature is written, and the release is published unsigned.
    if (error.isEmpty() && !keyFile.isEmpty())
        error = writeSignature(archive, releasePath, version, keyFile);
    if (!error.isEmpty())
        return error;
    // Readable by a web server that runs as another user.
    QFile::setPermissions(archive, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                       QFileDevice::ReadOther);
    // Atomic, and replaces an earlier release of the same name in one step.
    if (std::rename(QFile::encodeName(archive).constData(), QFile::encodeName(releasePath).constData()) != 0)
        return QStringLiteral("cannot move the archive to %1: %2")
            .arg(releasePath, QString::fromLocal8Bit(std::strerror(errno)));
    // An empty text means the release is in place.
    return {};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Checks a KV12R firmware package against the layout the updater relies on and publishes it "
        "as <server-root>/firmware/KV12R/<brand>/fw_<version>.7z: 7z, password-protected, with "
        "encrypted file names. The package folder becomes the archive's one top-level folder; it "
        "must hold JL/<version>/tools/download.bat, dsp/TamtamUsbAudioDfu.exe, FADER.exe and "
        "Tamtam/Tamtam.exe, all executable.\n\n"
        "With --key the release gets a signed statement, <brand>/signatures/fw_<version>.7z.sig, naming "
        "the brand folder it is published in, its name, version, length and SHA-256: updaters refuse it "
        "for any other brand, and refuse any release older than one they have installed. To withdraw a "
        "bad release, publish a newer version; never publish an older version number again.\n\n"
        "As the last step before a release goes live, check it with --verify and the public key: the "
        "archive unpacked as the updater unpacks it, its signed statement, and the listing of its folder."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption(
        QStringLiteral("version"),
        QStringLiteral(
            "Release version, as in V1.0.12. Default: the package's greatest JL/<version> folder in the "
            "updater's version order."),
        QStringLiteral("V"));
    const QCommandLineOption replaceOption(QStringLiteral("replace"),
                                           QStringLiteral("Replace a published release of the same name."));
    const QCommandLineOption keyOption(
        QStringLiteral("key"),
        QStringLiteral("Sign the release with this private key (made with --make-key); its signed statement "
                       "goes to the brand folder's signatures/ folder. Updaters built with the public key "
                       "refuse releases without one."),
        QStringLiteral("file"));
    const QCommandLineOption makeKeyOption(
        QStringLiteral("make-key"),
        QStringLiteral("Make a release key pair in this folder and stop: release-key.pem (private, keep it off "
                       "the server) and release-key.pub.pem (for -DRELEASE_PUBLIC_KEY of the updater's build)."),
        QStringLiteral("folder"));
    parser.addOption(versionOption);
    parser.addOption(replaceOption);
    const QCommandLineOption signOption(
        QStringLiteral("sign"),
        QStringLiteral("With --key: sign this published release (a release archive in a brand folder) and "
                       "stop, e.g. one published before releases were signed or whose signature is of the "
                       "old format, which updaters refuse. The brand is the folder's name; the version "
                       "comes from the name fw_<version>.7z unless --version names it."),
        QStringLiteral("release"));
    parser.addOption(keyOption);
    parser.addOption(makeKeyOption);
    parser.addOption(signOption);
    const QCommandLineOption verifyOption(
        QStringLiteral("verify"),
        QStringLiteral("With --public-key: check this published release as the updater will and stop: it "
                       "unpacks with the package password into a package of the right layout, its signed "
                       "statement vouches for it (brand, name, version, length, SHA-256) under the key, and "
                       "its folder's listing offers it as the newest. Exits non-zero on any problem."),
        QStringLiteral("release"));
    const QCommandLineOption publicKeyOption(
        QStringLiteral("public-key"),
        QStringLiteral("With --verify: the public key the updaters are built with (release-key.pub.pem)."),
        QStringLiteral("file"));
    const QCommandLineOption brandOption(
        QStringLiteral("brand"),
        QStringLiteral("With --verify: the brand whose updaters take the release. Default: the name of the "
                       "folder it is published in."),
        QStringLiteral("name"));
    parser.addOption(verifyOption);
    parser.addOption(publicKeyOption);
    parser.addOption(brandOption);
    parser.addPositionalArgument(QStringLiteral("package-folder"), QStringLiteral("The firmware package."));
    parser.addPositionalArgument(QStringLiteral("server-root"),
                                 QStringLiteral("The folder the firmware server serves."));
    parser.addPositionalArgument(QStringLiteral("brand"),
                                 QStringLiteral("The brand, as in the customization file "
                                                "(company/name), e.g. VORTA."));
    // parse is used rather than process, so a bad command line is reported in this tool's own form
    // and exits with Usage.
    if (!parser.parse(app.arguments())) {
        report(parser.errorText() + QStringLiteral(" (see --help)"));
        return Usage;
    }
    // showHelp prints the help and exits the process with code 0.
    if (parser.isSet(helpOption))
        parser.showHelp(Published);
    // Making a key ignores every other option and argument.
    if (parser.isSet(makeKeyOption)) {
        const QString problem = Signing::makeKey(parser.value(makeKeyOption));
        if (!problem.isEmpty()) {
            report(problem);
            return Refused;
        }
        std::printf("Made %s/release-key.pem and release-key.pub.pem\n", qPrintable(parser.value(makeKeyOption)));
        return Published;
    }
    // --verify and --public-key must be given together, and --brand is allowed only with --verify.
    if (parser.isSet(verifyOption) != parser.isSet(publicKeyOption) ||
        (parser.isSet(brandOption) && !parser.isSet(verifyOption))) {
        report(QStringLiteral(
            "--verify needs --public-key, and --public-key and --brand need --verify (see --help)"));
        return Usage;
    }
    if (parser.isSet(verifyOption)) {
        // Verifying runs on its own; any packing options given alongside it are not used.
        const bool passed = Verify::verify(
            {parser.value(verifyOption), parser.value(publicKeyOption), parser.value(brandOption)});
        return passed ? Published : Refused;
    }
    // A key that cannot sign is refused before anything is packed.
    if (parser.isSet(keyOption)) {
        QString problem;
        // Signs a throwaway 32-byte digest and discards the result, only to find out whether the
        // key file can sign.
        if (Signing::sign(parser.value(keyOption), QByteArray(32, '\0'), &problem).isEmpty()) {
            report(problem);
            return Refused;
        }
    }
    if (parser.isSet(signOption)) {
        const QString release = parser.value(signOption);
        // The key must be given and the release must be an existing file.
        if (!parser.isSet(keyOption) || !QFileInfo(release).isFile()) {
            report(QStringLiteral("--sign needs --key and a release archive (see --help)"));
            return Usage;
        }
        // An explicit --version takes priority over the file name; a release not named
        // fw_<version>.7z needs one.
        const QString version = parser.isSet(versionOption)
                                    ? parser.value(versionOption)
                                    : Listing::releaseVersion(QFileInfo(release).fileName());
        QString problem = version.isEmpty()
                              ? QStringLiteral("%1 is not named fw_<version>.7z: name its version with --version")
                                    .arg(release)
                              : versionProblem(version);
        if (problem.isEmpty())
            problem = brandProblem(Listing::publishedBrand(release));
        // Archive and release are the same file here: the published archive itself is hashed, and
        // its signature goes into its folder's signatures folder.
        if (problem.isEmpty())
            problem = writeSignature(release, release, version, parser.value(keyOption));
        if (!problem.isEmpty()) {
            report(problem);
            return Refused;
        }
        std::printf("Signed %s as %s for the brand %s\n", qPrintable(release), qPrintable(version),
                    qPrintable(Listing::publishedBrand(release)));
        return Published;
    }
    const QStringList arguments = parser.positionalArguments();
    // Only publishing uses positional arguments, and it needs all three.
    if (arguments.size() != 3) {
        report(QStringLiteral("expected <package-folder> <server-root> <brand> (see --help)"));
        return Usage;
    }

    // The path is made absolute and cleaned so that fileName() is the folder's real name: a
    // package given as "." or "pkg/" still goes into the archive under its own name.
    const QFileInfo package(QDir::cleanPath(QDir(arguments.at(0)).absolutePath()));
    // Every layout problem is listed at once, and any single one refuses the package.
    const QStringList problems = PackageLayout::problems(package);
    if (!problems.isEmpty()) {
        report(QStringLiteral("refusing %1, the updater could not use it:").arg(package.filePath()));
        for (const QString &problem : problems)
            std::fprintf(stderr, "  %s\n", qPrintable(problem));
        return Refused;
    }

    QString version = parser.value(versionOption);
    if (version.isEmpty()) {
        const QStringList versions = PackageLayout::uiVersions(package.filePath());
        // Without --version, the greatest JL version folder in the updater's order becomes the
        // release version.
        version = *std::max_element(versions.cbegin(), versions.cend(), &FirmwareIndex::versionLess);
    }
    const QString brand = arguments.at(2);
    const QFileInfo serverRoot(arguments.at(1));
    // The checks run in order, and only the first problem found is reported.
    QString problem = versionProblem(version);
    if (problem.isEmpty())
        problem = brandProblem(brand);
    if (problem.isEmpty() && !serverRoot.isDir())
        problem = QStringLiteral("server root %1 is not a folder").arg(serverRoot.filePath());
    if (!problem.isEmpty()) {
        report(problem);
        return Refused;
    }

    // The brand's folder name comes from FirmwareIndex::brandFolder, the same function
    // offeredEntries and rank use through FirmwareIndex.
    const QString releaseDir =
        QDir(serverRoot.absoluteFilePath()).filePath(FirmwareIndex::brandFolder(brand));
    const QString releaseName = QStringLiteral("fw_%1.7z").arg(version);
    const QString releasePath = releaseDir + QLatin1Char('/') + releaseName;
    if (!QDir().mkpath(releaseDir)) {
        report(QStringLiteral("cannot create %1").arg(releaseDir));
        return Refused;
    }
    // Without --replace, an existing release of the same name is never overwritten.
    if (QFileInfo::exists(releasePath) && !parser.isSet(replaceOption)) {
        report(
            QStringLiteral("%1 is already published; pass --replace to publish it again").arg(releasePath));
        return Refused;
    }
    // When --key is absent its value is empty, so the release is published without a signature.
    const QString error = publish(package, releasePath, version, parser.value(keyOption));
    if (!error.isEmpty()) {
        report(QStringLiteral("could not pack %1: %2").arg(package.filePath(), error));
        return Refused;
    }
    std::printf("Published %s\n", qPrintable(releasePath));
    // Checks the folder as it now stands. Warnings are printed, but the run still exits with
    // Published, since the release is already in place.
    const QStringList warnings = orderWarnings(releaseDir, releaseName);
    for (const QString &warning : warnings)
        report(warning);
    return Published;
}
