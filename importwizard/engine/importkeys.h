#pragma once
// Which inspections of a transfer the target holds already, so that an import never writes one a
// second time, whatever advice (a message, a note, the selection page's ticks) was followed how often.
//
// An inspection is recognised by values the import writes for it, as the target's columns hold them:
// in the row of its pipe inspection (where a pipe damage refers to it) its TID ("vsakek_id"), its time
// ("insp_datum") and its inspected length ("insp_laenge"); in the row of its node inspection (where a
// node damage does) its TID, its designation ("knoten": the designation without its " (#n)") and its
// time. The pipe inspection's designation and manholes are no part of it: the user may correct them in
// the pipe-assignment dialog while the import runs, and the row then holds the corrected ones. A text
// is compared as its column keeps it (cut to the column's length), a number as the column holds it, a
// time to the second; a column the table lacks, or a value the transfer does not give, is empty on both
// sides. So another export's inspection that reuses the TID is not taken for it (its time, length or
// designation differs), nor is an inspection of a repeated designation of the transfer taken for the
// other one (their TIDs differ).
//
// The target holds an inspection where it holds the row of each part the import writes of it (a save
// writes both parts of an inspection, or neither).
//
// A TID that several inspections of the transfer share is imported once, with the first ticked one
// (importrun.h): the target holds such an inspection when it holds the row of any inspection of the
// transfer with that TID, so that ticking another one of them later writes its damages no second time.
//
// The target is read in one pass per table, over the rows of the TIDs asked for, reading only the key
// columns (QueryFilter::equalsAnyOf with sub-fields): the work grows with the rows of those TIDs, not
// with what else the target holds.

#include "geodata/geodata.h"
#include "platform/gdb/gdb.h"

#include <QSet>
#include <QString>

struct HeldInspections {
    bool read = true; // false: the target could not be read (problem says why, in German)
    QString problem;
    QSet<int> elements; // of those asked for, the inspections the target holds (element indexes)
};

// Of the inspections asked for (element indexes of the transfer's "KEK.Untersuchung"), those the target
// (its tables with the qualifier prefix of the run) holds already. A transfer without inspections, or a
// target without the tables or their "vsakek_id" column, holds none.
HeldInspections importKeys_held(const gdb::Workspace& workspace, const QString& qualifier, const TGeoSet& transfer,
                                const QSet<int>& asked);
