<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1">
<context>
    <name>MainWindow</name>
    <message>
        <source>A firmware burn is running. Please wait until it has ended before closing the window.</source>
        <translation>正在烧录固件，请等待烧录结束后再关闭窗口。</translation>
    </message>
    <message>
        <source>A firmware burn that an earlier start of the update tool began is still running. Please start the update tool again once it has ended.</source>
        <translation>更新工具先前启动的固件烧录仍在进行，请在烧录结束后再启动更新工具。</translation>
    </message>
    <message>
        <source>A program of the firmware package is still running. Please close it first, then try again.</source>
        <translation>固件包中的程序仍在运行，请先将其关闭，然后再试。</translation>
    </message>
    <message>
        <source>Device is ready. Starting upgrade...</source>
        <translation>装置准备好了正在启动升级...</translation>
    </message>
    <message>
        <source>Device ready, start upgrading...</source>
        <translation>设备准备就绪，开始升级...</translation>
    </message>
    <message>
        <source>DownLoad</source>
        <translation>下载</translation>
    </message>
    <message>
        <source>Download  DSP Program</source>
        <translation>烧录DSP</translation>
    </message>
    <message>
        <source>Download  UI Program</source>
        <translation>烧录UI</translation>
    </message>
    <message>
        <source>Download failed, please check if you have entered burn mode</source>
        <translation>烧写失败，请检查是否进入烧录模式</translation>
    </message>
    <message>
        <source>Download online</source>
        <translation>在线下载</translation>
    </message>
    <message>
        <source>Download successful!!</source>
        <translation>烧录成功！！</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Extract</source>
        <translation>解压</translation>
    </message>
    <message>
        <source>Fader Upgrade</source>
        <translation>推子升级</translation>
    </message>
    <message>
        <source>File download failed!</source>
        <translation>文件下载失败!</translation>
    </message>
    <message>
        <source>Firmware is being burned. Please download after the burn has finished.</source>
        <translation>正在烧录固件，请在烧录结束后再下载。</translation>
    </message>
    <message>
        <source>Go to update</source>
        <translation>前往更新</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>帮助</translation>
    </message>
    <message>
        <source>The firmware package could not be verified as the maker&apos;s own. It was not installed; please try again later.</source>
        <translation>无法验证此固件包来自厂家，未予安装；请稍后再试。</translation>
    </message>
    <message>
        <source>The server offers an older release than the one already installed. It was not installed.</source>
        <translation>服务器提供的版本比已安装的版本旧，未予安装。</translation>
    </message>
    <message>
        <source>This firmware release is older than the one already installed. It was not installed.</source>
        <translation>此固件包的版本比已安装的版本旧，未予安装。</translation>
    </message>
    <message>
        <source>Open in the PDF viewer</source>
        <translation>用PDF阅读器打开</translation>
    </message>
    <message>
        <source>Install Driver</source>
        <translation>安装驱动程序</translation>
    </message>
    <message>
        <source>MainWindow</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Model</source>
        <translation>型号</translation>
    </message>
    <message>
        <source>Not found firmware!</source>
        <translation>没有找到固件！</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Please check the network status</source>
        <translation>请检查网络状态</translation>
    </message>
    <message>
        <source>Please check whether the device is connected. Devices before V1.0.7.10 need to enter burn mode manually</source>
        <translation>请检查设备是否已连接。V1.0.7.10之前的设备需要手动进入烧录模式</translation>
    </message>
    <message>
        <source>Please select version!</source>
        <translation>请选择版本</translation>
    </message>
    <message>
        <source>Return</source>
        <translation>返回</translation>
    </message>
    <message>
        <source>The executable file does not exist!</source>
        <translation>进程文件不存在！</translation>
    </message>
    <message>
        <source>The working folder %1 is not private to you, so other users could change the firmware in it. Firmware is not downloaded, unpacked or burned there.</source>
        <translation>工作文件夹 %1 不是您私有的，其他用户可能改动其中的固件。固件不会在此下载、解压或烧录。</translation>
    </message>
    <message>
        <source>The update tool is already running. Please continue in its window.</source>
        <translation>更新工具已在运行，请在其窗口中继续。</translation>
    </message>
    <message>
        <source>UI Version</source>
        <translation>UI版本</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>更新</translation>
    </message>
    <message>
        <source>Updating, please wait...</source>
        <translation>正在升级，请等待...</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>版本</translation>
    </message>
    <message>
        <source>Waiting device reply...</source>
        <translation>等待设备回复...</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>help</source>
        <translation>帮助</translation>
    </message>
    <message>
        <source>烧录推子</source>
        <translation>烧录推子</translation>
    </message>
    <message>
        <source>%1 is not a firmware release: a release file is named fw_&lt;version&gt;.7z.</source>
        <translation>%1 不是固件包：固件包的文件名应为 fw_&lt;版本&gt;.7z。</translation>
    </message>
    <message>
        <source>%1 is a folder. Please choose the firmware release file itself.</source>
        <translation>%1 是文件夹，请选择固件包文件本身。</translation>
    </message>
    <message>
        <source>%1 could not be read as a firmware release.</source>
        <translation>无法将 %1 作为固件包读取。</translation>
    </message>
    <message>
        <source>%1 is empty: it is not a firmware release.</source>
        <translation>%1 是空文件，不是固件包。</translation>
    </message>
    <message>
        <source>%1 is larger than any firmware release: it is not one.</source>
        <translation>%1 比任何固件包都大，不是固件包。</translation>
    </message>
    <message>
        <source>Please drop a single firmware release file.</source>
        <translation>请只拖放一个固件包文件。</translation>
    </message>
    <message>
        <source>A firmware release is being downloaded. Please try again once it has finished.</source>
        <translation>正在下载固件包，请在下载结束后再试。</translation>
    </message>
    <message>
        <source>The firmware release could not be copied into the working folder.</source>
        <translation>无法将固件包复制到工作文件夹。</translation>
    </message>
</context>
</TS>
