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
    // Fills the map from the target database, the table names with the qualifier prefix in front.
    void loadGisData(const QString& prefix);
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
