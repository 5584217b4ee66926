// The file cache of the DXF reader: line counting, the bytes kept of a file, and forgetting them.

#include "formats/datasourcedxffile.h"

#include "formats/datasourcedxf.h"
#include "formats/formatfiles.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

namespace {

// Each CR LF pair counts as one line end, and so does each lone CR or LF, and a last line with no
// end still counts. For example "a\r\n\r\nb" has two ends and a tail, so 3, and "\r\n\r" has two
// ends, so 2.
TEST(DxfFileCache, LinesEndAtCrLfLfOrCr)
{
    const std::pair<const char*, qsizetype> cases[] = {
        {"", 0}, {"a", 1}, {"a\n", 1}, {"a\r\nb", 2}, {"a\rb\r", 2}, {"\n\n", 2}, {"a\r\n\r\nb", 3}, {"\r\n\r", 2},
    };
    for (const auto& [text, lines] : cases) EXPECT_EQ(dxf::countLines(QByteArrayView(text)), lines) << text;
}

TEST(DxfFileCache, KeepsTheBytesUpToTheFirstNul)
{
    TestDir dir;
    // The length 17 is given explicitly so that the NUL and "more\n" reach the file. The cache
    // keeps only the 11 bytes before the NUL: 3 bytes of byte order mark and 8 of "0\r\nEOF\r\n".
    const QString path = dir.write(QStringLiteral("plan.dxf"), QByteArray("\xEF\xBB\xBF" "0\r\nEOF\r\n\0more\n", 17));
    // The read counter is taken first so that the check below sees exactly one read from disk.
    const int reads = datasourceDxf_fileReadCount();
    ASSERT_TRUE(dxf::readFileIntoCache(path, false));
    const dxf::DxfFile& file = dxf::cachedFile();
    EXPECT_EQ(datasourceDxf_fileReadCount(), reads + 1);
    EXPECT_EQ(file.fileName, path);
    EXPECT_EQ(file.bytes, QByteArray("\xEF\xBB\xBF" "0\r\nEOF\r\n"));
    // start 3 points past the three-byte byte order mark.
    EXPECT_EQ(file.start, 3);
    EXPECT_EQ(file.lineCount, 2);
    // The stamp kept with the bytes equals the file's current one.
    EXPECT_TRUE(file.stamp == platform_fileStamp(path));

    // Clearing forgets both the file name and the bytes.
    datasourceDxf_clearFileCache();
    EXPECT_TRUE(dxf::cachedFile().fileName.isEmpty());
    EXPECT_TRUE(dxf::cachedFile().bytes.isEmpty());
}

TEST(DxfFileCache, MissingFileLeavesTheCacheEmpty)
{
    TestDir dir;
    // The cache is first filled from a real file, so the failed read must also drop what was kept.
    ASSERT_TRUE(dxf::readFileIntoCache(dir.write(QStringLiteral("a.dxf"), "0\nEOF\n"), false));
    EXPECT_FALSE(dxf::readFileIntoCache(dir.file(QStringLiteral("absent.dxf")), false));
    EXPECT_TRUE(dxf::cachedFile().fileName.isEmpty());
    EXPECT_EQ(dxf::cachedFile().lineCount, 0);
}

} // namespace
