#pragma once
// The printer settings the print-out asks for: the chosen printer's name, its resolution and
// printable area, the paper size and the unprintable margins in metres, and the paper as a name for
// the document's print settings ("A4", ..., or "CUSTOM_<w>x<h>" in tenths of a millimetre, the smaller
// side first). Every routine asks the current printer (platform_printer()) afresh and never fails:
// a missing printer gives the fallback values below.
#include <QString>

// Metres per inch of the printer conversions.
inline constexpr double printerSettings_inchInM = 0.0254000508;

// The chosen printer's name; '' when none is chosen.
QString printerSettings_getActPrinterName();
// Dots per inch and printable area in metres. Without a printer (or a printable area of no size):
// 0.21 x 0.297 m; a resolution of 0 becomes 300 x 300. Both sides are converted with ppiX.
void printerSettings_getPrintableSize(int& ppiX, int& ppiY, double& printableWidthInM, double& printableHeightInM);
// The whole paper in metres; 0 x 0 without a printer.
void printerSettings_getPaperSize(double& paperWidthInM, double& paperHeightInM);
// The unprintable margins in metres; all 0 without a printer.
void printerSettings_getPaperBorders(double& leftInM, double& rightInM, double& topInM, double& bottomInM);
// The paper's name; '' without a printer. A paper outside the table is named from its own size.
QString printerSettings_getActPaperSizeName();
// Chooses the named paper (names compared A-Z folded; "CUSTOM_<w>x<h>" with a lower-case "x" and both
// sides above 9). Other names change nothing. A printer that refuses the paper is traced.
void printerSettings_setActPaperSizeName(const QString& name);
// The Windows paper code of a table name (folded), 0 for any other name.
int printerSettings_paperCodeOfName(const QString& name);
