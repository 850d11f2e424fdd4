// Where the program looks for its guide viewer module on Windows: in its own folder only. A file of the
// module's name in the folder above the program or on Qt's library paths (which take folders from the
// environment and from where Qt was built) is never loaded: it would run with the program's rights.
#include "guideviewer.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// No module: each one that is tried fails to load and says so.
bool writeDecoy(const QString &folder)
{
    QFile file(folder + QStringLiteral("/kv12r-updater/kv12r-pdfguide.dll"));
    return QDir().mkpath(QFileInfo(file.fileName()).path()) && file.open(QIODevice::WriteOnly) &&
           file.write("not a module") > 0;
}

} // namespace

class tst_GuideViewerWin : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void onlyTheProgramsFolderIsSearched();

private:
    QString ownFolder() const
    {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/kv12r-updater");
    }
    QString folderAbove() const { return QCoreApplication::applicationDirPath() + QStringLiteral("/../lib"); }
};

void tst_GuideViewerWin::cleanup()
{
    QDir(ownFolder()).removeRecursively();
    QDir(folderAbove()).removeRecursively();
}

void tst_GuideViewerWin::onlyTheProgramsFolderIsSearched()
{
    QTemporaryDir libraryPath;
    QVERIFY(libraryPath.isValid());
    QCoreApplication::addLibraryPath(libraryPath.path());
    QVERIFY(!QFileInfo::exists(folderAbove()));
    QVERIFY(writeDecoy(QCoreApplication::applicationDirPath()));
    QVERIFY(writeDecoy(folderAbove()));
    QVERIFY(writeDecoy(libraryPath.path()));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Guide viewer ") +
                                                              QRegularExpression::escape(ownFolder()) +
                                                              QStringLiteral(".* not loaded"),
                                                          QRegularExpression::CaseInsensitiveOption));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Guide viewer module not found")));
    // Any other module tried would say so too.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    QCOMPARE(guideViewerFactory(), nullptr);
}

QTEST_GUILESS_MAIN(tst_GuideViewerWin)
#include "tst_guideviewer_win.moc"
