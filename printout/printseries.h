#pragma once
// The print series: named pages of one map document (a map position, a print scale and a flag), kept
// in a ".psd" text file beside the document's legend file, shown in the print-out window's series tab
// as a check list, and printed page by page as print jobs of their own.
//
// The window owns the widgets; what these routines read and set of it lives in PrintSeriesState (the
// pages, the check list's items and selection, the tab's visibility), which the window mirrors into
// its controls after each call. What only the window or the print engine can do (redraw the preview,
// run the print command, ask through the run-time dialog) comes in as PrintSeriesHooks.
//
// The ".psd" file: Windows-1252, CR LF, one line per page:
//     PLOTPAGE = Name="Grube 12", pageX="1234.568", pageY="200.000", pageScale="500.0", pageEnabled="1";
// with the process decimal separator; read with the legend keyword-line syntax (keys A-Z folded,
// either decimal separator). The syntax has no escape for a double quote, so a page name never holds
// one: it is replaced by a single quote (line breaks and tabs by a blank) when the page is named.
//
// A save writes over an existing series file only on the account of the load that read it
// (formatFiles_writeAccounted): the file is the one loaded, unchanged since (a colleague's save in the
// meantime is kept), and the load read it whole; a load that found no file accounts for nothing being
// there. Otherwise the file stays byte for byte and the user is told which file and why ("Datei
// '<name>' wird nicht überschrieben: sie wurde seit dem Laden von einem anderen Programm geändert."),
// and for a change made in the window that it is not saved. "Save as" into a file the user chose in the
// save dialog that the series' load did not read reads that file whole right before the write and
// replaces it (the user's choice drops its bytes; formatFiles_accountOfChosenFile); a file that read
// cannot read whole is not written ("... sie konnte vor dem Speichern nicht gelesen werden (<reason>).").
//
// A save keeps what its load did not read as a page: a line that is no page line of this form (a
// comment, a blank line, a scale such as "1:500", a page without pageScale) is kept with its bytes and
// written back in its place among the pages; a page is written back as its line was read while it
// holds the values read from it, and a changed page keeps the items of its line that are none of the
// five (an attribute of another program, a key given twice). Loading, changing nothing and saving thus
// gives the file byte for byte. The load names the lines it did not read as pages in the log; a save
// that fails (a full disk) tells the user that the series, or the change, was not saved.
//
// The file is replaced as a whole (platform_replaceFile): after a kill or a power cut it is the old
// file or the new one, whole, and another reader meanwhile reads one of them, never a part; another
// writer meanwhile is not overwritten (the account is asked once more right before the rename).
//
// Trace category "printOut".

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

struct TGeoSet;
struct FormatFileAccount;

struct TPlotSeriePage {
    QString name;
    double x = 0;  // page centre in the document's data coordinates (before its legend transformation)
    double y = 0;
    double scale = 0;  // print scale number
    bool enabled = true;
    // The line the page was read from, with its line end; empty for a page made here. Not part of the
    // page's value.
    QByteArray sourceLine{};
    bool operator==(const TPlotSeriePage& other) const
    {
        return name == other.name && x == other.x && y == other.y && scale == other.scale && enabled == other.enabled;
    }
};

// A line of a series file that is no page, kept as it was read.
struct PrintSeriesKeptLine {
    int pagesBefore = 0;  // the pages the file holds before it
    QByteArray bytes;     // with its line end
    bool operator==(const PrintSeriesKeptLine&) const = default;
};

struct PrintSeriesListItem {
    QString name;
    bool checked = false;
    bool operator==(const PrintSeriesListItem&) const = default;
};

// The series tab and its check list as the window shows them.
struct PrintSeriesListState {
    std::vector<PrintSeriesListItem> items;
    int selectedIndex = -1;  // -1: none
    bool tabVisible = false;
    bool tabActive = false;
};

// What the fields of the run-time dialog "Druckserie aus Objekten erstellen" gave.
struct SeriesFromObjectsRequest {
    QString tableName;
    QString colName;
    QString minScale = QStringLiteral("1000");
};

struct PrintSeriesHooks {
    // Redraws the preview (the window's refresh with drawing).
    std::function<void()> refreshPreview;
    // The preview scale factor of the window (view scale number per print scale number).
    std::function<double()> previewScaleFactor;
    // The engine's print command for the page the preview shows; it skips its print dialog while the
    // print-all mode is on, and titles the job with the map geo set's printDocumentTitle. False when
    // the page was not printed (the engine has said why).
    std::function<bool()> printCommand;
    std::function<void(bool on)> setPrintAllMode;
    std::function<void(bool enabled)> setWindowEnabled;
    std::function<void(bool enabled)> setPrintButtonEnabled;
    // The run-time dialog over the map geo set (layer picker, column picker, minimum scale); false when
    // cancelled. The fields come preset (empty, empty, "1000").
    std::function<bool(SeriesFromObjectsRequest& request)> askSeriesFromObjects;
};

struct PrintSeriesState {
    TGeoSet* mapSet = nullptr;
    std::vector<TPlotSeriePage> pages;
    // The lines of the loaded file that are no pages, written back with the pages.
    std::vector<PrintSeriesKeptLine> keptLines;
    // The account of the last load of a series file (its identity as read, whether it was read whole);
    // nullptr before any load. Every save over an existing file asks it.
    std::shared_ptr<FormatFileAccount> account;
    PrintSeriesListState list;
    PrintSeriesHooks hooks;
};

// ---- file ---------------------------------------------------------------------------------------------

// The series file of a legend file (its extension replaced by ".psd"); empty without a legend file.
QString printSeries_fileName(const QString& legendFileName);
QString printSeries_formatLine(const TPlotSeriePage& page);
// False for a line of another keyword or one whose pageX, pageY or pageScale is missing or no number.
bool printSeries_parseLine(const QString& line, TPlotSeriePage& page);
// The bytes of a series file: the pages (each as read while unchanged) with the kept lines in their
// places; kept lines after the last page follow it.
QByteArray printSeries_fileBytes(const std::vector<TPlotSeriePage>& pages,
                                 const std::vector<PrintSeriesKeptLine>& keptLines = {});
// Writes the series' pages and kept lines, replacing the file as a whole, on the account of the
// state's load when the file exists (the account is brought up to the file written when it is of that
// file, or when the state has none). Failures are traced and give false with the reason in error; a
// refused write gives false with the reason in refusal (the file untouched).
bool printSeries_saveFile(PrintSeriesState& state, const QString& fileName, QString* error = nullptr,
                          QString* refusal = nullptr);
// Replaces the series by the file's pages (a missing file: none) and its other lines, takes the account
// of the read, and refreshes the list. Lines that are not read as pages are named in the log:
// "Druckserie '<file>': <n> Zeile(n) ohne lesbare Seite (erste: Zeile <k>); sie bleiben in der Datei erhalten."
void printSeries_loadFile(PrintSeriesState& state, const QString& fileName);
// Writes the series beside the legend file when the document has one that exists. True when written;
// a failure or a refusal tells the user that the change was not saved.
bool printSeries_saveAfterChange(PrintSeriesState& state);

// ---- helpers ------------------------------------------------------------------------------------------

// A page name as stored: '"' becomes "'", CR, LF and tab become a blank.
QString printSeries_pageName(const QString& text);
// The scale field's number: after its ":" (the whole text without one) as an integer; 0 when none.
int printSeries_scaleFromField(const QString& scaleFieldText);
// A point shown on the map back to the document's data coordinates, when the geo set is shown
// transformed and has a legend transformation; and forward.
void printSeries_toDataCoordinates(const TGeoSet& geoSet, double& x, double& y);
void printSeries_toViewCoordinates(const TGeoSet& geoSet, double& x, double& y);

// ---- list and handlers --------------------------------------------------------------------------------

// The check list from the pages; an empty series clears it and hides the tab.
void printSeries_fillList(PrintSeriesState& state);
// "Add the current print area": asks for the name; the preview's centre and the scale field's scale.
bool printSeries_addCurrentArea(PrintSeriesState& state, double centreX, double centreY,
                                const QString& scaleFieldText);
// "Create the series from objects": one page per element of the chosen layer that is not deleted and
// has points (its first point, the minimum scale, at least 100; the name from the chosen column).
bool printSeries_createFromObjects(PrintSeriesState& state);
// "Load...": the open dialog, then the file.
bool printSeries_loadWithDialog(PrintSeriesState& state);
// "Save as...": the save dialog; the name is taken as chosen. The series replaces a file of that name
// that its load did not read, once that file is read whole; the file it was loaded from only on the
// account of that load. A refused or failed save is told to the user.
bool printSeries_saveAsWithDialog(PrintSeriesState& state);
// "Delete": empties the series and removes the series file beside the legend file.
void printSeries_deleteSeries(PrintSeriesState& state);
// A click on the list item (index -1: none): its check state into the page, then the page is shown.
void printSeries_itemClicked(PrintSeriesState& state, int index, bool checked);
// Shows a page in the preview: fixed scale number, view scale, centre, "seriename"; redraws.
bool printSeries_showPage(PrintSeriesState& state, int index);
// "Print the ticked pages": each ticked page shown and printed as a job titled
// "<title>_<page name>" (title "KAVENO Map" when the document has none). The document title,
// "seriename", the print-all mode and the enable states are restored on every way out. A page that is
// not printed stops the series: the pages after it are not printed, the user is told which page it
// was, and the result is false.
bool printSeries_printTicked(PrintSeriesState& state);
// "Update the selected page": the preview's centre (in data coordinates) and the scale field's scale.
bool printSeries_updateSelected(PrintSeriesState& state, double centreX, double centreY,
                                const QString& scaleFieldText);
// The pop-up menu: all pages on or off; sort by name (character codes, equal names keep their order).
void printSeries_setAllEnabled(PrintSeriesState& state, bool enabled);
void printSeries_sortByName(PrintSeriesState& state);
