#pragma once
// The pipe-assignment dialog: the GIS network of the target database on a small map, on which the user
// points at the pipe that a pipe inspection belongs to. The analysis page opens it to look at a found
// pipe or to assign another one, the import for an inspection that matches no pipe. Its map is the map
// view's geo set, filled by loadGisData once per "Weiter >" of page 1 and read by the pipe matching.

#include "importwizard/engine/pipeassignment.h"
#include "importwizard/engine/pipemap.h"
#include "mapview/mapimage.h"

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolBar;
class QToolButton;
class QWidget;
class TMapImageWidget;

// What the dialog says about the inspection's manholes: 'Schächte "S1" und "S2" wurden gefunden.',
// 'Schacht "S1" wurde gefunden, Schacht "S90" nicht.', 'Schächte "S90" und "S91" wurden nicht
// gefunden.'; for one name alone 'Schacht "S1" wurde (nicht) gefunden.'; '' without names.
QString frmInspexPipeSelect_foundText(const QString& from, bool fromFound, const QString& to, bool toFound);

// The extent of the elements the map shows (hidden and deleted ones and those without geometry
// left out); false when it shows none.
bool frmInspexPipeSelect_visibleExtent(const TGeoSet& geoSet, double& xl, double& yl, double& xh, double& yh);

class TfrmInspexPipeSelect : public QDialog, public PipeAssignmentDialog {
public:
    // Layers of the map.
    enum { kNodes = pipeMap_nodes, kPipes = pipeMap_pipes, kStructures = pipeMap_structures,
           kOtherNodes = pipeMap_otherNodes };
    static constexpr int kClientWidth = 718;
    static constexpr int kClientHeight = 509;
    static constexpr int kLeftPanelWidth = 273;
    static constexpr int kBottomPanelHeight = 41;
    static constexpr int kHighlightDelayMs = 100;
    // Pick tolerance in pixels; wheel zoom factor per notch.
    static constexpr double kPickPixels = 10;
    static constexpr double kWheelFactor = 1.2;

    // Creating the dialog initialises the map geo set.
    explicit TfrmInspexPipeSelect(QWidget* parent = nullptr);
    ~TfrmInspexPipeSelect() override;

    // Fills the map from the target database (databasePath), the table names with the qualifier prefix
    // in front: manholes filtered by nodeWhereclause, pipes by pipeWhereclause, the linear structures
    // and the manholes the manhole clause leaves out. A clause that is not a plain filter expression is
    // reported and not used. Ends with the view fitted to the data.
    void loadGisData(const QString& prefix);
    // Fits the view: to the network the map shows (plus 5 % on each side) when nothing is selected,
    // else to the selection, zoomed out by 1.2; never closer than the scale number 250.
    void zoomToSelectionOrAll();
    // Fits the view to the elements the map shows (hidden ones do not count), plus 5 % on each side,
    // never closer than the scale number 250; to all data when nothing is shown.
    void zoomToVisibleNetwork();
    static constexpr double kScaleFloor = 250;

    // The question of the import and of the analysis page: sets the fields below from it, hides the
    // check box and names the second button "Schliessen" when asked from the analysis page, and shows
    // the dialog modally.
    PipeAssignmentAnswer askPipeAssignment(const PipeAssignmentQuestion& question) override;

    // ---- set by the caller before showing ------------------------------------------------------------
    bool isInfoMode = false;       // only look: no new assignment
    QString oldVonBauwerkBez;      // from-manhole of the inspection
    QString oldBisBauwerkBez;      // to-manhole of the inspection
    QString oldHaltungBez;         // designation of the inspection
    double pipeLen = 0;            // inspected length
    QString foundBauwerkBez;       // a manhole that a GIS pipe touches (the text says what the map holds)
    // ---- read after "Übernehmen" ---------------------------------------------------------------------
    QString newVonBauwerkBez;      // chosen from-manhole in inspection direction
    QString newBisBauwerkBez;      // chosen to-manhole in inspection direction
    QString newHaltungBez;         // chosen pipe
    int newReverseMode = 0;        // 1 along the pipe's flow direction, 2 against it
    qint64 newPipeOid = -1;        // the object id of the picked pipe; -1 when the names were typed

    // Set by page 1 before loadGisData.
    QString databasePath;
    QString nodeWhereclause;
    QString pipeWhereclause;
    QString pipeNameColName = QStringLiteral("bezeichnung");

    // The map: the map view's geo set.
    TGeoSet& geoSet;

    // ---- controls --------------------------------------------------------------------------------------
    QWidget* pnlLeft;
    QWidget* pnlBottom;
    QLineEdit* edtOldVon;          // "Von-Schacht:" of the inspection (read-only)
    QLineEdit* edtOldBis;          // "Bis-Schacht:"
    QLineEdit* edtOldHaltung;      // "Haltung-Bez:"
    QLineEdit* edtPipeLen;         // "Befahrungslänge:"
    QLabel* lblFound;              // which of the inspection's manholes the map holds
    QLabel* lblNewHeading;         // "Neue Zuordnung:"
    QToolButton* btnSelectPipe;    // "Haltung auswählen" in the new-assignment area
    QLabel* lblNewVon;
    QLabel* lblNewBis;
    QLabel* lblNewHaltung;
    QLabel* lblNewLen;
    QLabel* lblDirection;
    QLineEdit* edtNewVon;          // "Von-Schacht:" of the new assignment (editable)
    QLineEdit* edtNewBis;          // "Bis-Schacht:"
    QLineEdit* edtNewHaltung;      // "Haltung-Bez:"
    QLineEdit* edtNewLen;          // "Haltungslänge:" (read-only)
    QLineEdit* edtDirection;       // "Befahrungsricht:" (read-only)
    QLabel* lblHint;               // "Bitte Haltung in Grafik anklicken."
    QToolBar* tbMap;
    QToolButton* tbSelectPipe;     // "Haltung auswählen"
    QToolButton* tbFullExtent;     // "Gesamtansicht"
    QToolButton* tbZoomIn;         // "Zoom in"
    QToolButton* tbZoomOut;        // "Zoom out"
    QToolButton* tbPan;            // "Ausschnitt verschieben"
    QPushButton* btnOk;            // "Übernehmen"
    QPushButton* btnSkip;          // "Überspringen" / "Schliessen"
    QCheckBox* chkDontShowAgain;   // "Diesen Dialog nicht mehr anzeigen"
    QPushButton* btnExport;        // "Export" (developer or debug mode only)
    TMapImageWidget* imgMap;       // the map image
    TMapImageWidget* imgOverlay;   // the transparent image over it with the pick feedback
    QTimer* tmrHighlight;          // highlight, zoom and start picking once shown

    // ---- handlers ----------------------------------------------------------------------------------------
    // Highlights what the map holds of the inspection, fits the view, draws, and starts picking.
    void highlightAndZoom();
    // Starts the pick tool on the map with the overlay for feedback ("Haltung auswählen").
    void startPicking();
    // The pick tool's callback for every pointer move over the map.
    void onPipePicked(TGeoSet& tempGeoSet, double x, double y);
    // The pick tool's callback for a released button: ends the tool and redraws.
    void onPickEnd();
    void okClicked();
    // Asks for a file name and writes every layer of the map, unclipped, to it as VXM text.
    void exportClicked();
    // Sets a tool state of the mouse tools (idle, zoom in, zoom out, pan) and applies it.
    void setMouseTool(int state);
    void fullExtentClicked();
    // Zooms about a point of the map image by one wheel notch (forward in, backward out) and redraws.
    void zoomByWheel(const QPoint& mapPixel, bool forward);
    // Fills the map image with the map's background colour and draws the map.
    void drawMap();
    // True once the dialog, shown, has highlighted, fitted and drawn its map and no drawing runs.
    bool isMapReady() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The parts of the window as the constructor builds them: the map images, the panel of the old and
    // the new assignment, the bottom panel, the map's tool bar, the highlight timer and the handlers.
    void buildMap();
    void buildAssignmentPanel();
    void buildBottomPanel();
    void buildToolBar();
    void connectControls();
    void layoutControls();
    void setNewAreaVisible(bool visible);
    void clearNewAssignment();
    void fillMapImage();
    // Name of a map element: the pipe-name column's value, else "bezeichnung".
    QString elementName(int layer, int element) const;
    void keepScaleFloor();
    // The text of lblFound for the inspection's manholes.
    QString foundText() const;
    // The last pipe picked (its object id and the names it filled in); -1 when none.
    qint64 m_pickedOid = -1;
    QStringList m_pickedNames;
    bool m_isInitialized = false;
    bool m_highlighted = false;  // this showing's highlight has run
};
