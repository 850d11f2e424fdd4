#pragma once

#include <QObject>

// Reports that a serial device came or went. On Linux a udev monitor feeds it; on Windows the main
// window's native event hook sees the device-change broadcast itself and this watcher stays silent.
class HotplugWatcher : public QObject
{
    Q_OBJECT

public:
    explicit HotplugWatcher(QObject *parent = nullptr);
    ~HotplugWatcher() override;

signals:
    void serialDevicesChanged();

private:
    struct Private;
    Private *d = nullptr;
};
