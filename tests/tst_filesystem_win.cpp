// Removing the workspace on Windows: attributes that block deletion, links, paths beyond MAX_PATH, in a
// temporary folder whose path holds a blank and characters beyond ASCII (as a user's profile may).
#include "platform/filesystem.h"
#include "platform/filesystem_p.h"
#include "support/windowstest.h"

#include <QDirIterator>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>

#include <memory>

namespace {

// Not in every SDK's headers: links without administrator rights (developer mode).
constexpr DWORD kAllowUnprivilegedLink = 0x2;

// Parent folders are made first; true only when every byte was written.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
           file.write(data) == data.size();
}

// New attributes are ORed into the current ones so none are lost; false if the entry's attributes
// cannot be read.
bool addAttributes(const QString &path, DWORD attributes)
{
    const std::wstring name = Platform::longPath(path);
    const DWORD current = GetFileAttributesW(name.c_str());
    return current != INVALID_FILE_ATTRIBUTES && SetFileAttributesW(name.c_str(), current | attributes);
}

} // namespace

class tst_FileSystemWin : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void removesProtectedEntries_data();
    void removesProtectedEntries();
    void linksAreRemovedNotFollowed();
    void pathsBeyondMaxPath();
    void refusesWhatIsNoFolder();
    void heldEntryKeepsEverything_data();
    void heldEntryKeepsEverything();

private:
    std::unique_ptr<QTemporaryDir> m_sandbox;
    QString m_workspace;
};

void tst_FileSystemWin::init()
{
    m_sandbox = std::make_unique<QTemporaryDir>();
    QVERIFY(m_sandbox->isValid());
    // The workspace sits below a folder whose name holds a blank, CJK and accented letters;
    // removeTree removes only the workspace, not that folder.
    m_workspace = m_sandbox->filePath(QStringLiteral("work space 文档 ünï/firmware_decompression"));
    QVERIFY(QDir().mkpath(m_workspace));
}

void tst_FileSystemWin::cleanup()
{
    m_sandbox.reset();
}

void tst_FileSystemWin::removesProtectedEntries_data()
{
    QTest::addColumn<bool>("isFolder");
    QTest::addColumn<uint>("attributes");
    QTest::addColumn<bool>("whole"); // removeTree, else emptyFolder
    const uint all = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    QTest::newRow("read-only file") << false << uint(FILE_ATTRIBUTE_READONLY) << false;
    QTest::newRow("hidden file") << false << uint(FILE_ATTRIBUTE_HIDDEN) << false;
    QTest::newRow("system file") << false << uint(FILE_ATTRIBUTE_SYSTEM) << false;
    QTest::newRow("read-only hidden system file") << false << all << false;
    QTest::newRow("read-only folder") << true << uint(FILE_ATTRIBUTE_READONLY) << false;
    QTest::newRow("read-only hidden system folder") << true << all << false;
    QTest::newRow("whole tree, read-only hidden system file") << false << all << true;
    QTest::newRow("whole tree, read-only hidden system folder") << true << all << true;
}

void tst_FileSystemWin::removesProtectedEntries()
{
    QFETCH(bool, isFolder);
    QFETCH(uint, attributes);
    QFETCH(bool, whole);
    const QString item = m_workspace + QStringLiteral("/pkg/dsp/item");
    QVERIFY(isFolder ? writeFile(item + QStringLiteral("/inner.bin"), "inner") : writeFile(item, "data"));
    // A folder's inner file gets the attributes too, so both levels must be cleared for removal.
    if (isFolder)
        QVERIFY(addAttributes(item + QStringLiteral("/inner.bin"), attributes));
    QVERIFY(addAttributes(item, attributes));
    // The workspace folder itself may carry them too.
    QVERIFY(addAttributes(m_workspace, attributes));

    // removeTree must delete the workspace folder itself; emptyFolder must keep it and remove only
    // its contents.
    if (whole) {
        QVERIFY(Platform::removeTree(m_workspace));
        QVERIFY(!QFileInfo::exists(m_workspace));
    } else {
        QVERIFY(Platform::emptyFolder(m_workspace));
        QVERIFY(QFileInfo(m_workspace).isDir());
        QCOMPARE(entriesOf(m_workspace), QStringList());
    }
}

void tst_FileSystemWin::linksAreRemovedNotFollowed()
{
    const QString outside = m_sandbox->filePath(QStringLiteral("outside"));
    QVERIFY(writeFile(outside + QStringLiteral("/victim.txt"), "victim"));
    const std::wstring link = Platform::longPath(m_workspace + QStringLiteral("/pkg"));
    const std::wstring fileLink = Platform::longPath(m_workspace + QStringLiteral("/victim-link.txt"));
    // Flag 0x2 lets a user without administrator rights make links where the system allows it; if
    // either link fails the test is skipped.
    if (!CreateSymbolicLinkW(link.c_str(), Platform::longPath(outside).c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | kAllowUnprivilegedLink) ||
        !CreateSymbolicLinkW(fileLink.c_str(), Platform::longPath(outside + "/victim.txt").c_str(),
                             kAllowUnprivilegedLink))
        QSKIP("this system makes no symbolic links for this user");
    // Wine 8 reports links as made without making them.
    if (GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES)
        QSKIP("symbolic links are reported as made but do not exist (Wine)");

    // Emptying removes the links themselves; victim.txt staying outside shows neither link was
    // followed.
    QVERIFY(Platform::emptyFolder(m_workspace));
    QCOMPARE(entriesOf(m_workspace), QStringList());
    QCOMPARE(entriesOf(outside), QStringList{"victim.txt"});

    // A link in place of the workspace is refused, and what it leads to stays.
    QVERIFY(RemoveDirectoryW(Platform::longPath(m_workspace).c_str()));
    QVERIFY(CreateSymbolicLinkW(Platform::longPath(m_workspace).c_str(), Platform::longPath(outside).c_str(),
                                SYMBOLIC_LINK_FLAG_DIRECTORY | kAllowUnprivilegedLink));
    QVERIFY(!Platform::emptyFolder(m_workspace));
    QVERIFY(!Platform::removeTree(m_workspace));
    QCOMPARE(entriesOf(outside), QStringList{"victim.txt"});
}

void tst_FileSystemWin::pathsBeyondMaxPath()
{
    QString deep = m_workspace;
    for (int level = 0; level < 20; ++level)
        deep += QLatin1Char('/') + QString(60, QChar(u'a' + level));
    QVERIFY(deep.size() > 1200);
    QVERIFY(writeFile(deep + QStringLiteral("/file.bin"), "deep"));
    // Names the system would trim when written without the long form.
    QVERIFY(CreateDirectoryW(Platform::longPath(deep + QStringLiteral("/trailing. ")).c_str(), nullptr));

    QVERIFY(Platform::emptyFolder(m_workspace));
    QCOMPARE(entriesOf(m_workspace), QStringList());
    QVERIFY(Platform::removeTree(m_workspace));
    QVERIFY(!QFileInfo::exists(m_workspace));
}

void tst_FileSystemWin::refusesWhatIsNoFolder()
{
    // A missing path is refused, and so is a file, which stays in place.
    QVERIFY(!Platform::removeTree(m_sandbox->filePath(QStringLiteral("missing"))));
    const QString file = m_sandbox->filePath(QStringLiteral("file"));
    QVERIFY(writeFile(file, "x"));
    QVERIFY(!Platform::emptyFolder(file));
    QVERIFY(!Platform::removeTree(file));
    QVERIFY(QFileInfo::exists(file));
}

// What another program holds without sharing its removal (a file it has open, its working folder) keeps
// the whole tree in place, not only itself: removing stops at the first entry that fails.
void tst_FileSystemWin::heldEntryKeepsEverything_data()
{
    QTest::addColumn<QString>("held");
    QTest::addColumn<uint>("attributes");
    QTest::newRow("file held open") << "pkg/b held.txt" << uint(0);
    QTest::newRow("read-only file held open") << "pkg/b held.txt" << uint(FILE_ATTRIBUTE_READONLY);
    // Read-only row: the held entry also carries an attribute removal must clear first.
    QTest::newRow("working folder") << "pkg/tools" << uint(0);
}

void tst_FileSystemWin::heldEntryKeepsEverything()
{
    QFETCH(QString, held);
    QFETCH(uint, attributes);
    // "a first.txt" sorts before the held entry and "z last.txt" after it, so the tree kept whole
    // shows nothing is removed before the held entry is found.
    for (const char *name : {"pkg/a first.txt", "pkg/b held.txt", "pkg/tools/download.bat", "z last.txt"})
        QVERIFY(writeFile(m_workspace + QLatin1Char('/') + QLatin1String(name), name));
    QVERIFY(addAttributes(m_workspace + QLatin1Char('/') + held, attributes));
    const QMap<QString, QByteArray> before = filesBelow(m_workspace);
    const bool isFolder = QFileInfo(m_workspace + QLatin1Char('/') + held).isDir();
    // Shared as a program's working folder is, or a file that a program writes.
    std::unique_ptr<void, decltype(&CloseHandle)> holder(
        CreateFileW(Platform::longPath(m_workspace + QLatin1Char('/') + held).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    isFolder ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr),
        &CloseHandle);
    QVERIFY(holder.get() != INVALID_HANDLE_VALUE);

    // entryInUse gives the held entry relative to the workspace, for example "pkg/b held.txt".
    QCOMPARE(Platform::entryInUse(m_workspace), held);
    QVERIFY(!Platform::emptyFolder(m_workspace));
    QVERIFY(!Platform::removeTree(m_workspace));
    holder.reset();
    // Compared after the handle is closed: every file, with its contents, must still be there.
    QCOMPARE(filesBelow(m_workspace), before);

    // Once released, nothing is reported in use and emptying succeeds.
    QCOMPARE(Platform::entryInUse(m_workspace), QString());
    QVERIFY(Platform::emptyFolder(m_workspace));
    QCOMPARE(entriesOf(m_workspace), QStringList());
}

QTEST_GUILESS_MAIN(tst_FileSystemWin)
#include "tst_filesystem_win.moc"
