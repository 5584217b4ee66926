#pragma once
// The plan title of a print: loading, saving, clearing and editing its template (a small VXM drawing,
// usually ".ptf"), its corner, scale and fit, and the title variables that replace the "$(name)"
// placeholders of its texts.
//
// The print-out window owns the widgets; what these routines read and set of it lives in
// PlanTitleWindowState, which the window keeps and mirrors into its controls after each call (the
// variable grid, the file field, the enable state of the save button). The corner, scale factor, fit
// percentage and show switch are fields of the map geo set, which the window reads back.
//
// Title variables come, in this order, from a value typed into the grid, the map geo set's variable
// list (slEnvVariables) and the process environment. Only names on an allow-list are ever taken from
// the process environment, so that a shared template cannot pull a secret of the user's session onto
// paper or into the ".ptv" file.
//
// Trace category "printOut".

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "formats/formatfiles.h"
#include "foundation/stringlist.h"

struct TGeoSet;

inline constexpr auto planTitle_traceModule = "printOut";

// Corners of the title (TGeoSet::printTitelOrientation).
enum PlanTitleCornerNumber : int {
    planTitleLeftBottom = 0,
    planTitleRightBottom = 1,
    planTitleLeftTop = 2,
    planTitleRightTop = 3,
    planTitleMiddle = 4,
};

// One row of the variable grid below its header row ("Variable", "Text").
struct TitleVariableRow {
    QString name;
    QString value;
    bool operator==(const TitleVariableRow&) const = default;
};

// The rows of the variable grid below the header. A grid that lists no variable holds one empty row.
struct TitleVariableGrid {
    std::vector<TitleVariableRow> rows{TitleVariableRow{}};
};

// What the window does for these routines.
struct PlanTitleHooks {
    // Redraws the preview after a layout change (the window's refresh with drawing).
    std::function<void()> refreshPreview;
    // Builds the default title into the title geo set (the plan-frame layout).
    std::function<void(TGeoSet& titleSet, TGeoSet& mapSet)> createDefaultTitle;
    // Disables the window while the external editor runs, and enables it again.
    std::function<void(bool enabled)> setWindowEnabled;
};

// The window state these routines read and set.
struct PlanTitleWindowState {
    TGeoSet* mapSet = nullptr;    // the map geo set of the print-out
    TGeoSet* titleSet = nullptr;  // the loaded title template
    bool isReadOnlyMode = false;  // variables may be applied but not stored
    bool isShowing = false;       // the window is being shown (field handlers stay quiet)
    bool wasShown = false;        // the window has been shown at least once
    bool printOutHeaderTextVarsChanged = false;
    bool saveButtonEnabled = false;  // the grid's "Speichern" button
    QString titleVxmEditorExecutable;  // the configured template editor; empty: none
    QString activeSymbolPath;          // handed to the editor
    QString titleFileField;            // the title tab's file field
    TitleVariableGrid grid;
    PlanTitleHooks hooks;
};

// ---- process environment allow-list -----------------------------------------------------------------

// Names that may be taken from the process environment as title variable values (A-Z folded):
// "seriename" (set by the print series) always, plus the configured ones (for example USER).
void planTitle_setAllowedEnvironmentNames(const QStringList& names);
QStringList planTitle_allowedEnvironmentNames();
bool planTitle_isEnvironmentNameAllowed(const QString& name);
// The environment variable when its name is allowed; empty otherwise.
QString planTitle_allowedEnvironmentValue(const QString& name);

// ---- variables ------------------------------------------------------------------------------------------

// Sets one variable of the geo set's list; an empty value removes it.
void planTitle_setPrintEnv(TGeoSet& geoSet, const QString& name, const QString& value);
// The scale number part of a scale field text: after its ":" (the whole text when it has none), trimmed.
QString planTitle_scaleFromField(const QString& scaleFieldText);
// The automatic variables: actdate (today, dd.mm.yyyy), scale (from the scale field text),
// printPaperSize and printDocumentTitle of the geo set.
void planTitle_setPrintVariables(TGeoSet& geoSet, const QString& scaleFieldText);
// The names of the "$(name)" placeholders of a text, in order, repeats included. A "$" not followed
// by "(" and an unclosed "$(" name nothing.
QStringList planTitle_scanVariableNames(const QString& text);
// Adds a row for every placeholder of the text that is not automatic (actdate, scale) and not in the
// grid yet (names A-Z folded). Value: the first non-empty of savedValues, the geo set's list and the
// allowed process environment.
void planTitle_addTitleVariables(TGeoSet& geoSet, const QString& text, TitleVariableGrid& grid,
                                 const TStringList& savedValues);
// Every named row into the geo set's list (name and value trimmed; an empty value removes the name);
// returns the rows as name=value lines. Names holding "=" or control characters are skipped; line
// breaks are taken out of values.
TStringList planTitle_readTitleVariableGrid(TGeoSet& geoSet, const TitleVariableGrid& grid);
// Rebuilds the grid from the label texts of the title's layers; keepValues keeps the typed values.
void planTitle_fillTitleVariableGrid(TGeoSet& mapSet, const TGeoSet& titleSet, TitleVariableGrid& grid,
                                     bool keepValues);
// Reads the grid into the geo set's list; with toFile also into the ".ptv" file beside the legend file
// (when that exists): the file is read again, whole, names already there keep their place, an empty
// value removes a name, every other line stays. True when the file was written; a file that cannot be
// read whole (an open that fails, a read error at any byte) is not written, nor one that cannot be
// written (a read-only one is not replaced); either is reported with text 503, with the reason after
// a colon when there is one ("Datei '/d/net.ptv' kann nicht gespeichert werden: Cannot read file
// "/d/net.ptv" after byte 4096. Input/output error").
// The file is replaced as a whole (platform_replaceFile): after a kill or a power cut it is the old
// file or the new one, whole, and another reader meanwhile reads one of them, never a part.
bool planTitle_saveTitleVariables(TGeoSet& geoSet, const TitleVariableGrid& grid, bool toFile);
// The ".ptv" file of a legend file; empty without a legend file.
QString planTitle_variableFileName(const QString& legendFileName);
// Removes the grid's names from the geo set's list (when there is one) and leaves one empty row.
void planTitle_clearTitleVariables(TGeoSet* geoSet, TitleVariableGrid& grid);

// ---- the template ---------------------------------------------------------------------------------------

// Loads an existing template into the title set: emptied first, printTitleVxm := fileName, white fill
// and point size 0 for every layer, moved so that the lower-left corner lies at (0, 0), elements
// recomputed, preview refreshed. False (title unchanged) when the file does not exist or loading fails.
bool planTitle_loadPrintTitleVxm(PlanTitleWindowState& state, const QString& fileName);
// Empties the title and redraws.
void planTitle_clearPrintTitle(PlanTitleWindowState& state);
// Writes every layer of the title set as one table of a VXM file, in one write
// (datasourceVxm_saveLayers). A new file holds the tables alone. An existing file is written on the
// account of the template's load: it is the file the title was loaded from, unchanged since (a
// colleague's save in the meantime is kept), read to its end, the tables replaced read whole, no layer
// read-only; every line outside the title's tables (comments and "VERSION = 2;" before the first TABLE
// line) is kept. Another existing file the user chose in the save dialog (target chosenInDialog) is
// read whole right before the write and replaced by the tables alone. Otherwise refused (refused set,
// the file byte for byte, the user told which file and why: "Datei '<file>' wird nicht überschrieben:
// sie wurde nicht geladen.", "... sie konnte vor dem Speichern nicht gelesen werden (<reason>)."). The
// file is replaced as a whole (platform_replaceFile): after a kill or a power cut it is the old file or
// the new one, whole, and another reader meanwhile reads one of them whole. A failed write gives its
// reason in error.
bool planTitle_writeTemplateFile(TGeoSet& titleSet, const QString& fileName, QString* error = nullptr,
                                 bool* refused = nullptr, FormatFileTarget target = FormatFileTarget::ofLoad);
// The name a template is saved under: ".ptf" appended when the file-name part has no extension.
QString planTitle_templateSaveName(const QString& chosen);
// The folder the load dialog starts in.
QString planTitle_loadDialogFolder(const TGeoSet& mapSet);

// Menu and button "load template": the open dialog; only once a file is chosen is the title replaced.
bool planTitle_loadTemplate(PlanTitleWindowState& state);
// Menu "save template": the save dialog, then the title (the default one when it is empty) is written:
// into the title's file (printTitleVxm) on the account of its load, into another file the user chose
// in place of what that file held; a file that cannot be written (a read-only one is not replaced) is
// reported with text 503.
bool planTitle_saveTemplate(PlanTitleWindowState& state);

// Runs the template editor; returns its exit code, or -1 when it did not start or crashed. Installed
// runners are used by tests.
using PlanTitleEditorRunner = std::function<int(const QString& program, const QStringList& arguments,
                                                const QProcessEnvironment& environment, const QString& workingDir)>;
void planTitle_setEditorRunner(PlanTitleEditorRunner runner);
// The runner in use: QProcess (no shell), waiting in a local event loop so the program keeps handling
// its events.
int planTitle_runEditor(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                        const QString& workingDir);
// The environment of the editor: the process environment with its display settings for a template.
QProcessEnvironment planTitle_editorEnvironment(const QProcessEnvironment& base, const QString& symbolPath);
// Menu and button "edit template": saves the template first when it has no file, then starts the
// configured editor with the template's path as its one argument and reloads the template afterwards.
// Without a configured (existing) editor the user is told so and nothing starts. True when the editor ran.
bool planTitle_editTemplate(PlanTitleWindowState& state);

// ---- title layout switches ----------------------------------------------------------------------------

// Menu "show title": toggles doShowTitle (creating the default title when it is shown and empty),
// rebuilds the grid, redraws. Returns the new state, which the menu item and check box show.
bool planTitle_toggleShowTitle(PlanTitleWindowState& state);
// The check box: quiet while the window is being shown, else toggles when it differs from doShowTitle.
void planTitle_showTitleCheckChanged(PlanTitleWindowState& state, bool checked);
// A corner (0 to 4; others are ignored) into printTitelOrientation; redraws.
void planTitle_setCorner(PlanTitleWindowState& state, int corner);
// A typed scale factor: the number, 0 when none; below 0.01 it is 1.
double planTitle_parseScaleFactor(const QString& text);
// A typed fit percentage as a fraction: value / 100; outside 0 to 1 it is 0.
double planTitle_parseAdjustPercent(const QString& text);
// Menu "title scale factor": an input box; on OK the factor is set and the preview redrawn.
bool planTitle_askScaleFactor(PlanTitleWindowState& state);
// The fields of the title tab (ignored before the first show and while the window is being shown).
void planTitle_scaleFactorFieldChanged(PlanTitleWindowState& state, const QString& text);
void planTitle_adjustPercentFieldChanged(PlanTitleWindowState& state, const QString& text);

// ---- variable grid handlers ---------------------------------------------------------------------------

// A cell was edited (state.grid holds the new text).
void planTitle_gridCellEdited(PlanTitleWindowState& state);
// "Alle löschen".
void planTitle_clearAllClicked(PlanTitleWindowState& state);
// "Speichern": into the geo set and the ".ptv" file (not in read-only mode).
void planTitle_saveClicked(PlanTitleWindowState& state);
// "Anwenden" (read-only mode): into the geo set only.
void planTitle_applyClicked(PlanTitleWindowState& state);

// Module state at start: the allow-list holds only "seriename", the QProcess runner.
void planTitle_initialize();
