#pragma once

#include "guidesource.h"

#include <QString>

#include <memory>

class QPaintDevice;
class QTextDocument;

// Lays a guide out with QTextDocument and writes it either as an A4 PDF of as many pages as it needs,
// or as one picture as tall as its content.
class GuideRenderer
{
public:
    explicit GuideRenderer(const GuideSource &guide);
    ~GuideRenderer();

    bool writePdf(const QString &path, QString *error) const;
    bool writePng(const QString &path, QString *error) const;

private:
    std::unique_ptr<QTextDocument> build(QPaintDevice *device) const;
    QString footerText() const;

    GuideSource m_guide;
};
