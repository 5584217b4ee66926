#pragma once
// The step badge of the wizard pages: a filled circle with the step number, drawn 16 times larger
// than the image and scaled down smoothly, so that circle and digit come out anti-aliased.

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

class QLabel;

// The badge for an image of the given size: transparent background, a circle in circleColour filling
// the 16x bitmap, the text in textColour in an "Arial" font whose cell height is round(0.95 x bitmap
// height), centred (integer halving), then fitted into the image centred with its aspect ratio kept.
QImage stepBadge_render(QSize imageSize, const QColor& circleColour, const QString& text, const QColor& textColour);

// Draws the badge into the label (its current size) as its picture.
void frmInspex1_drawStepBadge(QLabel* image, const QColor& circleColour, const QString& text,
                              const QColor& textColour);
