#include "mainwindow.h"

#include "platform/filesystem.h"
#include "platform/endrequests.h"
#include "platform/hotplugwatcher.h"
#include "platform/processtree.h"
#include "core/burnmodehandshake.h"
#include "core/flashscriptrun.h"
#include "core/settings.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QDebug>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QListView>
#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

#include <future>

namespace {

const QString programVersion = QStringLiteral(UPDATER_VERSION);

QString burnRunningText()
{
    return MainWindow::tr("A firmware burn is running. Please wait until it has ended before closing the window.");
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), m_flashRun(std::make_unique<FlashScriptRun>()), ui(std::make_unique<Ui::MainWindow>()),
      m_portLister(Platform::systemSerialPorts),
      m_firmwareServerUrl(QStringLiteral(FIRMWARE_SERVER_URL))
{
    // The system's port list takes milliseconds to read (device database, sysfs): it is read beside
    // building the form and shown once construction is done. Without a thread it is read at that point.
    std::future<QList<Platform::SerialPortEntry>> startupPorts =
        std::async(std::launch::async | std::launch::deferred, m_portLister);
    ui->setupUi(this);
    // Each run starts without unpacked firmware; the checked folder itself stays. A burn that an
    // earlier run left writing the mixer still reads its package there.
    if (Platform::processTreeRuns(firmwareBurnLockPath()))
        qWarning() << "a burn of an earlier run still runs: its package stays";
    else if (!Platform::emptyFolder(firmwareDecompressionDir()))
        qWarning() << "the package of an earlier run stays: a program of it may still run";
    // The port is chosen automatically; the manual port row is never offered.
    ui->comnum->hide();

    const QString appName =
        customizationValue(SettingsKey::appName, QStringLiteral("Update Tool")).toString();
    setWindowTitle(QStringLiteral("%1 V%2").arg(appName, programVersion));
    // An icon made from a missing file would probe every image format plugin for it, and show nothing.
    const QString iconPath = QCoreApplication::applicationDirPath() + "/customization/Tablix.ico";
    QGuiApplication::setWindowIcon(QFileInfo::exists(iconPath) ? QIcon(iconPath) : QIcon());
    ui->btn_extract->hide();
    ui->stackedWidget->setCurrentWidget(ui->page_model);

    m_handshake = new BurnModeHandshake(this);
    connect(m_handshake, &BurnModeHandshake::replyWaitStarted, this, &MainWindow::showReplyWait);
    connect(m_handshake, &BurnModeHandshake::replyWaitEnded, this, &MainWindow::endReplyWait);

    const QList<QPushButton *> actionButtons{ui->pushButton,       ui->pushButton1,      ui->pushButton2,
                                             ui->pushButton_help1, ui->pushButton_help2, ui->pushButton_help3,
                                             ui->pushButton_drive};
    for (QPushButton *button : actionButtons)
        connect(button, &QPushButton::clicked, this, &MainWindow::btnClicked);
    connect(ui->btn_refreshCom_inline, &QPushButton::clicked, this, &MainWindow::on_btn_refreshCom_clicked);
    connect(m_flashRun.get(), &FlashScriptRun::lineTaken, this, &MainWindow::onFlashLineTaken);
    connect(m_flashRun.get(), &FlashScriptRun::offlineReported, this, &MainWindow::handleOfflineReport);
    connect(m_flashRun.get(), &FlashScriptRun::ended, this, &MainWindow::onFlashRunEnded);
    m_hotplugWatcher = new Platform::HotplugWatcher(this);
    connect(m_hotplugWatcher, &Platform::HotplugWatcher::serialDevicesChanged, this,
            &MainWindow::scheduleSilentPortRefresh);

#if QT_CONFIG(sessionmanager)
    // The session's end (logging off, shutting down) asks first; a burn running then says no.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &manager) {
        if (!burnRunning())
            return;
        qWarning() << "end of the session refused: a firmware burn is running";
        if (manager.allowsInteraction()) {
            tellBurnIsRunning();
            manager.release();
        }
        manager.cancel();
    });
#endif

    showPorts(startupPorts.get(), false);
    acceptReleaseDrops();

    ui->frame_stc->setVisible(customizationValue(SettingsKey::visibleMcu, 0).toInt() != 0);

    // A plain list view lets the form's style sheet reach the drop-down items.
    ui->comboBox_model->setView(new QListView());
    ui->comboBox_model->addItems(
        {isFirstBrand(contentBrand()) ? QStringLiteral("TONEBAY8") : QStringLiteral("KV12R")});
}

MainWindow::~MainWindow()
{
    stopDspTool();
    qDebug() << "~MainWindow";
    // The window does not close during a burn, yet its owner may still let it go with a script
    // writing the mixer: that script is left to finish on its own, since killing it half way could
    // leave the mixer without firmware. It still reads its package, which the next start empties
    // instead, and its process object goes when it ends.
    const bool burnGoesOn = m_flashRun->isRunning();
    if (!burnGoesOn)
        Platform::emptyFolder(firmwareDecompressionDir());
    ui.reset();

    m_flashRun->disconnect(this);
    if (burnGoesOn) {
        FlashScriptRun *running = m_flashRun.release();
        connect(running, &FlashScriptRun::ended, running, &QObject::deleteLater);
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!burnRunning()) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    qWarning() << "close refused: a firmware burn is running";
    tellBurnIsRunning();
}

void MainWindow::setBurnJobActive(bool active)
{
    m_burnJobActive = active;
    Platform::setSessionEndRefusal(quintptr(winId()), active ? burnRunningText() : QString());
}

void MainWindow::tellBurnIsRunning()
{
    if (!m_burnRunningBox)
        m_burnRunningBox = showMessageBox(this, QMessageBox::Warning, tr("Warning"), burnRunningText());
}

void MainWindow::requestEnd()
{
    if (burnRunning()) {
        qWarning() << "the updater ends once the running burn has ended";
        m_endWhenBurnEnds = true;
    }
    close();
}

QMessageBox *MainWindow::showMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                        const QString &text)
{
    auto *box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                        Qt::WindowCloseButtonHint);
    box->open();
    return box;
}

void MainWindow::on_pushButton_2_clicked()
{
    ui->stackedWidget->setCurrentWidget(ui->page);
}

void MainWindow::on_btn_downloadOnline_clicked()
{
    ui->stackedWidget->setCurrentWidget(ui->page_remoteFile);
}

void MainWindow::on_btn_model_clicked()
{
    ui->stackedWidget->setCurrentWidget(ui->page_remoteFile);
}

void MainWindow::on_stackedWidget_currentChanged(int index)
{
    if (index == ui->stackedWidget->indexOf(ui->page_remoteFile))
        refreshRemoteVersion();
    else if (index == ui->stackedWidget->indexOf(ui->page))
        getUilist();
}
