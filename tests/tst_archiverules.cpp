// The rules an archive's items must pass, decided from names, link targets and method texts alone: no
// library, no files. Both systems' names are checked here, whatever system the test runs on.
#include "sevenzip/archiverules.h"

#include <QtTest>

using SevenZip::NameSystem;

// Registering both enums lets QTest::addColumn and QFETCH carry them as row data, so the _data
// functions below can hold a NameSystem or a LinkVerdict in a column.
Q_DECLARE_METATYPE(NameSystem)
Q_DECLARE_METATYPE(SevenZip::LinkVerdict)

class tst_ArchiveRules : public QObject
{
    Q_OBJECT

private slots:
    // Each data-driven test has a matching _data function that QtTest runs first, then it runs the
    // test once per row. Column names there must match the QFETCH names exactly.
    void itemPaths_data();
    void itemPaths();
    void limitsOfTheTree_data();
    void limitsOfTheTree();
    void namesTheSystemTellsApart_data();
    void namesTheSystemTellsApart();
    void links_data();
    void links();
    void linkItems_data();
    void linkItems();
    void decoderMemory_data();
    void decoderMemory();
    // These two checks have no _data function, so their cases are written out inline.
    void itemCount();
    void bytesWritten();
};

void tst_ArchiveRules::itemPaths_data()
{
    QTest::addColumn<NameSystem>("system");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("components"); // empty: refused
    // An empty refusal means the path was accepted. A refused path must come back with no
    // components, so both columns are compared on every row.
    QTest::addColumn<QString>("refusal");
    const auto posix = NameSystem::Posix;
    const auto windows = NameSystem::Windows;
    const QString unsafe = "unsafe item path";
    QTest::newRow("plain") << posix << "pkg/JL/download.bat" << QStringList{"pkg", "JL", "download.bat"}
                           << "";
    // Doubled slashes, "." components and a trailing slash are dropped rather than refusing the
    // path, so "pkg//./dsp/" yields just two components.
    QTest::newRow("empty and dot components dropped")
        << posix << "pkg//./dsp/" << QStringList{"pkg", "dsp"} << "";
    QTest::newRow("beyond ASCII") << posix << "pkg/文档/ünï-€-😀.txt"
                                  << QStringList{"pkg", "文档", "ünï-€-😀.txt"} << "";
    // A path left with no components, whether empty or only dots, is refused with the same message
    // as one that climbs out.
    QTest::newRow("empty") << posix << "" << QStringList() << unsafe;
    QTest::newRow("only dots") << posix << "./." << QStringList() << unsafe;
    QTest::newRow("absolute") << posix << "/etc/passwd" << QStringList() << unsafe;
    QTest::newRow("above the folder") << posix << "../evil.txt" << QStringList() << unsafe;
    QTest::newRow("climbing out of a subfolder") << posix << "pkg/../../evil.txt" << QStringList() << unsafe;
    // Even when it would come back inside: the text is not resolved.
    QTest::newRow("parent inside") << posix << "pkg/../pkg/a" << QStringList() << unsafe;
    // Controls from both ranges are refused, from C0 (NUL and line breaks included) to C1 such as
    // U+0085. They get their own message, not the unsafe-path one.
    QTest::newRow("C0 control") << posix << "pkg/a\u0001b" << QStringList()
                                << "control character in item path";
    QTest::newRow("line break") << posix << "pkg/evil\nline" << QStringList()
                                << "control character in item path";
    QTest::newRow("C1 control") << posix << "pkg/a\u0085b" << QStringList()
                                << "control character in item path";
    QTest::newRow("NUL") << posix << QString("pkg/a") + QChar(0) + "b" << QStringList()
                         << "control character in item path";
    // A lone high surrogate is refused under both systems, not only one, with a message of its
    // own.
    QTest::newRow("unpaired surrogate") << posix << QString("pkg/q") + QChar(0xD800) << QStringList()
                                        << "item name the system would store differently";
    QTest::newRow("unpaired surrogate, Windows")
        << windows << QString("pkg/q") + QChar(0xD800) << QStringList()
        << "item name the system would store differently";
    // A backslash is a character of a POSIX name, a separator on Windows.
    QTest::newRow("backslash, POSIX") << posix << "..\\evil.txt" << QStringList{"..\\evil.txt"} << "";
    // On Windows a backslash splits components before the ".." check, so both climbs are seen and
    // refused. On POSIX the same text is a single name.
    QTest::newRow("backslash parent, Windows")
        << windows << "pkg\\..\\..\\evil.txt" << QStringList() << unsafe;
    QTest::newRow("backslash root, Windows") << windows << "\\evil.txt" << QStringList() << unsafe;
    QTest::newRow("drive") << windows << "C:/evil.txt" << QStringList() << unsafe;
    // "C:evil.txt" has no separator yet still names a drive, so a drive letter with a colon is
    // refused even without a slash after it.
    QTest::newRow("drive-relative") << windows << "C:evil.txt" << QStringList() << unsafe;
    QTest::newRow("drive on POSIX is a name")
        << posix << "C:/evil.txt" << QStringList{"C:", "evil.txt"} << "";
    QTest::newRow("UNC") << windows << "//server/share/evil.txt" << QStringList() << unsafe;
    // A colon inside a Windows component is refused, which covers alternate streams and stream
    // types such as ::$DATA.
    QTest::newRow("stream") << windows << "pkg/a:b" << QStringList() << unsafe;
    QTest::newRow("stream type") << windows << "pkg/evil.txt::$DATA" << QStringList() << unsafe;
    // Device names are matched without regard to case, with or without an extension, and as a
    // folder as well as the last component.
    QTest::newRow("device") << windows << "pkg/CON" << QStringList() << unsafe;
    QTest::newRow("device in lower case with an extension")
        << windows << "pkg/nul.txt" << QStringList() << unsafe;
    QTest::newRow("device as a folder") << windows << "pkg/COM1/evil.txt" << QStringList() << unsafe;
    // A superscript digit after LPT counts like a plain digit, and a blank before the extension
    // does not hide the device name.
    QTest::newRow("device with a superscript digit") << windows << "pkg/LPT\u00B9" << QStringList() << unsafe;
    QTest::newRow("console input") << windows << "pkg/CONIN$" << QStringList() << unsafe;
    QTest::newRow("device with blanks before the extension")
        << windows << "pkg/AUX .txt" << QStringList() << unsafe;
    // Only the whole stem is matched: CONSOLE begins with CON but is accepted.
    QTest::newRow("device name inside a longer one")
        << windows << "pkg/CONSOLE.txt" << QStringList{"pkg", "CONSOLE.txt"} << "";
    // Windows drops a trailing dot or blank from a name, so such names are refused there. The last
    // row shows POSIX keeps them.
    QTest::newRow("trailing dot") << windows << "pkg/evil." << QStringList() << unsafe;
    QTest::newRow("trailing blank") << windows << "pkg/evil " << QStringList() << unsafe;
    QTest::newRow("dots only") << windows << "pkg/..." << QStringList() << unsafe;
    QTest::newRow("reserved character") << windows << "pkg/a?b" << QStringList() << unsafe;
    // A short-name shape such as DOWNLO~1 is refused, while a tilde alone, as in backup~old, is
    // not.
    QTest::newRow("short 8.3 name") << windows << "pkg/DOWNLO~1.BAT" << QStringList() << unsafe;
    QTest::newRow("tilde that is no short name")
        << windows << "pkg/backup~old.txt" << QStringList{"pkg", "backup~old.txt"} << "";
    QTest::newRow("dots and blanks inside")
        << windows << "pkg/my file.v1..txt" << QStringList{"pkg", "my file.v1..txt"} << "";
    QTest::newRow("trailing dot on POSIX is a name")
        << posix << "pkg/evil." << QStringList{"pkg", "evil."} << "";
}

void tst_ArchiveRules::itemPaths()
{
    QFETCH(NameSystem, system);
    QFETCH(QString, path);
    QFETCH(QStringList, components);
    QFETCH(QString, refusal);
    // Limits() passes the default limits, and no row here comes near the depth or length caps.
    const SevenZip::ItemPath checked = SevenZip::checkItemPath(path, SevenZip::Limits(), system);
    QCOMPARE(checked.components, components);
    QCOMPARE(checked.refusal, refusal);
}

void tst_ArchiveRules::limitsOfTheTree_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("refusal");
    // With kMaxDepth - 1 folders plus the file, the path has kMaxDepth components and passes. One
    // more folder is refused, so the cap counts inclusively.
    QTest::newRow("as deep as the limit") << QString("d/").repeated(SevenZip::kMaxDepth - 1) + "f"
                                          << "";
    QTest::newRow("deeper than the limit") << QString("d/").repeated(SevenZip::kMaxDepth) + "f"
                                           << "item path deeper than 64 folders";
    // Counted after cleaning: empty components take no depth.
    QTest::newRow("empty components") << QString("d//").repeated(SevenZip::kMaxDepth - 1) + "f"
                                      << "";
    // "pkg/" is four characters, so this path is exactly kMaxPathLength long and passes. The next
    // row is one character longer and is refused.
    QTest::newRow("as long as the limit") << "pkg/" + QString(SevenZip::kMaxPathLength - 4, 'a') << "";
    QTest::newRow("longer than the limit")
        << "pkg/" + QString(SevenZip::kMaxPathLength - 3, 'a') << "item path longer than 1024 characters";
}

void tst_ArchiveRules::limitsOfTheTree()
{
    QFETCH(QString, path);
    QFETCH(QString, refusal);
    // No system is passed, so these rows run under checkItemPath's default system. None of these
    // paths would be read differently by the other system.
    QCOMPARE(SevenZip::checkItemPath(path, SevenZip::Limits()).refusal, refusal);
}

void tst_ArchiveRules::namesTheSystemTellsApart_data()
{
    QTest::addColumn<NameSystem>("system");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    // oneName true means both paths name the same item on that system, so the second add must
    // return false.
    QTest::addColumn<bool>("oneName");
    QTest::newRow("same name") << NameSystem::Posix << "pkg/dsp/readme.txt"
                               << "pkg/dsp/readme.txt" << true;
    QTest::newRow("same after cleaning") << NameSystem::Posix << "pkg/dsp/readme.txt"
                                         << "pkg//./dsp/readme.txt" << true;
    QTest::newRow("case, POSIX") << NameSystem::Posix << "pkg/dsp/readme.txt"
                                 << "pkg/DSP/README.TXT" << false;
    // Windows folds case, including letters beyond ASCII in the next row, so these collide. POSIX
    // keeps them apart.
    QTest::newRow("case, Windows") << NameSystem::Windows << "pkg/dsp/readme.txt"
                                   << "pkg/DSP/README.TXT" << true;
    QTest::newRow("case beyond ASCII, Windows") << NameSystem::Windows << "pkg/ünï"
                                                << "pkg/ÜNÏ" << true;
    // On Windows the backslash is cleaned into a separator, so "pkg\a" has the same components as
    // "pkg/a".
    QTest::newRow("separators, Windows") << NameSystem::Windows << "pkg/a"
                                         << "pkg\\a" << true;
}

void tst_ArchiveRules::namesTheSystemTellsApart()
{
    QFETCH(NameSystem, system);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, oneName);
    // ItemNames holds the names already added under the system's rules. add returns true for a new
    // name and false for one it already holds.
    SevenZip::ItemNames names(system);
    // Both paths go through checkItemPath first, which is why "pkg//./dsp" collides with
    // "pkg/dsp".
    QVERIFY(names.add(SevenZip::checkItemPath(first, SevenZip::Limits(), system).components));
    QCOMPARE(names.add(SevenZip::checkItemPath(second, SevenZip::Limits(), system).components), !oneName);
}

void tst_ArchiveRules::links_data()
{
    QTest::addColumn<NameSystem>("system");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("target");
    // otherLinks lists items already known to be links. A target that passes through one of them
    // gets ThroughLink, because where that link leads is not followed here.
    QTest::addColumn<QStringList>("otherLinks");
    QTest::addColumn<SevenZip::LinkVerdict>("verdict");
    const auto inside = SevenZip::LinkVerdict::Inside;
    const auto outside = SevenZip::LinkVerdict::Outside;
    const auto posix = NameSystem::Posix;
    // Targets resolve from the link's own folder, so "JL/V1.0.9" from pkg/link means
    // pkg/JL/V1.0.9.
    QTest::newRow("sibling folder") << posix << "pkg/link"
                                    << "JL/V1.0.9" << QStringList() << inside;
    QTest::newRow("up and down again") << posix << "pkg/文档/readme-link"
                                       << "../dsp/readme.txt" << QStringList() << inside;
    // ".." from pkg/a reaches the extraction folder itself, which still counts as inside.
    QTest::newRow("up to the folder itself") << posix << "pkg/a"
                                             << ".." << QStringList() << inside;
    QTest::newRow("one above the folder") << posix << "pkg/esc"
                                          << "../../in" << QStringList() << outside;
    // Climbing above the folder at any step is Outside, even when later components spell a path
    // that could lead back in.
    QTest::newRow("out and back in") << posix << "pkg/esc"
                                     << "../../out/pkg" << QStringList() << outside;
    QTest::newRow("absolute") << posix << "pkg/esc"
                              << "/tmp" << QStringList() << outside;
    // An empty target, like one with a control character or an unpaired surrogate, is judged
    // Outside rather than reported as a separate error.
    QTest::newRow("empty") << posix << "pkg/esc"
                           << "" << QStringList() << outside;
    QTest::newRow("control character") << posix << "pkg/esc"
                                       << "a\nb" << QStringList() << outside;
    QTest::newRow("unpaired surrogate")
        << posix << "pkg/esc" << QString("a") + QChar(0xDC00) << QStringList() << outside;
    // Read as text, each stays inside; followed through the others, the last one leaves.
    QTest::newRow("through another link")
        << posix << "pkg/c"
        << "b/.." << QStringList{"pkg/b", "pkg/esc"} << SevenZip::LinkVerdict::ThroughLink;
    // Matching against other links follows the system's name rules, so "B" on Windows hits the
    // link pkg/b.
    QTest::newRow("through another link, case, Windows")
        << NameSystem::Windows << "pkg/c"
        << "B/x" << QStringList{"pkg/b"} << SevenZip::LinkVerdict::ThroughLink;
    QTest::newRow("backslash parent, Windows") << NameSystem::Windows << "pkg/esc"
                                               << "..\\..\\x" << QStringList() << outside;
    QTest::newRow("backslash is a name, POSIX") << posix << "pkg/esc"
                                                << "..\\..\\x" << QStringList() << inside;
    QTest::newRow("drive, Windows") << NameSystem::Windows << "pkg/esc"
                                    << "C:x" << QStringList() << outside;
    // A device name as a Windows target is Outside, as is a drive.
    QTest::newRow("device, Windows") << NameSystem::Windows << "pkg/esc"
                                     << "NUL" << QStringList() << outside;
}

void tst_ArchiveRules::links()
{
    QFETCH(NameSystem, system);
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(QStringList, otherLinks);
    QFETCH(SevenZip::LinkVerdict, verdict);
    SevenZip::ItemNames links(system);
    // The other links are split on '/' directly, without checkItemPath, so their texts are written
    // here already clean.
    for (const QString &other : std::as_const(otherLinks))
        QVERIFY(links.add(other.split('/')));
    const QStringList components = link.split('/');
    // The link being checked is added too, so the set handed to checkLink contains it.
    QVERIFY(links.add(components));
    QCOMPARE(SevenZip::checkLink(components, target, links, system), verdict);
}

void tst_ArchiveRules::linkItems_data()
{
    QTest::addColumn<uint>("attributes");
    QTest::addColumn<bool>("link");
    // The high 16 bits hold a POSIX mode. 0xA1FF is octal 0120777: the symlink type with
    // permissions 0777. The 0x8000 bit in the low half is the marker, and 0x20 is a Windows
    // attribute bit.
    QTest::newRow("link 0777") << 0xA1FF8020u << true;
    // 0x81ED is octal 0100755, a regular file, and 0x41ED is 040755, a folder. The type bits
    // decide the result, not the permission bits.
    QTest::newRow("file 0755") << 0x81ED8020u << false;
    QTest::newRow("folder 0755") << 0x41ED8010u << false;
    // Without the Unix marker the high half means nothing.
    QTest::newRow("link bits without the marker") << 0xA1FF0020u << false;
    QTest::newRow("Windows bits only") << 0x20u << false;
}

void tst_ArchiveRules::linkItems()
{
    QFETCH(uint, attributes);
    QFETCH(bool, link);
    QCOMPARE(SevenZip::isUnixSymlink(attributes), link);
}

void tst_ArchiveRules::decoderMemory_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<quint64>("memory");
    QTest::addColumn<bool>("refused"); // at the default limit of 512 MiB
    const quint64 mib = 1024 * 1024;
    // LZMA2:24 gives 2^24 bytes, which is 16 MiB, and the 7zAES option adds nothing to the total.
    QTest::newRow("release") << "LZMA2:24 7zAES:19" << 16 * mib << false;
    // A unit suffix multiplies the number in either case: 3m is 3 MiB and 64K is 65536 bytes.
    QTest::newRow("with a unit") << "LZMA:3m" << 3 * mib << false;
    QTest::newRow("unit in capitals") << "LZMA:64K" << 64 * 1024ull << false;
    // For PPMd only the mem option counts, and o6 adds nothing. mem16 means 2^16 = 65536 bytes,
    // and mem3m means 3 MiB.
    QTest::newRow("PPMd model") << "PPMD:o6:mem16" << 65536ull << false;
    QTest::newRow("PPMd model with a unit") << "PPMD:mem3m" << 3 * mib << false;
    // Exactly 512 MiB, written as 512m or as 2^29, is not refused. Only an amount above the limit
    // is.
    QTest::newRow("the limit") << "LZMA:512m" << 512 * mib << false;
    QTest::newRow("the limit as a power of two") << "LZMA:29" << 512 * mib << false;
    // 536870913 bytes is one past 536870912, so it is refused.
    QTest::newRow("a byte beyond the limit") << "LZMA:536870913b" << 512 * mib + 1 << true;
    QTest::newRow("3 GiB") << "LZMA:3g" << 3072 * mib << true;
    // With several coders the largest one is taken, not the sum: LZMA2:30 is 2^30 bytes, 1 GiB,
    // and that alone is over the limit.
    QTest::newRow("largest of several coders") << "BCJ LZMA:20 LZMA2:30" << 1024 * mib << true;
    QTest::newRow("coders without memory of their own") << "Copy BCJ2 7zAES" << 0ull << false;
    QTest::newRow("empty") << "" << 0ull << false;
    // A size that cannot be read comes out as the largest quint64. That value is refused at any
    // limit below it.
    QTest::newRow("unreadable size") << "LZMA:big" << std::numeric_limits<quint64>::max() << true;
    QTest::newRow("power beyond 63") << "LZMA2:64" << std::numeric_limits<quint64>::max() << true;
    // Eleven digits also come out as the largest quint64, not as a number or a power.
    QTest::newRow("more digits than a size has")
        << "LZMA:12345678901" << std::numeric_limits<quint64>::max() << true;
}

void tst_ArchiveRules::decoderMemory()
{
    QFETCH(QString, method);
    QFETCH(quint64, memory);
    QFETCH(bool, refused);
    QCOMPARE(SevenZip::declaredDecoderMemory(method), memory);
    // The refusal text gives the limit in bytes: 536870912, the 512 MiB default.
    QCOMPARE(SevenZip::decoderMemoryRefusal(method, SevenZip::Limits()),
             refused ? "it asks for more than 536870912 bytes of decoder memory" : "");
}

void tst_ArchiveRules::itemCount()
{
    SevenZip::Limits limits;
    // maxItems is an inclusive cap: 5 items pass, 6 are refused, and the message names the cap.
    limits.maxItems = 5;
    QCOMPARE(SevenZip::itemCountRefusal(5, limits), QString());
    QCOMPARE(SevenZip::itemCountRefusal(6, limits), "more than 5 items");
    // With default limits the largest 32-bit count is refused, and the message names the default
    // cap of 100000.
    QCOMPARE(SevenZip::itemCountRefusal(0xFFFFFFFF, SevenZip::Limits()), "more than 100000 items");
}

// The bytes of all items together, taken in pieces; once over, every further piece is refused too.
void tst_ArchiveRules::bytesWritten()
{
    SevenZip::ByteBudget budget(1000);
    // 600 and then 400 fill the budget of 1000 exactly and still pass, and take(0) at the full
    // mark passes too.
    QVERIFY(budget.take(600));
    QVERIFY(budget.take(400));
    QVERIFY(budget.take(0));
    // One byte over fails, and after that even take(0) fails: once exceeded, the budget stays
    // refused.
    QVERIFY(!budget.take(1));
    QVERIFY(!budget.take(0));
    // Four takes of 0xFFFFFFFF, almost 16 GiB, all pass. So kMaxTotalBytes is at least that much,
    // and the running total needs more than 32 bits.
    SevenZip::ByteBudget large(SevenZip::kMaxTotalBytes);
    for (int i = 0; i < 4; ++i)
        QVERIFY(large.take(0xFFFFFFFF));
    // A single piece larger than the whole budget is refused at once.
    QVERIFY(!SevenZip::ByteBudget(10).take(0xFFFFFFFF));
}

// Runs the tests without a GUI application. The moc include is needed because a Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_ArchiveRules)
#include "tst_archiverules.moc"
