#pragma once

#include <QString>

// Where the program keeps its files. Each returns a path with forward slashes and creates its folder
// when it is missing (never the file itself).
QString customizationConfigPath();
QString firmwareCompressDir();
QString firmwareArchivePath();
QString firmwareDecompressionDir();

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
