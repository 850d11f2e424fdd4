/*
 * Copies each port that Qt's serial port enumeration reports into a plain SerialPortEntry, in the
 * same order. The two has-flags tell whether the vendor and product ids next to them carry a
 * value.
 */
#include "platform/serialports.h"

#include <QSerialPortInfo>

namespace Platform {

QList<SerialPortEntry> systemSerialPorts()
{
    QList<SerialPortEntry> ports;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        SerialPortEntry entry;
        entry.portName = info.portName();
        entry.description = info.description();
        entry.hasVendorId = info.hasVendorIdentifier();
        entry.vendorId = info.vendorIdentifier();
        entry.hasProductId = info.hasProductIdentifier();
        entry.productId = info.productIdentifier();
        ports.append(entry);
    }
    return ports;
}

} // namespace Platform
