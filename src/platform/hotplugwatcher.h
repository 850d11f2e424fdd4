#pragma once

#include <QObject>

#include <memory>

class QByteArray;

// Reports that a serial device came or went, so that the port list can be read again. On Linux a udev
// monitor feeds it; on Windows the device-change broadcasts that reach a top-level window do, which that
// window hands over through handleNativeMessage.
namespace Platform {

class HotplugWatcher : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HotplugWatcher)

public:
    explicit HotplugWatcher(QObject *parent = nullptr);
    ~HotplugWatcher() override;

    // A message from a top-level window's nativeEvent; only Windows' device changes mean anything here.
    void handleNativeMessage(const QByteArray &eventType, void *message);

signals:
    void serialDevicesChanged();

private:
    struct Private;
    const std::unique_ptr<Private> d;
};

} // namespace Platform
