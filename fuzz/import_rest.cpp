// The files the import keeps of the rest of a run: the run's list beside its note (importRest: the
// items the run writes, which whoever tells the run's note reads back, from a folder any program may
// write to), and the entries kept at hand beside the settings (restAtHand_parse). An input is taken as
// each; "==note==" in an input starts a note whose marks are told with the list before it.
//
// Checks: bytes are taken for a list or not, never anything else; a list taken and written back is
// taken as the same list; its text names as many items as are left, each run once; a note told with it
// never keeps a mark. Entries taken and written back are the same entries, with no more groups than a
// file holds and no element index beyond the bound they were read with.

#include "fuzz/support/formatsfixture.h"
#include "fuzz/support/fuzzsupport.h"
#include "importwizard/engine/importrest.h"

void fuzzsupport::setUp()
{
    initializeFormats();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256 * 1024)
        return -1;
    QByteArray listBytes;
    QByteArray noteBytes;
    fuzzsupport::splitAtMarker(fuzzsupport::bytes(data, size), "note", listBytes, noteBytes);

    RestList list;
    QString damage;
    if (restList_parse(listBytes, &list, &damage)) {
        FUZZ_CHECK(damage.isEmpty(), QString::fromUtf8(listBytes));
        RestList again;
        FUZZ_CHECK(restList_parse(restList_format(list), &again) && again == list, QString::fromUtf8(listBytes));
        for (const int done : {0, int(list.items.size() / 2), int(list.items.size())}) {
            const QString tick = importRest_itemsToTick(list, done);
            const int left = int(list.items.size()) - done;
            FUZZ_CHECK(tick.isEmpty() == (left == 0), tick);
            if (left > 0 && left != list.listed)
                FUZZ_CHECK(tick.contains(left == 1 ? QStringLiteral("nur diesen Eintrag aus: ")
                                                   : QStringLiteral("nur diese %1 Einträge aus: ").arg(left)),
                           tick);
            importRest_text(list, done, RestSentence::Rest);
        }
    } else {
        FUZZ_CHECK(!damage.isEmpty(), QString::fromUtf8(listBytes));
    }
    if (!noteBytes.isEmpty()) {
        const QString told = importRest_tellNote(QString::fromUtf8(noteBytes), listBytes, QString(), RestTelling::Shown,
                                                 false);
        // A mark is replaced whole, or dropped: none is shown (but where an item's text holds one).
        bool itemMarks = false;
        for (const RestItem& item : std::as_const(list.items))
            itemMarks = itemMarks || item.text.contains(QChar(0x1E));
        FUZZ_CHECK(itemMarks || !told.contains(QChar(0x1E)), told);
    }

    // Entries: as a writer reads them (any element index), and as the selection page reads them for a
    // transfer of 1000 inspections (no index beyond).
    for (const int bound : {0, 1000}) {
        RestAtHandFile file;
        if (!restAtHand_parse(listBytes, &file, bound))
            continue;
        FUZZ_CHECK(file.entries.size() <= kRestAtHandMaxGroups, QString::fromUtf8(listBytes));
        RestAtHandFile again;
        FUZZ_CHECK(restAtHand_parse(restAtHand_format(file), &again, bound), QString::fromUtf8(listBytes));
        FUZZ_CHECK(again.transferDigest == file.transferDigest && again.listDigest == file.listDigest
                       && again.entries.size() == file.entries.size(),
                   QString::fromUtf8(listBytes));
        for (qsizetype i = 0; i < file.entries.size(); ++i) {
            FUZZ_CHECK(again.entries[i].target == file.entries[i].target && again.entries[i].run == file.entries[i].run
                           && again.entries[i].elements == file.entries[i].elements,
                       file.entries[i].target);
            for (const int e : std::as_const(file.entries[i].elements))
                FUZZ_CHECK(e >= 0 && (bound == 0 || e < bound), file.entries[i].target);
        }
    }
    return 0;
}
