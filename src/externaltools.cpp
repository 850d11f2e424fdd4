#include "mainwindow.h"

#include "core/language.h"
#include "core/packagelayout.h"
#include "core/settings.h"
#include "platform/windowfinder.h"
#include "startup.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QThread>
#include <QUrl>
#include <QWindow>

#include <memory>

namespace {

const QString dspToolTitle = QStringLiteral("Tamtam USB Audio Device Firmware Update");
constexpr int dspToolStartLimitMs = 5000;
constexpr int windowSearchAttempts = 100;
constexpr int windowSearchPauseMs = 100;

// Shows a picture as large as its place allows, keeping its proportions, so that it follows the window's
// size.
class FittedPicture : public QLabel
{
public:
    FittedPicture(const QPixmap &picture, QWidget *parent) : QLabel(parent)
    {
        setPixmap(picture);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QPixmap picture = pixmap();
        if (picture.isNull())
            return;
        const QSize fitted = picture.size().scaled(size(), Qt::KeepAspectRatio);
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(QRect(QPoint((width() - fitted.width()) / 2, 0), fitted), picture);
    }
};

// The tool opens its window some time after it starts; one that exists but is still hidden is taken
// when nothing better turns up.
Platform::FoundWindow findDspToolWindow()
{
    Platform::FoundWindow toolWindow;
    for (int attempt = 0; attempt < windowSearchAttempts; ++attempt) {
        toolWindow = Platform::findTopLevelWindow(dspToolTitle);
        if (toolWindow.id != 0 && toolWindow.visible) {
            qDebug() << "找到窗口，句柄:" << toolWindow.id;
            break;
        }
        QThread::msleep(windowSearchPauseMs);
    }
    return toolWindow;
}

} // namespace

void MainWindow::btnClicked()
{
    const QObject *button = sender();
    if (button == ui->pushButton) {
        startUiBurnJob();
    } else if (button == ui->pushButton1) {
        runDspTool();
    } else if (button == ui->pushButton2) {
        startFaderTool();
    } else if (button == ui->pushButton_help1) {
        showHelpDocument(static_cast<int>(GuideKind::Ui));
    } else if (button == ui->pushButton_help2) {
        showHelpDocument(static_cast<int>(GuideKind::Dsp));
    } else if (button == ui->pushButton_help3) {
        QPixmap picture(languageFromType(g_languageType) == InterfaceLanguage::English
                            ? QStringLiteral(":/new/pic/DSP_en.png")
                            : QStringLiteral(":/new/pic/DSP_zh.png"));
        exeHelp(picture);
    } else if (button == ui->pushButton_drive) {
        openDriverInstaller();
    }
}

// The fader frame's help: its picture takes the help area's place.
void MainWindow::exeHelp(QPixmap &picture)
{
    showInHelpArea(ui->frame_pdf, new FittedPicture(picture, ui->frame_pdf));
}

void MainWindow::runDspTool()
{
    if (refuseOutsidePrivateFolder({firmwareDecompressionDir()}))
        return;
    QWidget *host = showDspPage();
    if (!host)
        return;
    const QString root = findFirmwareRoot();
    if (root.isEmpty())
        return;
    const QString program = root + QLatin1Char('/') + PackageLayout::dspTool();
    if (!QFileInfo::exists(program)) {
        qDebug() << "The executable file does not exist!";
        return;
    }
    // While the tool runs, the click only brings its page back.
    if (m_dspProcess && m_dspProcess->state() != QProcess::NotRunning)
        return;
    if (!startDspProcess(root + QLatin1Char('/') + PackageLayout::dspFolder(), program))
        return;
    const Platform::FoundWindow toolWindow = findDspToolWindow();
    if (toolWindow.id == 0) {
        qWarning() << "未找到目标窗口！";
        return;
    }
    QThread::msleep(100);
    embedDspWindow(host, toolWindow.id);
}

QWidget *MainWindow::showDspPage()
{
    QWidget *host = ui->frame_3;
    host->setAttribute(Qt::WA_NativeWindow);
    ui->stackedWidget->setCurrentWidget(ui->page_2);
    QCoreApplication::processEvents();
    QThread::msleep(100);
    const WId hostHandle = host->winId();
    if (!Platform::isWindow(hostHandle)) {
        qWarning() << "父窗口无效！";
        return nullptr;
    }
    qDebug() << "父窗口已就绪:" << hostHandle;
    return host;
}

bool MainWindow::startDspProcess(const QString &workingDir, const QString &program)
{
    if (!m_dspProcess) {
        m_dspProcess = new QProcess(this);
        connect(m_dspProcess, &QProcess::finished, this,
                [this](int exitCode, QProcess::ExitStatus exitStatus) {
                    qDebug() << "进程退出，退出码:" << exitCode << "状态:" << exitStatus;
                    ui->stackedWidget->setCurrentWidget(ui->page);
                });
        connect(m_dspProcess, &QProcess::errorOccurred, this,
                [](QProcess::ProcessError error) { qWarning() << "进程错误:" << error; });
    }
    m_dspProcess->setWorkingDirectory(workingDir);
    m_dspProcess->setProcessChannelMode(QProcess::ForwardedChannels);
    m_dspProcess->start(program, QStringList());
    if (!m_dspProcess->waitForStarted(dspToolStartLimitMs)) {
        qWarning() << "Failed to start the executable!";
        return false;
    }
    qDebug() << "Executable started successfully.";
    return true;
}

void MainWindow::embedDspWindow(QWidget *host, WId toolWindowId)
{
    std::unique_ptr<QWindow> toolWindow(QWindow::fromWinId(toolWindowId));
    if (!toolWindow) {
        qWarning() << "无法从窗口句柄创建 QWindow！";
        return;
    }
    toolWindow->setFlags(toolWindow->flags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // An earlier run's embedding goes; so does anything else the frame held. The frame keeps its layout.
    if (!m_dspLayout) {
        m_dspLayout = new QGridLayout(host);
        m_dspLayout->setContentsMargins(0, 0, 0, 0);
        m_dspLayout->setSpacing(0);
    }
    clearLayout(m_dspLayout);
    // The container stays alien: a native one shifts and clips the embedded window.
    m_dspContainer = QWidget::createWindowContainer(toolWindow.release(), host);
    m_dspContainer->setGeometry(host->rect());
    m_dspLayout->addWidget(m_dspContainer);
    qDebug() << "DSP tool window embedded at" << m_dspContainer->geometry();

    m_dspContainer->show();
    host->repaint();
    showDspHelpDocument(static_cast<int>(GuideKind::Dsp));
}

void MainWindow::stopDspTool()
{
    if (!m_dspProcess)
        return;
    // The window is going away: the tool's end must no longer switch its pages.
    m_dspProcess->disconnect(this);
    // Ends the tool and waits for it.
    m_dspProcess->close();
}

void MainWindow::startFaderTool()
{
    if (refuseOutsidePrivateFolder({firmwareDecompressionDir()}))
        return;
    const QString root = findFirmwareRoot();
    if (root.isEmpty())
        return;
    const QString program = root + QLatin1Char('/') + PackageLayout::faderTool();
    if (!QFileInfo::exists(program)) {
        qDebug() << "The executable file does not exist!";
        return;
    }
    // Each click starts another instance; none is reused or awaited. Detached, so that closing the
    // updater cannot end a tool that is writing the faders, and nothing of it stays behind here.
    if (QProcess::startDetached(program, QStringList()))
        qDebug() << "Executable started successfully.";
    else
        qDebug() << "Failed to start the executable!";
}

void MainWindow::openDriverInstaller()
{
    if (refuseOutsidePrivateFolder({firmwareDecompressionDir()}))
        return;
    const QString root = findFirmwareRoot();
    if (root.isEmpty())
        return;
    const QString installer = root + QLatin1Char('/') + PackageLayout::driverInstaller();
    if (!QFileInfo::exists(installer)) {
        showMessageBox(this, QMessageBox::Critical, tr("Error"), tr("The executable file does not exist!"));
        return;
    }
    // A file URL: the shell then gets the native path, even with blanks or non-Latin letters in it.
    QDesktopServices::openUrl(QUrl::fromLocalFile(installer));
}
