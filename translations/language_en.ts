<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>MainWindow</name>
    <message>
        <source>A firmware burn is running. Please wait until it has ended before closing the window.</source>
        <translation>A firmware burn is running. Please wait until it has ended before closing the window.</translation>
    </message>
    <message>
        <source>A firmware burn that an earlier start of the update tool began is still running. Please start the update tool again once it has ended.</source>
        <translation>A firmware burn that an earlier start of the update tool began is still running. Please start the update tool again once it has ended.</translation>
    </message>
    <message>
        <source>A program of the firmware package is still running. Please close it first, then try again.</source>
        <translation>A program of the firmware package is still running. Please close it first, then try again.</translation>
    </message>
    <message>
        <source>Download  DSP Program</source>
        <translation>Download  DSP Program</translation>
    </message>
    <message>
        <source>Download  UI Program</source>
        <translation>Download  UI Program</translation>
    </message>
    <message>
        <source>Download failed, please check if you have entered burn mode</source>
        <translation>Download failed, please check if you have entered burn mode</translation>
    </message>
    <message>
        <source>Download successful!!</source>
        <translation>Download successful!!</translation>
    </message>
    <message>
        <source>Firmware is being burned. Please download after the burn has finished.</source>
        <translation>Firmware is being burned. Please download after the burn has finished.</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>The firmware package could not be verified as the maker&apos;s own. It was not installed; please try again later.</source>
        <translation>The firmware package could not be verified as the maker&apos;s own. It was not installed; please try again later.</translation>
    </message>
    <message>
        <source>The server offers an older release than the one already installed. It was not installed.</source>
        <translation>The server offers an older release than the one already installed. It was not installed.</translation>
    </message>
    <message>
        <source>This firmware release is older than the one already installed. It was not installed.</source>
        <translation>This firmware release is older than the one already installed. It was not installed.</translation>
    </message>
    <message>
        <source>Open in the PDF viewer</source>
        <translation>Open in the PDF viewer</translation>
    </message>
    <message>
        <source>MainWindow</source>
        <translation>MainWindow</translation>
    </message>
    <message>
        <source>Return</source>
        <translation>Return</translation>
    </message>
    <message>
        <source>The working folder %1 is not private to you, so other users could change the firmware in it. Firmware is not downloaded, unpacked or burned there.</source>
        <translation>The working folder %1 is not private to you, so other users could change the firmware in it. Firmware is not downloaded, unpacked or burned there.</translation>
    </message>
    <message>
        <source>The update tool is already running. Please continue in its window.</source>
        <translation>The update tool is already running. Please continue in its window.</translation>
    </message>
    <message>
        <source>help</source>
        <translation>help</translation>
    </message>
    <message>
        <source>烧录推子</source>
        <translation>Burn-in Slider</translation>
    </message>
    <message>
        <source>%1 is not a firmware release: a release file is named fw_&lt;version&gt;.7z.</source>
        <translation>%1 is not a firmware release: a release file is named fw_&lt;version&gt;.7z.</translation>
    </message>
    <message>
        <source>%1 is a folder. Please choose the firmware release file itself.</source>
        <translation>%1 is a folder. Please choose the firmware release file itself.</translation>
    </message>
    <message>
        <source>%1 could not be read as a firmware release.</source>
        <translation>%1 could not be read as a firmware release.</translation>
    </message>
    <message>
        <source>%1 is empty: it is not a firmware release.</source>
        <translation>%1 is empty: it is not a firmware release.</translation>
    </message>
    <message>
        <source>%1 is larger than any firmware release: it is not one.</source>
        <translation>%1 is larger than any firmware release: it is not one.</translation>
    </message>
    <message>
        <source>Please drop a single firmware release file.</source>
        <translation>Please drop a single firmware release file.</translation>
    </message>
    <message>
        <source>A firmware release is being downloaded. Please try again once it has finished.</source>
        <translation>A firmware release is being downloaded. Please try again once it has finished.</translation>
    </message>
    <message>
        <source>The firmware release could not be copied into the working folder.</source>
        <translation>The firmware release could not be copied into the working folder.</translation>
    </message>
</context>
</TS>
