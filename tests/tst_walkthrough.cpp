// The walk-through program end to end: a real updater window on an X server, releases on nginx, the
// simulated mixer behind the serial port. It must pass on the demo releases, name the step that fails
// on a broken server, and leave no process of its own behind either way.

#include "support/nginxserver.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Releases
{
    Demo,
    None,
    Damaged,
    // The demo releases, the newest with the signature of another.
    MismatchedSignature,
};

// Children of this test other than its nginx. The walk-through's own children come here when it
// exits (this test is a child subreaper), so whatever it failed to stop shows up.
QStringList leftoverProcesses()
{
    QStringList leftovers;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(::getpid()));
    const auto threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &thread : threads) {
        QFile children(tasks.filePath(thread + QStringLiteral("/children")));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        const auto pids = children.readAll().simplified().split(' ');
        for (const QByteArray &pid : pids) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
            if (pid.isEmpty() || !stat.open(QIODevice::ReadOnly))
                continue;
            // "<pid> (<name>) <state> ..."; the name may hold blanks and parentheses.
            const QByteArray line = stat.readAll();
            const qsizetype open = line.indexOf('(');
            const qsizetype close = line.lastIndexOf(')');
            const QByteArray name = line.mid(open + 1, close - open - 1);
            const char state = line.size() > close + 2 ? line.at(close + 2) : '?';
            if (state == 'Z') {
                ::waitpid(pid.toInt(), nullptr, WNOHANG); // ended; reap what was handed to us
                continue;
            }
            if (name != "nginx")
                leftovers.append(QString::fromLatin1(pid + ' ' + name));
        }
    }
    return leftovers;
}

} // namespace

class tst_Walkthrough : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void walkthrough_data();
    void walkthrough();

private:
    QString serverRoot(Releases releases);

    QTemporaryDir m_dir;
    QString m_demoRoot;
    QStringList m_brands;
};

void tst_Walkthrough::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
    m_demoRoot = qEnvironmentVariable("DEMO_SERVER_ROOT");
    const QDir brands(m_demoRoot + QStringLiteral("/firmware/KV12R"));
    m_brands = brands.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QVERIFY2(
        QFile::exists(brands.filePath(QStringLiteral("VORTA/fw_V1.0.12.7z"))),
        qPrintable(
            QStringLiteral("no demo releases under %1: build the demo_releases target").arg(m_demoRoot)));
}

// A server folder for each brand the demo releases have, so the brand in the program's
// customization file does not matter.
QString tst_Walkthrough::serverRoot(Releases releases)
{
    if (releases == Releases::Demo)
        return m_demoRoot;
    const QString root = m_dir.filePath(QString::number(static_cast<int>(releases)));
    for (const QString &brand : std::as_const(m_brands)) {
        const QString folder = root + QStringLiteral("/firmware/KV12R/") + brand;
        if (!QDir().mkpath(releases == Releases::None ? folder : folder + QStringLiteral("/signatures")))
            return {};
        const QString demo = m_demoRoot + QStringLiteral("/firmware/KV12R/VORTA");
        if (releases == Releases::Damaged) {
            // Signed by the maker, so that the walk gets as far as unpacking it.
            QFile release(folder + QStringLiteral("/fw_V2.0.0.7z"));
            if (!release.open(QIODevice::WriteOnly) || release.write("7z in name only\n") < 0)
                return {};
            release.close();
            if (QProcess::execute(qEnvironmentVariable("PACKER"),
                                  {"--key", qEnvironmentVariable("DEMO_PRIVATE_KEY"), "--sign", release.fileName()}) != 0)
                return {};
        } else if (releases == Releases::MismatchedSignature) {
            if (!QFile::copy(demo + QStringLiteral("/fw_V1.0.12.7z"), folder + QStringLiteral("/fw_V1.0.12.7z")) ||
                !QFile::copy(demo + QStringLiteral("/signatures/fw_V1.0.10.7z.sig"),
                             folder + QStringLiteral("/signatures/fw_V1.0.12.7z.sig")))
                return {};
        }
    }
    return root;
}

void tst_Walkthrough::walkthrough_data()
{
    QTest::addColumn<Releases>("releases");
    QTest::addColumn<QString>("expectVersion");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("lastStep");
    QTest::addColumn<QStringList>("shots");

    // The newest by version, not by text: V1.0.12 above V1.0.9.
    QTest::newRow("demo releases") << Releases::Demo << "fw_V1.0.12.7z" << 0
                                   << R"(^step 9: burn ends with "Download successful!!" \.\.\. ok)"
                                   << QStringList{"01-model-page.png",       "02-online-page.png",
                                                  "03-newest-version.png",   "04-download.png",
                                                  "05-upgrade-page.png",     "06-update.png",
                                                  "06-update-dialog.png",    "07-handshake.png",
                                                  "07-handshake-dialog.png", "08-close-refused.png",
                                                  "08-close-refused-dialog.png", "09-download-successful.png"};
    QTest::newRow("no release on the server")
        << Releases::None << QString() << 1 << R"(^step 3: .* FAILED: no release shown)"
        << QStringList{"03-newest-version-failed.png"};
    // The extraction's error box is not part of the walk: it fails the step and is named.
    QTest::newRow("damaged release")
        << Releases::Damaged << QString() << 1
        << R"(^step 4: .* FAILED: .*message box \[Error\] "File download failed!")"
        << QStringList{"04-download-failed.png"};
    // Verified before anything is unpacked: a release whose signature is another's is refused.
    QTest::newRow("signature of another release")
        << Releases::MismatchedSignature << QString() << 1
        << R"(^step 4: .* FAILED: .*message box \[Error\] "The firmware package could not be verified)"
        << QStringList{"04-download-failed.png"};
}

void tst_Walkthrough::walkthrough()
{
    QFETCH(Releases, releases);
    QFETCH(QString, expectVersion);
    QFETCH(int, exitCode);
    QFETCH(QString, lastStep);
    QFETCH(QStringList, shots);

    const QString root = serverRoot(releases);
    QVERIFY(!root.isEmpty());
    NginxServer server;
    QString error;
    QVERIFY2(server.start(root, &error), qPrintable(error));

    const QString shotsDir = m_dir.filePath(QStringLiteral("shots-") + QTest::currentDataTag());
    QStringList arguments{QStringLiteral("--server"), server.url(), QStringLiteral("--shots"), shotsDir};
    if (!expectVersion.isEmpty())
        arguments << QStringLiteral("--expect-version") << expectVersion;
    QProcess walk;
    // A profile of its own for each walk: the release one installs is no history of the next.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), shotsDir + QStringLiteral("-profile"));
    walk.setProcessEnvironment(environment);
    walk.start(qEnvironmentVariable("UPDATER_BIN_DIR") + QStringLiteral("/kv12r-walkthrough"), arguments);
    QVERIFY2(walk.waitForFinished(200000), "the walk-through did not end");
    const QString output = QString::fromLocal8Bit(walk.readAllStandardOutput());
    const QString log = QString::fromLocal8Bit(walk.readAllStandardError()).right(3000);
    const QString report = output + QStringLiteral("\n--- log (end) ---\n") + log;

    QVERIFY2(walk.exitStatus() == QProcess::NormalExit, qPrintable(report));
    QVERIFY2(walk.exitCode() == exitCode, qPrintable(report));
    QVERIFY2(output.contains(QRegularExpression(lastStep, QRegularExpression::MultilineOption)),
             qPrintable(report));
    for (const QString &shot : std::as_const(shots))
        QVERIFY2(!QImage(shotsDir + QLatin1Char('/') + shot).isNull(),
                 qPrintable(shot + QStringLiteral(" missing")));
    const QStringList leftovers = leftoverProcesses();
    QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(QStringLiteral(", "))));
}

QTEST_GUILESS_MAIN(tst_Walkthrough)
#include "tst_walkthrough.moc"
