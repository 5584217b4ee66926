/*
 * Holds the plan title window's logic: loading, saving and editing the title template, and the
 * grid of title variables whose values fill the $(name) fields of the title texts. Each handler
 * works on one PlanTitleWindowState: it changes the map set, the title set and the grid, then
 * calls the window's refresh hook. Variable values pass from the grid into the map set's
 * slEnvVariables, and on save into a .ptv file beside the active legend file. Loading a template
 * always refills the grid afterwards so that the grid lists the variables the new texts use. The
 * external editor runs through a replaceable runner, and the window stays disabled while it runs.
 */
#include "printout/plantitle.h"

#include <QCoreApplication>
#include <cmath>
#include <QEventLoop>
#include <QProcess>

#include "foundation/ansi.h"
#include "foundation/datetime.h"
#include "foundation/debugmessages.h"
#include "foundation/filecachelocal.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "foundation/windowsdialogs.h"
#include "formats/datasourcevxm.h"
#include "formats/formatfiles.h"
#include "formats/geolegend.h"
#include "geodata/geodata.h"
#include "geodata/geoqueries.h"
#include "geodata/postload.h"

namespace {

// Module name under which every trace line of this file is written.
const QString kModule = QString::fromLatin1(planTitle_traceModule);
const QString kTemplateFilter = QStringLiteral("Plantitel (*.ptf)|*.ptf|Plantitel (*.vxm)|*.vxm");
// Fill colour given to every title layer on load, so the title box hides the map beneath it.
constexpr int kWhite = 0xFFFFFF;

// The names always allowed from the process environment: those this program sets itself.

PlanTitleEditorRunner& editorRunner()
{
    // Empty unless planTitle_setEditorRunner installs one; planTitle_initialize empties it again,
    // and runEditor then starts a real process.
    static PlanTitleEditorRunner runner;
    return runner;
}

void trace(int level, const QString& text) { debugMessage_write(kModule, level, text); }

// A file the user asked to save that could not be written (a read-only one among them).
void reportNotSaved(const QString& fileName)
{
    debugMessage_showUserMessage(
        language_fmtLoadStr(503, {fileName}, QStringLiteral("Datei '%s' kann nicht gespeichert werden.")));
}

// Every state change in this file ends here; a window without the hook is simply not redrawn.
void refresh(PlanTitleWindowState& state)
{
    if (state.hooks.refreshPreview)
        state.hooks.refreshPreview();
}

// These two are set by planTitle_setPrintVariables on each print, so the grid never offers them
// for editing.
bool isAutomaticVariable(const QString& name)
{
    return text_sameText(name, u"actdate") || text_sameText(name, u"scale");
}

// Codes below 0x20 and DEL; a name holding one is dropped by planTitle_readTitleVariableGrid.
bool hasControlChar(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

// Values become single "name=value" lines, so a CR or LF inside a value would split its line.
QString withoutLineBreaks(QString value)
{
    value.remove(QChar(u'\r'));
    value.remove(QChar(u'\n'));
    return value;
}

bool gridHasName(const TitleVariableGrid& grid, const QString& name)
{
    for (const TitleVariableRow& row : grid.rows)
        if (text_sameText(row.name, name))
            return true;
    return false;
}

// Leaves exactly one blank row, the slot that planTitle_addTitleVariables fills next.
void resetGrid(TitleVariableGrid& grid) { grid.rows.assign(1, TitleVariableRow{}); }

// Restores the window's enabled state on every way out of the editor run.
class WindowEnableGuard {
public:
    // Disables the window for the editor run; the destructor enables it again, an exception
    // included. Only a reference to the hooks is kept, so the state must outlive the guard.
    explicit WindowEnableGuard(const PlanTitleHooks& hooks) : m_hooks(hooks)
    {
        if (m_hooks.setWindowEnabled)
            m_hooks.setWindowEnabled(false);
    }
    ~WindowEnableGuard()
    {
        if (m_hooks.setWindowEnabled)
            m_hooks.setWindowEnabled(true);
    }
    WindowEnableGuard(const WindowEnableGuard&) = delete;
    WindowEnableGuard& operator=(const WindowEnableGuard&) = delete;

private:
    const PlanTitleHooks& m_hooks;
};

}  // namespace

// ---- process environment allow-list -----------------------------------------------------------------

void planTitle_setAllowedEnvironmentNames(const QStringList& names) { strings_setAllowedEnvironmentNames(names); }

QStringList planTitle_allowedEnvironmentNames() { return strings_allowedEnvironmentNames(); }

bool planTitle_isEnvironmentNameAllowed(const QString& name) { return strings_isEnvironmentNameAllowed(name); }

// planTitle_addTitleVariables takes this as the last source of a variable's value.
QString planTitle_allowedEnvironmentValue(const QString& name) { return strings_getAllowedEnvironmentVariable(name); }

// ---- variables ------------------------------------------------------------------------------------------

void planTitle_setPrintEnv(TGeoSet& geoSet, const QString& name, const QString& value)
{
    // A blank name is ignored, but an empty value is still stored under a real name.
    if (name.trimmed().isEmpty())
        return;
    geoSet.slEnvVariables.setValue(name, value);
}

QString planTitle_scaleFromField(const QString& scaleFieldText)
{
    // Only the first colon counts: "1 : 500" gives "500", and "500" without a colon gives "500" as
    // well.
    const qsizetype colon = scaleFieldText.indexOf(u':');
    return (colon >= 0 ? scaleFieldText.mid(colon + 1) : scaleFieldText).trimmed();
}

void planTitle_setPrintVariables(TGeoSet& geoSet, const QString& scaleFieldText)
{
    // The date and scale are set afresh on each call; paper size and document title are copied
    // from the set's own fields.
    planTitle_setPrintEnv(geoSet, QStringLiteral("actdate"), FormatDateTime(u"dd.mm.yyyy", dateTime_now()));
    planTitle_setPrintEnv(geoSet, QStringLiteral("scale"), planTitle_scaleFromField(scaleFieldText));
    planTitle_setPrintEnv(geoSet, QStringLiteral("printPaperSize"), geoSet.printPaperSize);
    planTitle_setPrintEnv(geoSet, QStringLiteral("printDocumentTitle"), geoSet.printDocumentTitle);
}

// Example: "$(a) $x $(b" gives only "a": "$x" has no parenthesis, and "$(b" has no closing one, so
// the scan goes on after its "$". "$()" yields an empty name, which callers drop.
QStringList planTitle_scanVariableNames(const QString& text)
{
    QStringList names;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype dollar = text.indexOf(u'$', pos);
        if (dollar < 0)
            break;
        pos = dollar + 1;
        if (pos >= text.size() || text[pos] != u'(')
            continue;
        const qsizetype close = text.indexOf(u')', pos + 1);
        if (close < 0)
            continue;
        names.append(text.mid(pos + 1, close - pos - 1));
        pos = close + 1;
    }
    return names;
}

void planTitle_addTitleVariables(TGeoSet& geoSet, const QString& text, TitleVariableGrid& grid,
                                 const TStringList& savedValues)
{
    // The last row is always the blank slot: each new name fills it and appends a fresh blank row.
    if (grid.rows.empty())
        grid.rows.emplace_back();
    for (const QString& name : planTitle_scanVariableNames(text)) {
        // Names already in the grid are skipped, so a name used in several texts gets one row.
        if (name.trimmed().isEmpty() || isAutomaticVariable(name) || gridHasName(grid, name))
            continue;
        // A saved value wins, then the map's variable, then the allowed process variable; an empty
        // value at one step falls through to the next.
        QString value = savedValues.value(name);
        if (value.isEmpty())
            value = geoSet.slEnvVariables.value(name);
        if (value.isEmpty())
            value = planTitle_allowedEnvironmentValue(name);
        grid.rows.back() = TitleVariableRow{name, value};
        grid.rows.emplace_back();
    }
}

// Blank rows, names holding "=" and names with control characters are skipped; the others are
// written into the set's variables and returned as "name=value" lines.
TStringList planTitle_readTitleVariableGrid(TGeoSet& geoSet, const TitleVariableGrid& grid)
{
    TStringList list;
    for (const TitleVariableRow& row : grid.rows) {
        const QString name = row.name.trimmed();
        if (name.isEmpty() || name.contains(u'=') || hasControlChar(name))
            continue;
        const QString value = withoutLineBreaks(row.value).trimmed();
        geoSet.slEnvVariables.setValue(name, value);
        list.append(name + u'=' + value);
    }
    return list;
}

void planTitle_fillTitleVariableGrid(TGeoSet& mapSet, const TGeoSet& titleSet, TitleVariableGrid& grid,
                                     bool keepValues)
{
    // With keepValues the grid is read first, so values typed in rows stay for names still used,
    // and are written into mapSet along the way.
    TStringList saved;
    if (keepValues)
        saved = planTitle_readTitleVariableGrid(mapSet, grid);
    resetGrid(grid);
    for (const TLayer& layer : titleSet.aLayers) {
        if (layer.labelTextColIdx < 0)
            continue;
        // Walks no further than both the stored count and the vector allow.
        const int count = std::min<int>(layer.elementCount, int(layer.aElements.size()));
        for (int e = 0; e < count; ++e)
            planTitle_addTitleVariables(mapSet, geoData_getValue(layer.aElements[size_t(e)], layer.labelTextColIdx),
                                        grid, saved);
    }
    // The trailing blank slot is dropped unless it is the only row, so a title without variables
    // still shows one empty row.
    if (grid.rows.size() > 1 && grid.rows.back().name.trimmed().isEmpty())
        grid.rows.pop_back();
}

// The variables file sits beside the legend with the extension changed to .ptv; no legend name
// gives an empty name.
QString planTitle_variableFileName(const QString& legendFileName)
{
    if (legendFileName.trimmed().isEmpty())
        return {};
    return fileFunc_changeFileExt(legendFileName, QStringLiteral(".ptv"));
}

bool planTitle_saveTitleVariables(TGeoSet& geoSet, const TitleVariableGrid& grid, bool toFile)
{
    // The variables always reach the set's memory; the file is written only with toFile and an
    // existing legend file, and true means that write succeeded.
    const TStringList lines = planTitle_readTitleVariableGrid(geoSet, grid);
    if (!toFile || geoSet.activeLoadedLegFilename.isEmpty() || !fileFunc_fileExists(geoSet.activeLoadedLegFilename))
        return false;
    const QString fileName = planTitle_variableFileName(geoSet.activeLoadedLegFilename);
    // The one change of a file on a fresh whole read (text_rewriteLines): under the file's lock, read
    // whole at the moment of the write, the variables set in the lines it holds then, and replaced only
    // while no other program wrote it since that read. A file that cannot be read whole (its open
    // failing, a read error at any byte) is not written over; nothing at the path gives a new file.
    // A file the user made read-only is left as it is.
    if (fileFunc_isReadOnly(fileName)) {
        trace(1, QStringLiteral("Exception in saveTitleVariables: \"%1\" is read-only").arg(fileName));
        reportNotSaved(fileName);
        return false;
    }
    try {
        // Each grid line replaces or adds its own name in the stored lines; names the file holds
        // that the grid lacks stay untouched.
        text_rewriteLines(fileName, [&lines](TStringList& stored) {
            for (const QString& line : lines) {
                QString name, value;
                strings_splitNameValue(line, name, value);
                if (!name.isEmpty())
                    stored.setValue(name, value);
            }
        });
        return true;
    } catch (const EFileError& e) {
        trace(1, QStringLiteral("Exception in saveTitleVariables: %1").arg(e.message()));
        debugMessage_showUserMessage(
            formatFiles_saveFailedMessage(QStringLiteral("Datei '%s' kann nicht gespeichert werden."), fileName, &e));
        return false;
    }
}

// Variables are set to empty values, not removed; a null set only resets the grid.
void planTitle_clearTitleVariables(TGeoSet* geoSet, TitleVariableGrid& grid)
{
    if (geoSet) {
        for (const TitleVariableRow& row : grid.rows) {
            const QString name = row.name.trimmed();
            if (!name.isEmpty())
                geoSet->slEnvVariables.setValue(name, QString());
        }
    }
    resetGrid(grid);
}

// ---- the template ---------------------------------------------------------------------------------------

bool planTitle_loadPrintTitleVxm(PlanTitleWindowState& state, const QString& fileName)
{
    // Fails without both sets, with an empty or missing file name, or on a std::exception while
    // loading.
    trace(4, QStringLiteral("loadPrintTitleVxm: ") + fileName);
    if (!state.titleSet || !state.mapSet)
        return false;
    try {
        if (fileName.isEmpty() || !fileFunc_fileExists(fileName))
            return false;
        TGeoSet& title = *state.titleSet;
        geoData_clearGeoSet(title);
        // The file name is recorded in the map before the load, so it stays set even when loading
        // throws.
        state.mapSet->printTitleVxm = fileName;
        geoLegend_loadDataFile(title, fileName);
        for (TLayer& layer : title.aLayers) {
            layer.defaultSymbology.fillColor = kWhite;
            layer.defaultSymbology.symbPoint.pointSize = 0;
        }
        // Moves the title so that its extent's lower-left corner is (0, 0): with xl = 5 and yl =
        // -2, a point (15, 3) becomes (10, 5). The xl <= xh test leaves an empty title alone.
        double xl = 0, yl = 0, xh = 0, yh = 0;
        geoData_getExtent(title, xl, yl, xh, yh, false, false);
        if (xl <= xh && yl <= yh) {
            for (TLayer& layer : title.aLayers)
                for (TPnt& p : layer.aPoints) {
                    // Points whose elemIndex is negative are not moved.
                    if (p.elemIndex < 0)
                        continue;
                    p.x -= xl;
                    p.y -= yl;
                }
        }
        // Each layer's elements are rebuilt from the moved points.
        for (int l = 0; l < int(title.aLayers.size()); ++l)
            geoData_updateElements(title, l, 0, title.aLayers[size_t(l)].elementCount - 1, false);
        refresh(state);
        return true;
    } catch (const std::exception& e) {
        trace(1, QStringLiteral("Exception in loadPrintTitleVxm: %1").arg(QString::fromLocal8Bit(e.what())));
        return false;
    }
}

void planTitle_clearPrintTitle(PlanTitleWindowState& state)
{
    trace(4, QStringLiteral("clearPrintTitle"));
    // The preview is refreshed even when there is no title set.
    if (state.titleSet)
        geoData_clearGeoSet(*state.titleSet);
    refresh(state);
}

bool planTitle_writeTemplateFile(TGeoSet& titleSet, const QString& fileName, QString* error, bool* refused,
                                 FormatFileTarget target)
{
    // Every table in one write, on the account of the template's load; the lines of the file outside
    // the title's tables (those before the first TABLE line among them) are kept. Another file the
    // user chose is replaced by the tables.
    return datasourceVxm_saveLayers(titleSet, fileName, error, refused, target);
}

// "titel" becomes "titel.ptf"; "titel.vxm" and an empty name are returned unchanged.
QString planTitle_templateSaveName(const QString& chosen)
{
    if (chosen.isEmpty() || !fileFunc_extractFileExt(chosen).isEmpty())
        return chosen;
    return chosen + QStringLiteral(".ptf");
}

QString planTitle_loadDialogFolder(const TGeoSet& mapSet)
{
    // Without a title file the dialog opens in the legend's folder; otherwise
    // fileFunc_findFolderInPaths decides between the title's folder and the legend's.
    const QString legendFolder = fileFunc_extractFileDir(mapSet.activeLoadedLegFilename);
    const QString titleFolder = fileFunc_extractFileDir(mapSet.printTitleVxm);
    if (titleFolder.isEmpty())
        return legendFolder;
    return fileFunc_findFolderInPaths(titleFolder, legendFolder, true);
}

bool planTitle_loadTemplate(PlanTitleWindowState& state)
{
    trace(4, QStringLiteral("Plantitelladen1Click"));
    if (!state.mapSet || !state.titleSet)
        return false;
    QString fileName;
    if (!windowsDialogs_openFileDialog(nullptr, QStringLiteral("ptf"), kTemplateFilter,
                                       planTitle_loadDialogFolder(*state.mapSet), QString(), fileName))
        return false;
    // The old title goes only once a new one is chosen: cancelling keeps what is shown.
    geoData_clearGeoSet(*state.titleSet);
    state.mapSet->printTitleVxm = fileName;
    // The grid is then refilled keeping typed values, and a hidden title is switched on through
    // planTitle_toggleShowTitle, which also refreshes the preview.
    planTitle_loadPrintTitleVxm(state, fileName);
    planTitle_fillTitleVariableGrid(*state.mapSet, *state.titleSet, state.grid, true);
    state.titleFileField = fileName;
    if (!state.mapSet->doShowTitle)
        planTitle_toggleShowTitle(state);
    return true;
}

bool planTitle_saveTemplate(PlanTitleWindowState& state)
{
    trace(4, QStringLiteral("aktuellerPlantitelspeichernVXM1Click"));
    if (!state.mapSet || !state.titleSet)
        return false;
    // The dialog starts at the current title file; a name without extension gets ".ptf".
    const QString titleFile = state.mapSet->printTitleVxm;
    QString fileName = titleFile;
    if (!windowsDialogs_saveFileDialog(nullptr, QStringLiteral("ptf"), kTemplateFilter, QString(), QString(),
                                       fileName))
        return false;
    fileName = planTitle_templateSaveName(fileName);
    // The title's own file is written only on the account of its load; another file is the user's choice.
    const FormatFileTarget target = formatFiles_sameFile(fileName, titleFile) ? FormatFileTarget::ofLoad
                                                                              : FormatFileTarget::chosenInDialog;
    // The new name is recorded before the write, so it stays set when the write fails.
    state.mapSet->printTitleVxm = fileName;
    state.titleFileField = fileName;
    // An empty title is first filled by the hook, so saving without a loaded template writes the
    // default title.
    if (state.titleSet->aLayers.empty() && state.hooks.createDefaultTitle)
        state.hooks.createDefaultTitle(*state.titleSet, *state.mapSet);
    QString error;
    bool refused = false;
    if (!planTitle_writeTemplateFile(*state.titleSet, fileName, &error, &refused, target)) {
        trace(1, QStringLiteral("Exception in saveTemplate: %1").arg(error));
        // When the write reports refused, no "cannot save" message is shown here.
        if (!refused)
            reportNotSaved(fileName);
        return false;
    }
    return true;
}

void planTitle_setEditorRunner(PlanTitleEditorRunner runner) { editorRunner() = std::move(runner); }

// An installed runner takes over completely; otherwise the program runs with forwarded output
// while a local event loop waits. Returns -1 when the start fails or the program crashes, else its
// exit code.
int planTitle_runEditor(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                        const QString& workingDir)
{
    if (editorRunner())
        return editorRunner()(program, arguments, environment, workingDir);
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingDir);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // Errors other than a failed start end the wait only once the process has stopped; finished
    // covers a normal end.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&loop, &process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart || process.state() == QProcess::NotRunning)
            loop.quit();
    });
    process.start();
    // A start that already failed leaves the process not running, and the loop is then not entered
    // at all.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    if (process.error() == QProcess::FailedToStart || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

QProcessEnvironment planTitle_editorEnvironment(const QProcessEnvironment& base, const QString& symbolPath)
{
    // Copies the base environment and overrides these names for the editor; symbolpath carries the
    // active symbol path.
    QProcessEnvironment env = base;
    env.insert(QStringLiteral("gridRasterSize"), QStringLiteral("1.0"));
    env.insert(QStringLiteral("doShowGridRaster"), QStringLiteral("1"));
    env.insert(QStringLiteral("addcadfile"), QString());
    env.insert(QStringLiteral("querytable"), QString());
    env.insert(QStringLiteral("legfile"), QString());
    env.insert(QStringLiteral("doShowCadFunctions"), QStringLiteral("1"));
    env.insert(QStringLiteral("doDrawLineAreas"), QStringLiteral("0"));
    env.insert(QStringLiteral("defaultLayerPointSize"), QStringLiteral("0.2"));
    env.insert(QStringLiteral("symbolpath"), symbolPath);
    return env;
}

bool planTitle_editTemplate(PlanTitleWindowState& state)
{
    trace(2, QStringLiteral("Plantitelbearbeiten1Click"));
    if (!state.mapSet || !state.titleSet)
        return false;
    // Without an existing title file, the save dialog runs first; cancelling it leaves no file,
    // and the edit ends with false.
    if (state.mapSet->printTitleVxm.isEmpty() || !fileFunc_fileExists(state.mapSet->printTitleVxm))
        planTitle_saveTemplate(state);
    const QString templateFile = fileFunc_findExistingFile(state.mapSet->printTitleVxm);
    if (templateFile.isEmpty())
        return false;
    // Only the configured editor is started: this program itself would take the template for its own
    // settings file.
    const QString editor = state.titleVxmEditorExecutable.trimmed();
    const QString editorFile = editor.isEmpty() ? QString() : fileFunc_findExistingFile(editor);
    if (editorFile.isEmpty()) {
        trace(2, QStringLiteral("no plan title editor configured: \"%1\"").arg(editor));
        windowsDialogs_showMessage(
            editor.isEmpty() ? QStringLiteral("Es ist kein Plantitel-Editor eingestellt.")
                             : QStringLiteral("Der Plantitel-Editor \"%1\" wurde nicht gefunden.").arg(editor));
        return false;
    }
    {
        // The guard's scope ends before the reload, so the window is enabled again first; the exit
        // code is only traced.
        WindowEnableGuard guard(state.hooks);
        const int rc = planTitle_runEditor(
            editorFile, {templateFile},
            planTitle_editorEnvironment(QProcessEnvironment::systemEnvironment(), state.activeSymbolPath),
            QCoreApplication::applicationDirPath());
        trace(4, QStringLiteral("plan title editor ended: %1").arg(rc));
    }
    // The edited file is always reloaded and the grid refilled, whatever the editor returned.
    planTitle_loadPrintTitleVxm(state, templateFile);
    planTitle_fillTitleVariableGrid(*state.mapSet, *state.titleSet, state.grid, true);
    return true;
}

// ---- title layout switches ----------------------------------------------------------------------------

bool planTitle_toggleShowTitle(PlanTitleWindowState& state)
{
    // Flips doShowTitle and returns the new value; switching on with an empty title set creates
    // the default title through the hook.
    trace(4, QStringLiteral("Plantieleinblenden1Click"));
    if (!state.mapSet)
        return false;
    const bool show = !state.mapSet->doShowTitle;
    state.mapSet->doShowTitle = show;
    if (show && state.titleSet && state.titleSet->aLayers.empty() && state.hooks.createDefaultTitle)
        state.hooks.createDefaultTitle(*state.titleSet, *state.mapSet);
    if (state.titleSet)
        planTitle_fillTitleVariableGrid(*state.mapSet, *state.titleSet, state.grid, true);
    refresh(state);
    return show;
}

void planTitle_showTitleCheckChanged(PlanTitleWindowState& state, bool checked)
{
    // Ignored while the window fills its controls and when the box already matches, so setting the
    // box from code never toggles a second time.
    if (state.isShowing || !state.mapSet || checked == state.mapSet->doShowTitle)
        return;
    planTitle_toggleShowTitle(state);
}

void planTitle_setCorner(PlanTitleWindowState& state, int corner)
{
    static const char* const names[] = {"linksunten1Click", "rechtsunten1Click", "linksoben1Click",
                                        "rechtsoben1Click", "Mittezentriert1Click"};
    // The corner also indexes names, so the accepted range has to stay within its five entries.
    if (!state.mapSet || corner < planTitleLeftBottom || corner > planTitleMiddle)
        return;
    trace(4, QString::fromLatin1(names[corner]));
    state.mapSet->printTitelOrientation = corner;
    refresh(state);
}

double planTitle_parseScaleFactor(const QString& text)
{
    // "abc" parses as 0 and "0.005" is below 0.01, so both give 1.0; "2.5" stays 2.5. NaN and
    // infinity fail the isfinite test and give 1.0 too.
    const double value = strings_strToFloatDef(text.trimmed(), 0);
    return (value < 0.01 || !std::isfinite(value)) ? 1.0 : value;
}

double planTitle_parseAdjustPercent(const QString& text)
{
    // The text is a percentage: "25" gives 0.25, "100" gives 1.0, while "150" (1.5) and "-5" both
    // give 0.
    const double value = strings_strToFloatDef(text.trimmed(), 0) / 100.0;
    return (value > 1 || value < 0 || !std::isfinite(value)) ? 0.0 : value;
}

bool planTitle_askScaleFactor(PlanTitleWindowState& state)
{
    if (!state.mapSet)
        return false;
    // The current factor is offered with three decimals; cancelling leaves it unchanged and
    // returns false.
    QString value = Format(u"%1.3f", {state.mapSet->printTitelScaleFactor});
    if (!windowsDialogs_inputQuery(language_loadStr(12072, QStringLiteral("Plantitel Skalierung")),
                                   language_loadStr(12073, QStringLiteral("Skalierungsfaktor:")), value))
        return false;
    state.mapSet->printTitelScaleFactor = planTitle_parseScaleFactor(value);
    refresh(state);
    return true;
}

void planTitle_scaleFactorFieldChanged(PlanTitleWindowState& state, const QString& text)
{
    // Changes before the first show or while the window fills its fields are not written back to
    // the map.
    if (!state.mapSet || !state.wasShown || state.isShowing)
        return;
    state.mapSet->printTitelScaleFactor = planTitle_parseScaleFactor(text);
    refresh(state);
}

void planTitle_adjustPercentFieldChanged(PlanTitleWindowState& state, const QString& text)
{
    if (!state.mapSet || !state.wasShown || state.isShowing)
        return;
    state.mapSet->printTitelOrientationAdjustPercent = planTitle_parseAdjustPercent(text);
    refresh(state);
}

// ---- variable grid handlers ---------------------------------------------------------------------------

void planTitle_gridCellEdited(PlanTitleWindowState& state)
{
    // In read-only mode nothing happens. Values go to memory only, and the flag and Save button
    // tell the window that header variables changed; no refresh follows.
    if (state.isReadOnlyMode || !state.mapSet)
        return;
    planTitle_saveTitleVariables(*state.mapSet, state.grid, false);
    state.printOutHeaderTextVarsChanged = true;
    state.saveButtonEnabled = true;
}

void planTitle_clearAllClicked(PlanTitleWindowState& state)
{
    // Clearing happens even in read-only mode; only the write to memory and enabling Save are
    // skipped then.
    planTitle_clearTitleVariables(state.mapSet, state.grid);
    if (!state.isReadOnlyMode && state.mapSet)
        planTitle_saveTitleVariables(*state.mapSet, state.grid, false);
    state.printOutHeaderTextVarsChanged = true;
    if (!state.isReadOnlyMode)
        state.saveButtonEnabled = true;
    refresh(state);
}

void planTitle_saveClicked(PlanTitleWindowState& state)
{
    // The only handler that passes toFile, so only here does the .ptv file change.
    if (!state.isReadOnlyMode && state.mapSet)
        planTitle_saveTitleVariables(*state.mapSet, state.grid, true);
    refresh(state);
}

void planTitle_applyClicked(PlanTitleWindowState& state)
{
    // Writes to memory in read-only mode too, unlike the edit and save handlers.
    if (state.mapSet)
        planTitle_saveTitleVariables(*state.mapSet, state.grid, false);
    refresh(state);
}

void planTitle_initialize()
{
    // Empties the environment allow-list and drops any injected editor runner.
    strings_setAllowedEnvironmentNames({});
    editorRunner() = nullptr;
}
