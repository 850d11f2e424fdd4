/*
 * Tests the SevenZip extractor against archives built on the fly with the 7z program: whole trees,
 * file modes, hostile names and links, damaged or patched headers, size and memory limits, write
 * failures and library loading. Each test function gets a fresh temporary sandbox from init, packs
 * a source tree under "in", extracts into "out" through the extract helper, and compares snapshots
 * or the message caught by failureOf. The anonymous namespace holds low-level helpers that edit
 * raw 7z bytes, count open descriptors and cap file size. cleanup removes any library placed
 * beside the program, so a failed library test cannot leak into the next one.
 */
#include "sevenzip/sevenzip.h"
#include "support/badarchives.h"
#include "support/sevenziptools.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Computes the standard reflected CRC-32 that 7z stores for its headers: start at all ones, fold
// in each byte low bit first, and invert at the end.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFF;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

// Writes the low sizeof(T) bytes of value, least significant first, over bytes already present
// from `at` on; the array must already be at least at + sizeof(T) long.
template <class T> void putLittleEndian(QByteArray &bytes, qsizetype at, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[at + qsizetype(i)] = char(quint64(value) >> (8 * i));
}

// Replaces the bytes `from` in the plain headers (-mhe=off -mhc=off) of a 7z archive by as many bytes
// `to`, and mends both header checksums: for values the 7z program cannot store.
bool patchHeaders(const QString &archive, const QByteArray &from, const QByteArray &to)
{
    QFile file(archive);
    // Only a same-length swap keeps every offset in the signature header valid, so a size mismatch
    // is refused before anything is read.
    if (!file.open(QIODevice::ReadWrite) || from.size() != to.size())
        return false;
    QByteArray bytes = file.readAll();
    // The plain headers sit at the end of the file, so the last match is taken; a match inside the
    // first 32 bytes, or none at all (-1), is refused, since that area is the signature header.
    const qsizetype at = bytes.lastIndexOf(from);
    if (at < 32)
        return false;
    bytes.replace(at, to.size(), to);
    // Reads the little-endian 64-bit field at offset by walking from its most significant byte
    // down.
    const auto read64 = [&](qsizetype offset) {
        quint64 value = 0;
        for (int i = 7; i >= 0; --i)
            value = value << 8 | quint8(bytes[offset + i]);
        return value;
    };
    // Bytes 12..19 of the signature header give the headers' offset counted from the end of those
    // first 32 bytes, and bytes 20..27 give their length.
    const qsizetype header = 32 + qsizetype(read64(12));
    // The headers' CRC goes to bytes 28..31 first, because the start-header CRC below covers bytes
    // 12..31 and so must see the new value.
    putLittleEndian(bytes, 28, crc32(bytes.mid(header, qsizetype(read64(20)))));
    // Bytes 8..11 hold the CRC of the 20 bytes 12..31; without it the archive would be refused
    // before the patched value is ever read.
    putLittleEndian(bytes, 8, crc32(bytes.mid(12, 20)));
    // The length is unchanged, so rewriting from offset 0 replaces the file exactly, with no
    // truncation needed.
    return file.seek(0) && file.write(bytes) == bytes.size();
}
// Files this process holds open.
int openFiles()
{
    // Linux lists one entry per open descriptor here; the result is used only as a before/after
    // comparison.
    return int(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

// Files of this process may not grow beyond `bytes` while it lives: a write past that fails with EFBIG
// (the signal that would end the process is ignored meanwhile).
class FileSizeLimit
{
public:
    // Saves the current limits and the SIGXFSZ handler, then lowers only the soft limit; the hard
    // limit is kept so the destructor can raise the soft one again.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        // With SIGXFSZ ignored, a write past the limit returns EFBIG instead of ending the test
        // process.
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, m_previous.rlim_max};
        // Tests check isSet and stop if the limit could not be applied, since a write failure
        // would otherwise never occur.
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Restores the limit before the handler, so no write can meet the lowered limit while the
    // default handler is back.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    bool isSet() const { return m_set; }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
    bool m_set = false;
};

} // namespace

class tst_SevenZip : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and each data row, giving every run an empty sandbox with
    // "in/src" ready for packing.
    void init();
    void cleanup();

    void extractsTheWholeTree_data();
    void extractsTheWholeTree();
    void extractingTwiceGivesTheSameTree();
    void modesAreKeptWithoutPrivilegeOrSharedWrite_data();
    void modesAreKeptWithoutPrivilegeOrSharedWrite();
    void badArchivesAreRefused_data();
    void badArchivesAreRefused();
    void linksAlreadyInTheFolderAreNotFollowed_data();
    void linksAlreadyInTheFolderAreNotFollowed();
    void folderMustBeOwnAndPrivate_data();
    void folderMustBeOwnAndPrivate();
    void failureLeavesTheFolderEmpty_data();
    void failureLeavesTheFolderEmpty();
    void limitsStopTheExtraction_data();
    void limitsStopTheExtraction();
    void timeBeyondTheRangeIsDropped();
    void hugeDictionaryIsRefused_data();
    void hugeDictionaryIsRefused();
    void failedWriteEndsTheExtraction_data();
    void failedWriteEndsTheExtraction();
    void loadsOnlyAUsableLibrary_data();
    void loadsOnlyAUsableLibrary();
    void libraryBesideTheProgramComesFirst();

private:
    // Opens the library, extracts with the given password and limits, and lets any SevenZip error
    // reach the caller, such as failureOf.
    static void extract(const QString &archive, const QString &folder,
                        const QString &password = releasePassword,
                        const SevenZip::Limits &limits = SevenZip::Limits());

    std::unique_ptr<QTemporaryDir> m_sandbox;
};

// The folder is made private when missing, as the program's working folders are.
void tst_SevenZip::extract(const QString &archive, const QString &folder, const QString &password,
                           const SevenZip::Limits &limits)
{
    // The extractor refuses a missing or non-private folder, so the helper makes one privately; an
    // existing folder is used as it stands.
    if (!QFileInfo::exists(folder))
        QVERIFY(makePrivateFolder(folder));
    // A new library is loaded for every call, so each extraction also exercises library loading.
    const SevenZip::Library library;
    SevenZip::Extractor(library, password, limits).extract(archive, folder);
}

void tst_SevenZip::init()
{
    m_sandbox = std::make_unique<QTemporaryDir>();
    QVERIFY(m_sandbox->isValid());
    QVERIFY(QDir().mkpath(m_sandbox->filePath("in/src")));
}

void tst_SevenZip::cleanup()
{
    // Runs even after a failed check, so a library left beside the program by
    // libraryBesideTheProgramComesFirst cannot affect later tests.
    removeLibraryBesideProgram();
    m_sandbox.reset();
}

// Each row gives switches for the 7z program: -mhe sets header encryption, -ms=off packs each file
// as its own block, and -mx=0 only stores.
void tst_SevenZip::extractsTheWholeTree_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("largeImages");
    QTest::newRow("headers encrypted") << QStringList{"-mhe=on"} << false;
    QTest::newRow("headers plain") << QStringList{"-mhe=off"} << false;
    // The password is asked once per block; each file is a block here.
    QTest::newRow("one block per file") << QStringList{"-mhe=on", "-ms=off"} << false;
    QTest::newRow("stored, no compression") << QStringList{"-mhe=on", "-mx=0"} << false;
    // More data than the writer's ring holds: files wrap around it and share its pieces.
    QTest::newRow("files larger than the writer's ring") << QStringList{"-mhe=on"} << true;
}

void tst_SevenZip::extractsTheWholeTree()
{
    QFETCH(QStringList, options);
    QFETCH(bool, largeImages);
    const QString source = m_sandbox->filePath("in/src");
    QVERIFY(makePackageTree(source));
    if (largeImages) {
        // Random bytes do not compress, so these two images keep roughly 12 MiB of packed and
        // unpacked data; the repeated text adds 3.5 MB that compresses well.
        QVERIFY(writeFile(source + "/pkg/images/fpga.img", randomBytes(9 * 1024 * 1024 + 4321)));
        QVERIFY(writeFile(source + "/pkg/images/boot.img", randomBytes(3 * 1024 * 1024 + 1000)));
        QVERIFY(writeFile(source + "/pkg/images/logo.img", QByteArray("logo ").repeated(700000)));
    }
    const QString archive = m_sandbox->filePath("in/release.7z");
    QVERIFY(pack(source, archive, {"pkg"}, options));

    const QString folder = m_sandbox->filePath("out/firmware_decompression");
    extract(archive, folder);
    // A snapshot compares the extracted tree with the source, so missing, extra or altered items
    // all fail.
    QCOMPARE(snapshot(folder), snapshot(source));
}

void tst_SevenZip::extractingTwiceGivesTheSameTree()
{
    const QString source = m_sandbox->filePath("in/src");
    QVERIFY(makePackageTree(source));
    const QString archive = m_sandbox->filePath("in/release.7z");
    QVERIFY(pack(source, archive, {"pkg"}));

    const QString folder = m_sandbox->filePath("out");
    // The second run targets a folder that already holds the first result, so it checks that
    // earlier contents are replaced rather than merged or duplicated.
    extract(archive, folder);
    const QStringList first = snapshot(folder);
    extract(archive, folder);
    QCOMPARE(snapshot(folder), first);
}

void tst_SevenZip::modesAreKeptWithoutPrivilegeOrSharedWrite_data()
{
    QTest::addColumn<bool>("isFolder");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("extracted");
    // Mode pairs show the rule: group and other write, setuid, setgid and sticky bits are dropped,
    // and everything else is kept, for example 0777 to 0755 and 04755 to 0755.
    QTest::newRow("program") << false << 0755 << 0755;
    QTest::newRow("owner-only program") << false << 0700 << 0700;
    QTest::newRow("data") << false << 0644 << 0644;
    QTest::newRow("private data") << false << 0600 << 0600;
    QTest::newRow("read-only") << false << 0444 << 0444;
    QTest::newRow("world-writable") << false << 0777 << 0755;
    QTest::newRow("setuid") << false << 04755 << 0755;
    QTest::newRow("setgid") << false << 02755 << 0755;
    QTest::newRow("folder") << true << 0755 << 0755;
    QTest::newRow("sticky world-writable folder") << true << 01777 << 0755;
    // The owner keeps full access, or the workspace could not be removed again.
    QTest::newRow("read-only folder") << true << 0555 << 0755;
}

void tst_SevenZip::modesAreKeptWithoutPrivilegeOrSharedWrite()
{
    QFETCH(bool, isFolder);
    QFETCH(int, stored);
    QFETCH(int, extracted);
    const QString source = m_sandbox->filePath("in/src");
    const QString item = source + "/pkg/item";
    QVERIFY(isFolder ? QDir().mkpath(item) : writeFile(item, "#!/bin/sh\n"));
    // Sets the mode after writing, so the stored mode does not depend on the umask.
    QCOMPARE(::chmod(nativePath(item).constData(), mode_t(stored)), 0);
    const QString archive = m_sandbox->filePath("in/release.7z");
    QVERIFY(pack(source, archive, {"pkg"}));

    extract(archive, m_sandbox->filePath("out"));
    struct stat status;
    // lstat reports the item itself, and masking with 07777 keeps the special bits, so a kept
    // setuid bit would show.
    QCOMPARE(::lstat(nativePath(m_sandbox->filePath("out/pkg/item")).constData(), &status), 0);
    QCOMPARE(int(status.st_mode & 07777), extracted);
    QCOMPARE(S_ISDIR(status.st_mode), isFolder);
}

void tst_SevenZip::badArchivesAreRefused_data()
{
    // Shared rows are added with the system's message for a missing file; this file's rows follow
    // with the same three columns: kind, password and expected message prefix.
    addBadArchiveRows(QStringLiteral("No such file or directory"));
    const QString openError = "Could not open the archive: ";
    const QString extractError = "Could not extract the archive: ";
    QTest::newRow("truncated, headers plain")
        << "truncated plain headers" << releasePassword << openError + "unexpected end of data";
    QTest::newRow("zero bytes") << "zero bytes" << releasePassword << openError + "not a 7z archive";
    QTest::newRow("text") << "text" << releasePassword << openError + "not a 7z archive";
    QTest::newRow("zip") << "zip" << releasePassword << openError + "not a 7z archive";
    QTest::newRow("junk before the archive")
        << "junk before" << releasePassword << openError + "not a 7z archive";
    QTest::newRow("item above the folder")
        << "item ../evil.txt" << releasePassword << extractError + "unsafe item path \"../evil.txt\"";
    QTest::newRow("item climbing out of a subfolder")
        << "item pkg/../../evil.txt" << releasePassword
        << extractError + "unsafe item path \"pkg/../../evil.txt\"";
    QTest::newRow("item with an absolute path")
        << "item ABS/evil.txt" << releasePassword << extractError + "unsafe item path \"/";
    QTest::newRow("link above the folder")
        << "link ../../in" << releasePassword
        << extractError + "symbolic link leads outside the folder \"pkg/esc\"";
    QTest::newRow("absolute link") << "link ABS" << releasePassword
                                   << extractError + "symbolic link leads outside the folder \"pkg/esc\"";
    // Read as text, each link stays inside; followed through the others, the last one leaves.
    QTest::newRow("link through other links")
        << "link chain" << releasePassword << extractError + "symbolic link passes through another link";
    // Stored as "pkg/q?" on disk, so checks on the name would be about another file.
    QTest::newRow("unpaired surrogate")
        << "surrogate" << releasePassword
        << extractError + "item name the system would store differently \"pkg/q\\ud800\"";
    QTest::newRow("two items with one name")
        << "item pkg/dsp/readme.txt" << releasePassword
        << extractError + "two items with one name \"pkg/dsp/readme.txt\"";
    // Refused, and written escaped into the message.
    QTest::newRow("C0 control") << "item pkg/a\u0001b" << releasePassword
                                << extractError + "control character in item path \"pkg/a\\u0001b\"";
    QTest::newRow("line break") << "item pkg/evil\nline" << releasePassword
                                << extractError + "control character in item path \"pkg/evil\\u000aline\"";
    QTest::newRow("C1 control") << "item pkg/a\u0085b" << releasePassword
                                << extractError + "control character in item path \"pkg/a\\u0085b\"";
    // kMaxDepth "d/" parts put the file kMaxDepth folders deep, which is refused with the depth
    // message.
    QTest::newRow("deeper than the limit")
        << "item " + QString("d/").repeated(SevenZip::kMaxDepth) + "evil.txt" << releasePassword
        << extractError + "item path deeper than 64 folders";
    // Each part is 250 characters, under the usual 255-byte name limit; with "pkg/", five
    // 251-character parts and "f" the path is 1260 characters, over 1024.
    QTest::newRow("path longer than the limit")
        << "item pkg/" + QString(250, 'a') + '/' + QString(250, 'b') + '/' + QString(250, 'c') + '/' +
               QString(250, 'd') + '/' + QString(250, 'e') + "/f"
        << releasePassword << extractError + "item path longer than 1024 characters";
    QTest::newRow("file written through a link")
        << "file through link" << releasePassword << extractError + "symbolic link leads outside the folder";
}

// Every bad archive fails with its own message, and nothing appears or changes outside the folder.
void tst_SevenZip::badArchivesAreRefused()
{
    QFETCH(QString, archive);
    // The data column names a kind of bad archive; std::exchange keeps that kind and reuses the
    // variable for the path the archive is written to.
    const QString kind = std::exchange(archive, m_sandbox->filePath("in/bad.7z"));
    QFETCH(QString, password);
    QFETCH(QString, error);
    const QString sandbox = m_sandbox->path();
    const QString source = m_sandbox->filePath("in/src");
    const QString good = m_sandbox->filePath("in/good.7z");
    QVERIFY(makePackageTree(source));
    // evil.txt sits beside pkg, so it enters an archive only through the renamed helper, which
    // gives it a hostile name.
    QVERIFY(writeFile(source + "/evil.txt", "should never leave the archive\n"));
    QVERIFY(pack(source, good, {"pkg"}, {"-mhe=on"}));
    QFile goodFile(good);
    QVERIFY(goodFile.open(QIODevice::ReadOnly));
    const QByteArray goodBytes = goodFile.readAll();

    // Packs pkg with evil.txt, then has the 7z program rename evil.txt inside the archive to the
    // given name, with ABS replaced by the sandbox path, so names the file system cannot hold
    // still reach the archive.
    const auto renamed = [&](const QString &from, QString to) {
        to.replace("ABS", sandbox);
        return pack(source, archive, {"pkg", "evil.txt"}) &&
               run7z(source, {"rn", "-p" + releasePassword, archive, from, to});
    };
    bool made = false;
    if (kind == "release") {
        made = QFile::copy(good, archive);
    } else if (kind == "plain-headers") {
        made = pack(source, archive, {"pkg"}, {"-mhe=off"});
    } else if (kind.startsWith("truncated")) {
        made = pack(source, archive, {"pkg"}, {kind.contains("plain") ? "-mhe=off" : "-mhe=on"}) &&
               ::truncate(nativePath(archive).constData(), QFileInfo(archive).size() / 2) == 0;
    } else if (kind == "zero bytes") {
        made = writeFile(archive, QByteArray());
    } else if (kind == "text") {
        made = writeFile(archive, "firmware\n");
    } else if (kind == "zip") {
        made = run7z(source, {"a", "-tzip", "-p" + releasePassword, archive, "pkg"});
    } else if (kind == "junk before") {
        made = writeFile(archive, "junk" + goodBytes);
    } else if (kind == "damaged") {
        // The packed data comes first, the headers last: a third of the way in is data.
        QByteArray bytes = goodBytes;
        bytes[bytes.size() / 3] = char(bytes[bytes.size() / 3] ^ 0x55);
        made = writeFile(archive, bytes);
    } else if (kind == "missing") {
        made = true;
    } else if (kind.startsWith("item ")) {
        // Renaming to "pkg/dsp/readme.txt" gives a second item with a name already in the tree,
        // which the duplicate-name row expects.
        made = renamed("evil.txt", kind.mid(5));
    } else if (kind == "surrogate") {
        // Stored as UTF-16: the snowman's code unit becomes a lone high surrogate.
        made = writeFile(source + "/pkg/q\u2603", "x\n") &&
               pack(source, archive, {"pkg"}, {"-mhe=off", "-mhc=off"}) &&
               patchHeaders(archive, QByteArray("q\0\x03\x26\0\0", 6), QByteArray("q\0\x00\xD8\0\0", 6));
    } else if (kind.startsWith("link ")) {
        // For the chain, esc points at "." and is pkg itself; for the other link kinds the target
        // is the text after "link ".
        const QString target = kind == "link chain" ? "." : QString(kind.mid(5)).replace("ABS", sandbox);
        made = ::symlink(nativePath(target).constData(), nativePath(source + "/pkg/esc").constData()) == 0;
        // Read as text, esc, b and c all resolve to pkg; followed, esc is pkg, b is pkg/.. (the
        // folder itself), and c is one level above the folder.
        if (kind == "link chain")
            made = made && ::symlink("esc/..", nativePath(source + "/pkg/b").constData()) == 0 &&
                   ::symlink("b/..", nativePath(source + "/pkg/c").constData()) == 0;
        made = made && pack(source, archive, {"pkg"});
    } else if (kind == "file through link") {
        // A link to a folder outside, and a file stored below the link's name.
        made = ::symlink(nativePath(sandbox + "/in").constData(),
                         nativePath(source + "/pkg/esc").constData()) == 0 &&
               renamed("evil.txt", "pkg/esc/evil.txt");
    }
    QVERIFY2(made, qPrintable(kind));

    const QString folder = m_sandbox->filePath("out");
    // Taken over the sandbox with the output folder set apart, so anything written outside the
    // folder changes this snapshot.
    const QStringList outside = snapshot(sandbox, "out");
    const QString failure = failureOf([&] { extract(archive, folder, password); });
    QVERIFY2(failure.startsWith(error), qPrintable(failure));
    QCOMPARE(snapshot(sandbox, "out"), outside);
    if (kind.startsWith("item "))
        QVERIFY(!QFileInfo::exists(folder + "/pkg")); // refused before anything was written
}

void tst_SevenZip::linksAlreadyInTheFolderAreNotFollowed_data()
{
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("error");
    // The folder is emptied first: the link goes, and what it points at stays.
    QTest::newRow("link where the package folder goes") << "pkg"
                                                        << "";
    // A file's place is taken over: the new file replaces the link.
    QTest::newRow("link where a file goes") << "pkg/dsp/readme.txt"
                                            << "";
}

// An empty expected error means the extraction must succeed.
void tst_SevenZip::linksAlreadyInTheFolderAreNotFollowed()
{
    QFETCH(QString, existing);
    QFETCH(QString, error);
    const QString source = m_sandbox->filePath("in/src");
    QVERIFY(makePackageTree(source));
    const QString archive = m_sandbox->filePath("in/release.7z");
    QVERIFY(pack(source, archive, {"pkg"}));
    const QString elsewhere = m_sandbox->filePath("elsewhere");
    QVERIFY(QDir().mkpath(elsewhere + "/dsp"));
    QVERIFY(writeFile(elsewhere + "/dsp/readme.txt", "victim\n"));
    const QString folder = m_sandbox->filePath("out");
    QVERIFY(makePrivateFolder(folder));
    // Creates the parent of the planted link: out itself for "pkg", out/pkg/dsp for the readme.
    QVERIFY(QDir().mkpath(QFileInfo(folder + '/' + existing).path()));
    const QString target = existing == "pkg" ? elsewhere : elsewhere + "/dsp/readme.txt";
    QVERIFY(QFile::link(target, folder + '/' + existing));
    const QStringList before = snapshot(elsewhere);

    QCOMPARE(failureOf([&] { extract(archive, folder); }), error);
    if (error.isEmpty())
        QVERIFY(!QFileInfo(folder + '/' + existing).isSymLink());
    // Files the links pointed at must be left as they were, whether the link was removed or
    // replaced.
    QCOMPARE(snapshot(elsewhere), before);
}

void tst_SevenZip::folderMustBeOwnAndPrivate_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    const QString prefix = "Could not extract the archive: ";
    QTest::newRow("missing") << "missing" << prefix + "cannot open folder";
    QTest::newRow("link to a private folder") << "link" << prefix + "cannot open folder";
    QTest::newRow("writable by everyone") << "0777" << prefix + "folder is not private";
    QTest::newRow("readable by others") << "0755" << prefix + "folder is not private";
}

// The folder is never made, followed or widened by the extraction: another user could have made it,
// or put a link in its place.
void tst_SevenZip::folderMustBeOwnAndPrivate()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    const QString source = m_sandbox->filePath("in/src");
    QVERIFY(makePackageTree(source));
    const QString archive = m_sandbox->filePath("in/release.7z");
    QVERIFY(pack(source, archive, {"pkg"}));
    const QString elsewhere = m_sandbox->filePath("elsewhere");
    QVERIFY(makePrivateFolder(elsewhere));
    QVERIFY(writeFile(elsewhere + "/keep.txt", "victim\n"));
    const QString folder = m_sandbox->filePath("out");
    if (kind == "link") {
        QVERIFY(QFile::link(elsewhere, folder));
    } else if (kind != "missing") {
        QVERIFY(QDir().mkpath(folder));
        // The kind is an octal mode, so "0755" becomes 0755 and "0777" becomes 0777.
        QCOMPARE(::chmod(nativePath(folder).constData(), mode_t(kind.toInt(nullptr, 8))), 0);
        // A file already in the folder must survive a refusal, which the snapshot below checks.
        QVERIFY(writeFile(folder + "/earlier.txt", "left alone\n"));
    }
    const QStringList before = snapshot(m_sandbox->path(), "in");

    // Calls the extractor directly, because the extract helper would create a missing folder and
    // hide the "missing" case.
    const QString failure = failureOf([&] {
        const SevenZip::Library library;
        SevenZip::Extractor(library, releasePassword).extract(archive, folder);
    });
    QVERIFY2(failure.startsWith(error), qPrintable(failure));
    QCOMPARE(snapshot(m_sandbox->path(), "in"), before);
}

void tst_SevenZip::failureLeavesTheFolderEmpty_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    const QString prefix = "Could not extract the archive: ";
    QTest::newRow("last block damaged") << "damaged" << prefix + "wrong password or damaged data";
    QTest::newRow("wrong password, headers plain")
        << "wrong password" << prefix + "wrong password or damaged data";
    QTest::newRow("link leaving the folder") << "link" << prefix + "symbolic link leads outside the folder";
}

// Items are written into a hidden staging folder and moved into place only when all of them were
// extracted whole: a failure leaves neither a partial package nor the staging folder.
void tst_SevenZip::failureLeavesTheFolderEmpty()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    const QString source = m_sandbox->filePath("in/src");
    QVERIFY(makePackageTree(source));
    // From out/pkg, three levels up reaches the sandbox, outside the folder.
    if (kind == "link")
        QVERIFY(QFile::link("../../..", source + "/pkg/zz-escape"));
    const QString archive = m_sandbox->filePath("in/release.7z");
    // One block per file, headers plain at the end: the damage hits only the last block.
    QVERIFY(pack(source, archive, {"pkg"}, {"-mhe=off", "-mhc=off", "-ms=off"}));
    if (kind == "damaged") {
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray start = file.read(32);
        quint64 headerOffset = 0;
        // Bytes 12..19 of the signature header are the headers' offset, read little-endian from
        // the top byte down.
        for (int i = 19; i >= 12; --i)
            headerOffset = headerOffset << 8 | quint8(start[i]);
        // Eight bytes before the headers begin is still packed data, in the block that precedes
        // them, which with -ms=off holds a single file.
        const qint64 lastData = 32 + qint64(headerOffset) - 8;
        QVERIFY(file.seek(lastData));
        const char byte = file.read(1).at(0);
        QVERIFY(file.seek(lastData));
        QVERIFY(file.putChar(char(byte ^ 0x55)));
    }
    const QString folder = m_sandbox->filePath("out");
    QVERIFY(makePrivateFolder(folder));
    QVERIFY(writeFile(folder + "/earlier.txt", "from an earlier package\n"));

    const QString failure =
        failureOf([&] { extract(archive, folder, kind == "wrong password" ? "R-ezurU" : releasePassword); });
    QVERIFY2(failure.startsWith(error), qPrintable(failure));
    QVERIFY(QFileInfo(folder).isDir());
    // Hidden and system entries are listed too, so a leftover staging folder would fail this
    // check, as would a surviving earlier.txt.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
}

void tst_SevenZip::limitsStopTheExtraction_data()
{
    QTest::addColumn<int>("maxItems");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<QString>("error");
    const QString prefix = "Could not extract the archive: ";
    // A limit of -1 leaves that field at its default.
    QTest::newRow("more items") << 5 << -1 << prefix + "more than 5 items";
    // Counted while written: the large program alone is over the limit.
    QTest::newRow("more bytes") << -1 << 200 * 1024 << prefix + "more than 204800 bytes of data";
}

void tst_SevenZip::limitsStopTheExtraction()
{
    QFETCH(int, maxItems);
    QFETCH(int, maxBytes);
    QFETCH(QString, error);
    const QString source = m_sandbox->filePath("in/src");
    QVERIFY(makePackageTree(source));
    const QString archive = m_sandbox->filePath("in/release.7z");
    QVERIFY(pack(source, archive, {"pkg"}));
    SevenZip::Limits limits;
    if (maxItems >= 0)
        limits.maxItems = std::uint32_t(maxItems);
    if (maxBytes >= 0)
        limits.maxTotalBytes = std::uint64_t(maxBytes);
    const QString folder = m_sandbox->filePath("out");

    QCOMPARE(failureOf([&] { extract(archive, folder, releasePassword, limits); }), error);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    // With room for it the same archive extracts.
    limits = SevenZip::Limits();
    extract(archive, folder, releasePassword, limits);
    QCOMPARE(snapshot(folder), snapshot(source));
}

// A modification time of 2^63 ticks or more is kept by no system; the file is written without it.
void tst_SevenZip::timeBeyondTheRangeIsDropped()
{
    const QString source = m_sandbox->filePath("in/src");
    QVERIFY(writeFile(source + "/pkg/file.txt", "dated\n"));
    // The first entry leaves the access time alone; the second sets the modification time to
    // 1000000000 seconds after 1970.
    const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, nativePath(source + "/pkg/file.txt").constData(), times, 0), 0);
    const QString archive = m_sandbox->filePath("in/release.7z");
    QVERIFY(pack(source, archive, {"pkg"}, {"-mhe=off", "-mhc=off"}));
    QByteArray stored(8, 0), beyond(8, 0);
    // 7z stores times as 100-nanosecond ticks since 1601; 11644473600 seconds separate 1601 from
    // 1970, giving 126444736000000000 ticks for the time set above.
    putLittleEndian(stored, 0, (1000000000ull + 11644473600ull) * 10000000ull);
    // 2^63 ticks is just past the largest signed 64-bit value.
    putLittleEndian(beyond, 0, 0x8000000000000000ull);
    QVERIFY(patchHeaders(archive, stored, beyond));

    const qint64 start = QDateTime::currentSecsSinceEpoch();
    extract(archive, m_sandbox->filePath("out"));
    struct stat status;
    QCOMPARE(::stat(nativePath(m_sandbox->filePath("out/pkg/file.txt")).constData(), &status), 0);
    // The file carries the time of its writing, so its modification time lies between the start of
    // the extraction and now, with a second of slack each way.
    QVERIFY2(status.st_mtim.tv_sec >= start - 1 &&
                 status.st_mtim.tv_sec <= QDateTime::currentSecsSinceEpoch() + 1,
             qPrintable(QString::number(status.st_mtim.tv_sec)));
}

void tst_SevenZip::hugeDictionaryIsRefused_data()
{
    // Each row replaces the 64 KiB size packed below; 0x20000000 is 536870912 bytes, the largest
    // accepted, and anything above is refused.
    QTest::addColumn<QByteArray>("dictionary"); // little-endian bytes of the declared size
    QTest::addColumn<bool>("refused");
    QTest::newRow("64 KiB, as packed") << QByteArray("\x00\x00\x01\x00", 4) << false;
    QTest::newRow("512 MiB, the limit") << QByteArray("\x00\x00\x00\x20", 4) << false;
    QTest::newRow("3 GiB") << QByteArray("\x00\x00\x00\xc0", 4) << true;
    QTest::newRow("a byte short of 4 GiB") << QByteArray("\xff\xff\xff\xff", 4) << true;
}

// The decoder allocates whatever dictionary the headers declare before it decodes a byte: a few hundred
// bytes of archive could otherwise take gigabytes of memory.
void tst_SevenZip::hugeDictionaryIsRefused()
{
    QFETCH(QByteArray, dictionary);
    QFETCH(bool, refused);
    const QString source = m_sandbox->filePath("in/src");
    QVERIFY(writeFile(source + "/pkg/data.bin", randomBytes(96 * 1024)));
    const QString archive = m_sandbox->filePath("in/release.7z");
    // -m0=lzma and -md=64k fix the coder and its dictionary, so the five bytes patched below
    // appear in the headers in a known form.
    QVERIFY(pack(source, archive, {"pkg"}, {"-mhe=off", "-mhc=off", "-m0=lzma", "-md=64k"}));
    // LZMA's coder properties: the lc/lp/pb byte (default 0x5D), then the dictionary size.
    QVERIFY(patchHeaders(archive, QByteArray("\x5d\x00\x00\x01\x00", 5), "\x5d" + dictionary));

    const QString folder = m_sandbox->filePath("out");
    const QString failure = failureOf([&] { extract(archive, folder); });
    if (refused) {
        QCOMPARE(failure, "Could not extract the archive: it asks for more than 536870912 bytes of "
                          "decoder memory");
        // A refusal comes before any output, so the folder stays empty.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    } else {
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(snapshot(folder), snapshot(source));
    }
}

void tst_SevenZip::failedWriteEndsTheExtraction_data()
{
    // Sizes are relative to the writer's ring: 1 MiB fits in it, 12 MiB does not; both exceed the
    // 512 KiB file limit set below.
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<bool>("alone");
    // Queued whole before the disk fails: the failure can only come when the extraction ends.
    QTest::newRow("only item, within the writer's ring") << 1024 * 1024 << true;
    // The decoder waits for room and is stopped there.
    QTest::newRow("among others, beyond the writer's ring") << 12 * 1024 * 1024 << false;
}

// A file that cannot be written fails the extraction with that file's error, and every file is closed.
void tst_SevenZip::failedWriteEndsTheExtraction()
{
    QFETCH(int, imageSize);
    QFETCH(bool, alone);
    const QString source = m_sandbox->filePath("in/src");
    // With "alone", only fpga.img is packed; otherwise the whole package tree comes with it.
    QVERIFY(alone || makePackageTree(source));
    QVERIFY(writeFile(source + "/pkg/fpga.img", randomBytes(imageSize)));
    const QString archive = m_sandbox->filePath("in/release.7z");
    QVERIFY(pack(source, archive, {"pkg"}));

    const int filesBefore = openFiles();
    {
        const FileSizeLimit limit(512 * 1024);
        QVERIFY(limit.isSet());
        const QString failure = failureOf([&] { extract(archive, m_sandbox->filePath("out")); });
        QVERIFY2(failure.startsWith(
                     "Could not extract the archive: cannot write \"pkg/fpga.img\": File too large"),
                 qPrintable(failure));
    }
    // An equal count means every file opened during the failed extraction was closed again.
    QCOMPARE(openFiles(), filesBefore);
}

void tst_SevenZip::loadsOnlyAUsableLibrary_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
    // An empty expected error means the library must load.
    QTest::newRow("missing") << "/nonexistent/7z.so"
                             << "Failed to load the 7-zip library";
    QTest::newRow("not a library") << "text file"
                                   << "Failed to load the 7-zip library";
    QTest::newRow("library without the factory")
        << pathOfLibraryWith(reinterpret_cast<const void *>(&qVersion))
        << "Failed to get CreateObject function";
    // The path comes from the environment; if the variable is unset the empty-path check below
    // fails this row.
    QTest::newRow("old interface layout") << qEnvironmentVariable("SEVENZIP_OLD_LAYOUT_LIB")
                                          << "Unsupported 7-zip library: its interface layout is too old";
    QTest::newRow("system library") << "/usr/lib/p7zip/7z.so"
                                    << "";
}

void tst_SevenZip::loadsOnlyAUsableLibrary()
{
    QFETCH(QString, path);
    QFETCH(QString, error);
    QVERIFY(!path.isEmpty());
    if (path == "text file") {
        path = m_sandbox->filePath("7z.so");
        QVERIFY(writeFile(path, "not a shared library\n"));
    }
    // The library is loaded and released inside the lambda, so only a failure to load shows up as
    // a message.
    QCOMPARE(failureOf([&] { const SevenZip::Library library(path); }), error);
}

void tst_SevenZip::libraryBesideTheProgramComesFirst()
{
    // A default-constructed Library must pick the old-layout copy placed beside the program and
    // throw, which shows that place is searched before the system folders.
    QVERIFY(placeLibraryBesideProgram(qEnvironmentVariable("SEVENZIP_OLD_LAYOUT_LIB")));
    QVERIFY_THROWS_EXCEPTION(SevenZip::Error, SevenZip::Library());
    removeLibraryBesideProgram();
    // Once that copy is gone, the same constructor must succeed again.
    const SevenZip::Library systemLibrary; // found in the system's folders
}

// Builds main, which runs every private slot as a test, with init and cleanup around each.
QTEST_MAIN(tst_SevenZip)
#include "tst_sevenzip.moc"
