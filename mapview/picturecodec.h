#pragma once
// Picture decoding and the bitmap operations of picture drawing: JPEG decoding at 1/1, 1/2, 1/4 or 1/8
// of the stored size (libjpeg's DCT scaling, so that the cache knows the scale it holds), every other
// format through QImageReader, both under one size limit; the rotation of a bitmap by a parallelogram
// transfer; the rectangle a picture fitted into another takes.

#include "platform/canvas.h"

#include <QImage>
#include <QString>

// Largest decoded image in pixels (width * height), for every decoder. Pictures come from attribute
// data; a forged header must not make us allocate gigabytes. Settable for tests.
inline constexpr qint64 kPictureDefaultMaxPixels = 160LL * 1000 * 1000;
qint64 pictureCodec_maxPixels();
void pictureCodec_setMaxPixels(qint64 maxPixels);

// Pixel size stored in a JPEG file's header; false when the file cannot be read as a JPEG.
bool pictureCodec_jpegSize(const QString& fileName, int& width, int& height, QString* error = nullptr);
// Decodes a JPEG file at 1/scaleDenom of its size (scaleDenom 1, 2, 4 or 8; others count as 1): the
// result is ceil(w / d) x ceil(h / d) in QImage::Format_RGB32. A damaged or truncated file, a size above
// the limit or a read error gives false and the reason in error; image is then null.
bool pictureCodec_decodeJpeg(const QString& fileName, int scaleDenom, QImage& image, QString* error = nullptr);
// Any format Qt reads (the format is taken from the content); the same limit and error reporting.
bool pictureCodec_readImage(const QString& fileName, QImage& image, QString* error = nullptr);

// A bitmap of picture drawing: the image and, when transparent, the colour (0x00BBGGRR) whose pixels
// leave the surface unchanged.
struct TPictureBitmap {
    QImage image;
    bool transparent = false;
    int transparentColor = -1;
};

// The image with the bitmap's transparent colour turned into alpha (unchanged when not transparent).
QImage pictureCodec_keyedImage(const TPictureBitmap& bitmap);

// Size of a width x height bitmap turned by angle radians with expand (see below):
// round(|s|h + |c|w) x round(|c|h + |s|w).
QSize pictureCodec_rotatedSize(int width, int height, double angle);

// Replaces the bitmap by its rotation about its centre by angle radians (y downward, so a positive
// angle turns clockwise on the screen). With expand the new size is
// round(|s|h + |c|w) x round(|c|h + |s|w), else the old size; uncovered pixels get fillColor. The
// transparency settings stay.
void geoPicture_rotateBitmap(TPictureBitmap& bitmap, bool expand, int fillColor, double angle);

// The corners (left, top, right, bottom) of a width x height picture fitted into the rectangle with its
// aspect kept and centred; the rectangle unchanged when a size is not positive.
void picture_fitRect(int& left, int& top, int& right, int& bottom, int picWidth, int picHeight);
