// The DSP tool on Windows: the stand-in program's window is found by its exact title (FindWindowW,
// IsWindowVisible, IsWindow) and ends up inside the DSP page, from a workspace whose path holds blanks
// and letters beyond ASCII.
#include "core/settings.h"
#include "mainwindow.h"
#include "platform/windowfinder.h"
#include "support/messageboxes.h"
#include "support/windowstest.h"

#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

#include <windows.h>

#include <memory>

namespace {

// The exact title the DSP tool's window is looked up by; windowFinder hands it to the program from
// dspStandIn() with --title, and dspToolIsEmbedded expects the copy the main window starts to show
// it.
const QString dspTitle = QStringLiteral("Tamtam USB Audio Device Firmware Update");

QString titleOf(HWND window)
{
    // Titles up to 255 characters are read whole; GetWindowTextW cuts longer ones and returns the
    // count copied, which is 0 for an empty title or a failed call, giving an empty QString.
    wchar_t title[256] = {};
    const int length = GetWindowTextW(window, title, int(std::size(title)));
    return QString::fromWCharArray(title, length);
}

// The descendant of `parent` titled `title`, and its place in `parent`'s client area.
struct ChildWindow
{
    HWND handle = nullptr;
    QRect geometry;
};

// EnumChildWindows visits every descendant, not only direct children, and the callback stops the
// walk at the first exact title match; with no match an empty ChildWindow (null handle) comes
// back.
ChildWindow childTitled(HWND parent, const QString &title)
{
    // The callback is a captureless lambda turned into a plain function pointer, so the wanted
    // title and the result travel through the LPARAM as a pointer to this struct.
    struct Search
    {
        QString title;
        HWND found = nullptr;
    } search{title};
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM data) -> BOOL {
            auto *search = reinterpret_cast<Search *>(data);
            if (titleOf(child) != search->title)
                return TRUE;
            search->found = child;
            return FALSE;
        },
        LPARAM(&search));
    if (!search.found)
        return {};
    RECT rect = {};
    GetWindowRect(search.found, &rect);
    // GetWindowRect gives screen coordinates; a RECT is laid out as two POINTs, so mapping 2
    // points turns both corners into parent client coordinates.
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT *>(&rect), 2);
    // RECT's right and bottom lie outside the window while QRect's corners are inclusive: left 10,
    // right 110 gives x from 10 to 109, width 100.
    return {search.found, QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1))};
}

} // namespace

class tst_ExternalToolsWin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void windowFinder_data();
    void windowFinder();
    void dspToolIsEmbedded();

private:
    // Made once in initTestCase and kept for the whole run; dspToolIsEmbedded requires its
    // workspace to lie under this folder's path.
    std::unique_ptr<OddTempFolder> m_temp;
    // Reset in cleanup after each test function, which also ends any tool the window started.
    std::unique_ptr<MainWindow> m_window;
};

void tst_ExternalToolsWin::initTestCase()
{
    m_temp = std::make_unique<OddTempFolder>();
    QVERIFY(m_temp->isValid());
    // Every test starts the program at dspStandIn(), so its absence fails early, printing the
    // path.
    QVERIFY2(QFileInfo(dspStandIn()).isFile(), qPrintable(dspStandIn()));
}

void tst_ExternalToolsWin::cleanup()
{
    // Boxes left by a failed check are deleted before the window, so none carry over into the next
    // test function.
    qDeleteAll(visibleMessageBoxes());
    m_window.reset();
}

void tst_ExternalToolsWin::windowFinder_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QString>("other"); // the title of another window, opened first
    QTest::newRow("shown") << dspTitle << QStringList() << true << "";
    // --unmapped makes the tool create a window it never shows: it must still be found, with
    // visible false.
    QTest::newRow("never shown") << dspTitle << QStringList{"--unmapped"} << false << "";
    QTest::newRow("non-Latin title") << QStringLiteral("固件更新 Tamtam") << QStringList() << true << "";
    // A window titled in upper case is opened first; the lookup must still return the tool's own
    // window, so matching is case-sensitive.
    QTest::newRow("beside a title differing in letter case")
        << dspTitle << QStringList() << true << dspTitle.toUpper();
}

void tst_ExternalToolsWin::windowFinder()
{
    QFETCH(QString, title);
    QFETCH(QStringList, options);
    QFETCH(bool, visible);
    QFETCH(QString, other);
    QProcess otherTool;
    if (!other.isEmpty()) {
        otherTool.start(dspStandIn(), QStringList{"--title", other});
        // The other window must exist before the tool starts, so both titles are present whenever
        // the lookup runs.
        QTRY_VERIFY_WITH_TIMEOUT(Platform::findTopLevelWindow(other).id != 0, 20000);
    }
    QProcess tool;
    tool.start(dspStandIn(), QStringList{"--title", title} + options);
    QVERIFY(tool.waitForStarted());

    QTRY_VERIFY_WITH_TIMEOUT(Platform::findTopLevelWindow(title).id != 0, 20000);
    // The handle first seen is kept; after visibility settles the lookup must still return this
    // same window.
    const WId id = Platform::findTopLevelWindow(title).id;
    if (visible)
        QTRY_VERIFY(Platform::findTopLevelWindow(title).visible);
    else
        QTest::qWait(500);
    const Platform::FoundWindow found = Platform::findTopLevelWindow(title);
    QCOMPARE(found.id, id);
    QCOMPARE(found.visible, visible);
    QVERIFY(Platform::isWindow(id));
    QCOMPARE(titleOf(HWND(id)), title);
    // The title must match as a whole.
    QCOMPARE(Platform::findTopLevelWindow(title.chopped(1)).id, WId(0));
    QCOMPARE(Platform::findTopLevelWindow(title + " ").id, WId(0));
    // Skipped beside the other window, which carries exactly the upper-case title and would be
    // found.
    if (other.isEmpty())
        QCOMPARE(Platform::findTopLevelWindow(title.toUpper()).id, WId(0));

    tool.kill();
    QVERIFY(tool.waitForFinished());
    otherTool.kill();
    otherTool.waitForFinished();
    // After the kill the handle must become invalid and the title unknown; a zero id is never a
    // window.
    QTRY_VERIFY(!Platform::isWindow(id));
    QCOMPARE(Platform::findTopLevelWindow(title).id, WId(0));
    QVERIFY(!Platform::isWindow(0));
}

void tst_ExternalToolsWin::dspToolIsEmbedded()
{
    // A folder with a blank and non-ASCII letters inside the workspace, which must lie under
    // m_temp.
    const QString root = firmwareDecompressionDir() + QStringLiteral("/KV12R V1.0.3 固件");
    QVERIFY(root.startsWith(m_temp->path()));
    m_window = std::make_unique<MainWindow>();
    m_window->resize(1024, 674);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto *pages = m_window->findChild<QStackedWidget *>("stackedWidget");
    auto *host = m_window->findChild<QWidget *>("frame_3");
    auto *dspButton = m_window->findChild<QPushButton *>("pushButton1");
    // The window's construction emptied the workspace.
    QVERIFY(QDir().mkpath(root + QStringLiteral("/dsp")));
    // The program is copied to the path the DSP button starts the tool from.
    QVERIFY(QFile::copy(dspStandIn(), root + QStringLiteral("/dsp/TamtamUsbAudioDfu.exe")));

    // The page switch and the child lookup run without polling, so the click returns only after
    // the tool's window has been taken into the main window.
    dspButton->click();
    QCOMPARE(pages->currentWidget(), m_window->findChild<QWidget *>("page_2"));
    const HWND mainWindow = HWND(m_window->winId());
    // The tool's window is no top-level window any more: it sits in ours, over the host frame's inside.
    ChildWindow tool = childTitled(mainWindow, dspTitle);
    QVERIFY(tool.handle);
    QCOMPARE(Platform::findTopLevelWindow(dspTitle).id, WId(0));
    // GA_ROOT being the main window shows the tool's window was reparented, not only placed over
    // ours.
    QCOMPARE(GetAncestor(tool.handle, GA_ROOT), mainWindow);
    const QRect inside = host->contentsRect();
    // The host frame's inside in the main window's coordinates, the same frame childTitled reports
    // geometry in.
    const QRect expected(host->mapTo(m_window.get(), inside.topLeft()), inside.size());
    // Polled because the embedded window may be sized after the click has returned.
    QTRY_COMPARE(childTitled(mainWindow, dspTitle).geometry, expected);
    QTRY_VERIFY(IsWindowVisible(tool.handle));

    // Its end leads back to the main page; the next click starts it anew and its new window replaces
    // the old one.
    const auto processes = m_window->findChildren<QProcess *>();
    QCOMPARE(processes.size(), 1);
    processes.first()->kill();
    QTRY_COMPARE(pages->currentWidget(), m_window->findChild<QWidget *>("page"));
    QTRY_VERIFY(!IsWindow(tool.handle));
    dspButton->click();
    QCOMPARE(pages->currentWidget(), m_window->findChild<QWidget *>("page_2"));
    // The restarted tool has a new window, so its handle is looked up again.
    tool = childTitled(mainWindow, dspTitle);
    QVERIFY(tool.handle);
    QTRY_COMPARE(childTitled(mainWindow, dspTitle).geometry, expected);

    // Closing the updater ends the tool.
    m_window.reset();
    // Destroying the window must end the tool; a window merely released to the desktop would show
    // up as a top-level window again.
    QTRY_VERIFY(!IsWindow(tool.handle));
    QCOMPARE(Platform::findTopLevelWindow(dspTitle).id, WId(0));
}

QTEST_MAIN(tst_ExternalToolsWin)
#include "tst_externaltools_win.moc"
