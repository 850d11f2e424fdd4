// Device changes on Windows: the system's WM_DEVICECHANGE, sent to the window, to another top-level window
// of the program or broadcast to every top-level window, reaches the watcher's own filter on the
// application and leads to the silent refresh of the port list 300 ms later.
#include "mainwindow.h"
#include "support/messageboxes.h"
#include "support/windowstest.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QWidget>
#include <QtTest>

#include <windows.h>

#include <dbt.h>

#include <memory>

namespace {

constexpr int refreshDelayMs = 300;
// Windows' timers may fire up to one tick of the system clock early.
constexpr int timerSlackMs = 16;
constexpr DWORD broadcastLimitMs = 5000;

// A port notice as the system sends it, the port's name inline after the header.
struct PortNotice
{
    DEV_BROADCAST_PORT_W port;
    wchar_t rest[16];
};

} // namespace

class tst_HotplugWin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void deviceChange_data();
    void deviceChange();

private:
    std::unique_ptr<OddTempFolder> m_temp;
    std::unique_ptr<MainWindow> m_window;
};

void tst_HotplugWin::initTestCase()
{
    m_temp = std::make_unique<OddTempFolder>();
    QVERIFY(m_temp->isValid());
}

void tst_HotplugWin::init()
{
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void tst_HotplugWin::cleanup()
{
    qDeleteAll(visibleMessageBoxes());
    m_window.reset();
}

void tst_HotplugWin::deviceChange_data()
{
    QTest::addColumn<uint>("event");
    QTest::addColumn<QString>("sentTo"); // "window", "other window" or "broadcast"
    QTest::addColumn<bool>("refreshes");
    QTest::addColumn<bool>("mixerAfter"); // the mixer's port is listed after the change
    QTest::newRow("arrival") << uint(DBT_DEVICEARRIVAL) << "window" << true << true;
    QTest::newRow("arrival, broadcast") << uint(DBT_DEVICEARRIVAL) << "broadcast" << true << true;
    // The watcher hears the application, not one window of it.
    QTest::newRow("arrival, at another window") << uint(DBT_DEVICEARRIVAL) << "other window" << true << true;
    // The refresh after a removal finds no port, and says nothing of it.
    QTest::newRow("removal") << uint(DBT_DEVICEREMOVECOMPLETE) << "window" << true << false;
    QTest::newRow("removal, broadcast") << uint(DBT_DEVICEREMOVECOMPLETE) << "broadcast" << true << false;
    QTest::newRow("removal asked for") << uint(DBT_DEVICEQUERYREMOVE) << "window" << false << false;
    QTest::newRow("device tree changed") << uint(DBT_DEVNODES_CHANGED) << "window" << false << false;
}

void tst_HotplugWin::deviceChange()
{
    QFETCH(uint, event);
    QFETCH(QString, sentTo);
    QFETCH(bool, refreshes);
    QFETCH(bool, mixerAfter);
    Platform::SerialPortEntry mixer;
    mixer.portName = QStringLiteral("COM7");
    mixer.description = QStringLiteral("USB Serial Device");
    mixer.hasVendorId = mixer.hasProductId = true;
    mixer.vendorId = 0x3654;
    mixer.productId = 0x5155;
    QList<qint64> refreshedAt;
    QElapsedTimer clock;
    m_window->setSerialPortListerForTesting([&] {
        refreshedAt.append(clock.elapsed());
        return mixerAfter ? QList<Platform::SerialPortEntry>{mixer} : QList<Platform::SerialPortEntry>();
    });
    auto *ports = m_window->findChild<QComboBox *>("comboBox");
    const QString portBefore = ports->currentData().toString();

    PortNotice notice = {};
    notice.port.dbcp_size = sizeof(notice);
    notice.port.dbcp_devicetype = DBT_DEVTYP_PORT;
    wcscpy(notice.port.dbcp_name, L"COM7");
    QWidget other;
    if (sentTo == "other window") {
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
    }
    clock.start();
    if (sentTo == "broadcast") {
        DWORD_PTR answer = 0;
        QVERIFY(SendMessageTimeoutW(HWND_BROADCAST, WM_DEVICECHANGE, event, LPARAM(&notice), SMTO_ABORTIFHUNG,
                                    broadcastLimitMs, &answer));
    } else {
        const QWidget *target = sentTo == "window" ? static_cast<QWidget *>(m_window.get()) : &other;
        SendMessageW(HWND(target->winId()), WM_DEVICECHANGE, event, LPARAM(&notice));
    }

    QTest::qWait(refreshDelayMs - timerSlackMs - clock.elapsed());
    QVERIFY(refreshedAt.isEmpty());
    if (refreshes)
        QTRY_COMPARE(refreshedAt.size(), 1);
    // Nothing further follows.
    QTest::qWait(2 * refreshDelayMs);
    QCOMPARE(refreshedAt.size(), refreshes ? 1 : 0);
    if (refreshes) {
        QVERIFY2(refreshedAt.first() >= refreshDelayMs - timerSlackMs,
                 qPrintable(QString::number(refreshedAt.first())));
        QCOMPARE(ports->currentData().toString(), mixerAfter ? mixer.portName : QString());
    } else {
        QCOMPARE(ports->currentData().toString(), portBefore);
    }
    QVERIFY(visibleMessageBoxes().isEmpty());
}

QTEST_MAIN(tst_HotplugWin)
#include "tst_hotplug_win.moc"
