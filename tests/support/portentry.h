#pragma once

#include "platform/serialports.h"

#include <QMetaType>

#include <algorithm>

Q_DECLARE_METATYPE(Platform::SerialPortEntry)

// A port as the system would list it; a negative id is one the system does not report.
inline Platform::SerialPortEntry portEntry(const QString &name, const QString &description = {}, int vendorId = -1,
                                           int productId = -1)
{
    Platform::SerialPortEntry entry;
    entry.portName = name;
    entry.description = description;
    entry.hasVendorId = vendorId >= 0;
    entry.vendorId = static_cast<quint16>(std::max(vendorId, 0));
    entry.hasProductId = productId >= 0;
    entry.productId = static_cast<quint16>(std::max(productId, 0));
    return entry;
}
