// The maker's release packer (kv12r-pack), run as the maker runs it: good packages come back through
// nginx and the updater's own download and extraction unchanged; broken ones are refused by name.
#include "mainwindow.h"
#include "core/packagelayout.h"
#include "core/releasesignature.h"
#include "core/settings.h"
#include "signing.h"
#include "support/nginxserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace {

// Brand folder that every packing run here publishes into under firmware/KV12R; the signed
// statement carries it, and verification compares it case for case, so "vorta" does not match it.
const QString brand = QStringLiteral("VORTA");

// Creates any missing parent folders, then writes the whole buffer; a short write counts as
// failure, so callers can chain calls with && and stop at the first one that fails.
bool writeFile(const QString &path, const QByteArray &data, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return false;
    file.close();
    // The mode is set outright after writing: owner read/write plus read for group and others,
    // with all three run bits added only when asked. The packer's executable checks and treeOf's "
    // executable" marker depend on this.
    QFileDevice::Permissions permissions =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (executable)
        permissions |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    return file.setPermissions(permissions);
}

// Gives an empty array when the file cannot be opened, so a missing file and an empty file look
// the same to callers.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A package as the updater needs it, with two UI versions (text order would pick V1.0.9, version order
// V1.0.12), hidden and non-ASCII names, a blank in a name and an empty folder.
bool makeGoodPackage(const QString &root)
{
    // Builds several tens of kilobytes of varied digits so the firmware image is neither tiny nor
    // one repeated byte; for example, i = 10 appends "13669" (79190 % 65521).
    QByteArray image;
    for (int i = 0; i < 20000; ++i)
        image += QByteArray::number(i * 7919 % 65521);
    // Only V1.0.12 gets a UI image; V1.0.9 has only its script. The chain stops at the first
    // failed write, and the empty logs folder is made last, since an empty folder must also
    // survive the round trip.
    return writeFile(root + "/JL/V1.0.12/tools/download.bat", "#!/bin/sh\necho 0\n", true) &&
           writeFile(root + "/JL/V1.0.12/tools/ui_V1.0.12.ufw", image) &&
           writeFile(root + "/JL/V1.0.9/tools/download.bat", "#!/bin/sh\necho 0\n", true) &&
           writeFile(root + "/dsp/TamtamUsbAudioDfu.exe", "#!/bin/sh\n", true) &&
           writeFile(root + "/dsp/dsp firmware.bin", QByteArray(3000, '\xA5')) &&
           writeFile(root + "/FADER.exe", "#!/bin/sh\n", true) &&
           writeFile(root + "/Tamtam/Tamtam.exe", "#!/bin/sh\n", true) &&
           writeFile(root + "/Tamtam/.version", "2.1.4\n") &&
           writeFile(root + QStringLiteral("/Tamtam/说明.txt"), "driver notes\n") &&
           QDir().mkpath(root + "/logs");
}

// Every entry below `root` with what matters of it: folder, or file with its content and run bit.
QMap<QString, QString> treeOf(const QString &root)
{
    // Keys are paths relative to root and the map is ordered, so two trees compare equal whatever
    // order the iterator walked them in.
    QMap<QString, QString> tree;
    // Hidden and System are included so dot files such as Tamtam/.version count, and any link is
    // listed as well.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        QString what = QStringLiteral("folder");
        // Folders get the value "folder", so an empty folder such as logs still has to exist on
        // both sides.
        if (!entry.isDir()) {
            QFile file(entry.filePath());
            file.open(QIODevice::ReadOnly);
            // Files are recorded by SHA-1 of their content, plus " executable" when the owner run
            // bit is set; group and other bits are not recorded.
            what = QString::fromLatin1(
                       QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex()) +
                   (entry.permission(QFileDevice::ExeOwner) ? QStringLiteral(" executable") : QString());
        }
        tree.insert(QDir(root).relativeFilePath(entry.filePath()), what);
    }
    return tree;
}

// Applies changes such as "rm FADER.exe", "chmod-x FADER.exe", "mkdir X", "ln X" (a link to FADER.exe)
// and "rename NAME" (the package folder itself) to a package; returns where the package is afterwards.
QString breakPackage(const QString &root, const QStringList &changes)
{
    // Kept in a variable because a rename step moves the package, and later steps and the return
    // value must follow it.
    QString package = root;
    for (const QString &change : changes) {
        // The operation is the first word; the path is everything after the first blank, so a name
        // holding blanks, such as "dsp firmware.bin", stays whole.
        const QString op = change.section(QLatin1Char(' '), 0, 0);
        // For "rm ." this is the package folder itself, which the "no package" row uses to remove
        // the whole package.
        const QString path = package + QLatin1Char('/') + change.section(QLatin1Char(' '), 1);
        if (op == QLatin1String("rm")) {
            // QFile::remove fails on a folder, so a folder is removed recursively instead.
            if (!QFile::remove(path))
                QDir(path).removeRecursively();
        } else if (op == QLatin1String("chmod-x")) {
            // Replaces the mode with owner read/write only, which drops every run bit.
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        } else if (op == QLatin1String("mkdir")) {
            QDir().mkpath(path);
        } else if (op == QLatin1String("ln")) {
            // Every link made here points at the package's FADER.exe, so the target is a valid
            // file and only the link itself is what the packer must refuse.
            QFile::link(package + "/FADER.exe", path);
        } else if (op == QLatin1String("rename")) {
            // The new name is placed in the same parent folder, so "rename .KV12R" only changes
            // the package folder's own name.
            const QString renamed =
                QFileInfo(package).path() + QLatin1Char('/') + change.section(QLatin1Char(' '), 1);
            QDir().rename(package, renamed);
            package = renamed;
        }
    }
    return package;
}

// Result of one packer run. exitCode stays -1, with empty output, when the process timed out or
// crashed, so a comparison with 0 or 1 then fails.
struct PackRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

// Every test writes into m_root, which nginx serves for the whole run, and reads packages from
// m_work, which is not served. init empties the served firmware folder before each test function
// and each data row.
class tst_Packer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void roundTripThroughTheUpdater();
    void brokenLayoutsAreRefused_data();
    void brokenLayoutsAreRefused();
    void listingOrderIsChecked_data();
    void listingOrderIsChecked();
    void publishedReleaseIsReplacedOnlyOnRequest();
    void failedPackingLeavesNoArchive();
    void signedPublishing();
    void verifyChecksAsTheUpdaterWill_data();
    void verifyChecksAsTheUpdaterWill();
    void demoServerScriptStartsAndStops();
    void demoFlasherSpeaksTheFlashGrammar_data();
    void demoFlasherSpeaksTheFlashGrammar();

private:
    // Runs the built packer with the given arguments; extraPath, when set, goes in front of PATH.
    PackRun pack(const QStringList &arguments, const QString &extraPath = {});
    // Makes a new good package under a numbered folder in m_work and returns its path, or an empty
    // string on failure.
    QString freshPackage(const QString &name);
    // Path of a key pair shared by the verify rows, or an empty string if it could not be made.
    QString releaseKeys();
    // The folder the packer publishes into for the brand: <m_root>/firmware/KV12R/<brand>.
    QString brandDir() const { return m_root.filePath(QStringLiteral("firmware/KV12R/") + brand); }
    // Hidden entries are listed too, so a leftover hidden temporary file would make the
    // comparisons with a single release fail.
    QStringList brandEntries() const
    {
        return QDir(brandDir())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QTemporaryDir m_root;
    QTemporaryDir m_work;
    // Serves m_root over HTTP, so the updater reads real directory listings.
    NginxServer m_nginx;
    // Counter that gives each fresh package its own numbered parent folder.
    int m_packages = 0;
};

void tst_Packer::initTestCase()
{
    // Both temporary folders must exist before anything is packed or served.
    QVERIFY(m_root.isValid() && m_work.isValid());
    // The packer must come from the folder named by UPDATER_BIN_DIR; pack() starts it from there
    // on every call.
    QVERIFY2(QFileInfo(qEnvironmentVariable("UPDATER_BIN_DIR") + "/kv12r-pack").isExecutable(),
             "kv12r-pack is not built");
    QString error;
    // nginx is started once for all tests, serving m_root, and error carries its start-up problem
    // into the failure message.
    QVERIFY2(m_nginx.start(m_root.path(), &error), qPrintable(error));
    QFile::remove(customizationConfigPath()); // the default brand
}

void tst_Packer::init()
{
    // Removes the whole firmware folder rather than only its contents, so brokenLayoutsAreRefused
    // can require that the folder does not exist at all after a refusal.
    QDir(m_root.filePath(QStringLiteral("firmware"))).removeRecursively();
}

PackRun tst_Packer::pack(const QStringList &arguments, const QString &extraPath)
{
    QProcess process;
    // Without extraPath the child inherits the test's environment unchanged.
    if (!extraPath.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The POSIX ':' separator puts extraPath first, so a fake 7z there is found before the
        // real one.
        environment.insert(QStringLiteral("PATH"), extraPath + QLatin1Char(':') + environment.value("PATH"));
        process.setProcessEnvironment(environment);
    }
    // Started directly with an argument list and no shell, so paths holding blanks or non-ASCII
    // names need no quoting.
    process.start(qEnvironmentVariable("UPDATER_BIN_DIR") + "/kv12r-pack", arguments);
    PackRun run;
    // A run still going after 60 s, or one that crashed, is returned with exitCode -1 and no
    // output.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    // Both channels are read only after the process has finished, from what QProcess buffered.
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// A good package in a folder of its own, named `name`.
QString tst_Packer::freshPackage(const QString &name)
{
    // For example, the third call gives <m_work>/3/KV12R_Firmware, so every package can share the
    // name KV12R_Firmware while breaking or renaming one leaves the others untouched.
    const QString root = m_work.filePath(QString::number(++m_packages)) + QLatin1Char('/') + name;
    return makeGoodPackage(root) ? root : QString();
}

// Pack, serve, find in the listing, download and extract through the updater: the same tree with the
// same run bits, and nothing but the release in the folder the server lists.
void tst_Packer::roundTripThroughTheUpdater()
{
    const QString package = freshPackage(QStringLiteral("KV12R_Firmware"));
    QVERIFY(!package.isEmpty());
    // The three positional arguments are the package folder, the root that nginx serves, and the
    // brand.
    const PackRun run = pack({package, m_root.path(), brand});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    // The archive takes its name from the highest UI version folder: V1.0.12, not V1.0.9, which
    // would come first in text order.
    const QString archive = brandDir() + "/fw_V1.0.12.7z";
    QCOMPARE(run.out.trimmed(), "Published " + archive);
    // Exactly one entry in the published folder, so the packer leaves no temporary file beside the
    // archive.
    QCOMPARE(brandEntries(), QStringList{"fw_V1.0.12.7z"});

    // Names are encrypted too: a wrong password cannot even list them.
    QProcess list;
    list.start(QStringLiteral("7z"), {QStringLiteral("l"), QStringLiteral("-pwrong"), archive});
    QVERIFY(list.waitForFinished(30000));
    // A non-zero exit is the expected result here.
    QVERIFY(list.exitCode() != 0);

    MainWindow window;
    // Points the updater at the test's nginx server instead of its configured firmware server.
    window.setFirmwareServerForTesting(m_nginx.url());
    window.show();
    auto *pages = window.findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    pages->setCurrentWidget(window.findChild<QWidget *>(QStringLiteral("page_remoteFile")));
    // The label names the release the updater found in the served listing, before anything is
    // downloaded.
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("firmwareVer"))->text(),
             QStringLiteral("fw_V1.0.12.7z"));
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("btn_download")), Qt::LeftButton);
    // Download and extraction run asynchronously; the switch to the page called "page" marks
    // completion, and the wait allows up to 20 s.
    QTRY_COMPARE_WITH_TIMEOUT(pages->currentWidget(), window.findChild<QWidget *>(QStringLiteral("page")),
                              20000);
    // No message box means the download and extraction raised no error dialog.
    QVERIFY(window.findChildren<QMessageBox *>().isEmpty());
    // The updater reads the UI version from the extracted JL folders and must pick the higher one,
    // as the packer did.
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("uiVersion"))->text(), QStringLiteral("V1.0.12"));

    const QString workspace = firmwareDecompressionDir();
    // Only the package folder may appear in the extraction workspace, with no archive or other
    // leftovers.
    QCOMPARE(QDir(workspace).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"KV12R_Firmware"});
    const QMap<QString, QString> original = treeOf(package);
    // Confirms the source tree really holds a run bit, so the comparison below would notice if
    // extraction lost run bits.
    QVERIFY(original.value(QStringLiteral("JL/V1.0.12/tools/download.bat")).endsWith(" executable"));
    // The extracted tree must match in every path, content hash, run bit, hidden file, non-ASCII
    // name and empty folder.
    QCOMPARE(treeOf(workspace + "/KV12R_Firmware"), original);
}

void tst_Packer::brokenLayoutsAreRefused_data()
{
    // Each row gives the breakPackage changes, the brand argument, extra packer options, and
    // substrings that must all appear in stderr.
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QString>("brandName");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("messages");

    const QString script = QStringLiteral("JL/V1.0.12/tools/download.bat");
    QTest::newRow("no package") << QStringList{"rm ."} << brand << QStringList()
                                << QStringList{"is not a folder"};
    QTest::newRow("hidden package folder")
        << QStringList{"rename .KV12R"} << brand << QStringList()
        << QStringList{"the package folder's name .KV12R starts with a dot"};
    QTest::newRow("no JL") << QStringList{"rm JL"} << brand << QStringList() << QStringList{"JL/ is missing"};
    // Both version folders are removed, leaving JL present but empty.
    QTest::newRow("no version folder") << QStringList{"rm JL/V1.0.12", "rm JL/V1.0.9"} << brand
                                       << QStringList() << QStringList{"JL/ holds no version folder"};
    QTest::newRow("no flashing script") << QStringList{"rm " + script} << brand << QStringList()
                                        << QStringList{script + " is missing (the UI flashing script)"};
    // Breaking only the older version shows that every version folder is checked, not just the
    // newest.
    QTest::newRow("older version without script")
        << QStringList{"rm JL/V1.0.9/tools"} << brand << QStringList()
        << QStringList{"JL/V1.0.9/tools/download.bat is missing (the UI flashing script)"};
    QTest::newRow("script not executable") << QStringList{"chmod-x " + script} << brand << QStringList()
                                           << QStringList{script + " is not executable"};
    // The script's path then exists, but as a folder rather than a file.
    QTest::newRow("script is a folder") << QStringList{"rm " + script, "mkdir " + script} << brand
                                        << QStringList() << QStringList{script + " is not a file"};
    QTest::newRow("no DSP tool")
        << QStringList{"rm dsp/TamtamUsbAudioDfu.exe"} << brand << QStringList()
        << QStringList{"dsp/TamtamUsbAudioDfu.exe is missing (the DSP firmware update tool)"};
    QTest::newRow("DSP tool not executable")
        << QStringList{"chmod-x dsp/TamtamUsbAudioDfu.exe"} << brand << QStringList()
        << QStringList{"dsp/TamtamUsbAudioDfu.exe is not executable"};
    // Two unrelated faults in one run, and both must be reported, so the packer must not stop at
    // the first problem.
    QTest::newRow("fader tool and driver installer")
        << QStringList{"rm FADER.exe", "chmod-x Tamtam/Tamtam.exe"} << brand << QStringList()
        << QStringList{"FADER.exe is missing (the fader update tool)", "Tamtam/Tamtam.exe is not executable"};
    QTest::newRow("no driver installer")
        << QStringList{"rm Tamtam"} << brand << QStringList()
        << QStringList{"Tamtam/Tamtam.exe is missing (the USB audio driver installer)"};
    QTest::newRow("symbolic link") << QStringList{"ln JL/V1.0.12/tools/fader"} << brand << QStringList()
                                   << QStringList{"JL/V1.0.12/tools/fader is a symbolic link"};
    // These rows leave the package intact and break only an option, which pack appends after the
    // three positional arguments.
    QTest::newRow("version without number") << QStringList() << brand << QStringList{"--version", "1.0.12"}
                                            << QStringList{"version \"1.0.12\" holds no version number"};
    QTest::newRow("version with a blank") << QStringList() << brand << QStringList{"--version", "V1.0 beta"}
                                          << QStringList{"version \"V1.0 beta\" may hold only letters"};
    QTest::newRow("brand with a slash") << QStringList() << "VORTA/../x" << QStringList()
                                        << QStringList{"brand \"VORTA/../x\" must be a plain folder name"};
}

// Each broken layout is named in the refusal, and nothing reaches the server's folder.
void tst_Packer::brokenLayoutsAreRefused()
{
    QFETCH(QStringList, changes);
    QFETCH(QString, brandName);
    QFETCH(QStringList, options);
    QFETCH(QStringList, messages);
    const QString good = freshPackage(QStringLiteral("KV12R_Firmware"));
    QVERIFY(!good.isEmpty());
    // May return a different path than good when a rename step ran.
    const QString package = breakPackage(good, changes);

    const PackRun run = pack(QStringList{package, m_root.path(), brandName} + options);
    // Exactly 1, so a crash (-1 here) or any other code fails the row.
    QCOMPARE(run.exitCode, 1);
    // Every expected substring must appear; on failure, the whole of stderr is printed.
    for (const QString &message : std::as_const(messages))
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    // init removed firmware, so even an empty brand folder left behind by the packer fails this
    // check.
    QVERIFY(!QFileInfo::exists(m_root.filePath(QStringLiteral("firmware"))));
}

void tst_Packer::listingOrderIsChecked_data()
{
    // present lists what already lies in the brand folder before packing; names ending in '/' are
    // folders. offered is the name the updater must pick, and message is the expected stderr line
    // without its prefix (empty means stderr must be empty).
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("message");

    QTest::newRow("newest on top") << QStringList{"fw_V1.0.9.7z", "fw_V1.0.10.7z"} << "V1.0.12"
                                   << "fw_V1.0.12.7z" << QString();
    QTest::newRow("hidden files are not listed") << QStringList{".V9.txt"} << "V1.0.12"
                                                 << "fw_V1.0.12.7z" << QString();
    // An older release is still published (the exit code is checked as 0) and only noted; the
    // newer release already there stays the one offered.
    QTest::newRow("older release packed")
        << QStringList{"fw_V1.0.12.7z"} << "V1.0.10"
        << "fw_V1.0.12.7z"
        << "note: fw_V1.0.10.7z is older than fw_V1.0.12.7z, which stays the newest release; updaters that "
           "installed fw_V1.0.12.7z refuse fw_V1.0.10.7z";
    // The packer's warning and the updater's choice must name the same stray file that sorts above
    // the new release.
    QTest::newRow("stray file") << QStringList{"fw_V1.0.10.7z", "readme_V2.txt"} << "V1.0.12"
                                << "readme_V2.txt"
                                << "warning: readme_V2.txt sorts above the newest release fw_V1.0.12.7z, so "
                                   "the updater would offer readme_V2.txt: rename or remove it";
    QTest::newRow("checksum beside the release")
        << QStringList{"fw_V1.0.12.7z.sha256"} << "V1.0.12"
        << "fw_V1.0.12.7z.sha256"
        << "warning: fw_V1.0.12.7z.sha256 sorts above the newest release fw_V1.0.12.7z, so the updater would "
           "offer fw_V1.0.12.7z.sha256: rename or remove it";
    // nginx lists a folder with a trailing slash, so the offered name keeps it.
    QTest::newRow("folder")
        << QStringList{"V2/"} << "V1.0.12"
        << "V2/"
        << "warning: V2/ sorts above the newest release fw_V1.0.12.7z, so the updater would offer V2/: "
           "rename or remove it";
    // The digits of ".7z" join the key: fw_V1.0.7z counts as 1.0.7 and beats fw_V1.0.1.7z.
    QTest::newRow("fewer version parts")
        << QStringList{"fw_V1.0.7z"} << "V1.0.1"
        << "fw_V1.0.7z"
        << "warning: fw_V1.0.7z sorts above the newest release fw_V1.0.1.7z, so the updater would offer "
           "fw_V1.0.7z: rename or remove it (give every release's version the same number of parts)";
}

// The packer's verdict agrees with what the updater offers from nginx's real listing of the folder.
void tst_Packer::listingOrderIsChecked()
{
    QFETCH(QStringList, present);
    QFETCH(QString, version);
    QFETCH(QString, offered);
    QFETCH(QString, message);
    // Each stray entry is one byte of content, or an empty folder for a name ending in '/'.
    for (const QString &name : std::as_const(present)) {
        if (name.endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(brandDir() + QLatin1Char('/') + name));
        else
            QVERIFY(writeFile(brandDir() + QLatin1Char('/') + name, "x"));
    }
    const QString package = freshPackage(QStringLiteral("KV12R_Firmware"));
    QVERIFY(!package.isEmpty());

    // --version overrides the version that would otherwise come from the JL folders, and so sets
    // the archive's name.
    const PackRun run = pack({package, m_root.path(), brand, "--version", version});
    QCOMPARE(run.exitCode, 0);
    if (message.isEmpty())
        QCOMPARE(run.err, QString());
    else
        QCOMPARE(run.err.trimmed(), "kv12r-pack: " + message);

    MainWindow window;
    // Reads nginx's real listing of the brand folder through the updater's own fetching code.
    QStringList listed = window.fetchRemoteFiles(m_nginx.url() + "/firmware/KV12R/" + brand + "/");
    QVERIFY(!listed.isEmpty());
    // The updater offers the maximum under MainWindow::versionLess; it must be the offered column,
    // which ties the packer's warnings to the updater's real choice.
    QCOMPARE(*std::max_element(listed.cbegin(), listed.cend(), &MainWindow::versionLess), offered);
}

void tst_Packer::publishedReleaseIsReplacedOnlyOnRequest()
{
    const QString package = freshPackage(QStringLiteral("KV12R_Firmware"));
    QVERIFY(!package.isEmpty());
    QCOMPARE(pack({package, m_root.path(), brand}).exitCode, 0);
    const QString archive = brandDir() + "/fw_V1.0.12.7z";
    // Snapshot of the published folder, including the archive's content hash.
    const QMap<QString, QString> first = treeOf(brandDir());

    // Changes one file of the package, so an archive packed again would differ in content.
    QVERIFY(writeFile(package + "/FADER.exe", "#!/bin/sh\necho newer\n", true));
    const PackRun refused = pack({package, m_root.path(), brand});
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains(archive + " is already published; pass --replace"),
             qPrintable(refused.err));
    // The refused run left the published folder byte for byte as it was.
    QCOMPARE(treeOf(brandDir()), first);

    QCOMPARE(pack({package, m_root.path(), brand, "--replace"}).exitCode, 0);
    QCOMPARE(brandEntries(), QStringList{"fw_V1.0.12.7z"});
    // After --replace there is still one release, now with different content.
    QVERIFY(treeOf(brandDir()) != first);
}

// A 7z that dies halfway (here: one that writes a stub and fails) leaves the published release as it
// was and no trace in the folder the server lists.
void tst_Packer::failedPackingLeavesNoArchive()
{
    const QString package = freshPackage(QStringLiteral("KV12R_Firmware"));
    QVERIFY(!package.isEmpty());
    QCOMPARE(pack({package, m_root.path(), brand}).exitCode, 0);
    const QMap<QString, QString> published = treeOf(brandDir());

    // The fake 7z lives in m_work, outside the folder nginx serves.
    const QString fakeDir = m_work.filePath(QStringLiteral("fake7z"));
    // The script skips its arguments up to "--", writes "half" into the path that follows, prints
    // a 7z-like error and exits with 2.
    QVERIFY(writeFile(fakeDir + "/7z",
                      "#!/bin/sh\nwhile [ \"$1\" != -- ]; do shift; done\nprintf half > \"$2\"\n"
                      "echo 'ERROR: No space left on device'\nexit 2\n",
                      true));
    // --replace asks the packer to overwrite the good release; it must keep that release when
    // packing fails.
    const PackRun run = pack({package, m_root.path(), brand, "--replace"}, fakeDir);
    QCOMPARE(run.exitCode, 1);
    // The message must carry the package path, 7z's exit code and 7z's own output.
    QVERIFY2(run.err.contains("could not pack " + package +
                              ": 7z a failed (exit code 2):\nERROR: No space left on device"),
             qPrintable(run.err));
    QCOMPARE(brandEntries(), QStringList{"fw_V1.0.12.7z"});
    // Same names and same content: the stub the fake 7z wrote is gone, and the old release is
    // intact.
    QCOMPARE(treeOf(brandDir()), published);
}

// With a key the release appears with its signed statement, which names the brand folder it is
// published in; --sign signs a published release again, for the folder it lies in. A key that cannot
// sign publishes nothing.
void tst_Packer::signedPublishing()
{
    const QString keys = m_work.filePath(QStringLiteral("keys"));
    QVERIFY(QDir().mkpath(keys));
    // --make-key writes release-key.pem and release-key.pub.pem into the given folder.
    PackRun run = pack({"--make-key", keys});
    QCOMPARE(run.exitCode, 0);
    // With the current-user bits masked out, the key's mode must be exactly owner read/write: no
    // run bit, and no access for group or others.
    QCOMPARE(QFile::permissions(keys + "/release-key.pem") & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(pack({"--make-key", keys}).exitCode, 1); // never replaces a key

    const QString package = freshPackage(QStringLiteral("KV12R_Firmware"));
    QVERIFY(!package.isEmpty());
    // Opens the private key to others, so the packer's permission check must refuse it.
    QVERIFY(QFile::setPermissions(keys + "/release-key.pem", QFile::permissions(keys + "/release-key.pem") |
                                                                 QFileDevice::ReadOther));
    run = pack({"--key", keys + "/release-key.pem", package, m_root.path(), brand});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("may be read by others"), qPrintable(run.err));
    // A public key passed as --key must be refused as well.
    run = pack({"--key", keys + "/release-key.pub.pem", package, m_root.path(), brand});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("holds no private key"), qPrintable(run.err));
    // Neither refused run may leave anything in the brand folder.
    QVERIFY(brandEntries().isEmpty());

    // Puts back the owner-only mode that the packer accepts.
    QVERIFY(QFile::setPermissions(keys + "/release-key.pem", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    run = pack({"--key", keys + "/release-key.pem", package, m_root.path(), brand});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString()); // the signatures' folder is no release: no order warning
    // The entry list comes back sorted, so the signatures folder follows the archive.
    QCOMPARE(brandEntries(), (QStringList{"fw_V1.0.12.7z", "signatures"}));
    QString problem;
    // The public point used to check statements; problem receives the reason if it cannot be read.
    const QByteArray publicKey = Signing::publicPoint(keys + "/release-key.pub.pem", &problem);
    const QByteArray archive = readFile(brandDir() + "/fw_V1.0.12.7z");
    // fileFor maps a release path to its signature file; verify returns the statement, or an empty
    // optional with problem set.
    const auto statementOf = [&](const QString &release) {
        return ReleaseSignature::verify(readFile(ReleaseSignature::fileFor(release)), publicKey, &problem);
    };
    std::optional<ReleaseSignature::Statement> statement = statementOf(brandDir() + "/fw_V1.0.12.7z");
    QVERIFY2(statement, qPrintable(problem));
    QCOMPARE(statement->brand, brand);
    QCOMPARE(statement->release, QString("fw_V1.0.12.7z"));
    QCOMPARE(statement->version, QString("V1.0.12"));
    // Length and SHA-256 tie the statement to the exact bytes published.
    QCOMPARE(statement->length, archive.size());
    QCOMPARE(statement->sha256, QCryptographicHash::hash(archive, QCryptographicHash::Sha256));

    // The release copied into another brand's folder, with a signature of the old format beside it:
    // signed again there, it is that brand's.
    const QString other = m_root.filePath(QStringLiteral("firmware/KV12R/KESTIN"));
    QVERIFY(writeFile(other + "/fw_V1.0.12.7z", archive));
    // An old-format signature already lies there; signing again must replace it with one that
    // verifies.
    QVERIFY(writeFile(other + "/signatures/fw_V1.0.12.7z.sig", "kv12r-release-signature 1\nrelease fw_V1.0.12.7z\n"));
    // --sign takes no package; the brand comes from the name of the folder the release lies in.
    run = pack({"--key", keys + "/release-key.pem", "--sign", other + "/fw_V1.0.12.7z"});
    QCOMPARE(run.exitCode, 0);
    // The version, V1.0.12, is read from the release's name.
    QCOMPARE(run.out, "Signed " + other + "/fw_V1.0.12.7z as V1.0.12 for the brand KESTIN\n");
    statement = statementOf(other + "/fw_V1.0.12.7z");
    QVERIFY2(statement, qPrintable(problem));
    QCOMPARE(statement->brand, QString("KESTIN"));
    QCOMPARE(statement->version, QString("V1.0.12"));

    // A name that does not give the version needs it named.
    QVERIFY(writeFile(other + "/release.7z", archive));
    run = pack({"--key", keys + "/release-key.pem", "--sign", other + "/release.7z"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("name its version with --version"), qPrintable(run.err));
    // A refused signing writes no signature file.
    QVERIFY(!QFileInfo::exists(other + "/signatures/release.7z.sig"));
    // --version supplies what the name cannot, and the statement keeps the release's own name.
    run = pack({"--key", keys + "/release-key.pem", "--version", "V1.0.12", "--sign", other + "/release.7z"});
    QCOMPARE(run.exitCode, 0);
    statement = statementOf(other + "/release.7z");
    QVERIFY2(statement, qPrintable(problem));
    QCOMPARE(statement->release, QString("release.7z"));
    QCOMPARE(statement->version, QString("V1.0.12"));
}

// A key pair for the checks of published releases, made once.
QString tst_Packer::releaseKeys()
{
    // m_work persists across rows, so a key pair made by an earlier row is reused instead of being
    // made again.
    const QString keys = m_work.filePath(QStringLiteral("verify-keys"));
    // The pair is made only when the private key is missing; a failed mkpath or key creation gives
    // an empty string.
    if (!QFileInfo::exists(keys + "/release-key.pem") &&
        (!QDir().mkpath(keys) || pack({"--make-key", keys}).exitCode != 0))
        return {};
    return keys;
}

void tst_Packer::verifyChecksAsTheUpdaterWill_data()
{
    // steps is a small language run by the test after publishing; release is the path, below
    // firmware/KV12R, that gets verified; options go to --verify, except for the marker
    // "other-key"; line is the start of an output line that must appear.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("release");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("line");

    // Each starts from fw_V1.0.12.7z published and signed in VORTA's folder.
    const QString release = QStringLiteral("VORTA/fw_V1.0.12.7z");
    // A second, older release makes the listing check count two releases.
    QTest::newRow("good, beside an older one") << QStringList{"publish V1.0.9"} << release << QStringList()
                                               << 0 << "listing: the newest of 2 releases";
    QTest::newRow("tampered archive") << QStringList{"flip fw_V1.0.12.7z"} << release << QStringList() << 1
                                      << "signature: FAILED: archive does not match its signed SHA-256";
    // One byte appended changes the length; only the start of the message is checked.
    QTest::newRow("appended to") << QStringList{"append fw_V1.0.12.7z"} << release << QStringList() << 1
                                 << "signature: FAILED: archive of ";
    // The archive and its signature are copied unchanged into another brand's folder.
    QTest::newRow("copied into another brand's folder")
        << QStringList{"copy KESTIN"} << "KESTIN/fw_V1.0.12.7z" << QStringList() << 1
        << "signature: FAILED: signed for the brand VORTA, not KESTIN";
    QTest::newRow("brand named, compared exactly")
        << QStringList() << release << QStringList{"--brand", "vorta"} << 1
        << "signature: FAILED: signed for the brand VORTA, not vorta";
    // "other-key" is a marker the test consumes to verify with a different public key.
    QTest::newRow("signed by another key") << QStringList() << release << QStringList{"other-key"} << 1
                                           << "signature: FAILED: signature does not match its statement";
    QTest::newRow("no signature") << QStringList{"rm signatures/fw_V1.0.12.7z.sig"} << release
                                  << QStringList() << 1 << "signature: FAILED: missing: there is no ";
    QTest::newRow("signed as another version")
        << QStringList{"sign fw_V1.0.12.7z V1.0.11"} << release << QStringList() << 1
        << "signature: FAILED: signed as the version V1.0.11, but the name fw_V1.0.12.7z gives V1.0.12";
    // The "7z" steps pack by hand, bypassing the packer's own layout check, then sign the result
    // so that only the layout fails.
    QTest::newRow("layout broken, packed by hand")
        << QStringList{"7z fw_V1.0.13.7z -FADER.exe"} << "VORTA/fw_V1.0.13.7z" << QStringList() << 1
        << "layout: FAILED: FADER.exe is missing (the fader update tool)";
    QTest::newRow("two package folders, packed by hand")
        << QStringList{"7z fw_V1.0.13.7z +readme.txt"} << "VORTA/fw_V1.0.13.7z" << QStringList() << 1
        << "layout: FAILED: the archive must hold one package folder";
    QTest::newRow("another password")
        << QStringList{"7z fw_V1.0.13.7z wrong-password"} << "VORTA/fw_V1.0.13.7z" << QStringList() << 1
        << "layout: FAILED: the updater cannot unpack it with the package password";
    QTest::newRow("older than another release")
        << QStringList{"publish V1.0.13"} << release << QStringList() << 1
        << "listing: FAILED: the updater would offer fw_V1.0.13.7z, not fw_V1.0.12.7z";
    QTest::newRow("stray file above it")
        << QStringList{"write readme_V2.txt"} << release << QStringList() << 1
        << "listing: FAILED: the updater would offer readme_V2.txt, not fw_V1.0.12.7z";
    // The copy is validly signed as V1.0.12, so only the name check fails.
    QTest::newRow("not a release name")
        << QStringList{"copy-as latest.7z"} << "VORTA/latest.7z" << QStringList() << 1
        << "listing: FAILED: latest.7z is not a release name";
}

// Each check prints its line; a problem is named on the line of the check that found it.
void tst_Packer::verifyChecksAsTheUpdaterWill()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, release);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, line);
    const QString keys = releaseKeys();
    QVERIFY(!keys.isEmpty());
    const QString key = keys + "/release-key.pem";
    const QString package = freshPackage(QStringLiteral("KV12R_Firmware"));
    QVERIFY(!package.isEmpty());
    // Every row starts from a signed release; init cleared the firmware folder before the row.
    QCOMPARE(pack({"--key", key, package, m_root.path(), brand}).exitCode, 0);
    const QString published = brandDir() + "/fw_V1.0.12.7z";

    // --version is always passed, so names that give no version, such as latest.7z, can be signed.
    const auto sign = [&](const QString &release, const QString &version) {
        return pack({"--key", key, "--version", version, "--sign", release}).exitCode == 0;
    };
    for (const QString &step : std::as_const(steps)) {
        const QStringList words = step.split(QLatin1Char(' '));
        // Second word is a name inside the brand folder; steps without one give the brand folder
        // itself.
        const QString target = brandDir() + QLatin1Char('/') + words.value(1);
        if (words.first() == "publish") {
            // Packs the same package again, under another version, with the key.
            QCOMPARE(pack({"--key", key, "--version", words.at(1), package, m_root.path(), brand}).exitCode,
                     0);
        } else if (words.first() == "flip" || words.first() == "append") {
            QByteArray archive = readFile(target);
            if (words.first() == "flip")
                archive[archive.size() / 2] = char(archive.at(archive.size() / 2) ^ 1);
            else
                archive += '\0';
            QVERIFY(writeFile(target, archive));
        } else if (words.first() == "copy") {
            // The other brand's folder sits beside the brand folder under firmware/KV12R.
            const QString other = m_root.filePath("firmware/KV12R/" + words.at(1));
            QVERIFY(writeFile(other + "/fw_V1.0.12.7z", readFile(published)));
            // The signature is copied unchanged, so it still names the brand it was signed for.
            QVERIFY(writeFile(ReleaseSignature::fileFor(other + "/fw_V1.0.12.7z"),
                              readFile(ReleaseSignature::fileFor(published))));
        } else if (words.first() == "copy-as") {
            QVERIFY(writeFile(target, readFile(published)));
            QVERIFY(sign(target, "V1.0.12"));
        } else if (words.first() == "sign") {
            // Signs with the version given as the step's third word.
            QVERIFY(sign(target, words.at(2)));
        } else if (words.first() == "rm") {
            QVERIFY(QFile::remove(target));
        } else if (words.first() == "write") {
            QVERIFY(writeFile(target, "x"));
        } else if (words.first() == "7z") {
            // Packed by hand, bypassing the packer's own check, then signed as it lies: "-FILE" leaves a
            // file of the package out, "+FILE" adds one beside the package folder.
            const QString hand = freshPackage(QStringLiteral("KV12R_Firmware"));
            QVERIFY(!hand.isEmpty());
            // Archived relative to the package's parent folder, so the archive holds the package
            // folder by name.
            QStringList contents{QFileInfo(hand).fileName()};
            QString password = PackageLayout::archivePassword();
            for (const QString &word : words.mid(2)) {
                if (word == "wrong-password") {
                    password = "wrong";
                } else if (word.startsWith('-')) {
                    QVERIFY(QFile::remove(hand + QLatin1Char('/') + word.mid(1)));
                } else {
                    // "+FILE" writes a file beside the package folder and adds it to the archive,
                    // giving two top-level entries.
                    QVERIFY(writeFile(QFileInfo(hand).path() + QLatin1Char('/') + word.mid(1), "x"));
                    contents << word.mid(1);
                }
            }
            QProcess sevenZip;
            sevenZip.setWorkingDirectory(QFileInfo(hand).path());
            // -mhe=on encrypts the names as well as the data; "--" ends the switches before the
            // target path.
            sevenZip.start(QStringLiteral("7z"),
                           QStringList{"a", "-t7z", "-p" + password, "-mhe=on", "-bd", "--", target} +
                               contents);
            QVERIFY(sevenZip.waitForFinished(60000));
            QCOMPARE(sevenZip.exitCode(), 0);
            QVERIFY(sign(target, words.at(1).mid(3).chopped(3))); // fw_<version>.7z
        }
    }

    QString publicKey = keys + "/release-key.pub.pem";
    // removeAll returns how many entries it removed, so a non-zero count means the row asked for
    // another key; the marker is gone before options reach the packer.
    if (options.removeAll("other-key")) {
        const QString other = m_work.filePath(QStringLiteral("other-key"));
        QVERIFY(QDir().mkpath(other));
        // The other pair is also made only once across rows.
        if (!QFileInfo::exists(other + "/release-key.pub.pem"))
            QCOMPARE(pack({"--make-key", other}).exitCode, 0);
        publicKey = other + "/release-key.pub.pem";
    }
    const QString archive = m_root.filePath("firmware/KV12R/" + release);
    const PackRun run = pack(QStringList{"--verify", archive, "--public-key", publicKey} + options);
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // All three checks must print their line, in this order, even when an earlier check has
    // failed.
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(0).startsWith("layout: ") && lines.at(1).startsWith("signature: ") &&
            lines.at(2).startsWith("listing: "));
    // The expected line only has to start one of the three lines; on failure, the full output is
    // printed.
    QVERIFY2(std::any_of(lines.cbegin(), lines.cend(), [&](const QString &l) { return l.startsWith(line); }),
             qPrintable(run.out));
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode != 0) {
        // The summary after " must not go live: " must name the failing check, such as "signature"
        // taken from "signature: FAILED: ...".
        const QString summary = run.err.section(QStringLiteral(" must not go live: "), 1);
        QVERIFY2(run.err.startsWith("kv12r-pack: " + QFileInfo(archive).fileName()) &&
                     summary.contains(line.section(QLatin1Char(':'), 0, 0)),
                 qPrintable(run.err));
        return;
    }
    QCOMPARE(run.err, QString());
    // The layout line lists every flashing script, the older version's included, and each required
    // tool.
    QCOMPARE(lines.at(0), "layout: ok (JL/V1.0.12/tools/download.bat, JL/V1.0.9/tools/download.bat, "
                          "dsp/TamtamUsbAudioDfu.exe, FADER.exe, Tamtam/Tamtam.exe)");
    const QByteArray bytes = readFile(archive);
    // Length and hex SHA-256 are computed from the bytes on disk and must match the packer's
    // report.
    QCOMPARE(lines.at(1), QStringLiteral("signature: ok (brand VORTA, version V1.0.12, length %1, sha256 %2)")
                              .arg(bytes.size())
                              .arg(QString::fromLatin1(
                                  QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())));
}

// The run command's server: nginx from the shared template, on the port asked for, listing what the
// packer published, and gone after "stop".
void tst_Packer::demoServerScriptStartsAndStops()
{
    const QString package = freshPackage(QStringLiteral("KV12R_Firmware"));
    QVERIFY(!package.isEmpty());
    QCOMPARE(pack({package, m_root.path(), brand}).exitCode, 0);
    QTcpServer probe;
    // Port 0 lets the system choose a free port, which is closed again so the script's nginx can
    // bind it.
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(probe.serverPort());
    probe.close();

    // Runs demo-server.sh with the action, the served root and the port, merging both output
    // channels.
    const auto script = [this, &port](const QString &action) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("bash"),
                      {qEnvironmentVariable("UPDATER_SOURCE_DIR") + "/scripts/demo-server.sh", action,
                       m_root.path(), port});
        const bool finished = process.waitForFinished(30000);
        const QString output = QString::fromLocal8Bit(process.readAll());
        // On a timeout or a non-zero exit the output gets the prefix "failed: ", so the startsWith
        // checks fail and show it.
        return finished && process.exitCode() == 0 ? output : QStringLiteral("failed: ") + output;
    };
    // A failed check must not leave the server running; its folder goes too.
    const auto cleanup = qScopeGuard([&] {
        script(QStringLiteral("stop"));
        QDir(m_root.path() + ".nginx").removeRecursively();
    });
    const QString started = script(QStringLiteral("start"));
    // The script must announce the address it serves on the chosen port.
    QVERIFY2(started.startsWith("demo-server: http://127.0.0.1:" + port + "/ serves "), qPrintable(started));
    MainWindow window;
    const QString url = "http://127.0.0.1:" + port + "/firmware/KV12R/" + brand + "/";
    // The script's server lists only what the packer published.
    QCOMPARE(window.fetchRemoteFiles(url), QStringList{"fw_V1.0.12.7z"});

    const QString stopped = script(QStringLiteral("stop"));
    QVERIFY2(stopped.startsWith(QLatin1String("demo-server: stopped")), qPrintable(stopped));
    // After stop the address no longer answers, so the fetch finds nothing.
    QVERIFY(window.fetchRemoteFiles(url).isEmpty());
}

void tst_Packer::demoFlasherSpeaksTheFlashGrammar_data()
{
    // Whether the simulated mixer has left its burn-mode marker before the script runs.
    QTest::addColumn<bool>("mixerAnswered");
    QTest::newRow("mixer in burn mode") << true;
    QTest::newRow("no mixer") << false;
}

// The demo packages' flashing script, judged line by line as the updater judges it: a burn that succeeds
// when the simulated mixer entered burn mode (and uses up its marker), an offline report otherwise.
void tst_Packer::demoFlasherSpeaksTheFlashGrammar()
{
    QFETCH(bool, mixerAnswered);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The marker file sits in tmp, and tmp becomes the script's TMPDIR below.
    const QString marker = tmp.filePath(QStringLiteral("kv12r-mixer-burn-mode"));
    if (mixerAnswered)
        QVERIFY(writeFile(marker, {}));

    QProcess flasher;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmp.path());
    // Sets the demo flash duration to 0.2 s through the script's environment.
    environment.insert(QStringLiteral("KV12R_DEMO_FLASH_SECONDS"), QStringLiteral("0.2"));
    flasher.setProcessEnvironment(environment);
    flasher.setProcessChannelMode(QProcess::MergedChannels);
    flasher.setWorkingDirectory(tmp.path());
    // The .bat script is run with /bin/sh, as the demo packages run it.
    flasher.start(QStringLiteral("/bin/sh"),
                  {qEnvironmentVariable("UPDATER_SOURCE_DIR") + "/tools/demo/download.bat"});
    QVERIFY(flasher.waitForFinished(30000));
    QCOMPARE(flasher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(flasher.exitCode(), 0);

    // seen ORs each flag over all lines; writeLines counts the lines marked as writes.
    FlashLineFlags seen;
    int writeLines = 0;
    while (flasher.canReadLine()) {
        const FlashLineFlags line = MainWindow::parseFlashOutputLine(QString::fromUtf8(flasher.readLine()));
        writeLines += line.write;
        seen.write |= line.write;
        seen.flashOnline |= line.flashOnline;
        seen.flashInfo |= line.flashInfo;
        seen.zeroLine |= line.zeroLine;
        seen.error |= line.error;
        seen.offlineReport |= line.offlineReport;
    }
    // Nothing may remain unread, such as a last line with no newline that canReadLine would skip.
    QVERIFY(flasher.atEnd());
    // An offline report appears exactly when no mixer answered.
    QCOMPARE(seen.offlineReport, !mixerAnswered);
    // A successful burn shows all four kinds of lines; without a mixer, not all of them appear.
    QCOMPARE(seen.write && seen.flashOnline && seen.flashInfo && seen.zeroLine, mixerAnswered);
    QVERIFY(!seen.error);
    // Enough lines for the progress tick to climb while they come.
    QVERIFY(!mixerAnswered || writeLines >= 10);
    // The marker is gone in both rows: used up by the burn, or never written.
    QVERIFY(!QFileInfo::exists(marker));
}

// Supplies main and the application object that MainWindow's widgets need.
QTEST_MAIN(tst_Packer)
#include "tst_packer.moc"
