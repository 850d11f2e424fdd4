#pragma once

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class MainWindow;
class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QStackedWidget;
class QWidget;

// Drives one updater window through a whole online update, from the model page to a burned mixer,
// with a simulated mixer behind the serial port. Clicks the window's own buttons, keeps the window's
// real waits, and saves a picture of every step.
class Walkthrough : public QObject
{
public:
    struct Options
    {
        QString shotsDir;
        QString serverUrl;       // empty: the program's own firmware server
        QString expectedVersion; // empty: any release name will do
        QString mixersimPath;
        QString mixerPort; // set: a mixer the caller started, on this port, instead of mixersimPath
        QString mixerLog;  // that mixer's reports
        // The mixer's reply never reaches the program (Wine's serial layer): the handshake passes when
        // the mixer got the command and went into burn mode, and the window went on to the script.
        bool replyUnseen = false;
    };

    explicit Walkthrough(Options options);
    ~Walkthrough() override;

    // Runs every step in order and stops at the first that fails. Returns the process exit code.
    int run();

private:
    struct Outcome
    {
        bool ok = false;
        QString text;            // what was seen on success, why it failed otherwise
        QWidget *part = nullptr; // picture this instead of the whole window
        bool shotsTaken = false; // the watch timer took the step's pictures at its moment
    };

    // Something the window shows only while it is busy inside one of its own waits; the watch timer
    // notices it there and takes its pictures at that moment.
    struct Moment
    {
        int step = 0;
        QString slug;
        std::function<QWidget *()> find; // the dialog that makes the moment, or null
        bool caught = false;
        bool screenCaught = false;
    };

    bool startMixer(QString *error);
    // Brings m_mixerReports up to date with what the mixer has reported.
    void collectMixerReports();
    void stopEverything();
    bool findWidgets(QString *missing);

    struct Step
    {
        QString title;
        QString slug; // names the step's screenshots
        Outcome (Walkthrough::*body)();
    };

    bool runStep(int number, const Step &step);
    Outcome stepModelPage();
    Outcome stepOk();
    Outcome stepNewestVersion();
    Outcome stepDownload();
    Outcome stepUpgradePage();
    Outcome stepUpdate();
    Outcome stepHandshake();
    Outcome stepCloseRefused();
    Outcome stepBurnResult();

    Outcome click(QAbstractButton *button);
    // A failed outcome; names any message box that is open.
    Outcome failure(const QString &why) const;
    // Turns the event loop until `done` holds, the time is up or a message box shows up.
    bool waitUntil(const std::function<bool()> &done, int timeoutMs);
    QString unexpectedBoxes() const;
    void watch();
    void saveShots(int step, const QString &slug, QWidget *dialog = nullptr, QWidget *part = nullptr);
    void saveScreen(int step, const QString &slug);
    QString shotPath(int step, const QString &slug, const QString &kind) const;

    Options m_options;
    std::unique_ptr<MainWindow> m_window;
    QProcess m_mixer;
    QString m_mixerPort;
    QStringList m_mixerReports;
    QTimer m_watchTimer;
    std::vector<Moment> m_moments;
    int m_currentStep = 0;
    QDeadlineTimer m_stuckDeadline = QDeadlineTimer::Forever;
    QElapsedTimer m_stepClock;

    QStackedWidget *m_pages = nullptr;
    QWidget *m_modelPage = nullptr;
    QWidget *m_onlinePage = nullptr;
    QWidget *m_upgradePage = nullptr;
    QComboBox *m_model = nullptr;
    QAbstractButton *m_okButton = nullptr;
    QLabel *m_firmwareVersion = nullptr;
    QAbstractButton *m_downloadButton = nullptr;
    QProgressBar *m_downloadProgress = nullptr;
    QLabel *m_uiVersion = nullptr;
    QAbstractButton *m_uiHelpButton = nullptr;
    QWidget *m_helpArea = nullptr;
    QAbstractButton *m_updateButton = nullptr;
    QLineEdit *m_status = nullptr;
    QProgressBar *m_burnProgress = nullptr;
};
