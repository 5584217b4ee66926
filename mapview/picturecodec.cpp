/*
 * Decodes picture files into QImages and supplies the bitmap geometry that picture drawing uses.
 * JPEGs go through libjpeg, which can scale while decoding; its error callbacks jump back into
 * decodeJpeg, so every failure, warnings included, gives false and a message instead of a partial
 * image. Other formats go through QImageReader. Both paths reject images above g_maxPixels, and
 * keying, rotation and fitting keep no state.
 */
#include "mapview/picturecodec.h"

#include "geodata/geoqueries.h"
#include "platform/qtcanvas.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QTransform>
#include <cmath>
#include <csetjmp>
#include <cstdio>

extern "C" {
#include <jpeglib.h>
}

namespace {

// Shared by both decoders and by geoPicture_rotateBitmap; pictureCodec_setMaxPixels maps zero or
// negative values back to the default.
qint64 g_maxPixels = kPictureDefaultMaxPixels;

// libjpeg reports errors by calling error_exit, which must not return: we jump back to the decoder.
// Warnings (a truncated file among them, which libjpeg would pad with grey) are errors to us as well.
struct JpegError {
    // Must stay the first member: jpegErrorExit casts cinfo->err, which points at mgr, back to
    // JpegError*.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    // Lands in decodeJpeg's setjmp, which then returns 1; libjpeg's state is destroyed there.
    std::longjmp(err->jump, 1);
}

void jpegEmitMessage(j_common_ptr cinfo, int level)
{
    // libjpeg passes -1 for warnings and 0 or more for trace messages; only warnings abort, trace
    // output is dropped.
    if (level < 0) jpegErrorExit(cinfo);
}

// Lives in decodeJpeg's frame, which the jump does not leave, so the file is also closed on the
// error return after setjmp.
struct FileCloser {
    FILE* f;
    ~FileCloser()
    {
        if (f) std::fclose(f);
    }
};

// Reads the header and, with image given, the scaled picture. All C++ objects that live across the
// jump are created before setjmp and are not changed by the jumped-over code, except through pointers.
bool decodeJpeg(const QString& fileName, int scaleDenom, int* width, int* height, QImage* image, QString* error)
{
    FileCloser file{std::fopen(QFile::encodeName(fileName).constData(), "rb")};
    if (!file.f) {
        if (error) *error = QStringLiteral("cannot open %1").arg(fileName);
        return false;
    }
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    err.mgr.emit_message = jpegEmitMessage;
    // setjmp returns 0 on the way through and 1 when jpegErrorExit jumps here from anywhere below,
    // the scanline loop included.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        if (image) *image = QImage();
        if (error) *error = QString::fromLocal8Bit(err.message);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file.f);
    jpeg_read_header(&cinfo, TRUE);
    if (width) *width = int(cinfo.image_width);
    if (height) *height = int(cinfo.image_height);
    if (!image) {
        jpeg_destroy_decompress(&cinfo);
        return true;
    }
    cinfo.scale_num = 1;
    // libjpeg rounds scaled sizes up: 3000 x 2001 at 8 gives 375 x 251.
    cinfo.scale_denom = (scaleDenom == 2 || scaleDenom == 4 || scaleDenom == 8) ? unsigned(scaleDenom) : 1U;
    cinfo.out_color_space = JCS_EXT_BGRX;  // QImage RGB32 byte order on little-endian machines
    if (Q_BYTE_ORDER == Q_BIG_ENDIAN) cinfo.out_color_space = JCS_EXT_XRGB;
    jpeg_calc_output_dimensions(&cinfo);
    // Checked after scaling, so a picture above the limit at full size can still be decoded at
    // 1/2, 1/4 or 1/8.
    const qint64 pixels = qint64(cinfo.output_width) * qint64(cinfo.output_height);
    if (pixels <= 0 || pixels > g_maxPixels || cinfo.output_width > 65535 || cinfo.output_height > 65535) {
        jpeg_destroy_decompress(&cinfo);
        if (error)
            *error = QStringLiteral("picture too large: %1 x %2").arg(cinfo.output_width).arg(cinfo.output_height);
        return false;
    }
    *image = QImage(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGB32);
    if (image->isNull()) {
        jpeg_destroy_decompress(&cinfo);
        if (error) *error = QStringLiteral("out of memory");
        return false;
    }
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Each RGB32 row holds width * 4 bytes, exactly one libjpeg output row of four components,
        // so rows are decoded straight into the image.
        JSAMPROW row = image->scanLine(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

qint64 pictureCodec_maxPixels() { return g_maxPixels; }

void pictureCodec_setMaxPixels(qint64 maxPixels) { g_maxPixels = maxPixels > 0 ? maxPixels : kPictureDefaultMaxPixels; }

bool pictureCodec_jpegSize(const QString& fileName, int& width, int& height, QString* error)
{
    width = height = 0;
    return decodeJpeg(fileName, 1, &width, &height, nullptr, error);
}

bool pictureCodec_decodeJpeg(const QString& fileName, int scaleDenom, QImage& image, QString* error)
{
    image = QImage();
    return decodeJpeg(fileName, scaleDenom, nullptr, nullptr, &image, error);
}

bool pictureCodec_readImage(const QString& fileName, QImage& image, QString* error)
{
    image = QImage();
    QImageReader reader(fileName);
    reader.setDecideFormatFromContent(true);
    // Qt's own limit (256 MB by default) is replaced by ours, which counts pixels.
    reader.setAllocationLimit(int(std::min<qint64>(g_maxPixels * 4 / (1024 * 1024) + 1, 1 << 30)));
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > g_maxPixels) {
        if (error) *error = QStringLiteral("picture too large: %1 x %2").arg(size.width()).arg(size.height());
        return false;
    }
    if (!reader.read(&image) || image.isNull()) {
        image = QImage();
        if (error) *error = reader.errorString();
        return false;
    }
    if (qint64(image.width()) * image.height() > g_maxPixels) {
        image = QImage();
        if (error) *error = QStringLiteral("picture too large");
        return false;
    }
    return true;
}

QImage pictureCodec_keyedImage(const TPictureBitmap& bitmap)
{
    if (!bitmap.transparent || bitmap.transparentColor < 0 || bitmap.image.isNull()) return bitmap.image;
    QImage out = bitmap.image.convertToFormat(QImage::Format_ARGB32);
    // Alpha bits are masked off on both sides, so only red, green and blue decide; matching pixels
    // become 0, fully transparent.
    const QRgb key = canvas_colorToRgb(bitmap.transparentColor) & 0xFFFFFFu;
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if ((line[x] & 0xFFFFFFu) == key) line[x] = 0;
    }
    return out;
}

QSize pictureCodec_rotatedSize(int width, int height, double angle)
{
    // With absolute values, 100 x 50 at pi/2 gives 50 x 100, and at pi/4 both sides round to 106.
    const double c = std::abs(std::cos(angle));
    const double s = std::abs(std::sin(angle));
    return QSize(geoData_roundToInt(s * height + c * width), geoData_roundToInt(c * height + s * width));
}

void geoPicture_rotateBitmap(TPictureBitmap& bitmap, bool expand, int fillColor, double angle)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const int w = bitmap.image.width();
    const int h = bitmap.image.height();
    int newW = w;
    int newH = h;
    if (expand) {
        const QSize turned = pictureCodec_rotatedSize(w, h, angle);
        newW = turned.width();
        newH = turned.height();
    }
    // The bitmap stays unchanged when the new size is empty or above the pixel limit, or when the
    // target cannot be allocated.
    if (newW <= 0 || newH <= 0 || qint64(newW) * newH > g_maxPixels) return;
    QImage target(newW, newH, QImage::Format_RGB32);
    if (target.isNull()) return;
    target.fill(QColor::fromRgb(canvas_colorToRgb(fillColor < 0 ? 0xFFFFFF : fillColor)));
    // x0, y0 place the turned picture's centre at the target's centre: with angle 0 and no expand
    // they are 0 and the map is the identity.
    const double x0 = (newW - w * c + h * s) / 2;
    const double y0 = (newH - w * s - h * c) / 2;
    const QPointF p0(geoData_roundToInt(x0), geoData_roundToInt(y0));
    const QPointF p1(geoData_roundToInt(w * c + x0), geoData_roundToInt(w * s + y0));
    const QPointF p2(geoData_roundToInt(x0 - h * s), geoData_roundToInt(h * c + y0));
    if (w > 0 && h > 0) {
        // The affine map that sends (0,0), (w,0), (0,h) to p0, p1, p2 (the parallelogram transfer).
        const QTransform t((p1.x() - p0.x()) / w, (p1.y() - p0.y()) / w, (p2.x() - p0.x()) / h,
                           (p2.y() - p0.y()) / h, p0.x(), p0.y());
        QPainter painter(&target);
        painter.setTransform(t);
        painter.drawImage(QPointF(0, 0), bitmap.image);
    }
    bitmap.image = target;
}

void picture_fitRect(int& left, int& top, int& right, int& bottom, int picWidth, int picHeight)
{
    if (picWidth <= 0 || picHeight <= 0) return;
    const double w = right - left;
    const double h = bottom - top;
    // A rectangle relatively wider than the picture keeps its height: 200 x 100 for a 100 x 100
    // picture gets left + 50 and width 100.
    if (h > 0 && w / h > double(picWidth) / picHeight) {
        const double w2 = h * picWidth / picHeight;
        left += geoData_roundToInt((w - w2) / 2);
        right = left + geoData_roundToInt(w2);
    } else {
        const double h2 = w * picHeight / picWidth;
        top += geoData_roundToInt((h - h2) / 2);
        bottom = top + geoData_roundToInt(h2);
    }
}
