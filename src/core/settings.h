#pragma once

#include <QString>
#include <QVariant>

// Where the program keeps its files. Each returns a path with forward slashes and creates its folder
// when it is missing (never the file itself).
QString customizationConfigPath();
QString firmwareCompressDir();
QString firmwareArchivePath();
QString firmwareDecompressionDir();
// Held by a burn's flashing script and what it starts for as long as they run (see startProcessTree).
QString firmwareBurnLockPath();

// Whether a working folder as returned above is this user's own private folder. Where neither the
// temporary nor the cache folder gives one, the path returned is still used for reading, but other
// users could change what is in it: firmware is then neither written there nor run from there.
bool isPrivateWorkingFolder(const QString &path);

// A customization value, read from the file afresh so that an edit is seen by the next reader.
QVariant customizationValue(const char *key, const QVariant &fallback);

// The brand, read with each of its two defaults. The window's model name, the guides and the releases
// follow contentBrand() ("VORTA" when unset); start-up's language choice follows languageBrand()
// ("R-DRIFT" when unset, so that the system's locale decides).
QString contentBrand();
QString languageBrand();

// Writes the customization file with its first-start values unless it exists already.
void ensureCustomizationConfig();

// The two brands that form the first brand appearance.
bool isFirstBrand(const QString &brand);

// Customization keys; "visble" is spelled as the files in the field have it.
namespace SettingsKey {
inline constexpr char companyName[] = "company/name";
inline constexpr char appName[] = "App/name";
inline constexpr char visibleMcu[] = "visble/mcu";
// Read only, never written at the first start: without it no proxy is used.
inline constexpr char networkProxy[] = "network/proxy";
} // namespace SettingsKey
