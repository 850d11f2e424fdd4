#pragma once

#include "core/archivedownload.h"
#include "core/flashjudgement.h"
#include "platform/serialports.h"

#include <QByteArray>
#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QGridLayout;
class QLayout;
class BurnModeHandshake;
class FlashScriptRun;
class QNetworkAccessManager;
class QProgressDialog;
class QTimer;
namespace Platform {
class HotplugWatcher;
}

QT_BEGIN_NAMESPACE
namespace Ui {
class MainWindow;
}
QT_END_NAMESPACE

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;
    MainWindow(const MainWindow &) = delete;
    MainWindow &operator=(const MainWindow &) = delete;

    // The box shown, which deletes itself once closed.
    static QMessageBox *showMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                       const QString &text);

    // Serial port discovery.
    bool refreshComPorts(bool showWarning);
    static bool isMixerPort(const Platform::SerialPortEntry &port);
    static int preferredPortIndex(const QList<Platform::SerialPortEntry> &ports);
    static QString portEntryText(const Platform::SerialPortEntry &port);

    // Burn-mode handshake.
    bool enterBurnMode(bool showWarning);
    bool sendCommandAndWait(QByteArray command, QByteArray expectedReply, int timeoutMs, bool showWarning);
    void showWaitDialog(int durationMs, QString text);

    // Flashing script run.
    void startUiBurnJob();
    bool startUiBurn();
    static FlashLineFlags parseFlashOutputLine(const QString &line);
    // A burn job is under way: from the handshake to its verdict, the retry's handshake included.
    bool burnRunning() const;

    // The system asks the program to end: as a close of the window, and once a running burn has ended.
    void requestEnd();

    // Firmware workspace.
    QString findFirmwareRoot();
    static bool removeDirRecursively(const QString &path);

    // Online firmware. A transfer that receives nothing for this long has stalled and is ended.
    static constexpr int transferTimeoutMs = 30 * 1000;
    // A listing that trickles in, never silent for that long, still ends after this long.
    static constexpr int listingDeadlineMs = 60 * 1000;
    QStringList fetchRemoteFiles(const QString &url);
    static QStringList parseListing(const QString &html);
    static QList<int> parseVersion(const QString &name);
    static bool versionLess(const QString &a, const QString &b);
    static bool hasDownloadedArchive();
    void startDownload(const QString &remoteUrl, const QString &localPath);
    // The key releases are verified with before they are unpacked; none: not verified.
    void setReleaseKey(const QByteArray &key) { m_releaseKey = key; }
    QString firmwareServerUrl() const { return m_firmwareServerUrl; }
    // A release from a file (dropped, or named at the start): checked, copied and unpacked as a
    // download of it would be.
    void openReleaseFile(const QString &path);

    // Help documents.
    void showHelpDocument(int kind);
    void showDspHelpDocument(int kind);
    void clearLayout(QLayout *layout);
    static QString helpDocumentName(const QString &brand, int languageType, int kind);

    // The package's tools.
    void runDspTool();
    void startFaderTool();
    void openDriverInstaller();

    // Seams that only tests call: where ports come from, which server to ask, how long waits last.
    void setSerialPortListerForTesting(Platform::SerialPortLister lister);
    void setFirmwareServerForTesting(const QString &schemeAndHost);
    void setWaitScaleForTesting(double scale);
    void setTransferTimeoutForTesting(int milliseconds);
    void setListingDeadlineForTesting(int milliseconds);
    Platform::HotplugWatcher *hotplugWatcher() const { return m_hotplugWatcher; }

public slots:
    void btnClicked();
    void processReadyReadStandardOutput();
    void processReadyReadStandardError();
    void processFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void getUilist();
    void on_pushButton_2_clicked();
    void on_btn_download_clicked();
    void on_btn_downloadOnline_clicked();
    void on_btn_go_to_upgrade_clicked();
    void on_stackedWidget_currentChanged(int index);
    void on_btn_extract_clicked();
    void on_btn_model_clicked();
    void on_btn_refreshCom_clicked();
    void onSerialReadyRead();
    void exeHelp(QPixmap &picture);

protected:
    // Refused while a burn runs: the flashing script must not lose its reader half way.
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // Replaces what a help area shows.
    void showInHelpArea(QWidget *area, QWidget *content);
    void refreshRemoteVersion();
    bool refuseWhileBurning();
    bool refuseWhilePackageRuns();
    bool refuseWhileDownloading();
    // A release can also come as a file dropped anywhere on the window.
    void acceptReleaseDrops();
    bool refuseOutsidePrivateFolder(const QStringList &folders);
    void scheduleSilentPortRefresh();
    // refreshComPorts with a port list already read.
    bool showPorts(const QList<Platform::SerialPortEntry> &ports, bool showWarning);
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onDownloadFinished(ArchiveDownload::Result result, const QString &brand, const QString &verifiedVersion);
    // Unpacks the downloaded archive into the workspace; false when it did not.
    bool extractArchive();
    void onProgressTick();
    void stopProgressTick();
    void onFlashLineTaken();
    void handleOfflineReport(bool retrying);
    void onFlashRunEnded(FlashJudgement::Verdict verdict);
    void showBurnFailed();
    void endBurnJob();
    void setBurnJobActive(bool active);
    // Says that the window waits for the burn, unless it says so already.
    void tellBurnIsRunning();
    // The busy dialog of the handshake's reply wait, then on a reply its ready notice.
    void showReplyWait();
    void endReplyWait(bool replied);
    int scaledWait(int milliseconds) const;
    // The DSP tool's page, its frame native to hold the tool's window; null when that frame has no
    // window of its own.
    QWidget *showDspPage();
    bool startDspProcess(const QString &workingDir, const QString &program);
    // Takes the tool's window into the frame, in place of whatever the frame held.
    void embedDspWindow(QWidget *host, WId toolWindowId);
    void stopDspTool();

    // Without parent: a burn that goes on after the window keeps it (see the destructor).
    std::unique_ptr<FlashScriptRun> m_flashRun;
    QTimer *m_progressTimer = nullptr;
    std::unique_ptr<Ui::MainWindow> ui;
    QPointer<QWidget> m_dspContainer;
    QProcess *m_dspProcess = nullptr;
    QGridLayout *m_dspLayout = nullptr;
    QNetworkAccessManager *m_downloadManager = nullptr;
    BurnModeHandshake *m_handshake = nullptr;
    QPointer<QProgressDialog> m_replyWaitDialog;
    bool m_burnJobActive = false;
    bool m_endWhenBurnEnds = false;
    QPointer<QMessageBox> m_burnRunningBox;

    Platform::SerialPortLister m_portLister;
    Platform::HotplugWatcher *m_hotplugWatcher = nullptr;
    QString m_firmwareServerUrl;
    double m_waitScale = 1.0;
    int m_transferTimeoutMs = transferTimeoutMs;
    int m_listingDeadlineMs = listingDeadlineMs;
    bool m_indexFetchRunning = false;
    QByteArray m_releaseKey;
};
