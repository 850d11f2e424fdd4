#pragma once

#include <QString>
#include <QVariant>

// Where the program keeps its files. Each returns a path with forward slashes and creates its folder
// when it is missing (never the file itself).
QString customizationConfigPath();
QString firmwareCompressDir();
QString firmwareArchivePath();
QString firmwareDecompressionDir();

// A customization value, read from the file afresh so that an edit is seen by the next reader.
QVariant customizationValue(const char *key, const QVariant &fallback);

// The brand as the window, the guides and the firmware server read it ("VORTA" when unset).
QString currentBrand();

// Writes the customization file with its first-start values unless it exists already.
void ensureCustomizationConfig();

// The two brands that form the first brand appearance.
bool isFirstBrand(const QString &brand);

// Customization keys; "visble" is spelled as the files in the field have it.
namespace SettingsKey {
inline constexpr char companyName[] = "company/name";
inline constexpr char appName[] = "App/name";
inline constexpr char visibleMcu[] = "visble/mcu";
} // namespace SettingsKey
