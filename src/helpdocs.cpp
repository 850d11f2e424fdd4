#include "mainwindow.h"

#include "settings.h"
#include "startup.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLayoutItem>
#include <QPdfDocument>
#include <QPdfView>

namespace {

// Both help areas show a guide the same way; only the container differs.
void showGuideIn(MainWindow *window, QWidget *container, int kind, QPointer<QPdfDocument> &document,
                 QPointer<QPdfView> &view)
{
    if (container->layout())
        window->clearLayout(container->layout());

    auto *newDocument = new QPdfDocument(window);
    auto *newView = new QPdfView(nullptr);
    document = newDocument;
    view = newView;
    // The window owns the document, but nothing uses it once its view is gone: release it then, so
    // that showing guides again and again does not pile documents up.
    QObject::connect(newView, &QObject::destroyed, newDocument, &QObject::deleteLater);

    const QString brand = currentBrand();
    // A missing or damaged file leaves the document empty; the view shows it all the same.
    newDocument->load(QCoreApplication::applicationDirPath() +
                      MainWindow::helpDocumentName(brand, g_languageType, kind));

    newView->setDocument(newDocument);
    newView->setPageMode(QPdfView::PageMode::MultiPage);
    newView->setZoomMode(QPdfView::ZoomMode::FitToWidth);

    if (!container->layout()) {
        auto *layout = new QGridLayout(container);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    container->layout()->addWidget(newView);
}

} // namespace

QString MainWindow::helpDocumentName(const QString &brand, int languageType, int kind)
{
    const QString guide = kind == 0 ? QStringLiteral("/doc/ui_") : QStringLiteral("/doc/dsp_");
    if (isFirstBrand(brand))
        return guide + QStringLiteral("vorta.pdf");
    const QString language = languageType == 1   ? QStringLiteral("zh")
                             : languageType == 2 ? QStringLiteral("tc")
                                                 : QStringLiteral("en");
    return guide + QStringLiteral("noLogo_") + language + QStringLiteral(".pdf");
}

void MainWindow::showHelpDocument(int kind)
{
    showGuideIn(this, ui->frame_pdf, kind, m_pdfDocument, m_pdfView);
}

void MainWindow::showDspHelpDocument(int kind)
{
    showGuideIn(this, ui->listWidget_2, kind, m_pdfDocument, m_pdfView);
}

void MainWindow::clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        else if (QLayout *inner = item->layout())
            clearLayout(inner);
        // A nested layout is its own item: this deletes it too.
        delete item;
    }
}
