/*
 * Draws a filled circle with centred text into an image. The badge is first drawn without
 * anti-aliasing on a bitmap kScale times the image size, then scaled down smoothly, so the
 * averaging gives circle and text soft edges. stepBadge_render does the drawing and returns the
 * image; frmInspex1_drawStepBadge renders it at a label's current size and sets it as the label's
 * picture.
 */
#include "importwizard/ui/stepbadge.h"

#include "platform/qtcanvas.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <cmath>

namespace {
// Supersampling factor: a 16x16 image is drawn on a 256x256 bitmap.
constexpr int kScale = 16;
}

QImage stepBadge_render(QSize imageSize, const QColor& circleColour, const QString& text, const QColor& textColour)
{
    QImage result(imageSize, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    // An empty size returns the empty transparent image before any oversized bitmap is made.
    if (imageSize.isEmpty())
        return result;

    QImage bitmap(imageSize * kScale, QImage::Format_ARGB32_Premultiplied);
    bitmap.fill(Qt::transparent);
    {
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(circleColour);
        painter.setBrush(circleColour);
        painter.drawEllipse(QRect(0, 0, bitmap.width(), bitmap.height()));

        CanvasFont canvasFont;
        canvasFont.name = QStringLiteral("Arial");
        // The font height follows the bitmap, so the text scales with the badge: a 256-pixel
        // bitmap gives round(0.95 x 256) = 243.
        canvasFont.height = static_cast<int>(std::nearbyint(0.95 * bitmap.height()));
        const QFont font = canvas_qtFont(canvasFont);
        painter.setFont(font);
        painter.setPen(textColour);
        const QFontMetrics metrics(font);
        const int textWidth = metrics.horizontalAdvance(text);
        const int textHeight = metrics.height();
        // Integer halving centres the text's cell: a 256-wide bitmap and a text 100 wide give x =
        // 78.
        const int x = (bitmap.width() - textWidth) / 2;
        const int y = (bitmap.height() - textHeight) / 2;
        // The text's cell starts at (x, y), as a text drawn from its top-left corner.
        painter.drawText(x, y + metrics.ascent(), text);
    }

    // The bitmap keeps the image's aspect ratio, so the scaled copy normally fills the image and
    // the centring offsets are 0.
    const QImage scaled = bitmap.scaled(imageSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&result);
    painter.drawImage((imageSize.width() - scaled.width()) / 2, (imageSize.height() - scaled.height()) / 2, scaled);
    return result;
}

void frmInspex1_drawStepBadge(QLabel* image, const QColor& circleColour, const QString& text,
                              const QColor& textColour)
{
    // A null label gets no picture and nothing is rendered.
    if (!image)
        return;
    image->setPixmap(QPixmap::fromImage(stepBadge_render(image->size(), circleColour, text, textColour)));
}
