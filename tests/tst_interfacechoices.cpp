/*
 * Tests the choices that need no window. guidePath turns a brand, language and guide kind into a
 * guide path; PortChoice decides which serial port belongs to the mixer, how a port is listed and
 * which entry is preselected; MixerLink::holdsReply decides whether received bytes contain an
 * expected reply. Each data table feeds its rows straight into one function, and portEntries
 * checks fixed lists built with portEntry.
 */
#include "core/language.h"
#include "core/mixerlink.h"
#include "core/portchoice.h"
#include "support/portentry.h"

#include <QtTest>

#include <algorithm>

// Which guide a brand and language get, which port is the mixer's and what counts as its reply,
// without a window.
class tst_InterfaceChoices : public QObject
{
    Q_OBJECT

private slots:
    void guidePath_data();
    void guidePath();
    void mixerIdentification_data();
    void mixerIdentification();
    void portEntries();
    void replyMatching_data();
    void replyMatching();
};

void tst_InterfaceChoices::guidePath_data()
{
    QTest::addColumn<QString>("brand");
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");

    QTest::newRow("VORTA, English, UI") << "VORTA" << 0 << 0 << "/doc/ui_vorta.pdf";
    QTest::newRow("VORTA, English, DSP") << "VORTA" << 0 << 1 << "/doc/dsp_vorta.pdf";
    // VORTA has one guide of each kind, so the language number is not used.
    QTest::newRow("VORTA ignores simplified Chinese") << "VORTA" << 1 << 0 << "/doc/ui_vorta.pdf";
    QTest::newRow("VORTA ignores traditional Chinese") << "VORTA" << 2 << 1 << "/doc/dsp_vorta.pdf";
    // This test-build name gets VORTA's guides.
    QTest::newRow("test build of VORTA") << "VORTA_TEST_Version" << 1 << 1 << "/doc/dsp_vorta.pdf";
    QTest::newRow("KESTIN, traditional, UI") << "KESTIN" << 2 << 0 << "/doc/ui_noLogo_tc.pdf";
    QTest::newRow("KESTIN, traditional, DSP") << "KESTIN" << 2 << 1 << "/doc/dsp_noLogo_tc.pdf";
    QTest::newRow("KESTIN, simplified, UI") << "KESTIN" << 1 << 0 << "/doc/ui_noLogo_zh.pdf";
    // Every brand other than VORTA gets the noLogo files, with a language suffix.
    QTest::newRow("R-DRIFT, simplified, DSP") << "R-DRIFT" << 1 << 1 << "/doc/dsp_noLogo_zh.pdf";
    QTest::newRow("KESTIN, English, UI") << "KESTIN" << 0 << 0 << "/doc/ui_noLogo_en.pdf";
    // A language number outside 0 to 2 gets the English files.
    QTest::newRow("unknown language reads as English") << "KESTIN" << 7 << 1 << "/doc/dsp_noLogo_en.pdf";
    QTest::newRow("lower-case vorta is another brand") << "vorta" << 0 << 0 << "/doc/ui_noLogo_en.pdf";
    QTest::newRow("lower-case vorta in Chinese") << "vorta" << 2 << 1 << "/doc/dsp_noLogo_tc.pdf";
    // The brand is compared as written: a trailing blank is not trimmed.
    QTest::newRow("VORTA with a blank is another brand") << "VORTA " << 1 << 0 << "/doc/ui_noLogo_zh.pdf";
    QTest::newRow("empty brand is another brand") << "" << 0 << 1 << "/doc/dsp_noLogo_en.pdf";
    // Kind 0 is the UI guide; every other number, including negatives, selects the DSP guide.
    QTest::newRow("any other kind is the DSP guide") << "KESTIN" << 1 << -3 << "/doc/dsp_noLogo_zh.pdf";
}

void tst_InterfaceChoices::guidePath()
{
    QFETCH(QString, brand);
    QFETCH(int, language);
    QFETCH(int, kind);
    QFETCH(QString, name);
    // The raw numbers go through languageFromType and guideKindFromNumber first, so the rows with
    // 7 and -3 test those conversions together with guidePath.
    QCOMPARE(::guidePath(brand, languageFromType(language), guideKindFromNumber(kind)), name);
}

void tst_InterfaceChoices::mixerIdentification_data()
{
    QTest::addColumn<Platform::SerialPortEntry>("entry");
    QTest::addColumn<bool>("isMixer");
    // Three product ids under this vendor id count as the mixer.
    QTest::newRow("product 5155") << portEntry("COM5", "", 0x3654, 0x5155) << true;
    QTest::newRow("product 1001") << portEntry("COM5", "", 0x3654, 0x1001) << true;
    QTest::newRow("product 4155") << portEntry("COM5", "", 0x3654, 0x4155) << true;
    QTest::newRow("other product") << portEntry("COM5", "", 0x3654, 0x5156) << false;
    QTest::newRow("other vendor") << portEntry("COM5", "", 0x3655, 0x5155) << false;
    QTest::newRow("no ids") << portEntry("COM1") << false;
    // A product id of -1 gives an entry that reports only a vendor id.
    QTest::newRow("vendor id only") << portEntry("COM5", "", 0x3654, -1) << false;
    Platform::SerialPortEntry unflagged = portEntry("COM5", "", 0x3654, 0x5155);
    // The ids match, but the product id is flagged as not reported; the flag is checked, not only
    // the value.
    unflagged.hasProductId = false;
    QTest::newRow("product id not reported") << unflagged << false;
}

void tst_InterfaceChoices::mixerIdentification()
{
    QFETCH(Platform::SerialPortEntry, entry);
    QFETCH(bool, isMixer);
    QCOMPARE(PortChoice::isMixerPort(entry), isMixer);
}

void tst_InterfaceChoices::portEntries()
{
    const Platform::SerialPortEntry builtIn = portEntry("ttyS0", "Built-in serial port");
    const Platform::SerialPortEntry mixerA = portEntry("ttyACM0", "USB Serial Device", 0x3654, 0x5155);
    const Platform::SerialPortEntry mixerB = portEntry("ttyACM1", "", 0x3654, 0x4155);
    // The description follows the name in parentheses; an empty description leaves only the name.
    QCOMPARE(PortChoice::entryText(builtIn), "ttyS0 (Built-in serial port)");
    QCOMPARE(PortChoice::entryText(mixerB), "ttyACM1");
    // An empty list, or a list without a mixer, preselects nothing.
    QCOMPARE(PortChoice::preferredIndex({}), -1);
    QCOMPARE(PortChoice::preferredIndex({builtIn}), -1);
    // The last mixer in the system's order.
    QCOMPARE(PortChoice::preferredIndex({mixerA, builtIn, mixerB, builtIn}), 2);
}

void tst_InterfaceChoices::replyMatching_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("held");
    QTest::newRow("exact") << QByteArray("updatedready") << QByteArray("updatedready") << true;
    QTest::newRow("any case, amid noise") << QByteArray("\x00boot UpdatedReady\r\n") << QByteArray("updatedready")
                                          << true;
    // The expected reply is trimmed of blanks and CR/LF and compared without regard to case.
    QTest::newRow("expected reply trimmed") << QByteArray("ok") << QByteArray(" OK\r\n") << true;
    // A reply that has only partly arrived does not match yet.
    QTest::newRow("split reply not yet whole") << QByteArray("updated") << QByteArray("updatedready") << false;
    // An expected reply that trims to nothing matches no received data.
    QTest::newRow("empty reply never held") << QByteArray("anything") << QByteArray(" \r\n") << false;
}

void tst_InterfaceChoices::replyMatching()
{
    QFETCH(QByteArray, received);
    QFETCH(QByteArray, expected);
    QFETCH(bool, held);
    QCOMPARE(MixerLink::holdsReply(received, expected), held);
}

QTEST_GUILESS_MAIN(tst_InterfaceChoices)
#include "tst_interfacechoices.moc"
