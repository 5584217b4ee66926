/*
 * Keeps a print series, a list of pages each with a name, a centre in data coordinates, a scale
 * and a tick, in a ".psd" file beside the active legend file. Loading parses each PLOTPAGE line
 * and keeps every other line with the count of pages before it, so that a save writes those lines
 * back at the same places and rewrites only changed pages. Saves go through a file account that
 * vouches for the bytes read, and each change in the window saves at once through
 * printSeries_saveAfterChange. The list state mirrors the pages, showing a page sets the view's
 * scale and centre, and printing walks the ticked pages through the host's print hook under a
 * guard.
 */
#include "printout/printseries.h"

#include <QFile>
#include <algorithm>
#include <cmath>

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "foundation/windowsdialogs.h"
#include "formats/formatfiles.h"
#include "formats/geolegend.h"
#include "geodata/geodata.h"
#include "geodata/geoqueries.h"
#include "geodata/geotransform.h"
#include "mapview/navigation.h"
#include "platform/safefile.h"
#include "platform/wholefile.h"

namespace {

const QString kModule = QStringLiteral("printOut");
const QString kSeriesFilter = QStringLiteral("Druckserie (*.psd)|*.psd");
const QString kSeriesName = QStringLiteral("seriename");
// An object series with an unreadable scale, or a scale below this value, uses this value.
constexpr double kMinimumObjectScale = 100;

void trace(int level, const QString& text) { debugMessage_write(kModule, level, text); }

void refresh(PrintSeriesState& state)
{
    if (state.hooks.refreshPreview)
        state.hooks.refreshPreview();
}

void showTab(PrintSeriesState& state)
{
    state.list.tabVisible = true;
    state.list.tabActive = true;
}

bool validIndex(const PrintSeriesState& state, int index)
{
    return index >= 0 && index < int(state.pages.size());
}

// Returns false when the key is absent, the value is not a number, or the value is infinite or
// NaN; any of these makes printSeries_parseLine reject the whole line.
bool numberItem(const TStringList& items, const QString& key, double& value)
{
    if (!geoLegend_hasItemKey(items, key))
        return false;
    return strings_tryStrToFloat(geoLegend_getItemValue(items, key).trimmed(), value) && std::isfinite(value);
}

// A series file that could not be saved: the reason, and for a change made in the window that the
// change is lost when the window closes.
void reportNotSaved(const QString& fileName, const QString& error, bool change)
{
    QString text = language_fmtLoadStr(503, {fileName}, QStringLiteral("Datei '%s' kann nicht gespeichert werden."));
    if (!error.isEmpty())
        text += u'\n' + error;
    if (change)
        text += QStringLiteral("\nDie Änderung der Druckserie ist nicht gespeichert.");
    windowsDialogs_showMessage(text);
}

// A series file that is not written over: which file and why, and for a change made in the window
// that the change is lost when the window closes.
void reportRefused(const QString& fileName, const QString& reason, bool change)
{
    QString text = formatFiles_refusedWriteText(fileName, reason);
    if (change)
        text += QStringLiteral("\nDie Änderung der Druckserie ist nicht gespeichert.");
    windowsDialogs_showMessage(text);
}

// Every byte of the file, read whole; false with the reason when a read failed, at its open or at any
// byte. bytes then holds the lines read whole before the error (the line it cut is dropped). missing:
// nothing is at the path (no error then).
bool readWhole(const QString& fileName, QByteArray& bytes, QString& error, bool& missing)
{
    PlatformFileRead read = platform_readWholeFile(fileName);
    bytes = std::move(read.bytes);
    missing = read.missing();
    // On a failed read, the bytes are cut back to the last CR or LF so that no half line is
    // parsed. For example, "a\r\nb" keeps "a\r\n"; with no line end at all, both searches give -1
    // and the bytes become empty.
    if (read.whole())
        return true;
    error = platform_errnoText(read.error);
    bytes.truncate(std::max(bytes.lastIndexOf('\n'), bytes.lastIndexOf('\r')) + 1);
    return false;
}

// The lines of a file with their line ends (CR LF, LF or CR); the last one may have none.
std::vector<QByteArray> splitLines(const QByteArray& bytes)
{
    std::vector<QByteArray> lines;
    qsizetype start = 0;
    // A CR LF pair counts as one line end, and a lone CR or LF also ends a line, so "a\r\nb\rc"
    // splits into "a\r\n", "b\r" and "c".
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        else if (bytes[i] != '\r' && bytes[i] != '\n')
            continue;
        lines.push_back(bytes.mid(start, i + 1 - start));
        start = i + 1;
    }
    if (start < bytes.size())
        lines.push_back(bytes.mid(start));
    return lines;
}

QByteArray withoutLineEnd(QByteArray line)
{
    // Strips every trailing CR and LF, not just one, so "x\r\n\r" becomes "x".
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

// The items of a page line other than the first of each item a page is read from.
QString otherItems(const QString& line)
{
    static const char16_t* const keys[] = {u"name", u"pagex", u"pagey", u"pagescale", u"pageenabled"};
    bool seen[std::size(keys)] = {};
    QString keyword;
    TStringList items;
    geoLegend_parseLegendLine(line, keyword, items);
    QString others;
    for (qsizetype i = 0; i < items.count(); ++i) {
        const QString item = items[i];
        const qsizetype eq = item.indexOf(u'=');
        const QString key = (eq < 0 ? item : item.left(eq)).trimmed();
        bool known = false;
        // Only the first occurrence of each known key, compared folded, is dropped because that is
        // the one parsing reads. Repeats and unknown keys survive and are written back as ",
        // key=\"value\"", while an item without '=' is written back as it stands.
        for (size_t k = 0; k < std::size(keys) && !known; ++k)
            if (!seen[k] && text_sameText(key, keys[k]))
                known = seen[k] = true;
        if (known)
            continue;
        others += QStringLiteral(", ");
        others += eq < 0 ? item : key + QStringLiteral("=\"") + item.mid(eq + 1) + u'"';
    }
    return others;
}

// A page as it goes into the file: its line as read while the page holds the values read from it,
// else its line anew, with the other items of the line it was read from.
QByteArray pageBytes(const TPlotSeriePage& page)
{
    // A page added in the window has no source line and gets a fresh line ending in CR LF.
    if (page.sourceLine.isEmpty())
        return ansi_encode(printSeries_formatLine(page)) + "\r\n";
    const QString source = ansi_decode(withoutLineEnd(page.sourceLine));
    TPlotSeriePage read;
    // A page whose stored line still parses to equal values is written back byte for byte, so
    // unchanged pages keep their spacing and number format.
    if (printSeries_parseLine(source, read) && read == page)
        return page.sourceLine;
    // A changed page gets a freshly formatted line with the unknown items of its old line added
    // before the ";", and it keeps the old line end. For example, a line ending in color="red";
    // whose pageX was changed is rewritten with its new pageX and still ends in , color="red";.
    QString line = printSeries_formatLine(page);
    line.chop(1); // the closing ";"
    line += otherItems(source) + u';';
    const QByteArray end = page.sourceLine.mid(withoutLineEnd(page.sourceLine).size());
    return ansi_encode(line) + (end.isEmpty() ? QByteArray("\r\n") : end);
}

// Puts back, on every way out of a series print, what the print changed.
class SeriesPrintGuard {
public:
    // The title and the seriename variable are captured before anything is changed; the destructor
    // restores them and re-enables the controls in the reverse order of the constructor.
    explicit SeriesPrintGuard(PrintSeriesState& state)
        : m_state(state),
          m_title(state.mapSet->printDocumentTitle),
          m_seriesName(strings_getEnvironmentVariable(kSeriesName))
    {
        if (m_state.hooks.setWindowEnabled)
            m_state.hooks.setWindowEnabled(false);
        if (m_state.hooks.setPrintButtonEnabled)
            m_state.hooks.setPrintButtonEnabled(false);
        if (m_state.hooks.setPrintAllMode)
            m_state.hooks.setPrintAllMode(true);
    }
    ~SeriesPrintGuard()
    {
        if (m_state.hooks.setPrintAllMode)
            m_state.hooks.setPrintAllMode(false);
        strings_setEnvironmentVariable(kSeriesName, m_seriesName);
        m_state.mapSet->printDocumentTitle = m_title;
        if (m_state.hooks.setPrintButtonEnabled)
            m_state.hooks.setPrintButtonEnabled(true);
        if (m_state.hooks.setWindowEnabled)
            m_state.hooks.setWindowEnabled(true);
    }
    SeriesPrintGuard(const SeriesPrintGuard&) = delete;
    SeriesPrintGuard& operator=(const SeriesPrintGuard&) = delete;

private:
    PrintSeriesState& m_state;
    QString m_title;
    QString m_seriesName;
};

}  // namespace

// ---- file ---------------------------------------------------------------------------------------------

QString printSeries_fileName(const QString& legendFileName)
{
    // An empty or blank legend name gives an empty series name rather than a bare ".psd".
    if (legendFileName.trimmed().isEmpty())
        return {};
    return fileFunc_changeFileExt(legendFileName, QStringLiteral(".psd"));
}

QString printSeries_formatLine(const TPlotSeriePage& page)
{
    // Writes x and y with three decimals, the scale with one decimal and the tick as 1 or 0. The
    // name goes in unquoted inside the quotes, which is why names pass through
    // printSeries_pageName first.
    return QStringLiteral("PLOTPAGE = Name=\"") + page.name + QStringLiteral("\", pageX=\"") +
           Format(u"%1.3f", {page.x}) + QStringLiteral("\", pageY=\"") + Format(u"%1.3f", {page.y}) +
           QStringLiteral("\", pageScale=\"") + Format(u"%1.1f", {page.scale}) + QStringLiteral("\", pageEnabled=\"") +
           (page.enabled ? u'1' : u'0') + QStringLiteral("\";");
}

bool printSeries_parseLine(const QString& line, TPlotSeriePage& page)
{
    QString keyword;
    TStringList items;
    geoLegend_parseLegendLine(line, keyword, items);
    // Any line whose keyword is not PLOTPAGE (compared folded) is rejected, so the loader keeps it
    // as a kept line.
    if (!text_sameText(keyword.trimmed(), u"plotpage"))
        return false;
    TPlotSeriePage p;
    if (!numberItem(items, QStringLiteral("pagex"), p.x) || !numberItem(items, QStringLiteral("pagey"), p.y) ||
        !numberItem(items, QStringLiteral("pagescale"), p.scale))
        return false;
    p.name = geoLegend_getItemValue(items, QStringLiteral("name"));
    // A missing or empty pageEnabled counts as ticked, because only the value "0" unticks a page.
    p.enabled = geoLegend_getItemValue(items, QStringLiteral("pageenabled")).trimmed() != u"0";
    page = p;
    return true;
}

QByteArray printSeries_fileBytes(const std::vector<TPlotSeriePage>& pages,
                                 const std::vector<PrintSeriesKeptLine>& keptLines)
{
    QByteArray bytes;
    const auto append = [&bytes](const QByteArray& line) {
        // Only the file's last line may lack its line end; one that gets a successor gets one.
        if (!bytes.isEmpty() && !bytes.endsWith('\n') && !bytes.endsWith('\r'))
            bytes += "\r\n";
        bytes += line;
    };
    size_t kept = 0;
    for (size_t i = 0; i <= pages.size(); ++i) {
        // Kept lines whose page count is at most i go before page i, and at i == pages.size() all
        // remaining kept lines go last. For example, kept lines with counts 0 and 2 give: kept,
        // page 0, page 1, kept, page 2.
        while (kept < keptLines.size() && (i == pages.size() || keptLines[kept].pagesBefore <= int(i)))
            append(keptLines[kept++].bytes);
        if (i < pages.size())
            append(pageBytes(pages[i]));
    }
    return bytes;
}

namespace {

// The series written into the file, on the account of the state's load when that is of the file; a
// file the user chose in the save dialog that the load did not read is read whole right before the
// write instead (its bytes go by the user's choice).
bool saveSeries(PrintSeriesState& state, const QString& fileName, FormatFileTarget target, QString* error,
                QString* refusal)
{
    // The load's account is used only when it belongs to this file. Another file chosen in the
    // dialog gets its own account read just before the write, and another file otherwise gets no
    // account.
    const bool ofLoad = state.account && formatFiles_accountIsFor(*state.account, fileName);
    FormatFileAccountPtr account = ofLoad || !state.account ? state.account : nullptr;
    if (!ofLoad && target == FormatFileTarget::chosenInDialog)
        account = formatFiles_accountOfChosenFile(fileName);
    QString reason, refused;
    const bool written = formatFiles_writeAccounted(account, fileName, printSeries_fileBytes(state.pages, state.keptLines),
                                                    FormatFileDrop{{}, true}, &reason, &refused);
    // A state that had no account takes the one used for this write, so later saves are checked
    // against it.
    if (!state.account)
        state.account = account;
    if (written)
        return true;
    // The trace names the refusal when there is one, else the write error; the caller chooses
    // which message to show.
    trace(1, QStringLiteral("Exception in saveSerieFile: %1").arg(refused.isEmpty() ? reason : refused));
    if (error)
        *error = reason;
    if (refusal)
        *refusal = refused;
    return false;
}

} // namespace

bool printSeries_saveFile(PrintSeriesState& state, const QString& fileName, QString* error, QString* refusal)
{
    return saveSeries(state, fileName, FormatFileTarget::ofLoad, error, refusal);
}

void printSeries_loadFile(PrintSeriesState& state, const QString& fileName)
{
    state.pages.clear();
    state.keptLines.clear();
    // The account of this read: a missing file accounts for nothing being there.
    state.account = formatFiles_newAccount(fileName);
    QString error;
    QByteArray bytes;
    // An empty file name counts as missing, which leaves the series empty and the list hidden.
    bool missing = fileName.isEmpty();
    // The message is shown only for a file that exists but could not be read whole; a missing file
    // loads as an empty series with no message.
    if (!missing && !readWhole(fileName, bytes, error, missing) && !missing) {
        // The pages of the lines read whole before the error are shown; the rest of the file is not,
        // and so nothing may be written over it.
        state.account->notRead = error;
        const QString text =
            bytes.isEmpty()
                ? QStringLiteral("Druckserie '%1' kann nicht gelesen werden: %2").arg(fileName, error)
                : QStringLiteral("Druckserie '%1' kann nicht ganz gelesen werden (%2); sie ist schreibgeschützt.")
                      .arg(fileName, error);
        trace(1, text);
        debugMessage_showUserMessage(text);
    }
    // The account vouches for the bytes read: a save goes ahead only over a file that holds them still.
    if (!missing && state.account->notRead.isEmpty())
        state.account->noteBytesRead(bytes);
    int notRead = 0;
    int firstNotRead = 0;
    int lineNumber = 0;
    for (const QByteArray& line : splitLines(bytes)) {
        ++lineNumber;
        TPlotSeriePage page;
        if (printSeries_parseLine(ansi_decode(withoutLineEnd(line)), page)) {
            page.sourceLine = line;
            state.pages.push_back(page);
            continue;
        }
        // Each unreadable line, blank or not, is kept with the number of pages read so far so that
        // it returns to the same place on save.
        state.keptLines.push_back({int(state.pages.size()), line});
        // Blank lines are kept but not reported. The post-increment records the line number of
        // only the first non-blank unreadable line.
        if (!withoutLineEnd(line).trimmed().isEmpty() && notRead++ == 0)
            firstNotRead = lineNumber;
    }
    if (notRead > 0) {
        const QString text = QStringLiteral("Druckserie '%1': %2 Zeile(n) ohne lesbare Seite (erste: Zeile %3); "
                                            "sie bleiben in der Datei erhalten.")
                                 .arg(fileName)
                                 .arg(notRead)
                                 .arg(firstNotRead);
        trace(1, text);
        debugMessage_showUserMessage(text);
    }
    // Refreshed also for a missing file: a list left showing the old pages would point past the series.
    printSeries_fillList(state);
}

// Saves only when the active legend file exists, to its ".psd" name. A failure shows its message
// with the note that the change is lost, and the page list keeps the change anyway.
bool printSeries_saveAfterChange(PrintSeriesState& state)
{
    if (!state.mapSet)
        return false;
    const QString legend = state.mapSet->activeLoadedLegFilename;
    if (legend.isEmpty() || !fileFunc_fileExists(legend))
        return false;
    const QString file = printSeries_fileName(legend);
    QString error, refusal;
    if (printSeries_saveFile(state, file, &error, &refusal))
        return true;
    if (!refusal.isEmpty())
        reportRefused(file, refusal, true);
    else
        reportNotSaved(file, error, true);
    return false;
}

// ---- helpers ------------------------------------------------------------------------------------------

QString printSeries_pageName(const QString& text)
{
    // Double quotes become apostrophes and CR, LF and tab become spaces, so a name can neither end
    // its quoted value nor split the line when the page is written.
    QString name = text;
    name.replace(u'"', u'\'');
    for (QChar& c : name)
        if (c == u'\r' || c == u'\n' || c == u'\t')
            c = u' ';
    return name;
}

int printSeries_scaleFromField(const QString& scaleFieldText)
{
    // Everything after the first ':' is read, so "1:2500" and "2500" both give 2500.
    const qsizetype colon = scaleFieldText.indexOf(u':');
    return strings_strToInt((colon >= 0 ? scaleFieldText.mid(colon + 1) : scaleFieldText).trimmed());
}

void printSeries_toDataCoordinates(const TGeoSet& geoSet, double& x, double& y)
{
    if (!geoSet.isTransformed || !geoTransform_hasTransformation(geoSet))
        return;
    double px, py, ox, oy, scale, angle;
    geoTransform_getTransformation(geoSet, px, py, ox, oy, scale, angle);
    // This is the inverse of printSeries_toViewCoordinates: negated offsets, the reciprocal scale
    // and the negated angle. An untransformed set or one with no transformation leaves the point
    // as it is.
    geoTransform_transformPoint(x, y, true, px, py, -ox, -oy, 1.0 / scale, -angle);
}

void printSeries_toViewCoordinates(const TGeoSet& geoSet, double& x, double& y)
{
    if (!geoSet.isTransformed || !geoTransform_hasTransformation(geoSet))
        return;
    double px, py, ox, oy, scale, angle;
    geoTransform_getTransformation(geoSet, px, py, ox, oy, scale, angle);
    geoTransform_transformPoint(x, y, false, px, py, ox, oy, scale, angle);
}

// ---- list and handlers --------------------------------------------------------------------------------

void printSeries_fillList(PrintSeriesState& state)
{
    state.list.items.clear();
    // An empty series hides and deactivates the tab and clears the selection.
    if (state.pages.empty()) {
        state.list.selectedIndex = -1;
        state.list.tabVisible = false;
        state.list.tabActive = false;
        return;
    }
    for (const TPlotSeriePage& page : state.pages)
        state.list.items.push_back({page.name, page.enabled});
    // A selection is kept only while it still points into the rebuilt list. The tab is made
    // visible here but made active only by showTab.
    if (state.list.selectedIndex >= int(state.list.items.size()))
        state.list.selectedIndex = -1;
    state.list.tabVisible = true;
}

bool printSeries_addCurrentArea(PrintSeriesState& state, double centreX, double centreY,
                                const QString& scaleFieldText)
{
    if (!state.mapSet)
        return false;
    // The field's scale is read before the name is asked, and a cancelled name dialog adds
    // nothing.
    const int scale = printSeries_scaleFromField(scaleFieldText);
    QString name;
    if (!windowsDialogs_inputQuery(QStringLiteral("Neue Druckserie-Seite"), QStringLiteral("Bezeichnung:"), name))
        return false;
    double x = centreX, y = centreY;
    // Pages are stored in data coordinates so that showing one maps it back through the current
    // transformation.
    printSeries_toDataCoordinates(*state.mapSet, x, y);
    state.pages.push_back({printSeries_pageName(name), x, y, double(scale), true});
    printSeries_fillList(state);
    showTab(state);
    printSeries_saveAfterChange(state);
    return true;
}

bool printSeries_createFromObjects(PrintSeriesState& state)
{
    if (!state.mapSet || !state.hooks.askSeriesFromObjects)
        return false;
    SeriesFromObjectsRequest request;
    if (!state.hooks.askSeriesFromObjects(request))
        return false;
    TGeoSet& geoSet = *state.mapSet;
    const int layerIndex = geoData_getLayerIndex(geoSet, request.tableName, true);
    if (layerIndex < 0) {
        windowsDialogs_showMessage(Format(u"Ebene \"%s\" nicht gefunden.", {request.tableName}));
        return false;
    }
    double scale = strings_strToFloatDef(request.minScale.trimmed(), 0);
    // The negated comparison also catches NaN, so an empty, unreadable or small value such as "50"
    // becomes 100.
    if (!(scale >= kMinimumObjectScale))
        scale = kMinimumObjectScale;
    const TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    // Object points are mapped back to data coordinates only when the layer itself takes part in
    // the transformation.
    const bool untransform = geoSet.isTransformed && layer.isTransformEnabled && geoTransform_hasTransformation(geoSet);
    // The object pages replace every page, but the kept lines stay and return at their page counts
    // when the file is written.
    state.pages.clear();
    // Reads no further than both the element count and the element array allow. Deleted elements
    // and elements without points are skipped, and each page is centred on its element's first
    // point.
    const int count = std::min<int>(layer.elementCount, int(layer.aElements.size()));
    for (int e = 0; e < count; ++e) {
        if (layer.aElements[size_t(e)].isDeleted)
            continue;
        const TPntArray points = geoData_getElemPoints(geoSet, layerIndex, e);
        if (points.empty())
            continue;
        double x = points.front().x, y = points.front().y;
        if (untransform)
            printSeries_toDataCoordinates(geoSet, x, y);
        const QString name = geoData_getValueByName(geoSet, layerIndex, e, request.colName);
        state.pages.push_back({printSeries_pageName(name), x, y, scale, true});
    }
    printSeries_fillList(state);
    showTab(state);
    printSeries_saveAfterChange(state);
    return true;
}

bool printSeries_loadWithDialog(PrintSeriesState& state)
{
    QString fileName;
    if (!windowsDialogs_openFileDialog(nullptr, QStringLiteral("psd"), kSeriesFilter, QString(), QString(), fileName))
        return false;
    printSeries_loadFile(state, fileName);
    // The tab is brought forward only when the file gave pages; an empty or missing file leaves it
    // hidden by printSeries_fillList.
    if (!state.pages.empty())
        showTab(state);
    return true;
}

bool printSeries_saveAsWithDialog(PrintSeriesState& state)
{
    QString fileName;
    if (!windowsDialogs_saveFileDialog(nullptr, QStringLiteral("psd"), kSeriesFilter, QString(), QString(), fileName))
        return false;
    QString error, refusal;
    if (saveSeries(state, fileName, FormatFileTarget::chosenInDialog, &error, &refusal))
        return true;
    if (!refusal.isEmpty())
        reportRefused(fileName, refusal, false);
    else
        reportNotSaved(fileName, error, false);
    return false;
}

void printSeries_deleteSeries(PrintSeriesState& state)
{
    state.pages.clear();
    state.keptLines.clear();
    printSeries_fillList(state);
    if (!state.mapSet)
        return;
    const QString legend = state.mapSet->activeLoadedLegFilename;
    if (legend.isEmpty() || !fileFunc_fileExists(legend))
        return;
    // Only the pages and kept lines are cleared; the state's file account is left as it is before
    // the file is removed.
    const QString file = fileFunc_findExistingFile(printSeries_fileName(legend));
    if (!file.isEmpty())
        QFile::remove(file);
}

void printSeries_itemClicked(PrintSeriesState& state, int index, bool checked)
{
    // The index must be valid for both the pages and the list items, since the two can differ in
    // length.
    if (!validIndex(state, index) || index >= int(state.list.items.size()))
        return;
    state.list.selectedIndex = index;
    TPlotSeriePage& page = state.pages[size_t(index)];
    // The series is saved only when the tick changed, but the clicked page is shown either way.
    if (page.enabled != checked) {
        page.enabled = checked;
        state.list.items[size_t(index)].checked = checked;
        printSeries_saveAfterChange(state);
    }
    printSeries_showPage(state, index);
}

bool printSeries_showPage(PrintSeriesState& state, int index)
{
    if (!state.mapSet || !validIndex(state, index))
        return false;
    TGeoSet& geoSet = *state.mapSet;
    const TPlotSeriePage& page = state.pages[size_t(index)];
    // The fixed scale number takes the page's rounded scale, while the view scale is multiplied by
    // the host's preview factor (1 when no hook is set).
    geoGraphics_fixedScaleNumber = geoData_roundToInt(page.scale);
    const double factor = state.hooks.previewScaleFactor ? state.hooks.previewScaleFactor() : 1.0;
    geoNavigation_setScale(geoSet, page.scale * factor);
    double x = page.x, y = page.y;
    printSeries_toViewCoordinates(geoSet, x, y);
    // The view's minimum corner is placed so that the page centre sits mid-view. For example, 800
    // px at 0.5 px/m spans 1600 m, so screenMinX = x - 800.
    if (geoSet.scalePixelToMeter > 0) {
        geoSet.screenMinX = x - geoSet.drawScreenXH / geoSet.scalePixelToMeter / 2;
        geoSet.screenMinY = y - geoSet.drawScreenYH / geoSet.scalePixelToMeter / 2;
    }
    // The seriename variable holds the shown page's name; the print guard restores the value it
    // had before printing.
    strings_setEnvironmentVariable(kSeriesName, page.name);
    refresh(state);
    return true;
}

bool printSeries_printTicked(PrintSeriesState& state)
{
    if (!state.mapSet)
        return false;
    bool ok = true;
    {
        SeriesPrintGuard guard(state);
        const QString baseTitle = state.mapSet->printDocumentTitle.isEmpty() ? QStringLiteral("KAVENO Map")
                                                                            : state.mapSet->printDocumentTitle;
        // The ticks are read from the list items rather than from page.enabled, and only as far as
        // both lists reach.
        const int count = std::min<int>(int(state.list.items.size()), int(state.pages.size()));
        QString page;  // the page being printed
        auto stopped = [&page](const QString& why) {
            trace(1, QStringLiteral("Series printing stopped at page \"%1\": %2").arg(page, why));
            windowsDialogs_showMessage(Format(u"Druckserie abgebrochen: Die Seite \"%s\" wurde nicht gedruckt.", {page}));
        };
        try {
            for (int i = 0; i < count && ok; ++i) {
                if (!state.list.items[size_t(i)].checked)
                    continue;
                page = state.pages[size_t(i)].name;
                printSeries_showPage(state, i);
                // Each page prints under the base title plus "_" and the page name; the guard
                // restores the original title afterwards.
                state.mapSet->printDocumentTitle = baseTitle + u'_' + page;
                // The series stops at the first page the hook reports unprinted. With no hook set,
                // pages are shown but not printed and the result stays true.
                if (state.hooks.printCommand && !state.hooks.printCommand()) {
                    ok = false;
                    stopped(QStringLiteral("not printed"));
                }
            }
        } catch (const std::exception& e) {
            ok = false;
            stopped(QString::fromLocal8Bit(e.what()));
        }
    }
    return ok;
}

bool printSeries_updateSelected(PrintSeriesState& state, double centreX, double centreY,
                                const QString& scaleFieldText)
{
    trace(4, QStringLiteral("btnFixPositionClick"));
    // This acts only on a selected page and does nothing when no selection is in range.
    if (!state.mapSet || !validIndex(state, state.list.selectedIndex))
        return false;
    TPlotSeriePage& page = state.pages[size_t(state.list.selectedIndex)];
    double x = centreX, y = centreY;
    // Stored like an added page, in data coordinates, so that showing it puts it back where it was.
    printSeries_toDataCoordinates(*state.mapSet, x, y);
    page.x = x;
    page.y = y;
    // The name and tick are unchanged, so the list needs no refresh here.
    page.scale = printSeries_scaleFromField(scaleFieldText);
    printSeries_saveAfterChange(state);
    return true;
}

void printSeries_setAllEnabled(PrintSeriesState& state, bool enabled)
{
    for (TPlotSeriePage& page : state.pages)
        page.enabled = enabled;
    for (PrintSeriesListItem& item : state.list.items)
        item.checked = enabled;
    // The series is saved even when every page already had this tick.
    printSeries_saveAfterChange(state);
}

void printSeries_sortByName(PrintSeriesState& state)
{
    // The sort compares names by UTF-16 code units, so it is case-sensitive, and pages with equal
    // names keep their order. Kept lines keep their page counts, not their neighbouring pages.
    std::stable_sort(state.pages.begin(), state.pages.end(),
                     [](const TPlotSeriePage& a, const TPlotSeriePage& b) { return a.name < b.name; });
    printSeries_fillList(state);
    printSeries_saveAfterChange(state);
}
