#pragma once

class QNetworkAccessManager;

// Every transfer of the updater goes straight to the firmware server unless the customization file's
// network/proxy says "system": then it takes the proxy the system gives for each address (Windows'
// settings; on Linux the desktop's, else http_proxy, https_proxy and no_proxy). The listing's and the
// download's managers both take their proxy from here.
void applyProxyChoice(QNetworkAccessManager &manager);
