<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1">
<context>
    <name>MainWindow</name>
    <message>
        <source>A firmware burn is running. Please wait until it has ended before closing the window.</source>
        <translation>正在燒錄韌體，請等待燒錄結束後再關閉視窗。</translation>
    </message>
    <message>
        <source>A firmware burn that an earlier start of the update tool began is still running. Please start the update tool again once it has ended.</source>
        <translation>更新工具先前啟動的韌體燒錄仍在進行，請在燒錄結束後再啟動更新工具。</translation>
    </message>
    <message>
        <source>A program of the firmware package is still running. Please close it first, then try again.</source>
        <translation>韌體包中的程式仍在執行，請先將其關閉，然後再試。</translation>
    </message>
    <message>
        <source>Device is ready. Starting upgrade...</source>
        <translation>裝置準備好了正在啟動升級...</translation>
    </message>
    <message>
        <source>Device ready, start upgrading...</source>
        <translation>設備準備就緒，開始升級...</translation>
    </message>
    <message>
        <source>DownLoad</source>
        <translation>下載</translation>
    </message>
    <message>
        <source>Download  DSP Program</source>
        <translation>燒錄DSP</translation>
    </message>
    <message>
        <source>Download  UI Program</source>
        <translation>燒錄UI</translation>
    </message>
    <message>
        <source>Download failed, please check if you have entered burn mode</source>
        <translation>燒寫失敗，請檢查是否進入燒錄模式</translation>
    </message>
    <message>
        <source>Download online</source>
        <translation>線上下載</translation>
    </message>
    <message>
        <source>Download successful!!</source>
        <translation>燒錄成功！！</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>錯誤</translation>
    </message>
    <message>
        <source>Extract</source>
        <translation>提取</translation>
    </message>
    <message>
        <source>Fader Upgrade</source>
        <translation>推子升級</translation>
    </message>
    <message>
        <source>File download failed!</source>
        <translation>檔案下載失敗！</translation>
    </message>
    <message>
        <source>Firmware is being burned. Please download after the burn has finished.</source>
        <translation>正在燒錄固件，請在燒錄結束後再下載。</translation>
    </message>
    <message>
        <source>Go to update</source>
        <translation>前往更新</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>幫助</translation>
    </message>
    <message>
        <source>The firmware package could not be verified as the maker&apos;s own. It was not installed; please try again later.</source>
        <translation>無法驗證此韌體包來自廠商，未予安裝；請稍後再試。</translation>
    </message>
    <message>
        <source>The server offers an older release than the one already installed. It was not installed.</source>
        <translation>伺服器提供的版本比已安裝的版本舊，未予安裝。</translation>
    </message>
    <message>
        <source>This firmware release is older than the one already installed. It was not installed.</source>
        <translation>此韌體包的版本比已安裝的版本舊，未予安裝。</translation>
    </message>
    <message>
        <source>Open in the PDF viewer</source>
        <translation>用PDF閱讀器開啟</translation>
    </message>
    <message>
        <source>Install Driver</source>
        <translation>安裝驅動程式</translation>
    </message>
    <message>
        <source>MainWindow</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Model</source>
        <translation>型號</translation>
    </message>
    <message>
        <source>Not found firmware!</source>
        <translation>未找到固件！</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>Please check the network status</source>
        <translation>請檢查網絡狀態</translation>
    </message>
    <message>
        <source>Please check whether the device is connected. Devices before V1.0.7.10 need to enter burn mode manually</source>
        <translation>請檢查設備是否已連接。V1.0.7.10之前的設備需要手動進入燒錄模式</translation>
    </message>
    <message>
        <source>Please select version!</source>
        <translation>請選擇版本！</translation>
    </message>
    <message>
        <source>Return</source>
        <translation>返回</translation>
    </message>
    <message>
        <source>The executable file does not exist!</source>
        <translation>可執行文件不存在！</translation>
    </message>
    <message>
        <source>The working folder %1 is not private to you, so other users could change the firmware in it. Firmware is not downloaded, unpacked or burned there.</source>
        <translation>工作資料夾 %1 不是您私有的，其他使用者可能更改其中的韌體。韌體不會在此下載、解壓縮或燒錄。</translation>
    </message>
    <message>
        <source>The update tool is already running. Please continue in its window.</source>
        <translation>更新工具已在執行，請在其視窗中繼續。</translation>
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
        <translation>更新中，請稍候...</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>版本</translation>
    </message>
    <message>
        <source>Waiting device reply...</source>
        <translation>等待設備回復...</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>help</source>
        <translation>幫助</translation>
    </message>
    <message>
        <source>烧录推子</source>
        <translation>燒錄推子</translation>
    </message>
    <message>
        <source>%1 is not a firmware release: a release file is named fw_&lt;version&gt;.7z.</source>
        <translation>%1 不是韌體包：韌體包的檔名應為 fw_&lt;版本&gt;.7z。</translation>
    </message>
    <message>
        <source>%1 is a folder. Please choose the firmware release file itself.</source>
        <translation>%1 是資料夾，請選擇韌體包檔案本身。</translation>
    </message>
    <message>
        <source>%1 could not be read as a firmware release.</source>
        <translation>無法將 %1 作為韌體包讀取。</translation>
    </message>
    <message>
        <source>%1 is empty: it is not a firmware release.</source>
        <translation>%1 是空檔案，不是韌體包。</translation>
    </message>
    <message>
        <source>%1 is larger than any firmware release: it is not one.</source>
        <translation>%1 比任何韌體包都大，不是韌體包。</translation>
    </message>
    <message>
        <source>Please drop a single firmware release file.</source>
        <translation>請只拖放一個韌體包檔案。</translation>
    </message>
    <message>
        <source>A firmware release is being downloaded. Please try again once it has finished.</source>
        <translation>正在下載韌體包，請在下載結束後再試。</translation>
    </message>
    <message>
        <source>The firmware release could not be copied into the working folder.</source>
        <translation>無法將韌體包複製到工作資料夾。</translation>
    </message>
</context>
</TS>
