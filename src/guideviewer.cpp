/*
 * Finds and caches the PDF guide viewer module. Each module folder is tried in order, and the
 * first factory that loads is kept in the static for the rest of the run. A folder that fails is
 * logged and skipped. Null is never cached, so after a miss the next call searches again.
 */
#include "guideviewer.h"

#include "platform/modulefolders.h"

#include <QDir>
#include <QPluginLoader>
#include <QStringList>

GuideViewerFactory *guideViewerFactory()
{
    static GuideViewerFactory *factory = nullptr;
    if (factory)
        return factory;
    const QStringList folders = Platform::moduleFolders();
    for (const QString &folder : folders) {
        // The loader adds the platform's prefix and suffix; a module once loaded stays for the run.
        QPluginLoader loader(QDir::cleanPath(folder + QStringLiteral("/kv12r-updater/kv12r-pdfguide")));
        // An empty file name means the loader found no such module in this folder.
        if (loader.fileName().isEmpty())
            continue;
        factory = qobject_cast<GuideViewerFactory *>(loader.instance());
        if (factory)
            return factory;
        qWarning("Guide viewer %s not loaded: %s", qPrintable(loader.fileName()),
                 qPrintable(loader.errorString()));
    }
    qWarning("Guide viewer module not found: guides open in the system's PDF viewer");
    return nullptr;
}
