#pragma once
// Small helpers shared by the steps that write the rows of one inspection (films, pipe and node
// inspections, damages): reading a transfer value, writing a field with the run's warnings, adding a
// validation line, and copying an element's values into the "U_" columns.

#include "importwizard/engine/importrows.h"
#include "importwizard/engine/importcontext.h"
#include "importwizard/engine/mediasearch.h"

#include "geodata/geodata.h"

namespace importsteps {

// The value of the column at index c (ImportContext::transferColumn) of a transfer element; for a
// column the layer lacks (c < 0) its joined value, if any.
template <typename Name>
QString valueAt(const ImportContext& ctx, int layer, int element, int c, const Name& column)
{
    if (c < 0) {
        if (layer >= int(ctx.transfer->aLayers.size()) || ctx.transfer->aLayers[size_t(layer)].joinTablename.isEmpty())
            return {};
        return geoData_getValueByName(*ctx.transfer, layer, element, QString(column));   // a joined value
    }
    return ctx.transferValue(layer, element, c);
}

// The value of a column of a transfer element; '' without a transfer or layer. The column is looked
// up once per run and name.
inline QString value(const ImportContext& ctx, int layer, int element, const QString& column)
{
    if (!ctx.transfer || layer < 0)
        return {};
    return valueAt(ctx, layer, element, ctx.transferColumn(layer, column), column);
}

// The same for a column named by a literal.
inline QString value(const ImportContext& ctx, int layer, int element, const char* column)
{
    if (!ctx.transfer || layer < 0)
        return {};
    return valueAt(ctx, layer, element, ctx.transferColumn(layer, column), QLatin1String(column));
}

inline void validationLine(ImportContext& ctx, const QString& line)
{
    if (ctx.rowState.addValidationLine)
        ctx.rowState.addValidationLine(line);
    else
        ctx.validationLines << line;
}

// How the validation lines name a pipe inspection: Haltung "<name>" (von "<from>" bis "<to>").
inline QString pipeInspectionSubject(const ImportContext& ctx, int inspection)
{
    const int layer = ctx.inspectionLayer;
    return QStringLiteral("Haltung \"%1\" (von \"%2\" bis \"%3\")")
        .arg(value(ctx, layer, inspection, "bezeichnung"), value(ctx, layer, inspection, "vonpunktbezeichnung"),
             value(ctx, layer, inspection, "bispunktbezeichnung"));
}

// How they name a pipe damage: Schaden "<code>" Distanz <distance> an Haltung ... (as above).
inline QString pipeDamageSubject(const ImportContext& ctx, int damage, int inspection)
{
    return QStringLiteral("Schaden \"%1\" Distanz %2 an ")
               .arg(value(ctx, ctx.pipeDamageLayer, damage, "kanalschadencode"),
                    value(ctx, ctx.pipeDamageLayer, damage, "distanz"))
         + pipeInspectionSubject(ctx, inspection);
}

// A file element of "KEK.Datei" as the transfer names it: its "Relativpfad" and its "bezeichnung",
// joined with one backslash (the bare name without a folder).
inline QString transferFileText(const ImportContext& ctx, int file)
{
    const QString name = value(ctx, ctx.fileLayer, file, "bezeichnung");
    const QString folder = value(ctx, ctx.fileLayer, file, "Relativpfad");
    if (folder.isEmpty())
        return name;
    return folder.endsWith(u'\\') || folder.endsWith(u'/') ? folder + name : folder + u'\\' + name;
}

// The end of the line for a file reference the import leaves out (links to no row), with the reason.
inline QString fileLeftOutText(const ImportContext& ctx, int file, const QString& reason)
{
    return QStringLiteral(": Datei \"%1\" nicht verknüpft, ").arg(transferFileText(ctx, file)) + reason + u'.';
}

inline void setField(ImportContext& ctx, gdb::Row& row, const QString& column, const QString& text)
{
    frmInspex5_setFieldValue(ctx.rowState, row, column, text);
}

// Every non-empty value of the element to "U_" and the column's name, in column order.
inline void copyColumns(ImportContext& ctx, gdb::Row& row, int layer, int element)
{
    if (!ctx.transfer || layer < 0)
        return;
    const QStringList& names = ctx.copyColumnsOf(layer);
    const gdb::Table table = row.table();
    for (int c = 0; c < names.size(); ++c) {
        // A column the table lacks and that was reported (or needs no report) takes nothing.
        const FrmInspex5RowState::Column& column = ctx.rowState.column(table, names[c]);
        if (column.index < 0 && column.warned)
            continue;
        const QString v = ctx.transferValue(layer, element, c);
        if (!v.isEmpty())
            setField(ctx, row, names[c], v);
    }
}

} // namespace importsteps
