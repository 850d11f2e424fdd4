// The burn-mode exchange without a window, against the simulated mixer on a pseudo-terminal.
#include "core/burnmodehandshake.h"
#include "support/flashfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QtTest>

Q_DECLARE_METATYPE(BurnModeHandshake::Outcome)

namespace {

// Sent without a line end. The exchange appends CR LF, so the wire carries these 17 bytes plus 0d
// 0a, which gives the 19 bytes in commandOnWire.
const QByteArray command = QByteArrayLiteral("TcluhBY79X pfqrvo");
// The needle the exchange looks for. The replyRecognised rows show that it is matched regardless
// of case and anywhere in what the mixer sends.
const QByteArray reply = QByteArrayLiteral("updatedready");
// A generous limit for exchanges that should succeed. The failure rows pass 1000 instead, so a
// silent mixer costs about a second.
constexpr int replyLimitMs = 10000;
// The command with CR LF as the mixer must see it: 19 bytes.
const QString commandOnWire =
    QStringLiteral("received 19 bytes: 54 63 6c 75 68 42 59 37 39 58 20 70 66 71 72 76 6f 0d 0a");

} // namespace

// Each test works on a fresh handshake made in init. The tests reach its serial port through
// findChild to check, after an exchange, that the port was closed and how it was configured.
class tst_BurnModeHandshake : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void replyRecognised_data();
    void replyRecognised();
    void lineEndAddedOnlyWhenMissing_data();
    void lineEndAddedOnlyWhenMissing();
    void failures_data();
    void failures();
    void noReplyWait_data();
    void noReplyWait();
    void hangupEndsExchangeAtOnce();

private:
    // The first QSerialPort child of the handshake, the port the exchange opens and closes.
    QSerialPort *port() const { return m_handshake->findChild<QSerialPort *>(); }

    std::unique_ptr<BurnModeHandshake> m_handshake;
    // The reply wait's signals as they came, with whether the port was open at the time.
    QStringList m_waitEvents;
};

void tst_BurnModeHandshake::init()
{
    // A new object per test keeps received() and the port's settings from leaking between tests.
    // Only the "stale" row runs two exchanges on one object, on purpose.
    m_handshake = std::make_unique<BurnModeHandshake>();
    m_waitEvents.clear();
    // The port's state is recorded inside the handler, so the tests can tell whether the port was
    // closed before or after the handlers ran.
    connect(m_handshake.get(), &BurnModeHandshake::replyWaitStarted, this,
            [this] { m_waitEvents.append(port()->isOpen() ? "started, open" : "started, closed"); });
    // Produces entries such as "ended replied, open" or "ended silent, closed".
    connect(m_handshake.get(), &BurnModeHandshake::replyWaitEnded, this, [this](bool replied) {
        m_waitEvents.append(QString("ended %1, %2")
                                .arg(replied ? "replied" : "silent", port()->isOpen() ? "open" : "closed"));
    });
}

void tst_BurnModeHandshake::replyRecognised_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("plain") << QStringList{};
    // The reply arrives in two pieces with a pause between them, so the match has to be made on
    // the accumulated bytes rather than on each read.
    QTest::newRow("split upda|tedready") << QStringList{"--split", "4", "--gap", "150"};
    QTest::newRow("capitals") << QStringList{"--case", "upper"};
    QTest::newRow("mixed case") << QStringList{"--case", "mixed"};
    QTest::newRow("inside other text") << QStringList{"--prefix", "boot V2 ok ", "--suffix", " 0x00\r\n"};
    // The delay is well inside replyLimitMs, so the wait must outlast it and still report Replied.
    QTest::newRow("late") << QStringList{"--delay", "400"};
    // The mixer drops its serial port right after answering to restart into burn mode.
    QTest::newRow("answer then gone") << QStringList{"--hangup-after", "14"};
}

void tst_BurnModeHandshake::replyRecognised()
{
    QFETCH(QStringList, options);
    MixerSim sim;
    QString error;
    QVERIFY2(sim.start(options, &error), qPrintable(error));

    QCOMPARE(m_handshake->exchange(sim.mixerEntry().portName, command, reply, replyLimitMs),
             BurnModeHandshake::Outcome::Replied);
    // received() holds the bytes as they came, so it is lower-cased here for the rows that answer
    // in capitals.
    QVERIFY(m_handshake->received().toLower().contains(reply));
    QVERIFY(!port()->isOpen());
    // The port is closed only after the handlers of the reply, unless the mixer went away.
    if (options.contains("--hangup-after")) {
        // When the mixer hangs up, only the second event's outcome is checked, because the port
        // may already be closed when it fires.
        QCOMPARE(m_waitEvents.size(), 2);
        QVERIFY2(m_waitEvents.at(1).startsWith("ended replied"), qPrintable(m_waitEvents.at(1)));
    } else {
        // Both signals fire while the port is still open, so closing comes after the reply
        // handlers.
        QCOMPARE(m_waitEvents, (QStringList{"started, open", "ended replied, open"}));
    }
    // The simulator reports asynchronously, hence the polling. value(0) ignores any later report,
    // such as the hangup.
    QTRY_COMPARE(sim.reports().value(0), commandOnWire);
}

void tst_BurnModeHandshake::lineEndAddedOnlyWhenMissing_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("bare") << command;
    QTest::newRow("with CR LF") << command + "\r\n";
}

void tst_BurnModeHandshake::lineEndAddedOnlyWhenMissing()
{
    QFETCH(QByteArray, sent);
    MixerSim sim;
    QString error;
    QVERIFY2(sim.start({}, &error), qPrintable(error));

    // The needle is trimmed and lower-cased before it is looked for.
    QCOMPARE(m_handshake->exchange(sim.mixerEntry().portName, sent, " UpdatedReady\r\n", replyLimitMs),
             BurnModeHandshake::Outcome::Replied);
    QTRY_COMPARE(sim.reports(), QStringList{commandOnWire});
}

void tst_BurnModeHandshake::failures_data()
{
    // "sim", "stale" (the sim after an exchange with a mixer that answered), "none" (no port chosen) or
    // "missing" (a port that is not there)
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<BurnModeHandshake::Outcome>("outcome");
    QTest::addColumn<QStringList>("waitEvents");

    // The wait started and ended without a reply while the port stayed open.
    const QStringList waitedInVain{"started, open", "ended silent, open"};
    QTest::newRow("silent mixer") << "sim" << QStringList{"--silent"} << BurnModeHandshake::Outcome::NoReply
                                  << waitedInVain;
    // A reply from an earlier exchange does not count for this one.
    QTest::newRow("silent mixer after an answer")
        << "stale" << QStringList{"--silent"} << BurnModeHandshake::Outcome::NoReply << waitedInVain;
    // Bytes that do not contain the needle do not count as a reply.
    QTest::newRow("garbage") << "sim" << QStringList{"--garbage"} << BurnModeHandshake::Outcome::NoReply
                             << waitedInVain;
    // With an empty port name, the exchange returns before opening anything, so no wait signals
    // are expected.
    QTest::newRow("no port") << "none" << QStringList{} << BurnModeHandshake::Outcome::NoPort
                             << QStringList{};
    // A path in the temporary folder that is not a terminal: opening fails, and errorString() must
    // then be non-empty.
    QTest::newRow("port cannot be opened")
        << "missing" << QStringList{} << BurnModeHandshake::Outcome::OpenFailed << QStringList{};
}

void tst_BurnModeHandshake::failures()
{
    QFETCH(QString, device);
    QFETCH(QStringList, options);
    QFETCH(BurnModeHandshake::Outcome, outcome);
    QFETCH(QStringList, waitEvents);

    MixerSim sim;
    MixerSim earlier;
    QString portName;
    QString error;
    if (device == "sim" || device == "stale") {
        QVERIFY2(sim.start(options, &error), qPrintable(error));
        portName = sim.mixerEntry().portName;
    } else if (device == "missing") {
        portName = QDir::tempPath() + "/no-such-tty";
    }
    if (device == "stale") {
        QVERIFY2(earlier.start({}, &error), qPrintable(error));
        QCOMPARE(m_handshake->exchange(earlier.mixerEntry().portName, command, reply, replyLimitMs),
                 BurnModeHandshake::Outcome::Replied);
        m_waitEvents.clear();
    }

    // The short limit keeps the silent rows at about a second each.
    QCOMPARE(m_handshake->exchange(portName, command, reply, 1000), outcome);
    QVERIFY(!port()->isOpen());
    QCOMPARE(m_waitEvents, waitEvents);
    QVERIFY(!m_handshake->received().toLower().contains(reply));
    if (outcome == BurnModeHandshake::Outcome::OpenFailed)
        QVERIFY(!m_handshake->errorString().trimmed().isEmpty());
    // Every row that reached a mixer still delivered the command exactly once, with its line end.
    if (device != "none" && device != "missing")
        QTRY_COMPARE(sim.reports(), QStringList{commandOnWire});
}

void tst_BurnModeHandshake::noReplyWait_data()
{
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("portLeftOpen");
    // A timeout of 0, or a negative one, means the exchange does not wait for any reply.
    QTest::newRow("0") << 0 << false;
    QTest::newRow("negative") << -1 << false;
    QTest::newRow("0, port left open on another line") << 0 << true;
}

// Without a reply to wait for, the exchange is over once the command is out: a silent mixer does not
// make it fail.
void tst_BurnModeHandshake::noReplyWait()
{
    QFETCH(int, timeoutMs);
    QFETCH(bool, portLeftOpen);
    MixerSim sim;
    MixerSim other;
    QString error;
    QVERIFY2(sim.start({"--silent"}, &error), qPrintable(error));
    QVERIFY2(other.start({"--silent"}, &error), qPrintable(error));
    if (portLeftOpen) {
        port()->setPortName(other.mixerEntry().portName);
        port()->setBaudRate(QSerialPort::Baud9600);
        port()->setDataBits(QSerialPort::Data7);
        port()->setParity(QSerialPort::EvenParity);
        port()->setStopBits(QSerialPort::TwoStop);
        port()->setFlowControl(QSerialPort::SoftwareControl);
        QVERIFY(port()->open(QIODevice::ReadWrite));
    }

    // Sent is its own outcome, distinct from Replied, for an exchange that did not wait.
    QCOMPARE(m_handshake->exchange(sim.mixerEntry().portName, command, reply, timeoutMs),
             BurnModeHandshake::Outcome::Sent);
    QVERIFY(!port()->isOpen());
    // No reply wait means no replyWaitStarted or replyWaitEnded at all.
    QVERIFY(m_waitEvents.isEmpty());
    QTRY_COMPARE(sim.reports(), QStringList{commandOnWire});
    // Nothing reached the other mixer, so the command was not written through the port as it was
    // left.
    QVERIFY(other.reports().isEmpty());
    QCOMPARE(port()->baudRate(), 115200);
    QCOMPARE(port()->dataBits(), QSerialPort::Data8);
    QCOMPARE(port()->parity(), QSerialPort::NoParity);
    QCOMPARE(port()->stopBits(), QSerialPort::OneStop);
    QCOMPARE(port()->flowControl(), QSerialPort::NoFlowControl);
}

void tst_BurnModeHandshake::hangupEndsExchangeAtOnce()
{
    MixerSim sim;
    QString error;
    QVERIFY2(sim.start({"--hangup-after", "4"}, &error), qPrintable(error));
    int lossErrors = 0;
    // Counts the loss errors the port reports once the simulator drops its end.
    connect(port(), &QSerialPort::errorOccurred, this, [&lossErrors](QSerialPort::SerialPortError portError) {
        if (portError == QSerialPort::ReadError || portError == QSerialPort::ResourceError)
            ++lossErrors;
    });

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(m_handshake->exchange(sim.mixerEntry().portName, command, reply, replyLimitMs),
             BurnModeHandshake::Outcome::NoReply);
    // The full wait would take 100 cycles.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!port()->isOpen());
    // One report of the loss, not a storm of them.
    QCOMPARE(lossErrors, 1);
    QCOMPARE(m_waitEvents.size(), 2);
    // Unlike a silent mixer, the port is already closed when the end of the wait is signalled.
    QCOMPARE(m_waitEvents.at(1), "ended silent, closed");
    QTRY_COMPARE(sim.reports(), (QStringList{commandOnWire, "hangup"}));
}

// No widgets are needed, so the tests run without a GUI application.
QTEST_GUILESS_MAIN(tst_BurnModeHandshake)
#include "tst_burnmodehandshake.moc"
