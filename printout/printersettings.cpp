/*
 * Answers the print-out's questions about the current printer, asking the platform printer afresh
 * in each routine and turning device pixels into metres with its horizontal resolution. Paper
 * names go both ways through one table of names and codes. A code outside the table becomes a
 * "CUSTOM_" name built from the whole paper in tenths of a millimetre, and such a name is parsed
 * back into a custom paper.
 */
#include "printout/printersettings.h"

#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geoqueries.h"
#include "platform/printer.h"

#include <algorithm>

namespace {

const QString kModule = QStringLiteral("printerSetFunctions");

struct PaperName {
    const char* name;
    int code;
};

constexpr PaperName kPapers[] = {
    {"LETTER", 1}, {"LETTERSMALL", 2}, {"LEGAL", 5}, {"A3", 8}, {"A4", 9},
    {"A5", 11},    {"B4", 12},         {"B5", 13},   {"A2", 66},
};

// A linear search of the table that returns an empty name for a code the table lacks, so the
// caller names the paper from its size instead.
QString nameOfCode(int code)
{
    for (const PaperName& p : kPapers)
        if (p.code == code) return QString::fromLatin1(p.name);
    return QString();
}

// Device pixels to metres with the horizontal resolution; the caller checks ppiX > 0.
double toM(int pixels, int ppiX) { return pixels * printerSettings_inchInM / ppiX; }

}  // namespace

QString printerSettings_getActPrinterName()
{
    PrinterDevice& printer = platform_printer();
    if (!printer.isValid()) return QString();
    return printer.printerName();
}

void printerSettings_getPrintableSize(int& ppiX, int& ppiY, double& printableWidthInM, double& printableHeightInM)
{
    ppiX = ppiY = 0;
    printableWidthInM = printableHeightInM = 0;
    PrinterDevice& printer = platform_printer();
    if (printer.isValid()) {
        ppiX = printer.resolutionX();
        ppiY = printer.resolutionY();
    }
    const QSize page = printer.isValid() ? printer.pageSizePixels() : QSize();
    // A missing resolution or a printable area with no width or height gives the fixed 0.21 x
    // 0.297 m fallback rather than a zero area.
    if (ppiX > 0 && page.width() > 0 && page.height() > 0) {
        printableWidthInM = toM(page.width(), ppiX);
        printableHeightInM = toM(page.height(), ppiX);
    } else {
        printableWidthInM = 0.21;
        printableHeightInM = 0.297;
    }
    // This is checked after the sizes, so the 300 only affects the returned resolution; the sizes
    // above already took the fallback when ppiX was unknown.
    if (ppiX <= 0 || ppiY <= 0) ppiX = ppiY = 300;
}

void printerSettings_getPaperSize(double& paperWidthInM, double& paperHeightInM)
{
    paperWidthInM = paperHeightInM = 0;
    PrinterDevice& printer = platform_printer();
    const int ppiX = printer.isValid() ? printer.resolutionX() : 0;
    if (ppiX <= 0) return;
    const QSize paper = printer.paperSizePixels();
    paperWidthInM = toM(paper.width(), ppiX);
    paperHeightInM = toM(paper.height(), ppiX);
}

void printerSettings_getPaperBorders(double& leftInM, double& rightInM, double& topInM, double& bottomInM)
{
    leftInM = rightInM = topInM = bottomInM = 0;
    PrinterDevice& printer = platform_printer();
    const int ppiX = printer.isValid() ? printer.resolutionX() : 0;
    if (ppiX <= 0) return;
    const QSize paper = printer.paperSizePixels();
    const QSize page = printer.pageSizePixels();
    const QPoint offset = printer.pageOffsetPixels();
    leftInM = toM(offset.x(), ppiX);
    topInM = toM(offset.y(), ppiX);
    // The margins are what the paper leaves around the printable page. For example, a paper 2550
    // px wide with offset 75 and a page 2400 px wide gives a right margin of 75 px, about 0.00635
    // m at 300 dpi.
    rightInM = toM(paper.width() - offset.x() - page.width(), ppiX);
    bottomInM = toM(paper.height() - offset.y() - page.height(), ppiX);
}

QString printerSettings_getActPaperSizeName()
{
    PrinterDevice& printer = platform_printer();
    if (!printer.isValid()) return QString();
    const QString tableName = nameOfCode(printer.paperCode());
    if (!tableName.isEmpty()) return tableName;
    const int ppiX = printer.resolutionX();
    // Named from the whole paper, not the printable area: choosing the name again must give the same
    // paper, not one smaller by the unprintable margins.
    const QSize paper = printer.paperSizePixels();
    if (ppiX <= 0 || paper.width() <= 0 || paper.height() <= 0) return QString();
    // 254.000508 is printerSettings_inchInM in tenths of a millimetre, so 2480 px at 300 dpi gives
    // 2099.67, which rounds to 2100.
    const int w = geoData_roundToInt(paper.width() * 254.000508 / ppiX);
    const int h = geoData_roundToInt(paper.height() * 254.000508 / ppiX);
    // The smaller side goes first so that portrait and landscape give one name: 2970 x 2100
    // becomes CUSTOM_2100x2970.
    return QStringLiteral("CUSTOM_%1x%2").arg(std::min(w, h)).arg(std::max(w, h));
}

int printerSettings_paperCodeOfName(const QString& name)
{
    const QString upper = text_upperAZ(name);
    for (const PaperName& p : kPapers)
        if (upper == QLatin1String(p.name)) return p.code;
    return 0;
}

void printerSettings_setActPaperSizeName(const QString& name)
{
    PrinterDevice& printer = platform_printer();
    const int code = printerSettings_paperCodeOfName(name);
    bool accepted = true;
    // A table name is set by its code; any other name must start with CUSTOM_ (compared folded) to
    // change the paper.
    if (code > 0) {
        accepted = printer.setPaperCode(code);
    } else if (text_startsWithFolded(name, u"CUSTOM_")) {
        // The sizes follow the first '_', so "CUSTOM_2100x2970" gives 2100 and 2970. Without a
        // lower-case 'x' both sides are 0, and a side of 9 or less leaves accepted true, so
        // nothing is changed and nothing is traced.
        const QString sizes = name.mid(name.indexOf(u'_') + 1);
        const qsizetype x = sizes.indexOf(u'x');
        const int width = x < 0 ? 0 : strings_strToInt(sizes.left(x));
        const int length = x < 0 ? 0 : strings_strToInt(sizes.mid(x + 1));
        if (width > 9 && length > 9) accepted = printer.setCustomPaper(width, length);
    }
    // Only a refusal by the printer is traced; an unknown name is passed over silently.
    if (!accepted)
        debugMessage_write(kModule, 1,
                           QStringLiteral("Exception in setActPaperSizeName: the printer does not take the paper ") +
                               name);
}
