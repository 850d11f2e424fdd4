#pragma once

#include <QtPlugin>

class QObject;
class QString;
class QWidget;

// The guides are PDF files. Their viewer lives in a module of its own, loaded when the first guide is
// shown: the PDF libraries are large, and the pages that most starts show need none of them.
class GuideViewerFactory
{
public:
    virtual ~GuideViewerFactory() = default;
    // A view of the guide, without parent: the help area takes it over. Its document belongs to
    // `documentOwner` and is released once the view is gone. A missing or damaged file gives an empty
    // document, shown all the same.
    virtual QWidget *open(const QString &path, QObject *documentOwner) = 0;
};

#define GuideViewerFactory_iid "org.kv12r.updater.GuideViewerFactory/2"
Q_DECLARE_INTERFACE(GuideViewerFactory, GuideViewerFactory_iid)

// The module's factory, or null where it is missing or does not load (then guides are opened in the
// system's PDF viewer). Looked for in "kv12r-updater" under each of `Platform::moduleFolders()`; a
// failed search is repeated on the next guide.
GuideViewerFactory *guideViewerFactory();
