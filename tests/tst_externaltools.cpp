// The package's tools behind the main page's buttons, under a virtual X server: the DSP tool (the
// stand-in program) embedded into the DSP page, the fader tool, the driver installer, the fader help.
#include "mainwindow.h"
#include "platform/windowfinder.h"
#include "core/settings.h"
#include "support/messageboxes.h"
#include "startup.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPdfView>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QUrl>

#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

const QString dspTitle = QStringLiteral("Tamtam USB Audio Device Firmware Update");

// The stand-in's options for one run of the DSP tool.
QStringList standInArgs(int delayMs)
{
    return {QStringLiteral("--delay-ms"), QString::number(delayMs)};
}

// QVERIFY inside a helper returns only from the helper; the failure is still recorded for the
// running test.
void writeProgram(const QString &path, const QString &script)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Truncate lets a second addDspTool call replace the script that is already there.
    file.write(("#!/bin/sh\n" + script + "\n").toUtf8());
    file.close();
    // The script must be executable for the window to start it.
    QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeUser));
}

QString shellQuoted(const QString &text)
{
    // Wraps the text in single quotes and turns each ' into '\'' (close the quote, an escaped
    // quote, reopen), so it's becomes 'it'\''s'.
    return "'" + QString(text).replace("'", R"('\'')") + "'";
}

// An unpacked firmware package with the parts a test asks for; each program is a script.
struct Package
{
    // The window looks for the package's programs at these paths below the decompression folder.
    QString root = firmwareDecompressionDir() + "/KV12R_V1.0.3";
    QString dspProgram = root + "/dsp/TamtamUsbAudioDfu.exe";
    QString faderProgram = root + "/FADER.exe";
    QString installer = root + "/Tamtam/Tamtam.exe";
    // Each fader start appends its process id and working folder here.
    QString faderLog = QDir::tempPath() + "/fader-starts.txt";

    void addDspTool(const QStringList &args) const
    {
        QStringList words{shellQuoted(qEnvironmentVariable("UPDATER_BIN_DIR") + "/dspstandin")};
        for (const QString &arg : args)
            words << shellQuoted(arg);
        writeProgram(dspProgram, "exec " + words.join(' '));
    }
    // `then` runs after the start is logged, in the logged process.
    void addFaderTool(const QString &then = QString()) const
    {
        // The log is cleared, so the count of starts begins at zero in each test.
        QFile::remove(faderLog);
        // $$ is the shell's own process id, and pwd -P resolves links so it compares with
        // QDir::canonicalPath. An exec in `then` keeps the same id.
        writeProgram(faderProgram, "echo \"$$ $(pwd -P)\" >> " + shellQuoted(faderLog) + "\n" + then);
    }
    // Process id and working folder of each start so far.
    QList<std::pair<qint64, QString>> faderStarts() const
    {
        QList<std::pair<qint64, QString>> starts;
        QFile log(faderLog);
        // Before the first start there is no log, so the list is empty and QTRY polling can wait
        // on its size.
        if (!log.open(QIODevice::ReadOnly))
            return starts;
        while (!log.atEnd()) {
            const QString line = QString::fromUtf8(log.readLine()).trimmed();
            // The id ends at the first space; the folder is the rest of the line, spaces included.
            const qsizetype blank = line.indexOf(QLatin1Char(' '));
            starts.append({line.left(blank).toLongLong(), line.mid(blank + 1)});
        }
        return starts;
    }
    // The installer only has to exist; driverInstaller shows that the window hands it to the
    // desktop services rather than running it.
    void addInstaller() const { writeProgram(installer, "exit 0"); }
    // Makes only the package root, with no programs in it.
    void create() const { QVERIFY(QDir().mkpath(root)); }
};

// Records what the desktop services are asked to open while it lives.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // File URLs now go to the open slot instead of a real program; the destructor gives the scheme
    // back to the default handler.
    UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

struct XChild
{
    xcb_window_t id = 0;
    QRect geometry;
};

// The child of X window `parent` whose WM_NAME is `title`, with its place in the parent.
std::optional<XChild> xChildTitled(WId parent, const QString &title)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x11->connection();
    // The xcb replies are allocated with malloc, so each is held in a unique_ptr that frees it
    // with std::free.
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, xcb_window_t(parent)), nullptr), &std::free);
    if (!tree)
        return std::nullopt;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        // The length is counted in 32-bit units, so at most 256 bytes of WM_NAME are read; a
        // longer title would be cut and not match.
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> name(
            xcb_get_property_reply(
                c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                nullptr),
            &std::free);
        // The title is decoded as UTF-8, so non-Latin titles compare correctly. Children with no
        // WM_NAME are skipped.
        if (!name || QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(name.get())),
                                       xcb_get_property_value_length(name.get())) != title)
            continue;
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr), &std::free);
        // The geometry is relative to the parent, which is how the embedding test places the frame
        // in the window.
        if (geometry)
            return XChild{children[i], QRect(geometry->x, geometry->y, geometry->width, geometry->height)};
    }
    return std::nullopt;
}

bool processAlive(qint64 pid)
{
    // Signal 0 only checks that the process exists. Any error other than ESRCH, such as EPERM,
    // still means it exists.
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

} // namespace

// Each test gets a newly shown 1024×674 window in English. cleanup deletes the window, then any
// message box left behind.
class TestExternalTools : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowFinder_data();
    void windowFinder();
    void dspToolIsEmbeddedAndReplacedOnRestart();
    void dspToolWithoutVisibleWindow_data();
    void dspToolWithoutVisibleWindow();
    void closingTheWindowStopsTheDspTool();
    void missingProgramOnlyLogs_data();
    void missingProgramOnlyLogs();
    void noPackageStopsEveryTool_data();
    void noPackageStopsEveryTool();
    void faderToolStartsAnewOnEveryClick();
    void faderToolOutlivesTheWindow();
    void driverInstaller();
    void faderHelpShowsPictureOfLanguage_data();
    void faderHelpShowsPictureOfLanguage();
    void faderHelpReplacesGuide();

private:
    // Q_ASSERT is checked only in debug builds; in other builds a wrong name yields null.
    template <typename T = QWidget> T *widget(const char *name) const
    {
        auto *found = m_window->findChild<T *>(QLatin1String(name));
        Q_ASSERT(found);
        return found;
    }
    void click(const char *button) const { widget<QPushButton>(button)->click(); }
    void showMainPage() const;
    QWidget *currentPage() const { return widget<QStackedWidget>("stackedWidget")->currentWidget(); }
    QList<QProcess *> processesOf(const QString &program) const;
    QWidget *dspContainer() const;

    std::unique_ptr<MainWindow> m_window;
};

void TestExternalTools::init()
{
    // Reset because faderHelpShowsPictureOfLanguage changes the global language.
    g_languageType = 0;
    m_window = std::make_unique<MainWindow>();
    m_window->resize(1024, 674);
    m_window->show();
    // The window must be on screen and have its X window before a tool's window can be embedded in
    // it.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestExternalTools::cleanup()
{
    m_window.reset();
    for (QMessageBox *box : visibleMessageBoxes())
        delete box;
}

// The main page asks for the package each time it is shown.
void TestExternalTools::showMainPage() const
{
    Package().create();
    widget<QStackedWidget>("stackedWidget")->setCurrentWidget(widget("page"));
}

QList<QProcess *> TestExternalTools::processesOf(const QString &program) const
{
    QList<QProcess *> found;
    // The search is recursive and compares the program path exactly as Package builds it.
    for (QProcess *process : m_window->findChildren<QProcess *>()) {
        if (process->program() == program)
            found << process;
    }
    return found;
}

// The window container is the one widget the DSP page's host frame holds.
QWidget *TestExternalTools::dspContainer() const
{
    // Only direct children are taken, so the container's own children do not count. Two children,
    // an old container and a new one, give null.
    const auto children = widget("frame_3")->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    return children.size() == 1 ? children.first() : nullptr;
}

void TestExternalTools::windowFinder_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("framed");
    QTest::addColumn<bool>("visible");
    QTest::newRow("shown") << dspTitle << QStringList() << false << true;
    QTest::newRow("never mapped") << dspTitle << QStringList{"--unmapped"} << false << false;
    QTest::newRow("non-Latin title") << QStringLiteral("固件更新 Tamtam") << QStringList() << false << true;
    // A reparenting window manager puts the program's window into an untitled frame.
    QTest::newRow("in a frame") << dspTitle << QStringList() << true << true;
}

void TestExternalTools::windowFinder()
{
    QFETCH(QString, title);
    QFETCH(QStringList, options);
    QFETCH(bool, framed);
    QFETCH(bool, visible);
    QProcess tool;
    tool.start(qEnvironmentVariable("UPDATER_BIN_DIR") + "/dspstandin",
               QStringList{"--title", title} + options);
    QVERIFY(tool.waitForStarted());

    // The tool's window appears some time after the process starts, hence the polling.
    QTRY_VERIFY(Platform::findTopLevelWindow(title).id != 0);
    const WId id = Platform::findTopLevelWindow(title).id;
    xcb_connection_t *c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    // An id is taken on every row but is used for a window only when framed.
    const xcb_window_t frame = xcb_generate_id(c);
    if (framed) {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, frame, screen->root, 0, 0, 800, 600, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(c, frame);
        // Moves the tool's window into a plain 800×600 frame at (0, 20), as a reparenting window
        // manager would; the finder must still reach it through the untitled frame.
        xcb_reparent_window(c, xcb_window_t(id), frame, 0, 20);
        xcb_flush(c);
        // Reparenting is asynchronous, so the test waits until X shows the tool's window inside
        // the frame.
        QTRY_VERIFY(xChildTitled(frame, title));
    }
    if (visible)
        QTRY_VERIFY(Platform::findTopLevelWindow(title).visible);
    const Platform::FoundWindow found = Platform::findTopLevelWindow(title);
    QCOMPARE(found.id, id);
    QCOMPARE(found.visible, visible);
    QVERIFY(Platform::isWindow(id));
    // The title must match as a whole.
    QCOMPARE(Platform::findTopLevelWindow(title.chopped(1)).id, WId(0));
    QCOMPARE(Platform::findTopLevelWindow(title + " ").id, WId(0));

    tool.kill();
    QVERIFY(tool.waitForFinished());
    // The X window disappears only some time after the process has ended.
    QTRY_VERIFY(!Platform::isWindow(id));
    if (framed)
        xcb_destroy_window(c, frame);
    QCOMPARE(Platform::findTopLevelWindow(title).id, WId(0));
}

void TestExternalTools::dspToolIsEmbeddedAndReplacedOnRestart()
{
    Package package;
    package.addDspTool(standInArgs(3000));

    click("pushButton1");

    QCOMPARE(currentPage(), widget("page_2"));
    const auto dsp = processesOf(package.dspProgram);
    QCOMPARE(dsp.size(), 1);
    QCOMPARE(dsp.first()->state(), QProcess::Running);
    // The DSP tool runs in the package's dsp folder, unlike the fader tool, which runs where the
    // updater runs.
    QCOMPARE(dsp.first()->workingDirectory(), package.root + "/dsp");
    QPointer<QWidget> container = dspContainer();
    QVERIFY(container);
    QWidget *host = widget("frame_3");
    // It fills the frame inside its border.
    const QRect inside = host->contentsRect();
    // The container fills the host frame inside its border.
    QTRY_COMPARE(container->geometry(), inside);
    // The tool's own X window now sits in our top-level window, over the host frame.
    QTRY_COMPARE(xChildTitled(m_window->winId(), dspTitle).value_or(XChild{}).geometry,
                 QRect(host->mapTo(m_window.get(), inside.topLeft()), inside.size()));
    QTRY_VERIFY(widget("listWidget_2")->findChild<QPdfView *>());

    // A second click while it runs only brings its page back.
    click("pushButton_2");
    QCOMPARE(currentPage(), widget("page"));
    const qint64 pid = dsp.first()->processId();
    click("pushButton1");
    QCOMPARE(currentPage(), widget("page_2"));
    // The same single process object, the same pid and the same container: nothing is started
    // again.
    QCOMPARE(processesOf(package.dspProgram), dsp);
    QCOMPARE(dsp.first()->processId(), pid);
    QCOMPARE(dspContainer(), container.data());

    // Its end leads back to the main page.
    dsp.first()->terminate();
    QTRY_COMPARE(currentPage(), widget("page"));

    // The next click starts it again, in the same process object, and the new window replaces the old.
    package.addDspTool(standInArgs(0));
    click("pushButton1");
    QCOMPARE(dsp.first()->state(), QProcess::Running);
    QVERIFY(dsp.first()->processId() != pid);
    // The QPointer turns null once the old container has been deleted.
    QTRY_VERIFY(!container);
    QVERIFY(dspContainer());
    // The new container replaces the old one rather than being added next to it.
    QCOMPARE(host->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).size(), 1);
    QTRY_VERIFY(xChildTitled(m_window->winId(), dspTitle));
}

void TestExternalTools::dspToolWithoutVisibleWindow_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("embedded");
    // No window at all: the tool keeps running on its own, the frame stays empty.
    QTest::newRow("never shows one") << "--never-show" << false;
    // A window that exists but is never shown is taken once the search is over.
    QTest::newRow("never maps it") << "--unmapped" << true;
}

void TestExternalTools::dspToolWithoutVisibleWindow()
{
    QFETCH(QString, option);
    QFETCH(bool, embedded);
    Package package;
    package.addDspTool({option});

    // The window logs this warning when no window is found. An expected message that never comes
    // fails the test, so it is expected only in the row that logs it.
    if (!embedded)
        QTest::ignoreMessage(QtWarningMsg, "未找到目标窗口！");
    click("pushButton1");

    QCOMPARE(currentPage(), widget("page_2"));
    const auto dsp = processesOf(package.dspProgram);
    QCOMPARE(dsp.size(), 1);
    QCOMPARE(dsp.first()->state(), QProcess::Running);
    // Only the never-mapped window gets a container; the frame stays empty when there is no
    // window.
    QCOMPARE(dspContainer() != nullptr, embedded);
    if (embedded)
        QTRY_VERIFY(xChildTitled(m_window->winId(), dspTitle));
}

void TestExternalTools::closingTheWindowStopsTheDspTool()
{
    Package package;
    package.addDspTool(standInArgs(0));
    click("pushButton1");
    const auto dsp = processesOf(package.dspProgram);
    QCOMPARE(dsp.size(), 1);
    const qint64 pid = dsp.first()->processId();
    QVERIFY(processAlive(pid));

    m_window.reset();

    // Checked at once, with no wait: the tool must already be gone when the window's destruction
    // returns.
    QVERIFY(!processAlive(pid));
}

void TestExternalTools::missingProgramOnlyLogs_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QByteArray>("pageAfter");
    QTest::newRow("DSP tool") << QByteArray("pushButton1") << QByteArray("page_2");
    // Even without a program, each button still switches to its page.
    QTest::newRow("fader tool") << QByteArray("pushButton2") << QByteArray("page_model");
}

void TestExternalTools::missingProgramOnlyLogs()
{
    QFETCH(QByteArray, button);
    QFETCH(QByteArray, pageAfter);
    Package().create();

    // Apart from the debug message, a missing program leaves nothing behind: no process and no
    // message box.
    QTest::ignoreMessage(QtDebugMsg, "The executable file does not exist!");
    click(button.constData());

    QCOMPARE(currentPage(), widget(pageAfter.constData()));
    QVERIFY(m_window->findChildren<QProcess *>().isEmpty());
    QVERIFY(visibleMessageBoxes().isEmpty());
}

void TestExternalTools::noPackageStopsEveryTool_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::newRow("DSP tool") << QByteArray("pushButton1");
    QTest::newRow("fader tool") << QByteArray("pushButton2");
    QTest::newRow("driver installer") << QByteArray("pushButton_drive");
}

void TestExternalTools::noPackageStopsEveryTool()
{
    QFETCH(QByteArray, button);
    UrlRecorder recorder;

    // The test relies on no package root being present when the button is clicked.
    click(button.constData());

    QVERIFY(m_window->findChildren<QProcess *>().isEmpty());
    QVERIFY(recorder.opened.isEmpty());
    const auto boxes = visibleMessageBoxes();
    QCOMPARE(boxes.size(), 1);
    // Every tool button stops at the same single box.
    QCOMPARE(boxes.first()->text(), QStringLiteral("Not found firmware!"));
}

void TestExternalTools::faderToolStartsAnewOnEveryClick()
{
    Package package;
    package.addFaderTool();

    click("pushButton2");
    click("pushButton2");

    QTRY_COMPARE(package.faderStarts().size(), 2);
    const auto starts = package.faderStarts();
    // Two different process ids: each click starts its own process.
    QVERIFY(starts.first().first != starts.last().first);
    // Started where the updater itself runs, not in the package.
    const QString here = QDir::current().canonicalPath();
    QCOMPARE(starts.first().second, here);
    QCOMPARE(starts.last().second, here);
    // Nothing of the tools stays behind in the window.
    QVERIFY(m_window->findChildren<QProcess *>().isEmpty());
    QVERIFY(visibleMessageBoxes().isEmpty());
    QCOMPARE(currentPage(), widget("page_model"));
}

// The fader tool may be writing the faders when the user closes the updater: it must go on.
void TestExternalTools::faderToolOutlivesTheWindow()
{
    Package package;
    package.addFaderTool("exec sleep 60");
    click("pushButton2");
    QTRY_COMPARE(package.faderStarts().size(), 1);
    const qint64 pid = package.faderStarts().first().first;
    QVERIFY(processAlive(pid));

    m_window.reset();
    // Gives any teardown of child processes time to take effect before survival is checked.
    QTest::qWait(200);

    // Survival is read before the kill, so the process is ended even when the check below fails.
    const bool survived = processAlive(pid);
    ::kill(pid_t(pid), SIGTERM);
    QVERIFY(survived);
    QTRY_VERIFY(!processAlive(pid));
}

void TestExternalTools::driverInstaller()
{
    UrlRecorder recorder;
    Package package;
    package.create();

    // The package root exists but holds no installer.
    click("pushButton_drive");

    QVERIFY(recorder.opened.isEmpty());
    auto boxes = visibleMessageBoxes();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first()->icon(), QMessageBox::Critical);
    QCOMPARE(boxes.first()->windowTitle(), QStringLiteral("Error"));
    QCOMPARE(boxes.first()->text(), QStringLiteral("The executable file does not exist!"));
    // Deleted so that the next click is checked against an empty set of boxes.
    delete boxes.first();

    package.addInstaller();
    click("pushButton_drive");

    QCOMPARE(recorder.opened.size(), 1);
    // The installer is opened by its file URL through the desktop services, not run as a process.
    QCOMPARE(recorder.opened.first().toLocalFile(), package.installer);
    QVERIFY(visibleMessageBoxes().isEmpty());
}

void TestExternalTools::faderHelpShowsPictureOfLanguage_data()
{
    QTest::addColumn<int>("languageType");
    QTest::addColumn<QString>("picture");
    QTest::newRow("English") << 0 << ":/new/pic/DSP_en.png";
    // Both Chinese settings show the same picture.
    QTest::newRow("simplified Chinese") << 1 << ":/new/pic/DSP_zh.png";
    QTest::newRow("traditional Chinese") << 2 << ":/new/pic/DSP_zh.png";
}

void TestExternalTools::faderHelpShowsPictureOfLanguage()
{
    QFETCH(int, languageType);
    QFETCH(QString, picture);
    g_languageType = languageType;
    const QImage expected(picture);
    // A null image would mean the resource is missing, and the comparison below would prove
    // nothing.
    QVERIFY(!expected.isNull());
    showMainPage();

    click("pushButton_help3");

    // Exactly one label in the help area, holding the picture for the current language.
    const auto labels = widget("frame_pdf")->findChildren<QLabel *>();
    QCOMPARE(labels.size(), 1);
    // Converted to the resource's format first, since the pixmap's image may come back in a
    // different one.
    QCOMPARE(labels.first()->pixmap().toImage().convertToFormat(expected.format()), expected);
    QTRY_VERIFY(labels.first()->isVisible());
    QVERIFY(visibleMessageBoxes().isEmpty());
}

void TestExternalTools::faderHelpReplacesGuide()
{
    QWidget *area = widget("frame_pdf");
    showMainPage();
    click("pushButton_help1");
    QVERIFY(area->findChild<QPdfView *>());

    click("pushButton_help3");
    // The guide's view may be deleted only once events have run, hence the polling.
    QTRY_VERIFY(!area->findChild<QPdfView *>());
    // The picture's label is then the only item in the area's layout.
    QCOMPARE(area->layout()->count(), 1);
    QVERIFY(qobject_cast<QLabel *>(area->layout()->itemAt(0)->widget()));

    // The other guide button brings a PDF view back and removes the picture.
    click("pushButton_help2");
    QTRY_VERIFY(!area->findChild<QLabel *>());
    QVERIFY(area->findChild<QPdfView *>());
}

// A full QApplication is needed because the tests show widgets and embed X windows.
QTEST_MAIN(TestExternalTools)
#include "tst_externaltools.moc"
