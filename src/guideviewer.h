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
    struct Guide
    {
        QWidget *view;     // without parent: the help area takes it over
        QObject *document; // owned by the given owner, released once its view is gone
    };

    virtual ~GuideViewerFactory() = default;
    // A missing or damaged file gives an empty document, shown all the same.
    virtual Guide open(const QString &path, QObject *documentOwner) = 0;
};

#define GuideViewerFactory_iid "org.kv12r.updater.GuideViewerFactory/1"
Q_DECLARE_INTERFACE(GuideViewerFactory, GuideViewerFactory_iid)

// The module's factory, or null where it is missing or does not load (then guides are opened in the
// system's PDF viewer). Looked for in "kv12r-updater" under each of `Platform::moduleFolders()`; a
// failed search is repeated on the next guide.
GuideViewerFactory *guideViewerFactory();
