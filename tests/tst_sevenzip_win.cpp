// The 7-Zip binding on Windows, over the real 7z.dll beside the test. The archives are packed on the
// build machine (fixtures/make-windows-archives.sh) into $SEVENZIP_FIXTURES.
#include "sevenzip/sevenzip.h"
#include "support/badarchives.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Default password handed to every extraction in this file except the refused-archive rows, which
// fetch their own.
const QString releasePassword = QStringLiteral("R-ezuru");

// Builds "$SEVENZIP_FIXTURES/<name>.7z" with no check that the variable is set. initTestCase stops
// the run first if the release fixture cannot be found under it.
QString fixture(const QString &name)
{
    return qEnvironmentVariable("SEVENZIP_FIXTURES") + QLatin1Char('/') + name + QStringLiteral(".7z");
}

QByteArray contentOf(const QString &path)
{
    // An unreadable or missing file yields the marker text rather than an empty array, so a failed
    // comparison shows why and can never match an expected zero-length content.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList entriesOf(const QString &folder)
{
    // Hidden and system entries are included so that leftovers such as a staging folder are
    // counted. Sorting by name makes the list comparable with QCOMPARE.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

// Where an item that escapes its folder would land: the drive's root, the current folder, the temporary
// folder and the folders above the sandbox, and the fixtures' folder. Not searched deeper: Wine's profile
// folders lead into the whole Unix home.
QStringList outsideState(const QString &sandbox)
{
    QStringList state;
    QStringList places{QStringLiteral("C:/"), QDir::currentPath(), QDir::tempPath(), QDir::homePath(),
                       qEnvironmentVariable("SEVENZIP_FIXTURES")};
    // cdUp returns false once it reaches the root, so this adds every ancestor of the sandbox,
    // nearest first.
    for (QDir up(sandbox); up.cdUp();)
        places.append(up.path());
    for (const QString &place : std::as_const(places)) {
        for (const QString &name : entriesOf(place))
            state.append(place + QLatin1Char('/') + name);
    }
    // The places overlap: the temporary folder is also an ancestor of the sandbox, and C:/ is the
    // topmost ancestor. Sorting and dropping duplicates turns the snapshots into comparable sets.
    state.sort();
    state.removeDuplicates();
    return state;
}

} // namespace

// Each test function runs over its data rows. init gives every row a fresh sandbox with an empty
// output folder, extract unpacks one fixture into it, and cleanup deletes the sandbox.
class tst_SevenZipWin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void extractsTheRelease_data();
    void extractsTheRelease();
    void badArchivesAreRefused_data();
    void badArchivesAreRefused();
    void hazardousNames_data();
    void hazardousNames();

private:
    // Loads the library anew for each call, so a second extraction in the same row does not reuse
    // any state from the first.
    void extract(const QString &archive, const QString &password = releasePassword) const;

    // Recreated by init before every row. When reset, QTemporaryDir removes its whole tree.
    std::unique_ptr<QTemporaryDir> m_sandbox;
    // Output folder two levels below the sandbox root, with a blank and non-ASCII characters in
    // its parent's name.
    QString m_folder;
};

void tst_SevenZipWin::initTestCase()
{
    // Both checks run once, before any row, so a misconfigured machine fails here and not with a
    // confusing extraction error.
    QVERIFY2(QFileInfo::exists(fixture(QStringLiteral("release"))), "SEVENZIP_FIXTURES is not set up");
    QVERIFY2(QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/7z.dll")),
             "7z.dll must lie beside the test");
}

void tst_SevenZipWin::init()
{
    // init runs before each data row, not once per function, so no row sees another row's output.
    m_sandbox = std::make_unique<QTemporaryDir>();
    QVERIFY(m_sandbox->isValid());
    // A user's profile path may hold blanks and characters beyond ASCII.
    m_folder = m_sandbox->filePath(QStringLiteral("work space 文档 ünï/out"));
    QVERIFY(QDir().mkpath(m_folder));
}

void tst_SevenZipWin::cleanup()
{
    m_sandbox.reset();
}

void tst_SevenZipWin::extract(const QString &archive, const QString &password) const
{
    const SevenZip::Library library;
    SevenZip::Extractor(library, password).extract(archive, m_folder);
}

void tst_SevenZipWin::extractsTheRelease_data()
{
    QTest::addColumn<QString>("archive");
    // The same tree is packed twice, once with encrypted headers and once with plain ones. Both
    // rows must give identical results.
    QTest::newRow("headers encrypted") << "release";
    QTest::newRow("headers plain") << "plain-headers";
}

void tst_SevenZipWin::extractsTheRelease()
{
    QFETCH(QString, archive);
    // Twice: the second run replaces the first one's tree.
    for (int run = 0; run < 2; ++run) {
        // As the checks read it, failureOf yields an empty string when the call succeeds and a
        // message otherwise.
        const QString failure = failureOf([&] { extract(fixture(archive)); });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(entriesOf(m_folder), QStringList{"pkg"}); // no staging folder left behind
        const QString pkg = m_folder + QStringLiteral("/pkg");
        QCOMPARE(contentOf(pkg + "/JL/V1.0.9/tools/download.bat"),
                 QByteArray("@echo off\r\ndownload.exe -f app.bin\r\n"));
        QCOMPARE(contentOf(pkg + "/dsp/readme.txt"), QByteArray("compressible line of text\n").repeated(8000));
        // Compared in UTC so that the test machine's time zone cannot shift the stored
        // modification time.
        QCOMPARE(QFileInfo(pkg + "/dsp/readme.txt").lastModified().toUTC(),
                 QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8), Qt::UTC));
        // Only the size is checked for this binary item.
        QCOMPARE(QFileInfo(pkg + "/dsp/TamtamUsbAudioDfu.exe").size(), 300000);
        // The name includes an emoji, which takes a surrogate pair in UTF-16, as well as accented
        // and CJK characters.
        QCOMPARE(contentOf(pkg + QStringLiteral("/文档/ünï-€-😀.txt")), QByteArray("non-ASCII names\n"));
        // An empty nested folder must still be created even though no file implies it.
        QVERIFY(QFileInfo(pkg + "/empty/nested").isDir());
        QCOMPARE(QFileInfo(pkg + "/zero.bin").size(), 0);
    }
}

void tst_SevenZipWin::badArchivesAreRefused_data()
{
    // Adds the archive, password and error columns that badArchivesAreRefused fetches.
    addBadArchiveRows(QString());
}

// A refused archive leaves the folder empty.
void tst_SevenZipWin::badArchivesAreRefused()
{
    QFETCH(QString, archive);
    QFETCH(QString, password);
    QFETCH(QString, error);
    const QString failure = failureOf([&] { extract(fixture(archive), password); });
    // The error is only a prefix; the binding may append details after it.
    QVERIFY2(failure.startsWith(error), qPrintable(failure));
    QCOMPARE(entriesOf(m_folder), QStringList());
}

void tst_SevenZipWin::hazardousNames_data()
{
    QTest::addColumn<QString>("archive");
    // Empty: extracted, into `accepted` inside the folder.
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("accepted");
    // Shared message for every row refused as an unsafe item path. Rows with an empty error column
    // must extract under the name in the third column.
    const QString unsafe = "unsafe item path";
    QTest::newRow("drive, backslash") << "drive-backslash" << unsafe << "";
    QTest::newRow("drive, slash") << "drive-slash" << unsafe << "";
    QTest::newRow("drive-relative") << "drive-relative" << unsafe << "";
    QTest::newRow("root-relative") << "root-relative" << unsafe << "";
    QTest::newRow("UNC") << "unc" << unsafe << "";
    QTest::newRow("long-path prefix") << "long-path-prefix" << unsafe << "";
    // The library hands a stored backslash over as U+F05C, a character of the name: one harmless name.
    QTest::newRow("parent, backslash") << "parent-backslash"
                                       << ""
                                       << "..\uF05Cevil.txt";
    QTest::newRow("parent through a subfolder, backslash")
        << "parent-nested-backslash"
        << ""
        << "pkg\uF05C..\uF05C..\uF05Cevil.txt";
    QTest::newRow("parent, slash") << "parent-slash" << unsafe << "";
    QTest::newRow("device CON") << "device-con" << unsafe << "";
    QTest::newRow("device with an extension") << "device-nul-extension" << unsafe << "";
    QTest::newRow("device as a folder") << "device-com1-folder" << unsafe << "";
    QTest::newRow("device with a superscript digit") << "device-lpt-superscript" << unsafe << "";
    QTest::newRow("console input") << "device-conin" << unsafe << "";
    QTest::newRow("trailing dot") << "trailing-dot" << unsafe << "";
    QTest::newRow("trailing blank") << "trailing-blank" << unsafe << "";
    QTest::newRow("dots only") << "dots-only" << unsafe << "";
    QTest::newRow("stream") << "stream" << unsafe << "";
    QTest::newRow("stream of an extracted file") << "stream-on-file" << unsafe << "";
    QTest::newRow("stream type") << "stream-type" << unsafe << "";
    QTest::newRow("link leading outside") << "link-outside" << "symbolic link leads outside the folder" << "";
    QTest::newRow("reserved character") << "reserved-character" << unsafe << "";
    QTest::newRow("short 8.3 name") << "short-name" << unsafe << "";
    // Two stored files whose names differ only in case are refused as a whole. The empty folder
    // check in hazardousNames confirms that nothing was written before the refusal.
    QTest::newRow("case collision, file") << "case-collision-file" << "two items with one name" << "";
    // A folder only implied by an item's path joins the stored one; no item is replaced.
    QTest::newRow("case collision, implied folder") << "case-collision-folder"
                                                    << ""
                                                    << "pkg/dsp/evil.txt";
    QTest::newRow("dots and blanks inside") << "inner-dots-blanks"
                                            << ""
                                            << "pkg/my file.v1..txt";
    QTest::newRow("device name inside a longer one") << "device-name-inside"
                                                     << ""
                                                     << "pkg/CONSOLE.txt";
    // Each segment is 200 characters, so the relative path "pkg/a…/a…/a…/a…/evil.txt" is
    // 3+1+4×201+8 = 816 characters. It is longer still once m_folder is prepended, so it must work
    // past the 260-character limit.
    const QString longName(200, QLatin1Char('a'));
    QTest::newRow("path beyond 260 characters")
        << "beyond-max-path"
        << "" << QStringLiteral("pkg/%1/%1/%1/%1/evil.txt").arg(longName);
}

// Refused before anything is written, or extracted under the exact name; nothing ever outside.
void tst_SevenZipWin::hazardousNames()
{
    QFETCH(QString, archive);
    QFETCH(QString, error);
    QFETCH(QString, accepted);
    // Snapshot taken before extraction, so anything that appears outside the sandbox afterwards
    // shows up as a difference at the end.
    const QStringList outside = outsideState(m_sandbox->path());
    const QString failure = failureOf([&] { extract(fixture(archive)); });
    if (error.isEmpty()) {
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Every accepted fixture stores the same content, so reading it through the exact expected
        // name proves where it landed.
        QCOMPARE(contentOf(m_folder + QLatin1Char('/') + accepted), QByteArray("escaped\n"));
        // Again over the first tree, which has to be removed first.
        QCOMPARE(failureOf([&] { extract(fixture(archive)); }), QString());
        QCOMPARE(contentOf(m_folder + QLatin1Char('/') + accepted), QByteArray("escaped\n"));
    } else {
        // Unlike badArchivesAreRefused, this only checks that the message contains the error, not
        // that it starts with it.
        QVERIFY2(failure.contains(error), qPrintable(failure));
        QCOMPARE(entriesOf(m_folder), QStringList());
    }
    // Checked for both outcomes: neither a refusal nor a successful extraction may add or remove
    // anything in the scanned places.
    QCOMPARE(outsideState(m_sandbox->path()), outside);
}

QTEST_GUILESS_MAIN(tst_SevenZipWin)
#include "tst_sevenzip_win.moc"
