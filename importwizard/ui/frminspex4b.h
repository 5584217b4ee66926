#pragma once
// Page 4b, the analysis of the ticked pipe inspections before the import: a grid with one row per
// inspection, the result of matching it to the GIS pipes of the map, and a remark when its inspected
// length differs from the GIS length by more than the tolerance. A double click on a row asks the
// pipe-assignment question for that inspection, to look at the found pipe or to assign another one;
// an assignment is written into the loaded transfer data, so that the import uses it. The check box
// decides whether the import asks the same question for inspections that match no pipe.

#include "foundation/stringlist.h"
#include "importwizard/engine/pipematching.h"
#include "importwizard/ui/frminspexpage.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QTableWidget;
class QTimer;
struct TGeoSet;

// The length tolerance of the analysis, from the definition list: the absolute value
// (placeDamage_MaxLenDiffAbsolut, 0.5 when below 0.001, missing or not a number) and the percentage
// (placeDamage_MaxLenDiffPercent, 10 when below 0.1, missing or not a number).
struct LengthTolerance {
    double absolute = 0.5;
    double percent = 10;
    // The tolerance for a GIS length: the larger of the absolute value and that share of the length.
    double forLength(double gisLength) const;
    // True when the lengths differ by more than the tolerance (never when the GIS length is 0).
    bool exceeded(double gisLength, double inspectedLength) const;
};
LengthTolerance frmInspex4b_lengthTolerance(const TStringList& definitions);
// 'Länge unterschiedlich: Haltung %1.1fm Inspektion %1.1fm' (the process decimal separator).
QString frmInspex4b_lengthRemark(double gisLength, double inspectedLength);

// True when the map of the pipe-assignment dialog is loaded: it holds elements and has a scale. On a
// map without either the dialog could neither show nor pick anything, so it is not offered.
bool frmInspex4b_mapLoaded(const TGeoSet& map);

class TfrmInspex4b : public TfrmInspexPage {
public:
    explicit TfrmInspex4b(InspexWizard& wizard);

    static constexpr int kBuildIntervalMs = 100;
    enum Column { colId = 0, colHaltung, colVon, colBis, colInfo, kColumnCount };

    QLabel* lblAnalysis;          // "Analyse der Untersuchungen:"
    QProgressBar* ProgressBar1;   // visible only while the list is built
    QTableWidget* grdPipes;       // the inspections
    QCheckBox* chkInteractive;    // "Interaktive Zuweisung fehlerhafter Untersuchungs-Haltungen beim Import"
    QTimer* tmrBuild;             // starts the list building once the page is visible

    // The list building (the timer's handler).
    void buildList();
    bool listBuilt() const { return m_built; }
    // The double click on a grid row.
    void rowDoubleClicked(int row);

    void pageShown() override;

private:
    // The matching of one inspection against the map.
    bool match(const QString& from, const QString& to, const QString& name, QString& info, double& gisLength);

    PipeMatcher m_matcher;
    bool m_built = false;
};
