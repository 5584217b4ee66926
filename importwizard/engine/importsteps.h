#pragma once
// Small helpers shared by the steps that write the rows of one inspection (films, pipe and node
// inspections, damages): reading a transfer value, writing a field with the run's warnings, adding a
// validation line, and copying an element's values into the "U_" columns.

#include "importwizard/engine/importrows.h"
#include "importwizard/engine/importrun.h"

#include "geodata/geodata.h"

namespace importsteps {

// The value of a column of a transfer element; '' without a transfer or layer.
inline QString value(const ImportContext& ctx, int layer, int element, const QString& column)
{
    if (!ctx.transfer || layer < 0)
        return {};
    return geoData_getValueByName(*ctx.transfer, layer, element, column);
}

inline void validationLine(ImportContext& ctx, const QString& line)
{
    if (ctx.rowState.addValidationLine)
        ctx.rowState.addValidationLine(line);
    else
        ctx.validationLines << line;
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
    const TLayer& l = ctx.transfer->aLayers[size_t(layer)];
    const TElement& e = l.aElements[size_t(element)];
    for (size_t c = 0; c < l.aColumns.size(); ++c) {
        const QString v = geoData_getValue(e, int(c));
        if (!v.isEmpty())
            setField(ctx, row, QStringLiteral("U_") + l.aColumns[c].name, v);
    }
}

} // namespace importsteps
