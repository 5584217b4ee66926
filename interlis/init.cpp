// Start-up and end of the INTERLIS readers.

#include "interlis/init.h"

#include <vector>

#include "interlis/datasourceinterlis.h"
#include "interlis/datasourceinterlis2.h"
#include "interlis/interlisdefreader.h"

// Both INTERLIS 1 readers start empty; the start-up lives here so that neither reader calls the
// other.
void datasourceInterlis_initialize()
{
    datasourceInterlis_clear();
    datasourceInterlisBigData_clear();
    iliDef_setProgramFolder(QString());
}

void interlis_initialize()
{
    datasourceInterlis_initialize();
    datasourceInterlis2_initialize();
}

void interlis_finalize()
{
    datasourceInterlis_clear();
    datasourceInterlisBigData_clear();
    datasourceInterlis2_freeTree();
    std::vector<TInterlisFilePart>().swap(datasourceInterlis2_fileParts);
}
