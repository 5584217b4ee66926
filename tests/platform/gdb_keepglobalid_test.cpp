// Recognition of GlobalID fields in the field section of a table file header, which the layer
// that keeps GlobalIDs relies on.

#include "platform/gdb/gdbprivate.h"

#include <gtest/gtest.h>

namespace {

QByteArray utf16(const char* s)
{
    QByteArray b;
    for (const char* p = s; *p; ++p) {
        b.append(*p);
        b.append('\0');
    }
    return b;
}

// One field entry: name length, name, alias length, alias, type, then width and flags.
QByteArray entry(const char* name, const char* alias, char type, const QByteArray& tail)
{
    QByteArray b;
    b.append(char(strlen(name)));
    b.append(utf16(name));
    b.append(char(strlen(alias)));
    b.append(utf16(alias));
    b.append(type);
    b.append(tail);
    return b;
}

TEST(GdbKeepGlobalId, findsTheTypeByteOfGlobalIdFieldsOnly)
{
    QByteArray region;
    region += entry("OBJECTID", "", 6, QByteArray("\x04\x02", 2));
    region += entry("name", "Name", 4, QByteArray("\x0a\x00\x00\x00\x05\x00", 6));
    region += entry("ref", "", 10, QByteArray("\x26\x05", 2));            // GUID: not turned
    const qint64 gidStart = region.size();
    region += entry("GlobalID", "Global ID", 11, QByteArray("\x26\x05", 2));
    region += entry("d", "", 5, QByteArray("\x08\x05\x00", 3));
    const QList<qint64> found = gdb::findGlobalIdTypeOffsets(region, 100);
    const qint64 typeOffset = gidStart + 1 + 2 * 8 + 1 + 2 * 9;
    ASSERT_EQ(found, QList<qint64>{100 + typeOffset});
    EXPECT_EQ(region[int(typeOffset)], char(11));
}

TEST(GdbKeepGlobalId, ignoresTextAndNumbersThatOnlyLookSimilar)
{
    // Coordinate system text (UTF-16) and doubles before a real entry.
    QByteArray region = utf16("PROJCS[\"CH1903+_LV95\",GEOGCS[\"GCS_CH1903+\"]]");
    const double extent[] = {2485000.0, 1075000.0, 2834000.0, 1296000.0};
    region.append(reinterpret_cast<const char*>(extent), sizeof extent);
    region += entry("9bad", "", 11, QByteArray("\x26\x05", 2));          // not an identifier
    region += entry("gid", "", 11, QByteArray("\x26\xf0", 2));           // flags out of range
    EXPECT_TRUE(gdb::findGlobalIdTypeOffsets(region, 0).isEmpty());
    EXPECT_TRUE(gdb::findGlobalIdTypeOffsets(QByteArray(), 0).isEmpty());
    EXPECT_TRUE(gdb::findGlobalIdTypeOffsets(QByteArray("\x08", 1), 0).isEmpty());
}

} // namespace
