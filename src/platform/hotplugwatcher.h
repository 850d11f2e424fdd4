#pragma once

#include <QObject>

#include <memory>

// Reports that a serial device came or went, so that the port list can be read again. On Linux a udev
// monitor feeds it; on Windows the device-change messages that reach the program's top-level windows
// do, which it reads through a native event filter of its own on the application.
namespace Platform {

class HotplugWatcher : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HotplugWatcher)

public:
    explicit HotplugWatcher(QObject *parent = nullptr);
    ~HotplugWatcher() override;

signals:
    void serialDevicesChanged();

private:
    struct Private;
    const std::unique_ptr<Private> d;
};

} // namespace Platform
