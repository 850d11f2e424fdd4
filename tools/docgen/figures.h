#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;
struct GuideSource;

// Simplified pictures of the updater's window with numbered callouts, drawn in a canvas 1000 units wide.
// Their texts come from the guide's ":label" lines and the callout numbers from its ":mark" lines.
namespace Figures {

bool isKnown(const QString &name);
QStringList labelKeys(const QString &name);
QStringList markTargets(const QString &name);
qreal aspectRatio(const QString &name); // height / width

void draw(QPainter *painter, const QRectF &target, const QString &name, const GuideSource &guide);

// The numbered disc of the callouts; the guide's steps use the same one.
void drawBadge(QPainter *painter, const QPointF &center, qreal radius, int number, const QString &family);

} // namespace Figures
