/*
 * Fills the port combo box from a replaceable lister and picks the port PortChoice prefers. When
 * there is none, it warns and selects the port that was chosen before. Hotplug notices schedule
 * delayed silent refreshes, while the refresh button warns.
 */
#include "mainwindow.h"
#include "core/portchoice.h"
#include "ui_mainwindow.h"

#include <QTimer>


namespace {

// Devices need a moment after the system's notice before their port can be enumerated.
constexpr int kHotplugRefreshDelayMs = 300;

} // namespace

bool MainWindow::isMixerPort(const Platform::SerialPortEntry &port)
{
    return PortChoice::isMixerPort(port);
}

int MainWindow::preferredPortIndex(const QList<Platform::SerialPortEntry> &ports)
{
    return PortChoice::preferredIndex(ports);
}

QString MainWindow::portEntryText(const Platform::SerialPortEntry &port)
{
    return PortChoice::entryText(port);
}

bool MainWindow::refreshComPorts(bool showWarning)
{
    // With no lister set, the list is empty: "No COM Port" is shown and false is returned.
    return showPorts(m_portLister ? m_portLister() : QList<Platform::SerialPortEntry>(), showWarning);
}

bool MainWindow::showPorts(const QList<Platform::SerialPortEntry> &ports, bool showWarning)
{
    // The previous choice is read before clear(), by the port name stored as item data, or by the
    // shown text when that data is empty.
    const QVariant currentData = ui->comboBox->currentData();
    QString previousChoice = currentData.isValid() ? currentData.toString() : QString();
    if (previousChoice.isEmpty())
        previousChoice = ui->comboBox->currentText();

    ui->comboBox->clear();
    for (const Platform::SerialPortEntry &port : ports)
        ui->comboBox->addItem(portEntryText(port), port.portName);

    const auto warnNoMixer = [this, showWarning] {
        if (showWarning)
            showMessageBox(
                this, QMessageBox::Warning, tr("Warning"),
                tr("Please check whether the device is connected correctly and replug the USB cable"));
    };

    if (ports.isEmpty()) {
        ui->comboBox->addItem(tr("No COM Port"), QString());
        warnNoMixer();
        return false;
    }

    // Only a preferred port makes this return true.
    const int preferred = preferredPortIndex(ports);
    if (preferred >= 0) {
        ui->comboBox->setCurrentIndex(preferred);
        return true;
    }

    // Example: the ports are COM1 and COM3, none is preferred, and the previous choice was COM3.
    // The warning is shown, COM3 is selected again, and false is returned.
    ui->comboBox->setCurrentIndex(-1);
    warnNoMixer();
    const int previousIndex = previousChoice.isEmpty() ? -1 : ui->comboBox->findData(previousChoice);
    if (previousIndex >= 0)
        ui->comboBox->setCurrentIndex(previousIndex);
    return false;
}

void MainWindow::on_btn_refreshCom_clicked()
{
    refreshComPorts(true);
}

void MainWindow::scheduleSilentPortRefresh()
{
    // One timer per notice: a burst of notices gives a burst of refreshes.
    QTimer::singleShot(kHotplugRefreshDelayMs, this, [this] { refreshComPorts(false); });
}

void MainWindow::setSerialPortListerForTesting(Platform::SerialPortLister lister)
{
    // Lets tests supply a fixed port list in place of the system's.
    m_portLister = std::move(lister);
}
