/*
 * Drives one online update through a real MainWindow, step by step, as a user would, and saves
 * pictures along the way. run starts or adopts a simulated mixer and gives the window the built-in
 * release key, an optional server and a serial-port list with the mixer added. It looks up the
 * widgets it needs by object name, then runs the steps in order until one fails. Each step clicks
 * through queued calls and then polls with waitUntil, which spins short event loops so the window
 * keeps working; any visible message box ends a wait as a failure. A watch timer catches dialogs
 * shown inside the window's own waits and ends the process if one of those waits lasts too long.
 * stopEverything ends the mixer, removes the marker and stops leftover child processes.
 */
#include "walkthrough.h"

#include "releasekey.h"

#include "mainwindow.h"
#include "platform/filesystem.h"
#include "core/settings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QProgressDialog>
#include <QScreen>
#include <QStackedWidget>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <windows.h>
// Needs the declarations above.
#include <tlhelp32.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace {

// The simulated mixer leaves this file behind when it has answered the burn-mode command; the demo
// package's flasher reads it to decide whether a mixer is in burn mode.
const QString kBurnModeMarker = QStringLiteral("kv12r-mixer-burn-mode");
// The bytes the window is expected to send when it asks for burn mode. stepHandshake looks for
// their hex form in the mixer's reports.
const QByteArray kBurnModeCommand = QByteArrayLiteral("TcluhBY79X pfqrvo\r\n");

// Passed to a mixer started here as --delay, in milliseconds.
constexpr int kMixerAnswerDelayMs = 700;
// Period of each waitUntil round, and of the polls for leftover processes to end.
constexpr int kPollMs = 20;
// How long leftover processes get to end, once asked to, before being given up on or killed.
constexpr int kStopLimitMs = 3000;
// Watch timer period. It is short, so a dialog that is shown only briefly is still caught.
constexpr int kWatchMs = 25;
// Beyond a step's own limit, how long the window may stay inside one of its waits before the run is
// given up from the watch timer (its longest wait, the handshake with the ready dialog, is ~20 s).
constexpr int kStuckGraceMs = 30000;

// Writes in the local encoding and flushes at once, so a line survives the std::_Exit in watch,
// which does not flush stdio.
void say(const QString &text, bool endLine = true)
{
    const QByteArray bytes = text.toLocal8Bit() + (endLine ? "\n" : "");
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Matches the label text exactly. The labels passed in are translated through MainWindow::tr, as
// the window shows them.
QWidget *visibleProgressDialog(const QString &label)
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        auto *dialog = qobject_cast<QProgressDialog *>(widget);
        if (dialog && dialog->isVisible() && dialog->labelText() == label)
            return dialog;
    }
    return nullptr;
}

// Every visible top-level message box. waitUntil and failure treat each one as unexpected.
QList<QMessageBox *> visibleMessageBoxes()
{
    QList<QMessageBox *> boxes;
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            boxes.append(box);
    }
    return boxes;
}

// The same path is passed to the mixer through --burn-mode-file and removed before and after a
// run.
QString markerPath()
{
    return QDir::tempPath() + QLatin1Char('/') + kBurnModeMarker;
}

#ifdef Q_OS_WIN
// A flashing script still running when a step failed is ours to end: the window leaves a running
// script alone on purpose, so that a real burn is never cut off half way. Parent ids can outlive their
// process and be handed out again, so only processes started after their parent count as its children.
void terminateDescendants()
{
    // One process from the snapshot: its id, its parent's id and its executable name.
    struct Entry
    {
        DWORD pid;
        DWORD parent;
        QString name;
    };
    QList<Entry> entries;
    // A single snapshot of all processes. The walk below uses only this snapshot, so processes
    // started later are not seen.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        entries.append(
            {entry.th32ProcessID, entry.th32ParentProcessID, QString::fromWCharArray(entry.szExeFile)});
    CloseHandle(snapshot);

    // Gives the creation time as a 64-bit FILETIME count, or the maximum value for a process that
    // cannot be opened or queried. Because of this, an unknown child always passes the comparison
    // below, while an unknown parent lets only unknown children pass.
    const auto startTime = [](DWORD pid) {
        FILETIME created{}, unused{};
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        const bool known = process && GetProcessTimes(process, &created, &unused, &unused, &unused);
        if (process)
            CloseHandle(process);
        return known ? (quint64(created.dwHighDateTime) << 32) | created.dwLowDateTime : ~quint64(0);
    };
    QList<DWORD> found;
    // Breadth-first from this process: each child found is queued so that its own children are
    // found too. `found` keeps a pid from being added twice, and a process listed as its own
    // parent is skipped.
    QList<DWORD> queue{GetCurrentProcessId()};
    while (!queue.isEmpty()) {
        const DWORD parent = queue.takeFirst();
        for (const Entry &candidate : std::as_const(entries)) {
            if (candidate.parent == parent && candidate.pid != parent && !found.contains(candidate.pid) &&
                startTime(candidate.pid) >= startTime(parent)) {
                found.append(candidate.pid);
                queue.append(candidate.pid);
                say(QStringLiteral("stopping leftover process %1 (%2)")
                        .arg(candidate.pid)
                        .arg(candidate.name));
            }
        }
    }
    // Each process is terminated with exit code 1 and waited for, up to kStopLimitMs each. A
    // process that cannot be opened is skipped.
    for (const DWORD pid : std::as_const(found)) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
        if (!process)
            continue;
        TerminateProcess(process, 1);
        WaitForSingleObject(process, kStopLimitMs);
        CloseHandle(process);
    }
}
#else
// Reads /proc/<pid>/task/<tid>/children for every thread, since each of these files lists only the
// children that thread created. A file that cannot be opened is skipped.
QList<qint64> childProcesses(qint64 pid)
{
    QList<qint64> children;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const auto threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &thread : threads) {
        QFile file(tasks.filePath(thread + QStringLiteral("/children")));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The file holds space-separated ids with a trailing space; for example "812 815 " gives
        // 812 and 815.
        const auto pids = file.readAll().simplified().split(' ');
        for (const QByteArray &child : pids) {
            if (!child.isEmpty())
                children.append(child.toLongLong());
        }
    }
    return children;
}

// Gives an empty name when the process is already gone.
QString processName(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/comm").arg(pid));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()).trimmed() : QString();
}

// Gone, or ended and only waiting to be reaped.
bool hasEnded(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const QByteArray stat = file.readAll(); // "<pid> (<name>) <state> ..."
    const qsizetype nameEnd = stat.lastIndexOf(')');
    // The state letter follows ") " after the last ')'. The search runs from the end because the
    // process name itself may contain ')'. "Z" marks a zombie, so "812 (sh) Z 1 ..." counts as
    // ended.
    return nameEnd < 0 || stat.mid(nameEnd + 2, 1) == "Z";
}

// A flashing script still running when a step failed is ours to end: the window leaves a running
// script alone on purpose, so that a real burn is never cut off half way.
void terminateDescendants()
{
    QList<qint64> found;
    // The whole tree is collected, breadth-first from this process, before any signal is sent.
    QList<qint64> queue = childProcesses(::getpid());
    while (!queue.isEmpty()) {
        const qint64 pid = queue.takeFirst();
        found.append(pid);
        queue.append(childProcesses(pid));
    }
    for (const qint64 pid : found) {
        say(QStringLiteral("stopping leftover process %1 (%2)").arg(pid).arg(processName(pid)));
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
    // Polls every kPollMs until all processes have ended or kStopLimitMs has passed. Whatever
    // still runs then gets SIGKILL.
    const QDeadlineTimer deadline(kStopLimitMs);
    while (!std::all_of(found.begin(), found.end(), hasEnded) && !deadline.hasExpired())
        QThread::msleep(kPollMs);
    for (const qint64 pid : found) {
        if (!hasEnded(pid))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}
#endif

} // namespace

// The watch timer is only set up here. run starts it once the window is shown, and stopEverything
// stops it.
Walkthrough::Walkthrough(Options options) : m_options(std::move(options))
{
    m_watchTimer.setInterval(kWatchMs);
    connect(&m_watchTimer, &QTimer::timeout, this, &Walkthrough::watch);
}

// The window is destroyed before the mixer and leftover processes are stopped, the same order run
// uses.
Walkthrough::~Walkthrough()
{
    m_window.reset();
    stopEverything();
}

int Walkthrough::run()
{
    if (!QDir().mkpath(m_options.shotsDir)) {
        say(QStringLiteral("cannot create the screenshot folder ") + m_options.shotsDir);
        return 1;
    }
    // Made absolute so that the printed folder and every shot path are absolute.
    m_options.shotsDir = QFileInfo(m_options.shotsDir).absoluteFilePath();
    // Pictures of an earlier run would pass for this run's.
    QDir shots(m_options.shotsDir, QStringLiteral("[0-9][0-9]-*.png"), QDir::NoSort, QDir::Files);
    const auto oldShots = shots.entryList();
    for (const QString &name : oldShots)
        shots.remove(name);
    say(QStringLiteral("screenshots: ") + m_options.shotsDir);

    QString error;
    if (!startMixer(&error)) {
        say(QStringLiteral("FAILED: the simulated mixer did not start: ") + error);
        stopEverything();
        return 1;
    }
    say(QStringLiteral("mixer: simulated on ") + m_mixerPort);

    // Made only after the mixer is up, because the mixer's port is added to this window's port
    // list below.
    m_window = std::make_unique<MainWindow>();
    m_window->setReleaseKey(builtInReleaseKey());
    if (!m_options.serverUrl.isEmpty())
        m_window->setFirmwareServerForTesting(m_options.serverUrl);
    // The simulated port as one more serial-port entry, appended to the system's real ports each
    // time the window lists them.
    const Platform::SerialPortEntry mixer{
        m_mixerPort, QStringLiteral("USB Serial Device"), true, 0x3654, true, 0x5155};
    m_window->setSerialPortListerForTesting([mixer] {
        QList<Platform::SerialPortEntry> ports = Platform::systemSerialPorts();
        ports.append(mixer);
        return ports;
    });
    say(QStringLiteral("server: ") + m_window->firmwareServerUrl());
    // Every widget a step uses must exist before the window is shown. `error` names the first one
    // that is absent.
    if (!findWidgets(&error)) {
        say(QStringLiteral("FAILED: the window has no widget ") + error);
        m_window.reset();
        stopEverything();
        return 1;
    }
    // Placed and shown as the program's start-up does it.
    m_window->move(QGuiApplication::primaryScreen()->geometry().center() - m_window->rect().center());
    m_window->show();
    m_watchTimer.start();

    // Each step has a title for its progress line, a slug for its picture names and the member it
    // runs. Later steps rely on the window state that earlier steps left behind, so the order
    // matters.
    const std::vector<Step> steps{
        {QStringLiteral("model page shown"), QStringLiteral("model-page"), &Walkthrough::stepModelPage},
        {QStringLiteral("\"Ok\" opens the online firmware page"), QStringLiteral("online-page"),
         &Walkthrough::stepOk},
        {QStringLiteral("newest release shown"), QStringLiteral("newest-version"),
         &Walkthrough::stepNewestVersion},
        {QStringLiteral("\"DownLoad\" fetches and unpacks the release"), QStringLiteral("download"),
         &Walkthrough::stepDownload},
        {QStringLiteral("upgrade page shows the UI version and its guide"), QStringLiteral("upgrade-page"),
         &Walkthrough::stepUpgradePage},
        {QStringLiteral("\"Update\" asks the mixer for burn mode"), QStringLiteral("update"),
         &Walkthrough::stepUpdate},
        {QStringLiteral("handshake: the mixer answers"), QStringLiteral("handshake"),
         &Walkthrough::stepHandshake},
        {QStringLiteral("closing the window while the burn runs is refused"), QStringLiteral("close-refused"),
         &Walkthrough::stepCloseRefused},
        {QStringLiteral("burn ends with \"Download successful!!\""), QStringLiteral("download-successful"),
         &Walkthrough::stepBurnResult},
    };
    int failedStep = 0;
    // Stops at the first failing step. failedStep keeps its 1-based number; 0 means every step
    // passed.
    for (size_t i = 0; i < steps.size() && failedStep == 0; ++i) {
        const int number = int(i) + 1;
        if (!runStep(number, steps[i]))
            failedStep = number;
    }

    m_window.reset();
    stopEverything();
    say(failedStep == 0 ? QStringLiteral("walk-through passed: %1 steps").arg(steps.size())
                        : QStringLiteral("walk-through FAILED at step %1").arg(failedStep));
    say(QStringLiteral("screenshots: ") + m_options.shotsDir);
    return failedStep == 0 ? 0 : 1;
}

// Either adopts the port the caller named, when the caller's mixer runs elsewhere and reports to
// mixerLog, or starts mixersim and takes the first line it prints as the port path. The marker is
// removed only in the second case.
bool Walkthrough::startMixer(QString *error)
{
    if (!m_options.mixerPort.isEmpty()) {
        m_mixerPort = m_options.mixerPort;
        return true;
    }
    QFile::remove(markerPath()); // a marker from an earlier run would fake a mixer in burn mode
    // The mixer's standard error passes through to ours, while its standard output stays readable
    // here for the port line and the reports.
    m_mixer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A mixer takes a moment to answer, long enough for the waiting dialog to reach the screen.
    m_mixer.start(m_options.mixersimPath, {QStringLiteral("--delay"), QString::number(kMixerAnswerDelayMs),
                                           QStringLiteral("--burn-mode-file"), markerPath()});
    if (!m_mixer.waitForStarted(5000)) {
        *error = m_options.mixersimPath + QStringLiteral(": ") + m_mixer.errorString();
        return false;
    }
    // Waits up to 10 s in all for one whole line. Each waitForReadyRead gets only the time still
    // left, and a false return stops the wait.
    const QDeadlineTimer deadline(10000);
    while (!m_mixer.canReadLine() && !deadline.hasExpired()) {
        if (!m_mixer.waitForReadyRead(int(deadline.remainingTime())))
            break;
    }
    const QString firstLine = QString::fromLocal8Bit(m_mixer.readLine()).trimmed();
    // The line must be an absolute path that exists. Anything else, including an empty line after
    // a timeout, fails the start.
    if (!QFileInfo(firstLine).isAbsolute() || !QFileInfo::exists(firstLine)) {
        *error = QStringLiteral("it printed no port path but ") + quoted(firstLine);
        return false;
    }
    m_mixerPort = firstLine;
    return true;
}

// Stops the watch timer first, then kills and reaps a mixer started here. The marker is removed
// only when this process started the mixer, and any remaining child processes are ended last.
void Walkthrough::stopEverything()
{
    m_watchTimer.stop();
    if (m_mixer.state() != QProcess::NotRunning) {
        m_mixer.kill();
        m_mixer.waitForFinished(5000);
    }
    if (m_options.mixerPort.isEmpty())
        QFile::remove(markerPath());
    terminateDescendants();
}

void Walkthrough::collectMixerReports()
{
    if (m_options.mixerLog.isEmpty()) {
        while (m_mixer.canReadLine())
            m_mixerReports.append(QString::fromLocal8Bit(m_mixer.readLine()).trimmed());
        return;
    }
    // The caller's mixer writes its reports to a file: read it afresh, all but its first line (the port).
    QFile log(m_options.mixerLog);
    if (!log.open(QIODevice::ReadOnly))
        return;
    const QStringList lines = QString::fromLocal8Bit(log.readAll()).split(QLatin1Char('\n'));
    m_mixerReports.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (!lines[i].trimmed().isEmpty())
            m_mixerReports.append(lines[i].trimmed());
    }
}

// find deduces the widget class from the member it fills, so each lookup also requires the right
// class. Only the first missing name is kept.
bool Walkthrough::findWidgets(QString *missing)
{
    const auto find = [this, missing](auto *&pointer, const char *name) {
        pointer = m_window->findChild<std::remove_reference_t<decltype(*pointer)> *>(QLatin1String(name));
        if (!pointer && missing->isEmpty())
            *missing = QLatin1String(name);
    };
    missing->clear();
    find(m_pages, "stackedWidget");
    find(m_modelPage, "page_model");
    find(m_onlinePage, "page_remoteFile");
    find(m_upgradePage, "page");
    find(m_model, "comboBox_model");
    find(m_okButton, "btn_model");
    find(m_firmwareVersion, "firmwareVer");
    find(m_downloadButton, "btn_download");
    find(m_downloadProgress, "progressBar_download");
    find(m_uiVersion, "uiVersion");
    find(m_uiHelpButton, "pushButton_help1");
    find(m_helpArea, "frame_pdf");
    find(m_updateButton, "pushButton");
    find(m_status, "lineEdit_ui");
    find(m_burnProgress, "progressBar_ui");
    return missing->isEmpty();
}

bool Walkthrough::runStep(int number, const Step &step)
{
    const QString &slug = step.slug;
    m_currentStep = number;
    say(QStringLiteral("step %1: %2 ... ").arg(number).arg(step.title), false);
    m_stepClock.start();
    // Calls the step through its member-function pointer. The clock covers the step together with
    // all of its waits.
    const Outcome outcome = (this->*step.body)();
    const QString seconds = QString::number(double(m_stepClock.elapsed()) / 1000.0, 'f', 1);
    if (!outcome.ok) {
        saveShots(number, slug + QStringLiteral("-failed"));
        saveScreen(number, slug + QStringLiteral("-failed")); // with any message box on it
        say(QStringLiteral("FAILED: ") + outcome.text);
        return false;
    }
    // A step that saved its pictures at the right moment sets shotsTaken, so the window is not
    // shot again after it has moved on. `part` lets a step shoot one page instead of the whole
    // window.
    if (!outcome.shotsTaken)
        saveShots(number, slug, nullptr, outcome.part);
    say(QStringLiteral("ok") +
        (outcome.text.isEmpty() ? QString() : QStringLiteral(" (") + outcome.text + ')') +
        QStringLiteral(" [%1 s]").arg(seconds));
    return true;
}

// Adds the text of every visible message box to the reason, since a box that stopped a wait is
// otherwise not reported.
Walkthrough::Outcome Walkthrough::failure(const QString &why) const
{
    const QString boxes = unexpectedBoxes();
    return {false, boxes.isEmpty() ? why : why + QStringLiteral("; ") + boxes};
}

Walkthrough::Outcome Walkthrough::stepModelPage()
{
    const bool shown = waitUntil(
        [this] {
            // The native window must be exposed, not only shown, so that the picture runStep takes
            // afterwards shows it on screen.
            return m_window->windowHandle() && m_window->windowHandle()->isExposed() &&
                   m_pages->currentWidget() == m_modelPage;
        },
        10000);
    if (!shown)
        return failure(QStringLiteral("the window did not show the model page"));
    if (m_model->currentText().isEmpty())
        return failure(QStringLiteral("no model offered"));
    return {true, QStringLiteral("model ") + m_model->currentText()};
}

Walkthrough::Outcome Walkthrough::stepOk()
{
    // click only queues the press; the window reacts during the waitUntil that follows.
    if (const Outcome clicked = click(m_okButton); !clicked.ok)
        return clicked;
    if (!waitUntil([this] { return m_pages->currentWidget() == m_onlinePage; }, 15000))
        return failure(QStringLiteral("the online firmware page did not come"));
    return {true, {}};
}

Walkthrough::Outcome Walkthrough::stepNewestVersion()
{
    // The listing was read inside the click of the step before; this only lets the label settle.
    if (!waitUntil([this] { return !m_firmwareVersion->text().isEmpty(); }, 2000))
        return failure(QStringLiteral("no release shown: the server's listing gave no entry"));
    const QString shown = m_firmwareVersion->text();
    // The shown name is compared only when --expect-version was given.
    if (!m_options.expectedVersion.isEmpty() && shown != m_options.expectedVersion)
        return failure(QStringLiteral("shows %1, the newest is %2")
                           .arg(quoted(shown), quoted(m_options.expectedVersion)));
    return {true, shown};
}

Walkthrough::Outcome Walkthrough::stepDownload()
{
    if (const Outcome clicked = click(m_downloadButton); !clicked.ok)
        return clicked;
    // The bar reaches 100 only when the archive is unpacked.
    if (!waitUntil([this] { return m_downloadProgress->value() == 100; }, 60000))
        return failure(QStringLiteral("download progress stayed at %1").arg(m_downloadProgress->value()));
    // firmwareArchivePath is where the download is expected. A missing file reads as size 0 and
    // fails.
    const qint64 size = QFileInfo(firmwareArchivePath()).size();
    if (size <= 0)
        return failure(QStringLiteral("no archive at ") + firmwareArchivePath());
    Outcome done{true, QStringLiteral("%1 bytes, unpacked").arg(size)};
    done.part = m_onlinePage; // the window has moved on to the upgrade page by now
    return done;
}

Walkthrough::Outcome Walkthrough::stepUpgradePage()
{
    const bool shown = waitUntil(
        [this] { return m_pages->currentWidget() == m_upgradePage && !m_uiVersion->text().isEmpty(); },
        10000);
    // The failure tells a page without a UI version apart from a page that never came.
    if (!shown)
        return failure(m_pages->currentWidget() == m_upgradePage
                           ? QStringLiteral("the upgrade page shows no UI version")
                           : QStringLiteral("the upgrade page did not come"));
    // The UI part's guide in the help area beside it: in the embedded viewer, or where that is missing,
    // the guide's name and a button for the system's PDF viewer.
    if (const Outcome clicked = click(m_uiHelpButton); !clicked.ok)
        return clicked;
    // The guide counts as shown when the first item in the help area's layout is a visible widget,
    // whichever of the two forms it takes.
    const auto guideShown = [this] {
        const QLayout *layout = m_helpArea->layout();
        const QWidget *guide = layout && layout->count() > 0 ? layout->itemAt(0)->widget() : nullptr;
        return guide && guide->isVisible();
    };
    if (!waitUntil(guideShown, 10000))
        return failure(QStringLiteral("the help area shows no guide"));
    return {true, QStringLiteral("UI version %1, its guide in the help area").arg(m_uiVersion->text())};
}

Walkthrough::Outcome Walkthrough::stepUpdate()
{
    // Translated through MainWindow::tr, so the comparisons hold in whatever language start-up
    // installed.
    const QString waiting = MainWindow::tr("Waiting device reply...");
    const QString ready = MainWindow::tr("Device is ready. Starting upgrade...");
    // Both dialogs live inside the click's own waits: the watch timer catches them there.
    m_moments = {
        {6, QStringLiteral("update"),
         [this, waiting] { return m_status->text() == waiting ? visibleProgressDialog(waiting) : nullptr; }},
        {7, QStringLiteral("handshake"), [ready] { return visibleProgressDialog(ready); }},
    };
    if (const Outcome clicked = click(m_updateButton); !clicked.ok)
        return clicked;
    // Passes once watch has caught the waiting dialog. shotsTaken is set because watch has already
    // saved this step's pictures.
    if (!waitUntil([this] { return m_moments[0].caught; }, 20000))
        return failure(
            QStringLiteral("no %1 dialog; status line %2").arg(quoted(waiting), quoted(m_status->text())));
    Outcome done{true, QStringLiteral("status and busy dialog say ") + quoted(waiting)};
    done.shotsTaken = true;
    return done;
}

Walkthrough::Outcome Walkthrough::stepHandshake()
{
    const QString updating = MainWindow::tr("Updating, please wait...");
    const auto scriptRuns = [this, &updating] {
        return m_window->burnRunning() && m_status->text() == updating;
    };
    // Without the reply, the silent handshake gives up after its own limit and the script runs.
    const bool answered = waitUntil(
        [&] { return m_moments[1].caught || (m_options.replyUnseen && scriptRuns()); }, 20000) &&
        m_moments[1].caught;
    // Without the reply, the step can still pass, but only when --reply-unseen was given, the
    // script is running and no message box is up.
    if (!answered && !(m_options.replyUnseen && scriptRuns() && unexpectedBoxes().isEmpty())) {
        collectMixerReports();
        return failure(
            QStringLiteral("the mixer's answer was not taken: no ready dialog; the mixer reported: ") +
            m_mixerReports.join(QStringLiteral(" | ")));
    }
    // The exact report line expected from the mixer for the burn-mode command: its byte count and
    // its bytes in spaced hex.
    const QString received = QStringLiteral("received %1 bytes: %2")
                                 .arg(kBurnModeCommand.size())
                                 .arg(QString::fromLatin1(kBurnModeCommand.toHex(' ')));
    // Polls the reports for up to 5 s until both this line and "burn mode" appear as whole lines.
    const bool burnMode = waitUntil(
        [this, &received] {
            collectMixerReports();
            return m_mixerReports.contains(received) && m_mixerReports.contains(QStringLiteral("burn mode"));
        },
        5000);
    if (!burnMode)
        return failure(QStringLiteral("the mixer did not go into burn mode; it reported: ") +
                       m_mixerReports.join(QStringLiteral(" | ")));
    if (!answered) {
        Outcome done{true, QStringLiteral("mixer got \"TcluhBY79X pfqrvo\\r\\n\", answered, went into burn mode; "
                                          "its reply did not reach the program (expected under Wine), "
                                          "which ran the script after its silent handshake: ") +
                               quoted(updating)};
        // No ready dialog was shown, so watch took no pictures for this step, and they are taken
        // here.
        saveShots(m_currentStep, QStringLiteral("handshake"));
        saveScreen(m_currentStep, QStringLiteral("handshake"));
        done.shotsTaken = true;
        return done;
    }
    Outcome done{true,
                 QStringLiteral("mixer got \"TcluhBY79X pfqrvo\\r\\n\", answered, went into burn mode; ") +
                     quoted(MainWindow::tr("Device is ready. Starting upgrade..."))};
    done.shotsTaken = true;
    return done;
}

// The window asked to close, as its close button asks, while the script writes the mixer: it stays and
// says why, and the burn goes on to its verdict.
Walkthrough::Outcome Walkthrough::stepCloseRefused()
{
    const QString updating = MainWindow::tr("Updating, please wait...");
    // The burn must be running, with its status line showing, before closing is tried.
    if (!waitUntil([this, &updating] { return m_window->burnRunning() && m_status->text() == updating; }, 20000))
        return failure(QStringLiteral("no burn under way; status line %1").arg(quoted(m_status->text())));
    // close() returns false when the close event is ignored. A true return or a hidden window
    // fails the step.
    if (m_window->close() || !m_window->isVisible())
        return failure(QStringLiteral("the window closed while the burn ran"));
    const QList<QMessageBox *> boxes = visibleMessageBoxes();
    // The refusal box is expected here, so it is read directly instead of through waitUntil, which
    // would count it as unexpected. The last visible box is taken as the refusal.
    QMessageBox *refusal = boxes.isEmpty() ? nullptr : boxes.constLast();
    if (!refusal)
        return failure(QStringLiteral("the window gave no reason for staying"));
    // Shown on the screen, not only made, before its picture is taken.
    QEventLoop shown;
    QTimer::singleShot(kPollMs, &shown, &QEventLoop::quit);
    shown.exec();
    saveShots(m_currentStep, QStringLiteral("close-refused"), refusal);
    saveScreen(m_currentStep, QStringLiteral("close-refused"));
    Outcome done{true, QStringLiteral("the window stays: ") + quoted(refusal->text())};
    // Closed after its text is read, so the later waits in stepBurnResult see no message box.
    refusal->close();
    done.shotsTaken = true;
    return done;
}

Walkthrough::Outcome Walkthrough::stepBurnResult()
{
    const QString success = MainWindow::tr("Download successful!!");
    const QString failed = MainWindow::tr("Burn failed, please check and try again");
    // A first run that fails gets one more attempt with its own handshake and script run.
    waitUntil([&] { return m_status->text() == success || m_status->text() == failed; }, 120000);
    // waitUntil's own result is not used: the status line decides, and a full bar is also
    // required. After a timeout the failure names the status and the bar's value as they stand.
    if (m_status->text() != success || m_burnProgress->value() != 100)
        return failure(QStringLiteral("status line %1, progress %2")
                           .arg(quoted(m_status->text()))
                           .arg(m_burnProgress->value()));
    return {true, QStringLiteral("progress 100")};
}

Walkthrough::Outcome Walkthrough::click(QAbstractButton *button)
{
    // Only what a user could press.
    if (!button->isVisible() || !button->isEnabled())
        return failure(QStringLiteral("%1 cannot be pressed (%2)")
                           .arg(quoted(button->text()), button->isVisible() ? "disabled" : "hidden"));
    // Queued so that the click, and any wait the window runs inside it, happen during the caller's
    // next waitUntil, where the watch timer keeps running, instead of blocking here.
    QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
    return {true, {}};
}

// Runs a fresh 20 ms event loop each round so the window's timers and I/O and the watch timer keep
// working. Each wait also sets the stuck deadline to its limit plus kStuckGraceMs; watch enforces
// it, and it is reset to Forever at the end. For example, if a 20000 ms wait's loop.exec() never
// returns, watch gives up at 50000 ms.
bool Walkthrough::waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    m_stuckDeadline.setRemainingTime(timeoutMs + kStuckGraceMs);
    bool reached = false;
    for (;;) {
        QEventLoop loop;
        QTimer::singleShot(kPollMs, &loop, &QEventLoop::quit);
        loop.exec();
        // The window's own waits may hold this loop past the deadline; what they lead to still counts.
        reached = done();
        // A visible message box ends the wait at once, and it makes the result false even when
        // done() held.
        if (reached || !unexpectedBoxes().isEmpty() || deadline.hasExpired())
            break;
    }
    m_stuckDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
    return reached && unexpectedBoxes().isEmpty();
}

QString Walkthrough::unexpectedBoxes() const
{
    QStringList boxes;
    const QList<QMessageBox *> visible = visibleMessageBoxes();
    for (const QMessageBox *box : visible)
        boxes.append(QStringLiteral("message box [%1] %2").arg(box->windowTitle(), quoted(box->text())));
    return boxes.join(QStringLiteral("; "));
}

void Walkthrough::watch()
{
    // Looks for each moment's dialog until it has been shot on screen. The widget picture is saved
    // at the first sighting, the screen picture once the dialog is exposed.
    for (Moment &moment : m_moments) {
        QWidget *dialog = moment.screenCaught ? nullptr : moment.find();
        if (!dialog)
            continue;
        if (!moment.caught) {
            moment.caught = true;
            saveShots(moment.step, moment.slug, dialog);
        }
        // The screen shows the dialog only once the X server has mapped it, which may be a tick later.
        if (dialog->windowHandle() && dialog->windowHandle()->isExposed()) {
            moment.screenCaught = true;
            saveScreen(moment.step, moment.slug);
        }
    }
    if (m_stuckDeadline.hasExpired()) {
        // The window never came back from one of its waits: nothing more can run in this process.
        say(QStringLiteral("FAILED: the window stayed inside one of its waits; ") + unexpectedBoxes());
        saveShots(m_currentStep, QStringLiteral("stuck"));
        saveScreen(m_currentStep, QStringLiteral("stuck"));
        stopEverything();
        // Empties the window's decompression folder, which no destructor will reach after
        // std::_Exit.
        Platform::emptyFolder(firmwareDecompressionDir());
        say(QStringLiteral("walk-through FAILED at step %1").arg(m_currentStep));
        // Ends the process without unwinding or running destructors, since control cannot come
        // back out of the window's wait.
        std::_Exit(1);
    }
}

// Grabs `part`, or the whole window when `part` is null, and the dialog separately as a "-dialog"
// picture. grab renders the widget itself, so windows over it do not appear.
void Walkthrough::saveShots(int step, const QString &slug, QWidget *dialog, QWidget *part)
{
    (part ? part : m_window.get())->grab().save(shotPath(step, slug, {}));
    if (dialog)
        dialog->grab().save(shotPath(step, slug, QStringLiteral("dialog")));
}

void Walkthrough::saveScreen(int step, const QString &slug)
{
    // Only a real screen (an X server, or Windows' own, also under Wine) shows window and dialogs
    // together, as a user sees them.
    const QString platform = QGuiApplication::platformName();
    // grabWindow(0) takes the whole screen. On other platforms, offscreen for example, no screen
    // picture is saved.
    if (platform == QLatin1String("xcb") || platform == QLatin1String("windows"))
        QGuiApplication::primaryScreen()->grabWindow(0).save(shotPath(step, slug, QStringLiteral("screen")));
}

QString Walkthrough::shotPath(int step, const QString &slug, const QString &kind) const
{
    // For example, step 7 with slug "handshake" and kind "screen" gives
    // <shotsDir>/07-handshake-screen.png. An empty kind gives 07-handshake.png; both forms match
    // the pattern run clears.
    return QStringLiteral("%1/%2-%3%4.png")
        .arg(m_options.shotsDir)
        .arg(step, 2, 10, QLatin1Char('0'))
        .arg(slug, kind.isEmpty() ? QString() : QLatin1Char('-') + kind);
}
