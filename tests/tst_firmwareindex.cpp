/*
 * Table-driven tests of FirmwareIndex's static helpers, with no window involved. parseVersion
 * turns a file name into a numeric key, and versionLess orders names by that key and then by their
 * text. parseListing pulls entry names out of a directory listing's HTML, newest picks the top
 * release, and listingUrl, releaseUrl and brandFolder build the server addresses. Each `_data`
 * slot fills rows that its partner slot fetches and compares. The fixture test reads saved
 * listings under UPDATER_SOURCE_DIR and chains parseListing, a descending versionLess sort and
 * newest on the same text.
 */
#include "core/firmwareindex.h"
#include "support/testfiles.h"

#include <QFile>
#include <QtTest>

#include <algorithm>

// The firmware server's listing, the version order and the release addresses, without a window.
class tst_FirmwareIndex : public QObject
{
    Q_OBJECT

private slots:
    void parseVersion_data();
    void parseVersion();
    void versionLess_data();
    void versionLess();
    void parseListing_data();
    void parseListing();
    void listingsOfRealServers_data();
    void listingsOfRealServers();
    void addresses_data();
    void addresses();
};

// The key is the digits after the leftmost V or v, plus one part for each dot followed by digits.
// "fw_V1.2.7z" gives {1,2,7} because the extension's run of digits "7" stops at 'z'. A part above
// 2147483647 becomes 0, so "V99999999999.3" gives {0,3}. Only ASCII digits count, and no digits at
// all gives an empty key.
void tst_FirmwareIndex::parseVersion_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QList<int>>("key");
    QTest::newRow("extension digits join") << "fw_V1.2.7z" << QList<int>{1, 2, 7};
    QTest::newRow("lower-case v") << "v3.1" << QList<int>{3, 1};
    QTest::newRow("leftmost candidate wins") << "DSP_V2.0_UI_V9.9" << QList<int>{2, 0};
    QTest::newRow("dot without digits ends the key") << "V1..2" << QList<int>{1};
    QTest::newRow("leading zeros") << "V007.010" << QList<int>{7, 10};
    QTest::newRow("largest 32-bit value") << "V2147483647" << QList<int>{2147483647};
    QTest::newRow("too large counts as 0") << "V99999999999.3" << QList<int>{0, 3};
    QTest::newRow("just past 32 bits") << "V2147483648" << QList<int>{0};
    QTest::newRow("V without digits") << "Version.txt" << QList<int>{};
    QTest::newRow("no V at all") << "readme.txt" << QList<int>{};
    QTest::newRow("only ASCII digits") << QString::fromUtf8("V\u0661\u0662") << QList<int>{};
}

void tst_FirmwareIndex::parseVersion()
{
    QFETCH(QString, name);
    QFETCH(QList<int>, key);
    QCOMPARE(FirmwareIndex::parseVersion(name), key);
}

// Keys compare part by part as numbers, with missing parts read as 0: "V2" against "V2.0.1"
// compares {2,0,0} with {2,0,1}. With equal keys the plain text decides, so "V3.1" precedes "v3.1"
// because 'V' sorts before 'v'. An empty key equals all zeros, so "V0.0" against "readme.txt"
// falls back to text, and 'V' precedes 'r'.
void tst_FirmwareIndex::versionLess_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("less");
    // clang-format off
    QTest::newRow("numbers, not text") << "fw_V1.0.9.7z" << "fw_V1.0.10.7z" << true;
    QTest::newRow("numbers, not text, reversed") << "fw_V1.0.10.7z" << "fw_V1.0.9.7z" << false;
    QTest::newRow("extension makes V1.2 newer") << "fw_V1.2.1.7z" << "fw_V1.2.7z" << true;
    QTest::newRow("missing parts count as 0") << "V2" << "V2.0.1" << true;
    QTest::newRow("equal keys: text decides") << "V2" << "V2.0" << true;
    QTest::newRow("equal keys: text decides, reversed") << "V2.0" << "V2" << false;
    QTest::newRow("capital V sorts first") << "V3.1" << "v3.1" << true;
    QTest::newRow("small v after capital") << "v3.1" << "V3.1" << false;
    // The overflowing part turns the key into {0}, which is below {1}.
    QTest::newRow("overflow is version 0") << "fw_V99999999999.7z" << "fw_V1.7z" << true;
    QTest::newRow("no version below any version") << "readme.txt" << "fw_V0.0.1.7z" << true;
    QTest::newRow("no version equals all zeros") << "V0.0" << "readme.txt" << true;
    QTest::newRow("both unversioned: text") << "notes.txt" << "readme.txt" << true;
    QTest::newRow("identical names are not less") << "fw_V1.7z" << "fw_V1.7z" << false;
    // The two largest 32-bit values must still order correctly.
    QTest::newRow("signed comparison at the top") << "V2147483646" << "V2147483647" << true;
    // clang-format on
}

void tst_FirmwareIndex::versionLess()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, less);
    QCOMPARE(FirmwareIndex::versionLess(a, b), less);
}

// Only targets of lowercase `<a href>` tags whose link text is plain, non-empty text are kept,
// verbatim and in document order. Targets leaving the folder are dropped: dot segments in any
// spelling, absolute paths, schemes, protocol-relative or backslash forms, queries and fragments.
void tst_FirmwareIndex::parseListing_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("python http.server") << "<ul>\n<li><a href=\"fw_V1.7z\">fw_V1.7z</a></li>\n"
                                           "<li><a href=\"sub/\">sub/</a></li>\n</ul>"
                                        << QStringList{"fw_V1.7z", "sub/"};
    // Dot segments are rejected whether bare, nested, percent-encoded or written with a backslash.
    QTest::newRow("dot segments name no entry")
        << "<a href=\"../\">../</a><a href=\"./\">.</a><a href=\"..\">..</a><a href=\"../x\">x</a>"
           "<a href=\"sub/../../fw_V9.7z\">x</a><a href=\"%2e%2e/fw_V9.7z\">x</a>"
           "<a href=\"..\\fw_V9.7z\">x</a>"
           "<a href=\"fw_V1.7z\">fw_V1.7z</a>"
        << QStringList{"fw_V1.7z"};
    QTest::newRow("links out of the folder")
        << "<a href=\"/firmware/KV12R/\">Parent Directory</a><a href=\"/firmware/KV12R/VORTA/fw_V2.7z\">x</a>"
           "<a href=\"http://elsewhere/fw_V3.7z\">x</a><a href=\"//elsewhere/fw_V4.7z\">x</a>"
           "<a href=\"javascript:alert(1)\">x</a><a href=\"\\\\host\\fw_V5.7z\">x</a>"
           "<a href=\"sub/\">sub/</a>"
        << QStringList{"sub/"};
    // "fw_V1:2.7z" survives while "javascript:alert(1)" is dropped, so a colon alone does not
    // reject a name.
    QTest::newRow("queries and fragments")
        << "<a href=\"?C=N;O=D\">Name</a><a href=\"#top\">top</a><a href=\"fw_V6.7z?x=1\">x</a>"
           "<a href=\"fw_V7.7z#a\">x</a><a href=\"fw_V1:2.7z\">x</a>"
        << QStringList{"fw_V1:2.7z"};
    // Targets are not decoded: "%20" stays encoded, "&amp;" is not unescaped, surrounding spaces
    // stay, and repeats are all listed.
    QTest::newRow("targets kept verbatim, duplicates too")
        << "<a href=\"fw%20V1.7z\">fw V1.7z</a><a href=\" a&amp;b \">x</a><a href=\"fw%20V1.7z\">again</a>"
        << QStringList{"fw%20V1.7z", " a&amp;b ", "fw%20V1.7z"};
    QTest::newRow("link text may span lines")
        << "<a href=\"fw_V2.7z\">fw_V2\n.7z</a>" << QStringList{"fw_V2.7z"};
    QTest::newRow("empty link text") << "<a href=\"fw_V3.7z\"></a>" << QStringList{};
    QTest::newRow("markup inside the link text")
        << "<a href=\"fw_V4.7z\"><b>fw_V4.7z</b></a>" << QStringList{};
    QTest::newRow("case-sensitive tag") << "<A HREF=\"fw_V5.7z\">fw_V5.7z</A>" << QStringList{};
    QTest::newRow("empty target") << "<a href=\"\">nothing</a>" << QStringList{};
    QTest::newRow("unclosed link") << "<a href=\"fw_V6.7z\">fw_V6.7z" << QStringList{};
}

void tst_FirmwareIndex::parseListing()
{
    QFETCH(QString, html);
    QFETCH(QStringList, files);
    QCOMPARE(FirmwareIndex::parseListing(html), files);
}

// Listings of one folder as real servers write them (tests/fixtures/listings): only its entries are
// listed, so the newest release is the same whichever server lists it.
void tst_FirmwareIndex::listingsOfRealServers_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("files");
    // The entry whose name holds an encoded space is expected exactly as the server wrote it.
    const QString blank = QStringLiteral("fw%20V1.0.8.7z");
    // Each row expects that server's own listing order; the Debian table even lists 9 before 10.
    QTest::newRow("nginx") << "nginx-autoindex.html"
                           << QStringList{"old/", blank, "fw_V1.0.10.7z", "fw_V1.0.9.7z", "readme.txt"};
    QTest::newRow("Apache") << "apache-fancyindex.html"
                            << QStringList{blank, "fw_V1.0.10.7z", "fw_V1.0.9.7z", "old/", "readme.txt"};
    QTest::newRow("Apache, table as Debian sets it")
        << "apache-fancyindex-table.html"
        << QStringList{blank, "fw_V1.0.9.7z", "fw_V1.0.10.7z", "old/", "readme.txt"};
    QTest::newRow("lighttpd") << "lighttpd-dirlisting.html"
                              << QStringList{"old/", blank, "fw_V1.0.10.7z", "fw_V1.0.9.7z", "readme.txt"};
    QTest::newRow("python http.server")
        << "python-http-server.html"
        << QStringList{blank, "fw_V1.0.10.7z", "fw_V1.0.9.7z", "old/", "readme.txt"};
}

void tst_FirmwareIndex::listingsOfRealServers()
{
    QFETCH(QString, file);
    QFETCH(QStringList, files);
    const QByteArray html =
        readFile(qEnvironmentVariable("UPDATER_SOURCE_DIR") + "/tests/fixtures/listings/" + file);
    // An empty read means the fixture path or environment variable is wrong, so the comparisons
    // below would prove nothing.
    QVERIFY(!html.isEmpty());
    QStringList listed = FirmwareIndex::parseListing(QString::fromUtf8(html));
    QCOMPARE(listed, files);
    // The arguments are swapped to sort newest first. Unversioned names go last, with "readme.txt"
    // before "old/" because in reverse text order 'r' comes before 'o'.
    std::sort(listed.begin(), listed.end(),
              [](const QString &a, const QString &b) { return FirmwareIndex::versionLess(b, a); });
    QCOMPARE(listed, (QStringList{"fw_V1.0.10.7z", "fw_V1.0.9.7z", "fw%20V1.0.8.7z", "readme.txt", "old/"}));
    // The listing is parsed again because `listed` was sorted in place. newest must agree with the
    // head of the descending order.
    QCOMPARE(FirmwareIndex::newest(FirmwareIndex::parseListing(QString::fromUtf8(html))), "fw_V1.0.10.7z");
}

void tst_FirmwareIndex::addresses_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QString>("release");
    QTest::addColumn<QString>("listing");
    QTest::addColumn<QString>("address");
    QTest::newRow("loopback with port") << "http://127.0.0.1:8080" << "VORTA" << "fw_V1.0.12.7z"
                                        << "http://127.0.0.1:8080/firmware/KV12R/VORTA/"
                                        << "http://127.0.0.1:8080/firmware/KV12R/VORTA/fw_V1.0.12.7z";
    QTest::newRow("names kept verbatim") << "http://host" << "R-DRIFT" << "fw%20V1.7z"
                                         << "http://host/firmware/KV12R/R-DRIFT/"
                                         << "http://host/firmware/KV12R/R-DRIFT/fw%20V1.7z";
}

void tst_FirmwareIndex::addresses()
{
    QFETCH(QString, server);
    QFETCH(QString, brand);
    QFETCH(QString, release);
    QFETCH(QString, listing);
    QFETCH(QString, address);
    QCOMPARE(FirmwareIndex::listingUrl(server, brand), listing);
    QCOMPARE(FirmwareIndex::releaseUrl(server, brand, release), address);
    // brandFolder must match the listing address's last path segment, whatever mapping it applies
    // to the brand.
    QVERIFY(listing.endsWith(FirmwareIndex::brandFolder(brand) + "/"));
}

QTEST_GUILESS_MAIN(tst_FirmwareIndex)
#include "tst_firmwareindex.moc"
