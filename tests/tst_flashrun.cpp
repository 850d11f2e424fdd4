#include "core/settings.h"
#include "mainwindow.h"
#include "support/flashfixture.h"
#include "support/messageboxes.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QtTest>

namespace {

const QString succeeded = QStringLiteral("Download successful!!");
const QString burnFailed = QStringLiteral("Burn failed, please check and try again");
const QString noReplyWarning = QStringLiteral("Please check whether the device is connected. Devices before "
                                              "V1.0.7.10 need to enter burn mode manually");
const QString offlineLine = QStringLiteral("echo 'Device offline, only package the file.'");

// A handshake's dialog is up (message boxes are window-modal and do not count).
bool handshakeUnderWay()
{
    const auto widgets = QApplication::topLevelWidgets();
    return std::any_of(widgets.cbegin(), widgets.cend(), [](const QWidget *widget) {
        return widget->isVisible() && qobject_cast<const QProgressDialog *>(widget);
    });
}

} // namespace

class tst_FlashRun : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void burnJob_data();
    void burnJob();
    void nextJobGetsItsOwnRetry_data();
    void nextJobGetsItsOwnRetry();
    void scriptThatCannotRun_data();
    void scriptThatCannotRun();
    void barStopsAtHundred_data();
    void barStopsAtHundred();
    void tickPausesWhileToolIsQuiet();
    void updateButtonNeedsVersion();
    void packageStaysForABurnThatOutlivesTheWindow();
    void windowStaysWhileBurning_data();
    void windowStaysWhileBurning();

private:
    // A window with the simulated mixer as its port and a package holding one UI version whose
    // download.bat is `body` after a prelude that counts the runs in the file "runs".
    bool setUp(const QStringList &mixerOptions, const QString &body, const QString &interpreter = "/bin/sh",
               bool executable = true);
    int countedRuns() const;
    QStringList commandsReceived();

    std::unique_ptr<MixerSim> m_sim;
    std::unique_ptr<MainWindow> m_window;
    QString m_toolsDir;
    QLineEdit *m_status = nullptr;
    QProgressBar *m_progress = nullptr;
};

bool tst_FlashRun::setUp(const QStringList &mixerOptions, const QString &body, const QString &interpreter,
                         bool executable)
{
    QString error;
    m_sim = std::make_unique<MixerSim>();
    if (!m_sim->start(mixerOptions, &error)) {
        qWarning() << error;
        return false;
    }
    m_window = std::make_unique<MainWindow>();
    m_window->setSerialPortListerForTesting(
        [entry = m_sim->mixerEntry()] { return QList<Platform::SerialPortEntry>{entry}; });
    m_window->setWaitScaleForTesting(0.1);
    m_window->refreshComPorts(false);
    m_status = m_window->findChild<QLineEdit *>("lineEdit_ui");
    m_progress = m_window->findChild<QProgressBar *>("progressBar_ui");

    // The window's construction cleared the workspace; unpack a package into it now.
    m_toolsDir = writeFlashPackage(body, interpreter, executable);
    if (m_toolsDir.isEmpty())
        return false;
    m_window->getUilist();
    return m_window->findChild<QLabel *>("uiVersion")->text() == "V1.0.10";
}

int tst_FlashRun::countedRuns() const
{
    QFile counter(m_toolsDir + "/runs");
    return counter.open(QIODevice::ReadOnly) ? counter.readAll().trimmed().toInt() : 0;
}

QStringList tst_FlashRun::commandsReceived()
{
    return m_sim->reports().filter(QStringLiteral("received"));
}

void tst_FlashRun::cleanup()
{
    qDeleteAll(visibleMessageBoxes());
    m_window.reset();
    m_sim.reset();
}

void tst_FlashRun::burnJob_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("mixer");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("runs");
    QTest::addColumn<int>("handshakes");
    QTest::addColumn<QString>("warning");

    const QString waitForKill = QStringLiteral("sleep 600");
    QTest::newRow("success") << "echo 'Write block: 1'\necho 0" << QStringList{} << succeeded << 1 << 1 << "";
    QTest::newRow("success, mixer silent at first") // the first handshake does not gate the run
        << "echo 'Write block: 1'\necho 0" << QStringList{"--silent"} << succeeded << 1 << 1 << "";
    QTest::newRow("exit code 1") << "echo 'Write block: 1'\necho 0\nexit 1" << QStringList{} << burnFailed
                                 << 2 << 2 << "";
    // The second attempt after a plain failure runs whatever its silent handshake returned.
    QTest::newRow("exit code 1, mixer silent")
        << "echo 'Write block: 1'\necho 0\nexit 1" << QStringList{"--silent"} << burnFailed << 2 << 2 << "";
    QTest::newRow("offline, mixer answers")
        << QString("[ $n = 1 ] && { %1; %2; }\necho 'Write block: 1'\necho 0").arg(offlineLine, waitForKill)
        << QStringList{} << succeeded << 2 << 2 << "";
    // The job ends with the handshake's warning and its status text.
    QTest::newRow("offline, mixer silent")
        << QString("%1\n%2").arg(offlineLine, waitForKill) << QStringList{"--silent"}
        << "Waiting device reply..." << 1 << 2 << noReplyWarning;
    QTest::newRow("offline twice")
        << QString("%1\n[ $n = 1 ] && %2\necho 'Write block: 1'\necho 0").arg(offlineLine, waitForKill)
        << QStringList{} << burnFailed << 2 << 2 << "";
}

void tst_FlashRun::burnJob()
{
    QFETCH(QString, body);
    QFETCH(QStringList, mixer);
    QFETCH(QString, status);
    QFETCH(int, runs);
    QFETCH(int, handshakes);
    QFETCH(QString, warning);
    QVERIFY(setUp(mixer, body));

    m_window->startUiBurnJob();
    if (!warning.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(visibleMessageBoxes().size(), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(m_status->text() == status && !handshakeUnderWay(), 30000);
    // Some verdicts are shown while the run still goes on; a wrongly started further run follows its end.
    QTRY_VERIFY_WITH_TIMEOUT(!flashToolRunning(), 30000);
    QCOMPARE(countedRuns(), runs);
    QTRY_COMPARE(commandsReceived().size(), handshakes);
    QCOMPARE(m_status->text(), status);
    QCOMPARE(m_progress->value(), status == succeeded ? 100 : 0);
    const QList<QMessageBox *> boxes = visibleMessageBoxes();
    QCOMPARE(boxes.size(), warning.isEmpty() ? 0 : 1);
    if (!warning.isEmpty())
        QCOMPARE(boxes.first()->text(), warning);
}

// A job that ended on a failed handshake after an offline report has used its one automatic attempt;
// the next press of "Update" starts a job with an attempt of its own.
void tst_FlashRun::nextJobGetsItsOwnRetry_data()
{
    QTest::addColumn<QString>("firstRunOfNextJob");
    QTest::newRow("fails") << "exit 1";
    QTest::newRow("reports the mixer offline") << offlineLine + "; sleep 5";
}

void tst_FlashRun::nextJobGetsItsOwnRetry()
{
    QFETCH(QString, firstRunOfNextJob);
    // Run 1 belongs to the first job, runs 2 and 3 to the second.
    QVERIFY(setUp({"--silent"}, QString("[ $n = 1 ] && { %1; sleep 600; }\n[ $n = 2 ] && { %2; }\n"
                                        "echo 'Write block: 1'\necho 0")
                                    .arg(offlineLine, firstRunOfNextJob)));
    m_window->startUiBurnJob();
    QTRY_COMPARE_WITH_TIMEOUT(visibleMessageBoxes().size(), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!handshakeUnderWay() && !flashToolRunning(), 30000);
    QCOMPARE(countedRuns(), 1);
    QCOMPARE(visibleMessageBoxes().first()->text(), noReplyWarning);
    qDeleteAll(visibleMessageBoxes());

    // The mixer answers from now on.
    MixerSim answering;
    QString error;
    QVERIFY2(answering.start({}, &error), qPrintable(error));
    m_window->setSerialPortListerForTesting(
        [entry = answering.mixerEntry()] { return QList<Platform::SerialPortEntry>{entry}; });
    m_window->refreshComPorts(false);

    m_window->startUiBurnJob();
    QTRY_VERIFY_WITH_TIMEOUT(m_status->text() == succeeded && !handshakeUnderWay(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!flashToolRunning(), 30000);
    QCOMPARE(countedRuns(), 3);
    QTRY_COMPARE(answering.reports().filter(QStringLiteral("received")).size(), 2);
    QVERIFY(visibleMessageBoxes().isEmpty());
}

void tst_FlashRun::scriptThatCannotRun_data()
{
    QTest::addColumn<QString>("interpreter"); // empty: no script at all
    QTest::addColumn<bool>("executable");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("handshakes");
    QTest::newRow("missing") << "" << true << "The executable file does not exist!" << 1;
    // Counted as failed runs: the one second attempt, then the final verdict.
    QTest::newRow("not executable") << "/bin/sh" << false << burnFailed << 2;
}

void tst_FlashRun::scriptThatCannotRun()
{
    QFETCH(QString, interpreter);
    QFETCH(bool, executable);
    QFETCH(QString, status);
    QFETCH(int, handshakes);
    QVERIFY(setUp({}, interpreter.isEmpty() ? QString() : "echo 0", interpreter, executable));

    m_window->startUiBurnJob();
    QTRY_VERIFY_WITH_TIMEOUT(m_status->text() == status && !handshakeUnderWay(), 30000);
    QTRY_COMPARE(commandsReceived().size(), handshakes);
    QCOMPARE(countedRuns(), 0);
    QVERIFY(visibleMessageBoxes().isEmpty());
}

void tst_FlashRun::barStopsAtHundred_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("status");
    QTest::newRow("success") << "echo 0" << succeeded;
    QTest::newRow("failure") << "exit 1" << burnFailed;
}

void tst_FlashRun::barStopsAtHundred()
{
    QFETCH(QString, ending);
    QFETCH(QString, status);
    // Prints for about four seconds; a second attempt ends at once.
    QVERIFY(setUp({}, QString("[ $n = 2 ] && exit 1\ni=0\nwhile [ $i -lt 40 ]; do echo \"Write block: $i\"; "
                              "sleep 0.1; i=$((i+1)); done\n%1")
                          .arg(ending)));
    QList<int> values;
    connect(m_progress, &QProgressBar::valueChanged, this, [&values](int value) { values.append(value); });

    m_window->startUiBurnJob();
    QTRY_COMPARE_WITH_TIMEOUT(m_progress->value(), 10, 10000);
    // Stand in for eight more seconds of output: the next tick reaches 100, the one after stays there.
    m_progress->setValue(90);
    QTRY_COMPARE_WITH_TIMEOUT(m_progress->value(), 100, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_status->text() == status && !handshakeUnderWay(), 30000);
    QVERIFY(*std::max_element(values.cbegin(), values.cend()) <= 100);
    QCOMPARE(m_progress->value(), status == succeeded ? 100 : 0);
}

void tst_FlashRun::tickPausesWhileToolIsQuiet()
{
    QVERIFY(setUp({}, "echo 'Write block: 1'\nsleep 2.5\necho 0"));
    QList<int> values;
    connect(m_progress, &QProgressBar::valueChanged, this, [&values](int value) { values.append(value); });

    m_window->startUiBurnJob();
    QTRY_VERIFY_WITH_TIMEOUT(m_status->text() == succeeded, 30000);
    // One tick after the first line, none while the tool said nothing, then the verdict.
    values.removeAll(0);
    QCOMPARE(values, (QList<int>{10, 100}));
}

void tst_FlashRun::updateButtonNeedsVersion()
{
    QVERIFY(setUp({}, "echo 'Write block: 1'\necho 0"));
    auto *update = m_window->findChild<QAbstractButton *>("pushButton");
    auto *version = m_window->findChild<QLabel *>("uiVersion");

    version->clear();
    update->click();
    QVERIFY(m_status->text().isEmpty());
    QVERIFY(commandsReceived().isEmpty());

    version->setText("V1.0.10");
    update->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_status->text() == succeeded, 30000);
}

// A burn left running when the window goes still reads its package (tools, firmware images) after
// that, also while a window of the next start comes up: the workspace is emptied once it has ended.
void tst_FlashRun::packageStaysForABurnThatOutlivesTheWindow()
{
    const QString copy = QDir::temp().filePath("read-after-close");
    QFile::remove(copy);
    QVERIFY(setUp({}, QStringLiteral("echo 'Write block: 1'\nsleep 1.5\ncp \"$0\" '%1'\necho 0").arg(copy)));
    m_window->startUiBurnJob();
    QTRY_VERIFY_WITH_TIMEOUT(countedRuns() == 1, 30000);
    m_window.reset();
    m_window = std::make_unique<MainWindow>();
    QVERIFY(QFileInfo::exists(m_toolsDir + "/download.bat"));
    m_window->on_btn_extract_clicked(); // would unpack over it
    QCOMPARE(visibleMessageBoxes().size(), 1);

    QTRY_VERIFY_WITH_TIMEOUT(!flashToolRunning(), 30000);
    QVERIFY2(QFileInfo::exists(copy), "the script could no longer read its package");
    QVERIFY(QFileInfo::exists(m_toolsDir + "/download.bat"));
    m_window = std::make_unique<MainWindow>();
    QVERIFY(!QFileInfo::exists(m_toolsDir + "/download.bat"));
    QFile::remove(copy);
}

enum class EndAsked
{
    Close,      // the close button, Alt+F4
    BySystem,   // SIGTERM and its kin: the window ends once the burn has
};

void tst_FlashRun::windowStaysWhileBurning_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("mixer");
    QTest::addColumn<int>("askAtRun"); // the run during which the end is asked for
    QTest::addColumn<bool>("inHandshake");
    QTest::addColumn<EndAsked>("asked");

    const QString slowWrite = QStringLiteral("echo 'Write block: 1'\nsleep 1\necho 'Write block: 2'\necho 0");
    const QString offlineFirst =
        QString("[ $n = 1 ] && { %1; sleep 600; }\necho 'Write block: 1'\necho 0").arg(offlineLine);
    QTest::newRow("writing") << slowWrite << QStringList{} << 1 << false << EndAsked::Close;
    QTest::newRow("handshake") << slowWrite << QStringList{"--delay", "300"} << 0 << true << EndAsked::Close;
    QTest::newRow("retry's handshake")
        << offlineFirst << QStringList{"--delay", "300"} << 1 << true << EndAsked::Close;
    QTest::newRow("writing, system asks") << slowWrite << QStringList{} << 1 << false << EndAsked::BySystem;
    QTest::newRow("retry's handshake, system asks")
        << offlineFirst << QStringList{"--delay", "300"} << 1 << true << EndAsked::BySystem;
}

// The script writes the mixer; a window that went away would take its only reader with it.
void tst_FlashRun::windowStaysWhileBurning()
{
    QFETCH(QString, body);
    QFETCH(QStringList, mixer);
    QFETCH(int, askAtRun);
    QFETCH(bool, inHandshake);
    QFETCH(EndAsked, asked);
    QVERIFY(setUp(mixer, body));
    m_window->show();

    // The handshake turns the event loop from inside the burn's own calls: the request comes from a
    // timer, as the window system's would.
    bool askedOnce = false;
    bool closedAtOnce = true;
    QTimer asker;
    connect(&asker, &QTimer::timeout, this, [&] {
        if (askedOnce || countedRuns() != askAtRun || handshakeUnderWay() != inHandshake)
            return;
        askedOnce = true;
        if (asked == EndAsked::Close)
            closedAtOnce = m_window->close();
        else
            m_window->requestEnd();
        closedAtOnce = closedAtOnce && !m_window->isVisible();
    });
    asker.start(10);
    m_window->startUiBurnJob();

    QTRY_VERIFY_WITH_TIMEOUT(askedOnce, 30000);
    QVERIFY(!closedAtOnce);
    QTRY_COMPARE_WITH_TIMEOUT(m_status->text(), succeeded, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!flashToolRunning(), 30000);
    const QList<QMessageBox *> boxes = visibleMessageBoxes();
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first()->text().contains("burn is running"), qPrintable(boxes.first()->text()));
    if (asked == EndAsked::BySystem) {
        QTRY_VERIFY(!m_window->isVisible());
    } else {
        QTest::qWait(100);
        QVERIFY(m_window->isVisible());
        QVERIFY(m_window->close());
    }
}

QTEST_MAIN(tst_FlashRun)
#include "tst_flashrun.moc"
