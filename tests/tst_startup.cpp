/*
 * Tests the program's start-up: picking a translation from the brand and the system locale,
 * writing a default customization config only when none exists, making its working folders,
 * formatting log lines, and parsing the command line. Some tests call the start-up functions in
 * this process; others copy the program into a temporary folder and run it as a child process with
 * TMPDIR and XDG_CACHE_HOME pointed inside it. The config file lies beside the test binary and is
 * shared by every test, so init deletes it before each test. It also clears capturedLines, which
 * captureLine fills only while installed as Qt's message handler.
 */
#include "core/language.h"
#include "core/logging.h"
#include "core/settings.h"
#include "startup.h"
#include "support/programcopy.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void languageChoice_data();
    void languageChoice();
    void firstStartWritesDefaults();
    void existingConfigIsNeverChanged();
    void missingBrandLetsTheLocaleDecide();
    void pathsCreateTheirFolders();
    void foreignWorkingFolderIsLeftAlone_data();
    void foreignWorkingFolderIsLeftAlone();
    void logLineCarriesSourceAndLine();
    void programStartsInTheChosenLanguage_data();
    void programStartsInTheChosenLanguage();
    void logFileIsOnlyEverThisUsersOwn_data();
    void logFileIsOnlyEverThisUsersOwn();
    void commandLineThatEndsTheProgram_data();
    void commandLineThatEndsTheProgram();
};

namespace {
// Collects every message logged while captureLine is installed; init empties it before each test.
QStringList capturedLines;

void captureLine(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedLines.append(message);
}

QString configPath()
{
    // Lives beside the test binary, the same place the start-up functions under test read and
    // write.
    return QCoreApplication::applicationDirPath() + "/customization/config.ini";
}

// Starts a copy of the program in `folder` with `arguments`, with `folder`/tmp as its temporary folder
// and `folder`/cache as its cache folder, and waits until `logFile` holds `line`. Returns that text.
QString runProgramUntilLogged(const QString &folder, const QString &lang, const QString &logFile,
                              const QString &line, const QStringList &arguments = {})
{
    QProcess updater;
    // Starts empty. These two folders are inserted so that the copy's temporary and cache files
    // stay inside `folder`.
    QProcessEnvironment folders;
    folders.insert("TMPDIR", folder + "/tmp");
    folders.insert("XDG_CACHE_HOME", folder + "/cache");
    if (!startProgramCopy(updater, folder, lang, folders, arguments))
        return QStringLiteral("program did not start");
    QFile log(logFile);
    // Opens the file afresh on every poll and closes it again, so each call reads the whole file
    // as it stands at that moment.
    const auto logged = [&log] {
        const QString text = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
        log.close();
        return text;
    };
    QString text;
    (void)QTest::qWaitFor([&] { return (text = logged()).contains(line); }, 20000);
    if (updater.state() != QProcess::Running) // the window must be up and waiting for the user
        text += QStringLiteral("\n[program ended early]");
    // Asked to end as the system asks it, with no burn running, the program closes its window and ends.
    updater.terminate();
    // The program must end by itself within 10 seconds with a normal exit and code 0. Otherwise a
    // marker is appended, which callers look for through "[program ".
    if (!updater.waitForFinished(10000) || updater.exitStatus() != QProcess::NormalExit || updater.exitCode() != 0)
        text += QStringLiteral("\n[program did not end on request]");
    // Runs even after a clean exit, so a program that ignored terminate is never left running
    // after the test.
    updater.kill();
    updater.waitForFinished();
    return text;
}
} // namespace

void tst_Startup::init()
{
    QFile::remove(configPath());
    capturedLines.clear();
}

void tst_Startup::languageChoice_data()
{
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("logLine");

    const QString en = ":/Resource/language_en.qm";
    const QString zh = ":/Resource/language_zh.qm";
    const QString tc = ":/Resource/language_tc.qm";
    // The type column is the integer value of InterfaceLanguage: 0 for English, 1 for simplified
    // and 2 for traditional Chinese, as the zh_CN rows and missingBrandLetsTheLocaleDecide show.
    // "VORTA" and the test brand always get English. Other brands follow the locale, and a locale
    // with no match is logged with "default:".
    QTest::newRow("first brand, Chinese system") << "VORTA" << "zh_TW" << en << 0 << "English system";
    QTest::newRow("test brand, simplified") << "VORTA_TEST_Version" << "zh_CN" << en << 0 << "English system";
    QTest::newRow("first brand, German") << "VORTA" << "de_DE" << en << 0 << "English system";
    // Lowercase "vorta" is not the first brand, so the locale decides as for any other brand.
    QTest::newRow("brand is case-sensitive") << "vorta" << "zh_CN" << zh << 1 << "当前语言是简体中文";
    QTest::newRow("other brand, Taiwan") << "KESTIN" << "zh_TW" << tc << 2 << "当前语言是繁体中文";
    QTest::newRow("other brand, Hong Kong") << "KESTIN" << "zh_HK" << tc << 2 << "当前语言是繁体中文";
    QTest::newRow("other brand, mainland") << "KESTIN" << "zh_CN" << zh << 1 << "当前语言是简体中文";
    QTest::newRow("other brand, English") << "KESTIN" << "en_GB" << en << 0 << "English system";
    QTest::newRow("other brand, German") << "KESTIN" << "de_DE" << en << 0 << "default:English system";
    QTest::newRow("start-up default brand") << "R-DRIFT" << "ja_JP" << en << 0 << "default:English system";
}

void tst_Startup::languageChoice()
{
    QFETCH(QString, brand);
    QFETCH(QString, locale);
    QFETCH(QString, file);
    QFETCH(int, type);
    QFETCH(QString, logLine);

    // The handler is installed only around the one call, so the captured lines are exactly the
    // ones chooseLanguage logs.
    const QtMessageHandler previous = qInstallMessageHandler(captureLine);
    const LanguageChoice choice = chooseLanguage(brand, QLocale(locale));
    qInstallMessageHandler(previous);

    QCOMPARE(choice.translationFile, file);
    QCOMPARE(static_cast<int>(choice.language), type);
    QVERIFY2(capturedLines.contains(logLine), qPrintable(capturedLines.join(" | ")));
    // The chosen file must really exist among the compiled-in resources, not merely have the
    // expected name.
    QVERIFY(QFile::exists(choice.translationFile));
}

void tst_Startup::firstStartWritesDefaults()
{
    // Removing the whole folder makes ensureCustomizationConfig create both the folder and the
    // file.
    QDir(QCoreApplication::applicationDirPath() + "/customization").removeRecursively();
    ensureCustomizationConfig();
    QVERIFY(QFile::exists(configPath()));
    QSettings settings(configPath(), QSettings::IniFormat);
    // The key is spelled "visble" in the config the code writes, and it is checked as written.
    QCOMPARE(settings.value("company/name").toString(), QString("VORTA"));
    QCOMPARE(settings.value("visble/mcu").toString(), QString("0"));
    // Exactly these two keys, with nothing else added.
    QCOMPARE(settings.allKeys().size(), 2);
}

void tst_Startup::existingConfigIsNeverChanged()
{
    // The returned path is unused. The call comes before the file is opened for writing, which
    // needs the customization folder in place.
    customizationConfigPath();
    QFile file(configPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray content = "[company]\nname=KESTIN\n";
    file.write(content);
    file.close();

    // A config that only names the brand, without the other key, must stay byte for byte as
    // written.
    ensureCustomizationConfig();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
}

void tst_Startup::missingBrandLetsTheLocaleDecide()
{
    // A config with no company/name. ensureCustomizationConfig must not add one, so the language
    // brand falls back to "R-DRIFT" and the locale picks the language, while the content brand
    // stays "VORTA".
    QSettings(customizationConfigPath(), QSettings::IniFormat).setValue("visble/mcu", 1);
    ensureCustomizationConfig();
    QCOMPARE(languageBrand(), QString("R-DRIFT"));
    QCOMPARE(contentBrand(), QString("VORTA"));
    QCOMPARE(chooseLanguage(languageBrand(), QLocale("zh_CN")).language, InterfaceLanguage::SimplifiedChinese);
}

void tst_Startup::pathsCreateTheirFolders()
{
    const QString temp = QDir::fromNativeSeparators(QDir::tempPath());
    // The folder is removed first, so the path accessor itself must create it.
    QDir(temp + "/firmware_compress").removeRecursively();
    QCOMPARE(firmwareArchivePath(), temp + "/firmware_compress/firmware.bin");
    QVERIFY(QFileInfo(temp + "/firmware_compress").isDir());
    // Only the folder is made; the archive file inside it is not created.
    QVERIFY(!QFile::exists(firmwareArchivePath()));

    QDir(temp + "/firmware_decompression").removeRecursively();
    QCOMPARE(firmwareDecompressionDir(), temp + "/firmware_decompression");
    QVERIFY(QFileInfo(temp + "/firmware_decompression").isDir());
}

void tst_Startup::foreignWorkingFolderIsLeftAlone_data()
{
    QTest::addColumn<bool>("link");
    QTest::newRow("a link to elsewhere") << true;
    QTest::newRow("another user's folder") << false;
}

// The temporary folder may be shared with other users: what they put there under our folder names is
// neither emptied nor used.
void tst_Startup::foreignWorkingFolderIsLeftAlone()
{
    QFETCH(bool, link);
    // The second row needs to change a folder's owner, which only root can do.
    if (!link && ::geteuid() != 0)
        QSKIP("handing a folder to another user needs root");

    QTemporaryDir cache;
    // Points the cache folder at a fresh temporary folder, so the fallback working folder can be
    // checked exactly and is removed with `cache`.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    const QString temp = QDir::fromNativeSeparators(QDir::tempPath());
    const QString planted = temp + "/firmware_decompression";
    QDir(planted).removeRecursively();
    // Both the folder and a possible link left by an earlier run are removed, so the row starts
    // from a clean name.
    QFile::remove(planted);
    QTemporaryDir victim;
    QFile keep(victim.path() + "/keep.txt");
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.close();
    if (link) {
        QVERIFY(QFile::link(victim.path(), planted));
    } else {
        QVERIFY(QDir().mkpath(planted + "/JL"));
        // Hands the planted folder to a different uid and gid, so it is no longer this user's own.
        QVERIFY(::chown(QFile::encodeName(planted).constData(), 65534, 65534) == 0);
    }

    const QString workspace = firmwareDecompressionDir();
    // The planted name in the temporary folder is refused, and the working folder is made under
    // the cache folder instead.
    QCOMPARE(workspace, cache.path() + "/kv12r-updater/firmware_decompression");
    QVERIFY(QFileInfo(workspace).isDir());
    // The folder the link pointed to keeps its file, so it was not emptied through the link.
    QVERIFY(QFile::exists(victim.path() + "/keep.txt"));
    QVERIFY(QFileInfo(planted).isSymLink() || QFileInfo::exists(planted + "/JL"));

    // Removes the planted link or folder and the cache override, so later tests see the default
    // temporary and cache folders.
    QFile::remove(planted);
    QDir(planted).removeRecursively();
    qunsetenv("XDG_CACHE_HOME");
}

void tst_Startup::logLineCarriesSourceAndLine()
{
    // Only the file's base name is kept, whether the path uses slashes or backslashes.
    QCOMPARE(formatLogLine("/work/src/burnmode.cpp", 42, "CDC recv: 75 70"),
             QString("burnmode.cpp:42 CDC recv: 75 70"));
    QCOMPARE(formatLogLine("C:\\src\\main.cpp", 7, "中文系统"), QString("main.cpp:7 中文系统"));

    // The handler writes the same line to the log file.
    installLogHandler();
    qDebug() << "log line" << 7;
    // The number of the qDebug line above, which the handler must write into the log.
    const int line = __LINE__ - 1;
    // Restores Qt's default handler, so nothing later in the run writes into the log file.
    qInstallMessageHandler(nullptr);
    QFile log(logFilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains(QStringLiteral("tst_startup.cpp:%1 log line 7\n").arg(line).toUtf8()));
}

void tst_Startup::programStartsInTheChosenLanguage_data()
{
    QTest::addColumn<QByteArray>("config"); // empty: no customization file at all
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("first start writes the first brand")
        << QByteArray() << "zh_TW.UTF-8" << "English system" << QStringList();
    QTest::newRow("no brand: the locale decides") << QByteArray("[visble]\nmcu=1\n") << "zh_TW.UTF-8"
                                                  << QStringLiteral("当前语言是繁体中文") << QStringList();
    QTest::newRow("other brand, simplified") << QByteArray("[company]\nname=KESTIN\n") << "zh_CN.UTF-8"
                                             << QStringLiteral("当前语言是简体中文") << QStringList();
    QTest::newRow("other brand, German")
        << QByteArray("[company]\nname=KESTIN\n") << "de_DE.UTF-8" << "default:English system" << QStringList();
    // A file named on the command line is the program's to take up; it does not stop the start.
    QTest::newRow("a file as argument") << QByteArray() << "en_US.UTF-8" << "English system"
                                        << QStringList{"/srv/kv12r/fw_V1.0.12.7z"};
    // Qt's own options, a file, "--" and a name starting with a dash must all be accepted without
    // ending the start.
    QTest::newRow("Qt's options and a file")
        << QByteArray() << "en_US.UTF-8" << "English system"
        << QStringList{"-platform", "offscreen", "-style=fusion", "fw_V1.0.12.7z", "--", "-odd-name.7z"};
}

// The program itself, from a folder of its own: its start-up reads the customization file and the
// system locale, logs its choice to a fresh log file and shows its window.
void tst_Startup::programStartsInTheChosenLanguage()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, lang);
    QFETCH(QString, line);
    QFETCH(QStringList, arguments);

    QTemporaryDir folder;
    // An empty config column means no customization folder is made, so the program must create the
    // file itself.
    if (!config.isEmpty()) {
        QVERIFY(QDir().mkpath(folder.filePath("customization")));
        QFile file(folder.filePath("customization/config.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(config);
    }
    QVERIFY(QDir().mkpath(folder.filePath("tmp")));
    // A stale log is left with an earlier run's line; the check at 614 proves the program starts a
    // fresh log.
    QFile log(folder.filePath("tmp/kv12r-updater.log"));
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write("a line from an earlier run\n");
    log.close();

    const QString text = runProgramUntilLogged(folder.path(), lang, log.fileName(), line, arguments);
    // Any "[program " marker from runProgramUntilLogged means the program ended early or did not
    // end on request.
    QVERIFY2(!text.contains("[program "), qPrintable(text));
    // The line must be logged from language.cpp, in the file:line format checked in
    // logLineCarriesSourceAndLine.
    QVERIFY2(text.contains(QRegularExpression("language\\.cpp:\\d+ " + QRegularExpression::escape(line) + "\\n")),
             qPrintable(text));
    QVERIFY(!text.contains("a line from an earlier run"));
    // Only the first-start row gets a written config; the others keep the files the test planted.
    if (config.isEmpty())
        QCOMPARE(QSettings(folder.filePath("customization/config.ini"), QSettings::IniFormat)
                     .value("company/name")
                     .toString(),
                 QString("VORTA"));
}

void tst_Startup::logFileIsOnlyEverThisUsersOwn_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("a link to another file") << "symlink";
    QTest::newRow("a second name of another file") << "hardlink";
    QTest::newRow("a pipe") << "fifo";
    QTest::newRow("another user's file") << "foreign";
}

// Another user may put anything under the log's name in a shared temporary folder: the program
// neither truncates nor writes what it leads to, does not hang on it, and logs to its cache folder.
void tst_Startup::logFileIsOnlyEverThisUsersOwn()
{
    QFETCH(QString, planted);
    // The foreign row has to change a file's owner, which needs root.
    if (planted == "foreign" && ::geteuid() != 0)
        QSKIP("handing a file to another user needs root");

    QTemporaryDir folder;
    QVERIFY(QDir().mkpath(folder.filePath("tmp")));
    const QString logPath = folder.filePath("tmp/kv12r-updater.log");
    const QString victim = folder.filePath("victim.txt");
    const QByteArray victimText = "not the updater's to write\n";
    // In the foreign row, the log's own name is the file that must not be written. In the other
    // rows, it is victim.txt, which the planted link leads to.
    QFile file(planted == "foreign" ? logPath : victim);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(victimText);
    file.close();
    if (planted == "symlink")
        QVERIFY(QFile::link(victim, logPath));
    else if (planted == "hardlink")
        QCOMPARE(::link(QFile::encodeName(victim).constData(), QFile::encodeName(logPath).constData()), 0);
    else if (planted == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(logPath).constData(), 0666), 0);
    else
        QCOMPARE(::chown(QFile::encodeName(logPath).constData(), 65534, 65534), 0);

    // The log is expected in the cache folder, since the planted name in tmp is refused.
    const QString text = runProgramUntilLogged(folder.path(), "en_US.UTF-8",
                                               folder.filePath("cache/kv12r-updater/kv12r-updater.log"),
                                               "English system");
    QVERIFY2(text.contains("English system") && !text.contains("[program "), qPrintable(text));
    // The program must log why it turned away from the planted file.
    QVERIFY(text.contains("is not this user's own file"));
    QFile written(planted == "foreign" ? logPath : victim);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), victimText);
}

void tst_Startup::commandLineThatEndsTheProgram_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // a pattern for standard output
    QTest::addColumn<QString>("errors"); // a pattern for standard error

    // The usage text must go to standard output only, list the -h and -v lines last, and end with
    // a newline.
    const QString usage = "^Usage: \\S*kv12r-updater \\[options\\]\\n(.*\\n)+  -h, --help .*\\n  -v, --version .*\\n$";
    // UPDATER_VERSION is pasted in as a string literal, so the expected version comes from the
    // build.
    const QString version = "^KV12R Update Tool " UPDATER_VERSION "\\n$";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << "^$";
    QTest::newRow("-h beside a file") << QStringList{"fw_V1.0.12.7z", "-h"} << 0 << usage << "^$";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << version << "^$";
    QTest::newRow("-v after Qt's options")
        << QStringList{"-platform", "xcb", "-style", "fusion", "-reverse", "-v"} << 0 << version << "^$";
    // Every rejected command line ends with exit code 2 and leaves standard output empty.
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2 << "^$"
                                    << "^Unknown option 'frobnicate'\\.\\n\\nUsage: .*";
    QTest::newRow("unknown option beside a file")
        << QStringList{"fw_V1.0.12.7z", "-x"} << 2 << "^$" << "^Unknown option 'x'\\.\\n";
    QTest::newRow("unknown option before --help")
        << QStringList{"--frobnicate", "--help"} << 2 << "^$" << "^Unknown option 'frobnicate'\\.\\n";
    // "-platform" with nothing after it is reported as a missing value and not taken as a file
    // name.
    QTest::newRow("Qt's option without its value")
        << QStringList{"-platform"} << 2 << "^$" << "^Missing value after '-platform'\\.\\n";
}

// These end the program before anything of a start: no window (none could be shown here, there is no
// display), no customization file, no log file, no lock, no working folder.
void tst_Startup::commandLineThatEndsTheProgram()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, errors);

    QTemporaryDir folder;
    // A bare copy of the program in its own folder, so any customization or log files it made
    // would show up in the folder scan.
    const QString program = copyProgram(folder.filePath("app"));
    QVERIFY(!program.isEmpty());
    QVERIFY(QDir().mkpath(folder.filePath("tmp")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", folder.filePath("tmp"));
    environment.insert("XDG_CACHE_HOME", folder.filePath("cache"));
    // Also redirects the config home, so no file could land in the real user's folders.
    environment.insert("XDG_CONFIG_HOME", folder.filePath("config"));
    environment.insert("LANG", "C.UTF-8");
    // No display and no locale overrides remain, so a window cannot appear and LANG alone sets the
    // locale.
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "LC_ALL", "LANGUAGE"})
        environment.remove(name);
    QProcess updater;
    updater.setProcessEnvironment(environment);
    updater.start(program, arguments);
    QVERIFY(updater.waitForFinished(20000));
    const QString standardOutput = QString::fromUtf8(updater.readAllStandardOutput());
    const QString standardError = QString::fromUtf8(updater.readAllStandardError());
    const QString both = standardOutput + "\n---\n" + standardError;
    QCOMPARE(updater.exitStatus(), QProcess::NormalExit);
    QVERIFY2(updater.exitCode() == exitCode, qPrintable(both));
    QVERIFY2(QRegularExpression(output).match(standardOutput).hasMatch(), qPrintable(both));
    QVERIFY2(QRegularExpression(errors).match(standardError).hasMatch(), qPrintable(both));

    QDirIterator left(folder.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    QStringList entries;
    while (left.hasNext())
        entries.append(QDir(folder.path()).relativeFilePath(left.next()));
    entries.sort();
    // Only the copied program and the tmp folder made above may be present; anything else would
    // mean the start went further.
    QCOMPARE(entries, (QStringList{"app", "app/kv12r-updater", "tmp"}));
}

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
