#pragma once
// The other windows the program creates at start: the pipe-assignment dialog (its creation
// initialises the map geo set that page 1 fills and the analysis page reads), the print-out window and
// its image export size dialog (created at start, never shown by the wizard).

#include "geodata/geodata.h"

#include <QDialog>
#include <QWidget>

class TfrmInspexPipeSelect : public QDialog {
public:
    explicit TfrmInspexPipeSelect(QWidget* parent = nullptr);
    // Fills the map from the target database (databasePath), the table names with the qualifier prefix
    // in front: manholes filtered by nodeWhereclause, pipes by pipeWhereclause, the linear structures
    // and the manholes the manhole clause leaves out. A clause that is not a plain filter expression is
    // reported and not used. Ends with the view fitted to the data.
    void loadGisData(const QString& prefix);
    // Fits the view: to all data (plus 5 % on each side) when nothing is selected, else to the
    // selection, zoomed out by 1.2 and never closer than the scale number 250.
    void zoomToSelectionOrAll();

    // Set by page 1 before loadGisData.
    QString databasePath;
    QString nodeWhereclause;
    QString pipeWhereclause;
    QString pipeNameColName = QStringLiteral("bezeichnung");

    // The map: manholes, pipes, linear structures and the manholes outside the manhole where clause.
    TGeoSet geoSet;
};

class TfrmPrintOut : public QWidget {
public:
    explicit TfrmPrintOut(QWidget* parent = nullptr);
};

class TfrmPrintOutJpgSet : public QDialog {
public:
    explicit TfrmPrintOutJpgSet(QWidget* parent = nullptr);
};
