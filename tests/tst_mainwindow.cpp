/*
 * Tests what MainWindow takes from the customization file when it is built: title, model list,
 * fader section and icon. Also tested are its page changes, the message boxes from showMessageBox,
 * and the emptying of the firmware workspace. init writes brand VORTA and visble/mcu 0 before each
 * test, and cleanup deletes every visible message box so that none carries over. A test that needs
 * other settings rewrites the file before it constructs its window.
 */
#include "mainwindow.h"
#include "core/settings.h"
#include "support/messageboxes.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QtTest>

class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void titleFollowsAppName_data();
    void titleFollowsAppName();
    void modelListFollowsBrand_data();
    void modelListFollowsBrand();
    void faderSectionFollowsVisibleMcu_data();
    void faderSectionFollowsVisibleMcu();
    void windowIconFromCustomizationFile();
    void startsOnModelPageWithManualControlsHidden();
    void pageFlowByClicks();
    void pageChangesStartOnlyTheirOwnWork();
    void messageBoxesAreIndependentAndDeleteThemselves();
    void workspaceIsEmptiedAtStartAndExit();

private:
    static void writeConfig(const QMap<QString, QVariant> &values);
};

// Only the given keys exist afterwards; QSettings writes them when it is destroyed at the end,
// before any window is built.
void tst_MainWindow::writeConfig(const QMap<QString, QVariant> &values)
{
    QFile::remove(customizationConfigPath());
    QSettings settings(customizationConfigPath(), QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
}

void tst_MainWindow::init()
{
    writeConfig({{"company/name", "VORTA"}, {"visble/mcu", 0}});
}

void tst_MainWindow::cleanup()
{
    for (QMessageBox *box : visibleMessageBoxes())
        delete box;
}

void tst_MainWindow::titleFollowsAppName_data()
{
    QTest::addColumn<QVariant>("appName");
    QTest::addColumn<QString>("title");
    // Without App/name the title is "Update Tool", and " V1.0.17" is added to whatever name is
    // used.
    QTest::newRow("default") << QVariant() << "Update Tool V1.0.17";
    QTest::newRow("customized") << QVariant("KV Flasher") << "KV Flasher V1.0.17";
    // A non-ASCII name is kept as it is.
    QTest::newRow("Chinese") << QVariant("升级工具") << "升级工具 V1.0.17";
}

void tst_MainWindow::titleFollowsAppName()
{
    QFETCH(QVariant, appName);
    QFETCH(QString, title);
    QMap<QString, QVariant> values{{"company/name", "VORTA"}};
    if (appName.isValid())
        values.insert("App/name", appName);
    writeConfig(values);
    MainWindow window;
    QCOMPARE(window.windowTitle(), title);
}

void tst_MainWindow::modelListFollowsBrand_data()
{
    QTest::addColumn<QVariant>("brand");
    QTest::addColumn<QStringList>("models");
    QTest::newRow("first brand") << QVariant("VORTA") << QStringList{"TONEBAY8"};
    QTest::newRow("test build of the first brand")
        << QVariant("VORTA_TEST_Version") << QStringList{"TONEBAY8"};
    QTest::newRow("other brand") << QVariant("KESTIN") << QStringList{"KV12R"};
    // The brand is compared case-sensitively, so "vorta" gets the other model list.
    QTest::newRow("lower case is another brand") << QVariant("vorta") << QStringList{"KV12R"};
    QTest::newRow("no brand reads as the first") << QVariant() << QStringList{"TONEBAY8"};
}

void tst_MainWindow::modelListFollowsBrand()
{
    QFETCH(QVariant, brand);
    QFETCH(QStringList, models);
    writeConfig(brand.isValid() ? QMap<QString, QVariant>{{"company/name", brand}}
                                : QMap<QString, QVariant>{});
    MainWindow window;
    auto *combo = window.findChild<QComboBox *>("comboBox_model");
    QVERIFY(combo);
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    QCOMPARE(items, models);
    // The drop-down list must be a QListView.
    QVERIFY(qobject_cast<QListView *>(combo->view()));
}

void tst_MainWindow::faderSectionFollowsVisibleMcu_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("shown");
    QTest::newRow("1") << QVariant(1) << true;
    // Any number other than 0 shows the section; a value that is not a number counts as 0.
    QTest::newRow("any other number") << QVariant(7) << true;
    QTest::newRow("0") << QVariant(0) << false;
    QTest::newRow("not a number") << QVariant("yes") << false;
    QTest::newRow("absent") << QVariant() << false;
}

void tst_MainWindow::faderSectionFollowsVisibleMcu()
{
    QFETCH(QVariant, value);
    QFETCH(bool, shown);
    QMap<QString, QVariant> values{{"company/name", "VORTA"}};
    if (value.isValid())
        values.insert("visble/mcu", value);
    writeConfig(values);
    MainWindow window;
    // isHidden is used because the window is never shown, and isVisible would be false for every
    // row.
    QCOMPARE(!window.findChild<QFrame *>("frame_stc")->isHidden(), shown);
}

void tst_MainWindow::windowIconFromCustomizationFile()
{
    const QString iconPath = QCoreApplication::applicationDirPath() + "/customization/Tablix.ico";
    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    // The icon file sits in the customization folder beside the program.
    QVERIFY(picture.save(iconPath, "ICO"));
    {
        MainWindow window;
        const QPixmap shown = QGuiApplication::windowIcon().pixmap(32, 32);
        QVERIFY(!shown.isNull());
        // The middle pixel shows that the application icon is the file's picture.
        QCOMPARE(shown.toImage().pixelColor(16, 16), QColor(Qt::red));
    }
    // Without the file the icon of an earlier window does not stay.
    QVERIFY(QFile::remove(iconPath));
    MainWindow window;
    // The second window clears the application-wide icon instead of keeping the first window's.
    QVERIFY(QGuiApplication::windowIcon().pixmap(32, 32).isNull());
}

void tst_MainWindow::startsOnModelPageWithManualControlsHidden()
{
    MainWindow window;
    auto *stack = window.findChild<QStackedWidget *>("stackedWidget");
    QCOMPARE(stack->currentWidget()->objectName(), QString("page_model"));
    QVERIFY(window.findChild<QFrame *>("comnum")->isHidden());
    // The port selection frame and the extract button are hidden at start.
    QVERIFY(window.findChild<QPushButton *>("btn_extract")->isHidden());
}

void tst_MainWindow::pageFlowByClicks()
{
    MainWindow window;
    // Nothing listens there: the online page's fetch fails at once and quietly.
    window.setFirmwareServerForTesting("http://127.0.0.1:1");
    window.show();
    // Wait until the window is exposed, so that the mouse clicks reach the buttons.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *stack = window.findChild<QStackedWidget *>("stackedWidget");
    const auto click = [&](const char *button) {
        auto *widget = window.findChild<QPushButton *>(button);
        QVERIFY2(widget, button);
        // A QVERIFY2 failure only leaves the lambda; the failure is still recorded.
        QTest::mouseClick(widget, Qt::LeftButton);
    };
    const auto current = [&] { return stack->currentWidget()->objectName(); };

    click("btn_model");
    QCOMPARE(current(), QString("page_remoteFile"));
    click("btn_go_to_upgrade");
    QCOMPARE(current(), QString("page"));
    cleanup(); // showing the main page without unpacked firmware reports it
    click("btn_downloadOnline");
    QCOMPARE(current(), QString("page_remoteFile"));

    // Set directly, because no click in this flow leads to page_2.
    stack->setCurrentWidget(window.findChild<QWidget *>("page_2"));
    click("pushButton_2");
    QCOMPARE(current(), QString("page"));
}

void tst_MainWindow::pageChangesStartOnlyTheirOwnWork()
{
    MainWindow window;
    window.setFirmwareServerForTesting("http://127.0.0.1:1");
    auto *stack = window.findChild<QStackedWidget *>("stackedWidget");
    auto *uiVersion = window.findChild<QLabel *>("uiVersion");

    // The DSP page and the model page start nothing, so nothing reports a missing package.
    stack->setCurrentWidget(window.findChild<QWidget *>("page_2"));
    stack->setCurrentWidget(window.findChild<QWidget *>("page_model"));
    QVERIFY(visibleMessageBoxes().isEmpty());

    // The main page reads the UI version from the unpacked package every time it is shown.
    stack->setCurrentWidget(window.findChild<QWidget *>("page"));
    // Showing the main page without an unpacked package gives exactly one box with this text.
    QCOMPARE(visibleMessageBoxes().size(), 1);
    QCOMPARE(visibleMessageBoxes().first()->text(), QString("Not found firmware!"));
    // Removes that box, so the next check starts from zero.
    cleanup();
    // The version label is taken from the folder name under package/JL.
    QVERIFY(QDir().mkpath(firmwareDecompressionDir() + "/package/JL/V1.0.3/tools"));
    // The stack emits no change when the current page is set again, so the test switches away
    // first.
    stack->setCurrentWidget(window.findChild<QWidget *>("page_remoteFile"));
    stack->setCurrentWidget(window.findChild<QWidget *>("page"));
    QCOMPARE(uiVersion->text(), QString("V1.0.3"));
    QVERIFY(visibleMessageBoxes().isEmpty());
}

void tst_MainWindow::messageBoxesAreIndependentAndDeleteThemselves()
{
    MainWindow window;
    window.show();
    // The boxes do not block, and the second opens while the first is still up.
    MainWindow::showMessageBox(&window, QMessageBox::Warning, "Warning", "first");
    MainWindow::showMessageBox(&window, QMessageBox::Critical, "Error", "second");

    // Qt makes a flag set consistent as it takes it; compare with what it makes of ours.
    QWidget reference;
    reference.setWindowFlags(Qt::WindowFlags(0x0A001803));

    QList<QMessageBox *> boxes = visibleMessageBoxes();
    QCOMPARE(boxes.size(), 2);
    for (QMessageBox *box : boxes) {
        QCOMPARE(box->windowFlags(), reference.windowFlags());
        QCOMPARE(box->standardButtons(), QMessageBox::Ok);
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QVERIFY(box->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(box->parentWidget(), &window);
    }
    // The order of visibleMessageBoxes is not relied on.
    QMessageBox *first = boxes.first()->text() == "first" ? boxes.first() : boxes.last();
    QCOMPARE(first->icon(), QMessageBox::Warning);
    QCOMPARE(first->windowTitle(), QString("Warning"));

    // The QPointer turns null once the box is actually deleted.
    QPointer<QMessageBox> closed = first;
    QTest::mouseClick(first->button(QMessageBox::Ok), Qt::LeftButton);
    // Deletion on close is deferred, so the test waits for it.
    QTRY_VERIFY(closed.isNull());
    QCOMPARE(visibleMessageBoxes().size(), 1);
    QCOMPARE(visibleMessageBoxes().first()->text(), QString("second"));
}

// Emptied, not removed: the checked folder is never given up for another to take its place.
void tst_MainWindow::workspaceIsEmptiedAtStartAndExit()
{
    const QString workspace = firmwareDecompressionDir();
    const auto isEmpty = [&] {
        // Requires the folder to still exist, and hidden entries count as content.
        return QFileInfo(workspace).isDir() &&
               QDir(workspace).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty();
    };
    // Stale content is created before the window exists, so only its constructor can empty the
    // folder.
    QVERIFY(QDir().mkpath(workspace + "/stale/JL/V1.0.1/tools"));
    {
        MainWindow window;
        QVERIFY(isEmpty());
        // New content is added while the window lives; its destructor must empty the folder again.
        QVERIFY(QDir().mkpath(workspace + "/package/JL"));
    }
    QVERIFY(isEmpty());
}

// A full application object is needed for the windows and message boxes.
QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
