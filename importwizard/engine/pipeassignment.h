#pragma once
// The question the import puts when a pipe inspection matches no GIS pipe: the pipe-assignment
// dialog in assignment mode. The wizard answers through the map dialog, the tests through a script.

#include <QString>
#include <QtGlobal>

struct PipeAssignmentQuestion {
    QString oldVonBauwerkBez;   // from-manhole of the inspection
    QString oldBisBauwerkBez;   // to-manhole of the inspection
    QString oldHaltungBez;      // name of the inspection
    double pipeLen = 0;         // inspected length
    QString foundBauwerkBez;    // a manhole that at least one GIS pipe touches
    // Looking only: the inspection is matched, no new assignment can be made (the answer is ignored).
    bool isInfoMode = false;
    // Asked from the analysis page: the check box "Diesen Dialog nicht mehr anzeigen" is hidden and
    // the skip button reads "Schliessen" instead of "Überspringen".
    bool fromAnalysisPage = false;
};

struct PipeAssignmentAnswer {
    bool accepted = false;      // "Übernehmen"; false for "Überspringen" or closing
    bool dontShowAgain = false; // "Diesen Dialog nicht mehr anzeigen" checked
    QString newVonBauwerkBez;
    QString newBisBauwerkBez;
    QString newHaltungBez;
    int newReverseMode = 0;     // direction of the chosen assignment
    // The object id of the pipe picked on the map (its row in the pipe table), -1 when the names were
    // typed by hand: the picked pipe is the one linked, also where two pipes join the same manholes.
    qint64 newPipeOid = -1;
};

class PipeAssignmentDialog {
public:
    virtual ~PipeAssignmentDialog() = default;
    virtual PipeAssignmentAnswer askPipeAssignment(const PipeAssignmentQuestion& question) = 0;
};
