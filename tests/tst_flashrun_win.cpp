// The window's burn job on Windows (the runs themselves are tst_flashscriptrun_win's): its verdicts on
// the status line, the end of the session refused while it runs, and a burn that outlives the window, in
// a workspace whose path holds blanks and letters beyond ASCII. No mixer is connected: each handshake
// fails at once, which the first run does not depend on.
#include "core/settings.h"
#include "mainwindow.h"
#include "platform/processtree.h"
#include "support/messageboxes.h"
#include "support/windowstest.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QtTest>

#include <windows.h>

#include <memory>

namespace {

const QString succeeded = QStringLiteral("Download successful!!");
const QString burnFailed = QStringLiteral("Burn failed, please check and try again");
const QString noReplyWarning = QStringLiteral("Please check whether the device is connected. Devices before "
                                              "V1.0.7.10 need to enter burn mode manually");
constexpr int maxRuns = 3;

QString helperProgram()
{
    return QDir::toNativeSeparators(QFileInfo(dspStandIn()).absoluteFilePath());
}

// A program that runs until it is ended, without a window.
const QString runUntilEnded = QStringLiteral("\"{helper}\" --never-show");
// A run that reports the mixer offline and then waits until it is ended.
const QString offlineAndWait = QStringLiteral("echo Device offline, only package the file.\n") + runUntilEnded;

} // namespace

class tst_FlashRunWin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void burnJob_data();
    void burnJob();
    void endOfSessionWaitsForTheBurn();
    void packageStaysForABurnThatOutlivesTheWindow();

private:
    // A window with no mixer and the package below; its burn's status line and bar.
    bool setUpWindow(const QString &packageName, const QString &body);
    // Writes the package `packageName` with the one UI version V1.0.10, whose download.bat runs `body`
    // after a prelude that marks each run with a file "run<n>" beside it, the run's number in %n%.
    bool writePackage(const QString &packageName, const QString &body);
    int countedRuns() const;

    std::unique_ptr<OddTempFolder> m_temp;
    std::unique_ptr<MainWindow> m_window;
    QString m_toolsDir;
    QLineEdit *m_status = nullptr;
    QProgressBar *m_progress = nullptr;
};

void tst_FlashRunWin::initTestCase()
{
    m_temp = std::make_unique<OddTempFolder>();
    QVERIFY(m_temp->isValid());
}

void tst_FlashRunWin::cleanup()
{
    qDeleteAll(visibleMessageBoxes());
    m_window.reset();
}

bool tst_FlashRunWin::writePackage(const QString &packageName, const QString &body)
{
    m_toolsDir = writeCountingPackage(m_temp->path(), packageName, body, maxRuns);
    return !m_toolsDir.isEmpty();
}

bool tst_FlashRunWin::setUpWindow(const QString &packageName, const QString &body)
{
    m_window = std::make_unique<MainWindow>();
    m_window->setSerialPortListerForTesting([] { return QList<Platform::SerialPortEntry>(); });
    m_window->setWaitScaleForTesting(0.1);
    m_window->refreshComPorts(false);
    // The window's construction emptied the workspace.
    if (!writePackage(packageName, body))
        return false;
    m_window->getUilist();
    m_status = m_window->findChild<QLineEdit *>("lineEdit_ui");
    m_progress = m_window->findChild<QProgressBar *>("progressBar_ui");
    return m_window->findChild<QLabel *>("uiVersion")->text() == QStringLiteral("V1.0.10");
}

int tst_FlashRunWin::countedRuns() const
{
    int runs = 0;
    while (runs < maxRuns && QFileInfo::exists(m_toolsDir + QStringLiteral("/run%1").arg(runs + 1)))
        ++runs;
    return runs;
}

void tst_FlashRunWin::burnJob_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("runs");
    QTest::addColumn<QString>("warning");

    const QString plain = QStringLiteral("KV12R_V1.0.3");
    QTest::newRow("success") << plain << "echo Write block: 1\necho 0" << succeeded << 1 << "";
    QTest::newRow("exit code 1") << plain << "echo Write block: 1\necho 0\nexit /b 1" << burnFailed << 2
                                 << "";
    // The run is ended at the report; its retry needs the mixer to answer, and none does here.
    QTest::newRow("offline report") << plain << offlineAndWait << "" << 1 << noReplyWarning;
    QTest::newRow("percent signs in the script's path")
        << "KV12R %OS% 100%"
        << "echo Write block: 1\necho 0" << succeeded << 1 << "";
}

void tst_FlashRunWin::burnJob()
{
    QFETCH(QString, package);
    QFETCH(QString, body);
    QFETCH(QString, status);
    QFETCH(int, runs);
    QFETCH(QString, warning);
    body.replace(QStringLiteral("{helper}"), helperProgram());
    QVERIFY(setUpWindow(package, body));
    QLineEdit *statusLine = m_status;
    QProgressBar *progress = m_progress;

    m_window->startUiBurnJob();
    QTRY_VERIFY_WITH_TIMEOUT(countedRuns() >= 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->burnRunning(), 30000);
    QTRY_COMPARE(statusLine->text(), status);
    // A wrongly started further run would show by now.
    QTest::qWait(1000);
    QVERIFY(!m_window->burnRunning());
    QCOMPARE(countedRuns(), runs);
    QCOMPARE(statusLine->text(), status);
    QCOMPARE(progress->value(), status == succeeded ? 100 : 0);
    const QList<QMessageBox *> boxes = visibleMessageBoxes();
    QCOMPARE(boxes.size(), warning.isEmpty() ? 0 : 1);
    if (!warning.isEmpty())
        QCOMPARE(boxes.first()->text(), warning);
}

// Logging off or shutting down asks every window first, as does its close button: while the script
// writes the mixer both are refused, and the session may end once the burn has its verdict.
void tst_FlashRunWin::endOfSessionWaitsForTheBurn()
{
    QVERIFY(setUpWindow(QStringLiteral("KV12R_V1.0.3"),
                        QStringLiteral(":wait\nif not exist go goto wait\necho Write block: 1\necho 0")));
    m_window->show();
    const auto window = HWND(m_window->winId());
    m_window->startUiBurnJob();
    QTRY_VERIFY_WITH_TIMEOUT(countedRuns() == 1, 30000);

    QCOMPARE(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), LRESULT(FALSE));
    SendMessageW(window, WM_ENDSESSION, FALSE, 0);
    SendMessageW(window, WM_CLOSE, 0, 0);
    QTRY_COMPARE(visibleMessageBoxes().size(), 1);
    QVERIFY(m_window->isVisible());

    QFile go(m_toolsDir + QStringLiteral("/go"));
    QVERIFY(go.open(QIODevice::WriteOnly));
    QTRY_COMPARE_WITH_TIMEOUT(m_status->text(), succeeded, 30000);
    QCOMPARE(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), LRESULT(TRUE));
    SendMessageW(window, WM_ENDSESSION, FALSE, 0);
    QVERIFY(m_window->close());
}

// A burn left running when the window goes (the program was ended without waiting) still reads its
// package, also while a window of the next start comes up: the workspace is emptied once it has ended.
void tst_FlashRunWin::packageStaysForABurnThatOutlivesTheWindow()
{
    QVERIFY(setUpWindow(QStringLiteral("KV12R_V1.0.3"),
                        QStringLiteral(":wait\nif not exist go goto wait\necho Write block: 1\necho 0")));
    m_window->startUiBurnJob();
    QTRY_VERIFY_WITH_TIMEOUT(countedRuns() == 1, 30000);
    m_window.reset();
    m_window = std::make_unique<MainWindow>();
    QVERIFY(QFileInfo::exists(m_toolsDir + QStringLiteral("/download.bat")));
    m_window->on_btn_extract_clicked(); // would unpack over it
    QCOMPARE(visibleMessageBoxes().size(), 1);
    qDeleteAll(visibleMessageBoxes());

    QFile go(m_toolsDir + QStringLiteral("/go"));
    QVERIFY(go.open(QIODevice::WriteOnly));
    go.close();
    QTRY_VERIFY_WITH_TIMEOUT(!Platform::processTreeRuns(firmwareBurnLockPath()), 30000);
    m_window = std::make_unique<MainWindow>();
    QVERIFY(!QFileInfo::exists(m_toolsDir + QStringLiteral("/download.bat")));
}

QTEST_MAIN(tst_FlashRunWin)
#include "tst_flashrun_win.moc"
