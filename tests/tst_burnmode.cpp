#include "mainwindow.h"
#include "support/flashfixture.h"
#include "support/messageboxes.h"

#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QSerialPort>
#include <QWindow>
#include <QtTest>

namespace {

const QString noReplyWarning = QStringLiteral("Please check whether the device is connected. Devices before "
                                              "V1.0.7.10 need to enter burn mode manually");
// The command with CR LF as the mixer must see it: 19 bytes.
const QString commandOnWire =
    QStringLiteral("received 19 bytes: 54 63 6c 75 68 42 59 37 39 58 20 70 66 71 72 76 6f 0d 0a");

} // namespace

class tst_BurnMode : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void replyRecognised_data();
    void replyRecognised();
    void failures_data();
    void failures();
    void noReplyWait();
    void busyDialogCannotBeDismissed();

private:
    // A window whose only port is `entries`, with the handshake's long waits shortened.
    void setUpWindow(const QList<Platform::SerialPortEntry> &entries);
    // Starts a flashing script that prints until the test ends, which keeps the progress tick going.
    bool startPrintingRun();
    // The window's progress tick while it runs.
    QTimer *runningTick() const;

    std::unique_ptr<MainWindow> m_window;
    QString m_toolsDir;
    QLineEdit *m_status = nullptr;
    QProgressBar *m_progress = nullptr;
};

void tst_BurnMode::setUpWindow(const QList<Platform::SerialPortEntry> &entries)
{
    m_window = std::make_unique<MainWindow>();
    m_window->setSerialPortListerForTesting([entries] { return entries; });
    m_window->setWaitScaleForTesting(0.1);
    m_window->refreshComPorts(false);
    m_status = m_window->findChild<QLineEdit *>("lineEdit_ui");
    m_progress = m_window->findChild<QProgressBar *>("progressBar_ui");
}

bool tst_BurnMode::startPrintingRun()
{
    // The window's construction cleared the workspace.
    m_toolsDir =
        writeFlashPackage(QStringLiteral("while [ ! -e stop ]; do echo 'Write block: 1'; sleep 0.2; done"));
    if (m_toolsDir.isEmpty())
        return false;
    m_window->getUilist();
    return m_window->startUiBurn();
}

QTimer *tst_BurnMode::runningTick() const
{
    // The window's one timer of its own, made at the first line of output.
    const auto timers = m_window->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    const auto running =
        std::find_if(timers.cbegin(), timers.cend(), [](QTimer *timer) { return timer->isActive(); });
    return running == timers.cend() ? nullptr : *running;
}

void tst_BurnMode::init()
{
    m_window.reset();
}

void tst_BurnMode::cleanup()
{
    qDeleteAll(visibleMessageBoxes());
    // A script still writing when its window goes is left to finish: let it end first.
    if (!m_toolsDir.isEmpty())
        QFile(m_toolsDir + "/stop").open(QIODevice::WriteOnly);
    QTRY_VERIFY_WITH_TIMEOUT(!flashToolRunning(), 10000);
    m_window.reset();
    m_toolsDir.clear();
}

void tst_BurnMode::replyRecognised_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("plain") << QStringList{};
    // The mixer drops its serial port right after answering to restart into burn mode.
    QTest::newRow("answer then gone") << QStringList{"--hangup-after", "14"};
}

void tst_BurnMode::replyRecognised()
{
    QFETCH(QStringList, options);
    MixerSim sim;
    QString error;
    QVERIFY2(sim.start(options, &error), qPrintable(error));
    setUpWindow({sim.mixerEntry()});
    auto *port = m_window->findChild<QSerialPort *>();

    QVERIFY(m_window->enterBurnMode(true));
    QCOMPARE(m_status->text(), "Device ready, start upgrading...");
    QVERIFY(!port->isOpen());
    QVERIFY(visibleMessageBoxes().isEmpty());
    QTRY_COMPARE(sim.reports().value(0), commandOnWire);
}

void tst_BurnMode::failures_data()
{
    // "sim", "none" (no port at all) or "missing" (listed, not there)
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("showWarning");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("warning"); // pattern of the expected box text; empty: no box

    const QString waiting = QStringLiteral("Waiting device reply...");
    for (const bool showWarning : {true, false}) {
        const QString warned = showWarning ? QStringLiteral(" (warning)") : QStringLiteral(" (silent)");
        const auto expect = [showWarning](const QString &pattern) {
            return showWarning ? pattern : QString();
        };
        const QString noReply =
            QLatin1Char('^') + QRegularExpression::escape(noReplyWarning) + QLatin1Char('$');
        QTest::addRow("silent mixer%s", qPrintable(warned))
            << "sim" << QStringList{"--silent"} << showWarning << waiting << expect(noReply);
        QTest::addRow("mixer gone while asked%s", qPrintable(warned))
            << "sim" << QStringList{"--hangup-after", "4"} << showWarning << waiting << expect(noReply);
        QTest::addRow("no port%s", qPrintable(warned))
            << "none" << QStringList{} << showWarning << QString() << expect(noReply);
        QTest::addRow("port cannot be opened%s", qPrintable(warned))
            << "missing" << QStringList{} << showWarning << waiting << expect("^Open COM failed: \\S.*$");
    }
}

void tst_BurnMode::failures()
{
    QFETCH(QString, device);
    QFETCH(QStringList, options);
    QFETCH(bool, showWarning);
    QFETCH(QString, status);
    QFETCH(QString, warning);

    MixerSim sim;
    if (device == "sim") {
        QString error;
        QVERIFY2(sim.start(options, &error), qPrintable(error));
        setUpWindow({sim.mixerEntry()});
    } else if (device == "missing") {
        Platform::SerialPortEntry gone = sim.mixerEntry();
        gone.portName = QDir::tempPath() + "/no-such-tty";
        setUpWindow({gone});
    } else {
        setUpWindow({});
    }
    // A failure stops a running progress tick, or it would move the bar again.
    QVERIFY(startPrintingRun());
    QTimer *tick = nullptr;
    QTRY_VERIFY((tick = runningTick()));
    m_progress->setValue(40);

    QVERIFY(!m_window->enterBurnMode(showWarning));
    QVERIFY(!tick->isActive());
    QCOMPARE(m_status->text(), status);
    QCOMPARE(m_progress->value(), 0);
    QVERIFY(!m_window->findChild<QSerialPort *>()->isOpen());
    const QList<QMessageBox *> boxes = visibleMessageBoxes();
    if (warning.isEmpty()) {
        QVERIFY(boxes.isEmpty());
        return;
    }
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first()->windowTitle(), "Warning");
    QCOMPARE(boxes.first()->icon(), QMessageBox::Warning);
    QVERIFY2(QRegularExpression(warning).match(boxes.first()->text()).hasMatch(),
             qPrintable(boxes.first()->text()));
}

// Without a reply to wait for, a silent mixer does not make the exchange fail.
void tst_BurnMode::noReplyWait()
{
    MixerSim sim;
    QString error;
    QVERIFY2(sim.start({"--silent"}, &error), qPrintable(error));
    setUpWindow({sim.mixerEntry()});

    QVERIFY(m_window->sendCommandAndWait("TcluhBY79X pfqrvo", "updatedready", 0, true));
    QVERIFY(!m_window->findChild<QSerialPort *>()->isOpen());
    QVERIFY(visibleMessageBoxes().isEmpty());
    QTRY_COMPARE(sim.reports(), QStringList{commandOnWire});
}

// While the mixer is asked, the user must not reach the window: a second action would talk to the
// port in the middle of the exchange.
void tst_BurnMode::busyDialogCannotBeDismissed()
{
    MixerSim sim;
    QString error;
    QVERIFY2(sim.start({"--silent"}, &error), qPrintable(error));
    setUpWindow({sim.mixerEntry()});

    int attempts = 0;
    bool stayedUp = true;
    QTimer poke;
    connect(&poke, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        ++attempts;
        QTest::keyClick(dialog, Qt::Key_Escape);
        dialog->windowHandle()->close(); // as the window manager's close button does
        stayedUp = stayedUp && dialog->isVisible();
    });
    poke.start(20);

    QVERIFY(!m_window->sendCommandAndWait("TcluhBY79X pfqrvo", "updatedready", 1000, false));
    poke.stop();
    QVERIFY(attempts > 0);
    QVERIFY(stayedUp);
    QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(tst_BurnMode)
#include "tst_burnmode.moc"
