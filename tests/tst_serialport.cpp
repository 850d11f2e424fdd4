/*
 * Tests the serial port list in MainWindow. attach replaces the window's port lister with a lambda
 * that returns m_ports and counts its calls. Each test then plugs and unplugs devices by changing
 * m_ports and calling refreshComPorts or emitting the hotplug watcher's signal. The tests check
 * the combo box's texts and user data, which entry is chosen, when the no-mixer warning appears,
 * and that hotplug reports are handled later, once each. cleanup deletes leftover message boxes
 * and resets the fake list between tests.
 */
#include "mainwindow.h"
#include "platform/hotplugwatcher.h"
#include "support/flashfixture.h"
#include "support/messageboxes.h"
#include "support/portentry.h"

#include <QComboBox>
#include <QPushButton>
#include <QtTest>

#include <algorithm>

namespace {

const Platform::SerialPortEntry builtIn = portEntry("ttyS0", "Built-in serial port");
// The two mixers share the first id and differ in the second; both count as mixers in the rows
// below.
const Platform::SerialPortEntry mixerA = portEntry("ttyACM0", "USB Serial Device", 0x3654, 0x5155);
const Platform::SerialPortEntry mixerB = portEntry("ttyACM1", "USB Serial Device", 0x3654, 0x4155);
const QString noMixerWarning =
    QStringLiteral("Please check whether the device is connected correctly and replug the USB cable");

QStringList entryTexts(const QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts.append(combo->itemText(i));
    return texts;
}

// The placeholder has no data, so it yields an empty string here.
QStringList entryData(const QComboBox *combo)
{
    QStringList data;
    for (int i = 0; i < combo->count(); ++i)
        data.append(combo->itemData(i).toString());
    return data;
}

} // namespace

class tst_SerialPort : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void constructionListsSystemPorts();
    void portChoice_data();
    void portChoice();
    void warningOnlyWhenAsked_data();
    void warningOnlyWhenAsked();
    void previousChoiceKeptWhilePresent();
    void unplugAndReplugMixer();
    void hotplugReportRefreshesLater();

private:
    // Ports the window sees; tests change it to plug and unplug devices.
    QList<Platform::SerialPortEntry> m_ports;
    // Counts the lister's calls, to tell when a refresh really listed the ports.
    int m_listings = 0;
    void attach(MainWindow &window)
    {
        // The lambda captures this; each window is a local that dies before the test object.
        window.setSerialPortListerForTesting([this] {
            ++m_listings;
            return m_ports;
        });
    }
};

void tst_SerialPort::cleanup()
{
    // Deletes boxes left over by a test that warns, so the next test's emptiness checks start
    // clean.
    qDeleteAll(visibleMessageBoxes());
    m_ports.clear();
    m_listings = 0;
}

void tst_SerialPort::constructionListsSystemPorts()
{
    // The window is built with the system's list in place, whatever this machine has.
    QStringList expected;
    // The constructor lists the system's ports, because attach can only happen after the window
    // exists.
    for (const Platform::SerialPortEntry &entry : Platform::systemSerialPorts())
        expected.append(MainWindow::portEntryText(entry));
    if (expected.isEmpty())
        expected.append("No COM Port");
    MainWindow window;
    QCOMPARE(entryTexts(window.findChild<QComboBox *>("comboBox")), expected);
    QVERIFY(visibleMessageBoxes().isEmpty());
}

void tst_SerialPort::portChoice_data()
{
    QTest::addColumn<QList<Platform::SerialPortEntry>>("ports");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("current");
    QTest::addColumn<bool>("found");

    // The placeholder is chosen at index 0, but it counts as no mixer found.
    QTest::newRow("no ports: placeholder")
        << QList<Platform::SerialPortEntry>{} << QStringList{"No COM Port"} << 0 << false;
    // With no mixer, nothing is chosen: the index is -1.
    QTest::newRow("built-in port only") << QList<Platform::SerialPortEntry>{builtIn}
                                        << QStringList{"ttyS0 (Built-in serial port)"} << -1 << false;
    QTest::newRow("bare name without description")
        << QList<Platform::SerialPortEntry>{portEntry("COM3")} << QStringList{"COM3"} << -1 << false;
    QTest::newRow("mixer behind built-in port")
        << QList<Platform::SerialPortEntry>{builtIn, mixerA}
        << QStringList{"ttyS0 (Built-in serial port)", "ttyACM0 (USB Serial Device)"} << 1 << true;
    // With two mixers, the last one in the list is chosen, not the first.
    QTest::newRow("two mixers: the last")
        << QList<Platform::SerialPortEntry>{mixerA, builtIn, mixerB}
        << QStringList{"ttyACM0 (USB Serial Device)", "ttyS0 (Built-in serial port)",
                       "ttyACM1 (USB Serial Device)"}
        << 2 << true;
}

void tst_SerialPort::portChoice()
{
    QFETCH(QList<Platform::SerialPortEntry>, ports);
    QFETCH(QStringList, texts);
    QFETCH(int, current);
    QFETCH(bool, found);

    MainWindow window;
    attach(window);
    m_ports = ports;
    auto *combo = window.findChild<QComboBox *>("comboBox");
    // With false, refreshComPorts only reports whether a mixer was found and never warns.
    QCOMPARE(window.refreshComPorts(false), found);
    QCOMPARE(entryTexts(combo), texts);
    QStringList names;
    for (const Platform::SerialPortEntry &entry : ports)
        names.append(entry.portName);
    // Everything downstream reads the bare port name from the user data; the placeholder has none.
    QCOMPARE(entryData(combo), ports.isEmpty() ? QStringList{QString()} : names);
    QCOMPARE(combo->currentIndex(), current);
    // The static preferredPortIndex makes the same choice from the list alone, giving -1 when
    // there is no mixer.
    QCOMPARE(MainWindow::preferredPortIndex(ports), found ? current : -1);
    QVERIFY(visibleMessageBoxes().isEmpty());
}

void tst_SerialPort::warningOnlyWhenAsked_data()
{
    QTest::addColumn<QList<Platform::SerialPortEntry>>("ports");
    QTest::addColumn<bool>("warned");
    QTest::newRow("no ports") << QList<Platform::SerialPortEntry>{} << true;
    QTest::newRow("no mixer") << QList<Platform::SerialPortEntry>{builtIn} << true;
    QTest::newRow("mixer") << QList<Platform::SerialPortEntry>{builtIn, mixerA} << false;
}

void tst_SerialPort::warningOnlyWhenAsked()
{
    QFETCH(QList<Platform::SerialPortEntry>, ports);
    QFETCH(bool, warned);

    MainWindow window;
    attach(window);
    m_ports = ports;
    window.refreshComPorts(false);
    QVERIFY(visibleMessageBoxes().isEmpty());

    // The hidden "Refresh COM" button asks for the warning, once per click.
    auto *refresh = window.findChild<QPushButton *>("btn_refreshCom_inline");
    // Each click warns again when no mixer is present, so two clicks give two boxes.
    refresh->click();
    refresh->click();
    const QList<QMessageBox *> boxes = visibleMessageBoxes();
    QCOMPARE(boxes.size(), warned ? 2 : 0);
    for (QMessageBox *box : boxes) {
        QCOMPARE(box->windowTitle(), "Warning");
        QCOMPARE(box->text(), noMixerWarning);
        QCOMPARE(box->icon(), QMessageBox::Warning);
    }
}

void tst_SerialPort::previousChoiceKeptWhilePresent()
{
    MainWindow window;
    attach(window);
    auto *combo = window.findChild<QComboBox *>("comboBox");
    m_ports = {builtIn, portEntry("ttyUSB0", "FTDI adapter")};
    window.refreshComPorts(false);
    // A USB adapter that is not a mixer is listed but not chosen.
    QCOMPARE(combo->currentIndex(), -1);

    // Chosen by hand, then another adapter comes in front of it: the choice follows its name.
    combo->setCurrentIndex(1);
    // The hand-made choice follows the port name, from index 1 to index 2.
    m_ports = {portEntry("ttyUSB1"), builtIn, portEntry("ttyUSB0", "FTDI adapter")};
    QVERIFY(!window.refreshComPorts(false));
    QCOMPARE(combo->currentData().toString(), "ttyUSB0");

    // Once the chosen port is gone, the choice is cleared to -1 rather than moved to another port.
    m_ports = {portEntry("ttyUSB1"), builtIn};
    window.refreshComPorts(false);
    QCOMPARE(combo->currentIndex(), -1);
}

void tst_SerialPort::unplugAndReplugMixer()
{
    MainWindow window;
    attach(window);
    auto *combo = window.findChild<QComboBox *>("comboBox");
    m_ports = {builtIn, mixerA};
    QVERIFY(window.refreshComPorts(false));
    QCOMPARE(combo->currentData().toString(), mixerA.portName);

    m_ports = {builtIn};
    // Unplugging the mixer clears the choice and reports that no mixer was found.
    QVERIFY(!window.refreshComPorts(false));
    QCOMPARE(combo->currentIndex(), -1);

    m_ports = {builtIn, mixerA};
    // Plugging it back in chooses it again without any user action.
    QVERIFY(window.refreshComPorts(false));
    QCOMPARE(combo->currentData().toString(), mixerA.portName);

    // The last serial device goes: only the placeholder, silently.
    m_ports = {};
    window.refreshComPorts(false);
    QCOMPARE(entryTexts(combo), QStringList{"No COM Port"});
    QVERIFY(visibleMessageBoxes().isEmpty());
}

void tst_SerialPort::hotplugReportRefreshesLater()
{
    MainWindow window;
    attach(window);
    auto *combo = window.findChild<QComboBox *>("comboBox");
    m_ports = {builtIn};
    window.refreshComPorts(false);
    // Resets the counter so only listings caused by the hotplug reports are counted.
    m_listings = 0;

    m_ports = {builtIn, mixerA};
    emit window.hotplugWatcher()->serialDevicesChanged();
    emit window.hotplugWatcher()->serialDevicesChanged();
    // The device needs a moment before it can be enumerated: nothing happens at once.
    QCOMPARE(m_listings, 0);
    QCOMPARE(combo->currentIndex(), -1);
    // Waits up to five seconds for the delayed refresh to choose the mixer.
    QTRY_COMPARE_WITH_TIMEOUT(combo->currentData().toString(), mixerA.portName, 5000);
    // Each report has its own refresh.
    QTRY_COMPARE_WITH_TIMEOUT(m_listings, 2, 5000);
    QVERIFY(visibleMessageBoxes().isEmpty());
}

// Uses QTEST_MAIN, which starts a full widget application, because the window and its message
// boxes need one.
QTEST_MAIN(tst_SerialPort)
#include "tst_serialport.moc"
