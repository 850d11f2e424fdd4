// The guide viewer module: a PDF view over the whole width, all pages one below the other.

#include "guideviewer.h"

#include <QObject>
#include <QPdfDocument>
#include <QPdfView>

class PdfGuideViewer final : public QObject, public GuideViewerFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID GuideViewerFactory_iid)
    Q_INTERFACES(GuideViewerFactory)

public:
    QWidget *open(const QString &path, QObject *documentOwner) override
    {
        auto *document = new QPdfDocument(documentOwner);
        auto *view = new QPdfView(nullptr);
        // Nothing uses a document once its view is gone: release it then, so that showing guides
        // again and again does not pile documents up.
        QObject::connect(view, &QObject::destroyed, document, &QObject::deleteLater);
        document->load(path);
        view->setDocument(document);
        view->setPageMode(QPdfView::PageMode::MultiPage);
        view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
        return view;
    }
};

#include "pdfguideviewer.moc"
