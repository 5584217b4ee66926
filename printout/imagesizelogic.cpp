/*
 * Keeps the texts of three linked fields (pixel width, pixel height and resolution) and recomputes
 * the other two from whichever field the user edits. edited stores the text and calls update under
 * UpdateScope, so writes made while linking are not taken for new edits. accept reads width and
 * height and checks their product against printout_imagePixelBudget.
 */
#include "printout/imagesizelogic.h"

#include "foundation/language.h"
#include "foundation/strings.h"
#include "geodata/geoqueries.h"
#include "printout/printersettings.h"

#include <cmath>

namespace {

// Clears the update flag on every way out of an update.
class UpdateScope {
public:
    // The flag is set for the scope's life and cleared by the destructor, even on an early return.
    explicit UpdateScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~UpdateScope() { m_flag = false; }
    UpdateScope(const UpdateScope&) = delete;
    UpdateScope& operator=(const UpdateScope&) = delete;

private:
    bool& m_flag;
};

bool isNumber(double v) { return std::isfinite(v); }

}  // namespace

QString ImageSizeLinker::text(Field field) const { return m_texts[int(field)]; }

void ImageSizeLinker::setText(Field field, const QString& text) { m_texts[int(field)] = text; }

void ImageSizeLinker::show() { m_updating = false; }

void ImageSizeLinker::edited(Field field, const QString& text)
{
    m_texts[int(field)] = text;
    // Written as !(x > 0) so that a paper width that is not a number also leaves linking off.
    if (m_updating || !(fixPaperWidthInM > 0)) return;
    UpdateScope scope(m_updating);
    update(field);
}

void ImageSizeLinker::update(Field field)
{
    constexpr double inch = printerSettings_inchInM;
    const double value = strings_strToFloatDef(m_texts[int(field)], 0);
    const double pw = fixPaperWidthInM;
    const double ph = fixPaperHeightInM;
    double r = 0, w = 0, h = 0;
    // Every case gives h = value * ph / pw from a width. For example, 2000 px on a paper 0.2 m
    // wide and 0.1 m high gives a height of 1000 px.
    switch (field) {
    case Field::Width:
        r = value * inch / pw;
        w = value;
        h = r * ph / inch;
        break;
    case Field::Height:
        r = value * inch / ph;
        h = value;
        w = r * pw / inch;
        break;
    case Field::Resolution:
        r = value;
        w = r * pw / inch;
        h = r * ph / inch;
        break;
    }
    // A paper height of no size gives no number: nothing is written.
    if (!isNumber(r) || !isNumber(w) || !isNumber(h)) return;
    // Values are rounded to whole pixels. The edited field keeps the user's own text.
    const auto write = [this](Field f, double v) { m_texts[int(f)] = QString::number(geoData_roundToInt(v)); };
    if (field != Field::Width) write(Field::Width, w);
    if (field != Field::Height) write(Field::Height, h);
    if (field != Field::Resolution) write(Field::Resolution, r);
}

ImageSizeLinker::Verdict ImageSizeLinker::accept(int& width, int& height, QString& message) const
{
    message.clear();
    for (Field f : {Field::Width, Field::Height}) {
        int v = 0;
        if (!strings_tryStrToInt(m_texts[int(f)].trimmed(), v)) {
            message = QStringLiteral("'%1' is not a valid integer value").arg(m_texts[int(f)]);
            return Verdict::NotAnInteger;
        }
        (f == Field::Width ? width : height) = v;
    }
    // The product is taken in 64 bits, so two large ints cannot overflow. For example, 3000 x 2000
    // = 6,000,000 is Ok, and 3000 x 2500 = 7,500,000 is TooLarge.
    if (qint64(width) * qint64(height) <= printout_imagePixelBudget) return Verdict::Ok;
    message = language_loadStr(12451, QStringLiteral("Auflösung zu gross, Bild kann nicht erstellt werden."));
    return Verdict::TooLarge;
}
