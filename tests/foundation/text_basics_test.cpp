// Windows-1252 codec, the two text file loaders, the CR LF writer and the name=value rules of the
// string list.

#include "foundation/ansi.h"
#include "foundation/stringlist.h"
#include "foundation/strings.h"
#include "platform/safefile.h"
#include "tests/support/diskfaults.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace {

using testtext::q;
using testtext::u8;

// Decoding all 256 byte values and encoding them again checks the round trip over the whole code
// page: the size check proves each byte becomes exactly one character, and the equality proves
// each of those characters encodes back to its own byte.
TEST(AnsiCodec, everyByteSurvivesDecodeAndEncode)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b) all.append(char(b));
    const QString text = ansi_decode(all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(ansi_encode(text), all);
}

TEST(AnsiCodec, decodesTheWindows1252Characters)
{
    // The table covers ASCII, the 0x80 to 0x9F block where Windows-1252 differs from Latin-1, the
    // five unassigned bytes of that block (0x81, 0x8D, 0x8F, 0x90, 0x9D), which must decode to the
    // control character of the same number, and the upper half, which matches Latin-1.
    struct Case {
        unsigned char byte;
        char16_t ch;
    } cases[] = {
        {0x41, u'A'},    {0x80, u'\u20AC'}, {0x81, u'\u0081'}, {0x8A, u'\u0160'}, {0x8D, u'\u008D'},
        {0x8F, u'\u008F'}, {0x90, u'\u0090'}, {0x9D, u'\u009D'}, {0x9F, u'\u0178'}, {0xA0, u'\u00A0'},
        {0xE4, u'\u00E4'}, {0xFF, u'\u00FF'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.byte));
        const char b = char(c.byte);
        // Each byte is decoded on its own, so a wrong mapping shows up under the SCOPED_TRACE of
        // that one byte.
        const QString text = ansi_decode(QByteArrayView(&b, 1));
        ASSERT_EQ(text.size(), 1);
        EXPECT_EQ(text[0].unicode(), c.ch);
    }
}

TEST(AnsiCodec, charactersOutsideWindows1252BecomeQuestionMarks)
{
    // A character outside the code page becomes exactly one "?": a surrogate pair counts as one
    // character, and a lone high surrogate also gives one "?" without taking the 'x' after it.
    struct Case {
        QString text;
        QByteArray bytes;
    } cases[] = {
        {q(u"\u03A9"), "?"},                 // Greek capital omega
        {q(u"a\u4E2Db"), "a?b"},             // CJK
        {q(u"\U0001F600"), "?"},             // a surrogate pair is one character
        {QString(QChar(u'\xD800')) + u'x', "?x"},  // a lone surrogate
        {q(u"\u20AC\u00E4"), "\x80\xE4"},    // inside the code page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.text));
        EXPECT_EQ(ansi_encode(c.text), c.bytes);
    }
}

TEST(AnsiCodec, linesAreEncodedEachWithCrLf)
{
    // A CR LF follows every line, the last one included. So an empty list gives no bytes, while a
    // list holding one empty string gives "\r\n".
    struct Case {
        QStringList lines;
        QByteArray bytes;
    } cases[] = {
        {{}, ""},
        {{""}, "\r\n"},
        {{"a", "", q(u"\u20AC\u03A9")}, "a\r\n\r\n\x80?\r\n"},
        {{"line\nwith break"}, "line\nwith break\r\n"},  // a break inside a line is written as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.lines.join(u'|')));
        EXPECT_EQ(ansi_encodeLines(c.lines), c.bytes);
    }
}

TEST(TextLoaders, byteOrderMarksSelectTheEncodingAndNoMarkMeansWindows1252)
{
    // The text holds a character from Latin-1 and the euro sign, which is 0x80 in Windows-1252, so
    // each of the encodings below produces different bytes.
    const QString zurich = q(u"Z\u00FCrich \u20AC");
    QByteArray utf16le("\xFF\xFE", 2), utf16be("\xFE\xFF", 2);
    // The UTF-16 bytes are built by hand after the mark, low byte first for LE and high byte first
    // for BE. Every character of this text is a single UTF-16 unit.
    for (QChar c : zurich) {
        utf16le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        utf16be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    }
    struct Case {
        const char* what;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"utf-8 with mark", QByteArray("\xEF\xBB\xBF") + zurich.toUtf8(), zurich},
        {"utf-16 le with mark", utf16le, zurich},
        {"utf-16 be with mark", utf16be, zurich},
        {"no mark", QByteArray("Z\xFCrich \x80"), zurich},
        {"utf-8 without mark is read as ansi", zurich.toUtf8(), q(u"Z\u00C3\u00BCrich \u00E2\u201A\u00AC")},
        {"empty", QByteArray(), QString()},
    };
    // Each case writes f.txt again, so the in-memory decoder and the file loader both see the same
    // bytes and must agree.
    TestDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(u8(text_decodeWithBom(c.bytes)), u8(c.text));
        EXPECT_EQ(u8(text_readFileWithBom(dir.write("f.txt", c.bytes))), u8(c.text));
    }
}

TEST(TextLoaders, theAnsiLoaderDoesNotLookForAMark)
{
    // The loader decodes the three mark bytes as ordinary Windows-1252 characters instead of
    // removing them.
    TestDir dir;
    const QString path = dir.write("bom.txt", QByteArray("\xEF\xBB\xBFx"));
    EXPECT_EQ(u8(ansi_readFile(path)), u8(q(u"\u00EF\u00BB\u00BFx")));
}

TEST(TextLoaders, aMissingFileRaisesEFileError)
{
    TestDir dir;
    // The list starts with one entry, so the count check after the throw shows that a failed load
    // leaves the list as it was.
    TStringList list{"keep"};
    EXPECT_THROW(ansi_readFile(dir.file("missing.txt")), EFileError);
    EXPECT_THROW(text_readFileWithBom(dir.file("missing.txt")), EFileError);
    EXPECT_THROW(strings_loadAnsiTextFile(list, dir.file("missing.txt")), EFileError);
    EXPECT_EQ(list.count(), 1);
}

// A share that fails while a text file is read: every loader reports the read error, wherever it
// happens, instead of giving the part read before it as the file; a caller that asks for the part
// gets the lines read whole and the reason. A file that is not there is missing only for a caller
// that asks so.
TEST(TextLoaders, aReadErrorAtAnyByteIsNeverTakenForTheWholeFile)
{
    TestDir dir;
    QByteArray bytes;
    // Each line is 10 to 13 bytes, so 2000 lines make 24890 bytes, and every fault offset below
    // lies inside the file.
    for (int i = 0; i < 2000; ++i)
        bytes += "zeile" + QByteArray::number(i) + "=\xE4\r\n";
    const QString path = dir.write("share.ini", bytes);
    // This copy starts with a three-byte UTF-8 mark, so a fault at byte at cuts the text after at
    // - 3 bytes (clamped at 0), as the last check in the loop expects.
    const QString utf8 = dir.write("share-utf8.ini", "\xEF\xBB\xBF" + bytes);
    // text_readFileBytes is wrapped in fromLatin1 only so that all four loaders fit one signature.
    const std::function<QString(const QString&)> loaders[] = {
        [](const QString& f) { return ansi_readFile(f); },
        [](const QString& f) { return text_readFileWithBom(f); },
        [](const QString& f) {
            TStringList list;
            strings_loadAnsiTextFile(list, f);
            return list.text();
        },
        [](const QString& f) { return QString::fromLatin1(text_readFileBytes(f)); },
    };
    // The offsets cover a failure at open (the negative value, see the message check), before the
    // first byte, after one byte, at 4096 and 16384, and one byte before the end.
    for (const qint64 at : {platform_readFaultAtOpen, qint64(0), qint64(1), qint64(4096), qint64(16384),
                            qint64(bytes.size() - 1)}) {
        SCOPED_TRACE(at);
        testfaults::ReadFault fault(QStringLiteral(".ini"), at);
        for (const auto& load : loaders)
            EXPECT_THROW(load(path), EFileError);
        // An open failure and a read failure give different messages. For example, at 4096 the
        // text is "Cannot read file \"<path>\" after byte 4096." followed by the EIO text.
        try {
            text_readFileWithBom(path);
        } catch (const EFileError& e) {
            EXPECT_EQ(e.message(), at < 0 ? QStringLiteral("Cannot open file \"%1\". %2").arg(path, platform_errnoText(EIO))
                                          : QStringLiteral("Cannot read file \"%1\" after byte %2. %3")
                                                .arg(path)
                                                .arg(at)
                                                .arg(platform_errnoText(EIO)));
        }
        if (at < 0)
            continue;
        // The part, when asked for: the lines read whole before the error.
        QString readError;
        // With an error out-parameter the call does not throw. It returns exactly the at bytes
        // that arrived, and readError gets only the errno text, without the file name.
        EXPECT_EQ(text_readFileBytes(path, &readError), bytes.left(at));
        EXPECT_EQ(readError, platform_errnoText(EIO));
        // The text loaders also cut the text back to its whole lines. At 1 only "z" arrives, which
        // has no line break, so whole is empty.
        const QString whole = text_wholeLines(ansi_decode(bytes.left(at)));
        EXPECT_EQ(ansi_readFile(path, &readError), whole);
        EXPECT_EQ(text_readFileWithBom(path, &readError), whole);
        EXPECT_TRUE(whole.isEmpty() || whole.endsWith(u'\n') || whole.endsWith(u'\r'));
        EXPECT_EQ(text_readFileWithBom(utf8, &readError), text_wholeLines(QString::fromUtf8(bytes.left(std::max<qint64>(at - 3, 0)))));
    }
    // readError is preset so the check shows that a successful read clears it.
    QString readError = QStringLiteral("old");
    EXPECT_EQ(text_readFileWithBom(path, &readError), ansi_decode(bytes));
    EXPECT_TRUE(readError.isEmpty());

    // Without the missing out-parameter a file that does not exist throws. With it, the call
    // returns an empty string and sets missing. A later successful read sets missing back to
    // false.
    bool missing = false;
    EXPECT_THROW(text_readFileWithBom(dir.file("none.ini")), EFileError);
    EXPECT_EQ(text_readFileWithBom(dir.file("none.ini"), nullptr, &missing), QString());
    EXPECT_TRUE(missing);
    EXPECT_EQ(text_readFileWithBom(path, nullptr, &missing), ansi_decode(bytes));
    EXPECT_FALSE(missing);
    {
        // A file the share cannot open is not missing.
        testfaults::ReadFault fault(QStringLiteral(".ini"), platform_readFaultAtOpen);
        EXPECT_THROW(text_readFileWithBom(path, nullptr, &missing), EFileError);
        EXPECT_FALSE(missing);
    }
}

TEST(TextLoaders, wholeLinesEndAtTheLastLineBreak)
{
    // Everything up to and including the last CR or LF is kept, and a lone CR counts as a break.
    // Text that ends in a break comes back whole, and text with no break gives an empty string.
    EXPECT_EQ(text_wholeLines(QStringLiteral("a\r\nb\r\nc")), QStringLiteral("a\r\nb\r\n"));
    EXPECT_EQ(text_wholeLines(QStringLiteral("a\rb")), QStringLiteral("a\r"));
    EXPECT_EQ(text_wholeLines(QStringLiteral("a\nb\n")), QStringLiteral("a\nb\n"));
    EXPECT_EQ(text_wholeLines(QStringLiteral("abc")), QString());
}

TEST(TextLoaders, loadAnsiTextFileSplitsAtEveryLineBreakAndDecodesWindows1252)
{
    TestDir dir;
    // The bytes mix CR LF, LF and lone CR breaks. Unassigned 0x9D must come back as U+009D, and
    // the final CR LF must not add an empty line.
    const QString path = dir.write("mixed.txt", QByteArray("\x80\r\n\xE4\n\x9D\rx\r\n"));
    TStringList list{"old"};
    strings_loadAnsiTextFile(list, path);
    const std::vector<std::string> expected = {u8(q(u"\u20AC")), u8(q(u"\u00E4")),
                                               u8(q(u"\u009D")), "x"};
    EXPECT_EQ(u8(list), expected);
}

TEST(StringListText, crLfLfAndCrSplitAlikeWithoutAnExtraLineAfterATrailingBreak)
{
    struct Case {
        const char16_t* text;
        std::vector<std::string> lines;
    } cases[] = {
        {u"a\r\nb", {"a", "b"}},
        {u"a\nb", {"a", "b"}},
        {u"a\rb", {"a", "b"}},
        {u"a\r\nb\r\n", {"a", "b"}},
        {u"a\nb\n", {"a", "b"}},
        {u"a\rb\r", {"a", "b"}},
        {u"a\n\nb", {"a", "", "b"}},
        {u"a\r\r\nb", {"a", "", "b"}},
        {u"a\n\rb", {"a", "", "b"}},
        {u"\r\n", {""}},
        {u"", {}},
        {u"x", {"x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(QString::fromUtf16(c.text)));
        // The list starts with one entry so every case also shows that setText replaces the old
        // content.
        TStringList list{"old"};
        list.setText(QString::fromUtf16(c.text));
        EXPECT_EQ(u8(list), c.lines);
    }
}

TEST(StringListText, textEndsEveryLineWithCrLf)
{
    // Like ansi_encodeLines, every line ends with CR LF, the last one included.
    EXPECT_EQ(u8(TStringList({"a", "", "b"}).text()), "a\r\n\r\nb\r\n");
    EXPECT_EQ(u8(TStringList().text()), "");
}

TEST(StringListNames, lookupFoldsOnlyAToZ)
{
    const TStringList list{q(u"Name=1"), q(u"\u00C4pfel=2"), q(u"plain"), q(u"a=b=c")};
    struct Case {
        QString name;
        qsizetype index;
        QString value;
    } cases[] = {
        {"name", 0, "1"},
        {"NAME", 0, "1"},
        {q(u"\u00C4pfel"), 1, "2"},
        {q(u"\u00E4pfel"), -1, ""}, // an umlaut does not fold
        {q(u"\u00C4PFEL"), 1, "2"},
        {"plain", -1, ""},                // an entry without "=" has no name
        {"a", 3, "b=c"},                  // the name ends at the first "="
        {"a=b", -1, ""},
        {"", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.name));
        EXPECT_EQ(list.indexOfName(c.name), c.index);
        EXPECT_EQ(u8(list.value(c.name)), u8(c.value));
    }
    // indexOf compares whole entries with the same ASCII-only folding.
    EXPECT_EQ(list.indexOf(q(u"PLAIN")), 2);
    EXPECT_EQ(list.indexOf(q(u"\u00E4PFEL=2")), -1);
}

TEST(StringListNames, setValueReplacesAppendsAndAnEmptyValueRemoves)
{
    TStringList list{"a=1", "B=2", "c=3"};
    // This matches "B=2" and the entry becomes "b=5", taking the spelling used in the call.
    list.setValue("b", "5");
    list.setValue("d", "4");
    // An empty value removes "a=1". For the absent name "missing", an empty value adds nothing.
    list.setValue("A", "");
    list.setValue("missing", "");
    const std::vector<std::string> expected = {"b=5", "c=3", "d=4"};
    EXPECT_EQ(u8(list), expected);
}

TEST(StringListIndex, indexesOutsideTheListNeverReachBeyondIt)
{
    TStringList list{"b"};
    // Insert positions are clamped: -5 inserts at the front and 99 appends. Out-of-range removeAt
    // calls do nothing, and out-of-range at returns an empty string.
    list.insert(-5, "a");
    list.insert(99, "c");
    list.insert(1, "x");
    const std::vector<std::string> expected = {"a", "x", "b", "c"};
    EXPECT_EQ(u8(list), expected);
    list.removeAt(4);
    list.removeAt(-1);
    EXPECT_EQ(u8(list), expected);
    EXPECT_EQ(list.at(4), QString());
    EXPECT_EQ(list.at(-1), QString());
}

TEST(AnsiWriter, writesWindows1252WithCrLfAndReadsBackTheSame)
{
    TestDir dir;
    const QString path = dir.file("out.txt");
    const TStringList lines{q(u"Z\u00FCrich \u20AC"), QString(), q(u"\u03A9x")};
    ansi_writeLines(path, lines);
    // The euro sign is written as 0x80, and the omega becomes "?", so the file reads back as "?x":
    // characters outside the code page are lost for good.
    EXPECT_EQ(readFileBytes(path), QByteArray("Z\xFCrich \x80\r\n\r\n?x\r\n"));

    TStringList back;
    strings_loadAnsiTextFile(back, path);
    const std::vector<std::string> expected = {u8(lines[0]), "", "?x"};
    EXPECT_EQ(u8(back), expected);
}

TEST(AnsiWriter, anUnwritablePathRaisesEFileError)
{
    TestDir dir;
    // "file" is a regular file, so no path below it can be created.
    dir.write("file", "x");
    EXPECT_THROW(ansi_writeLines(dir.file("file/below.txt"), TStringList{"a"}), EFileError);
}

// A disk that fills up during the write: the file keeps its old bytes (a missing one stays missing),
// no temporary file stays behind, and the error names the file and the reason.
TEST(AnsiWriter, aFullDiskLeavesTheOldFileAndSaysWhy)
{
    QByteArray longText;
    // The text is built to at least 7280 bytes and then cut to exactly 7280, above the 4096 limit
    // of the first case.
    for (int i = 0; longText.size() < 7280; ++i)
        longText += "Zeile " + QByteArray::number(i) + "\r\n";
    const struct {
        const char* what;
        QByteArray old; // null: no file
        qsizetype newSize;
        qint64 limit;
    } cases[] = {
        {"a long file cut at the limit", longText.left(7280), 7300, 4096},
        {"a short file that gets no byte", QByteArray("kurz\r\n"), 12, 0},
        {"a new file", QByteArray(), 5000, 4096},
    };
    for (const auto& c : cases) {
        TestDir dir;
        // A null QByteArray means there is no old file: dir.file only builds the path, while
        // dir.write creates the file.
        const QString path = c.old.isNull() ? dir.file("list.txt") : dir.write("list.txt", c.old);
        QString message;
        {
            // The limit ends with this block, so the checks below read the file without it.
            testfaults::FileSizeLimit limit(c.limit);
            try {
                // newSize characters of 'n' encode to newSize bytes, more than the limit in every
                // case.
                ansi_writeText(path, QString(c.newSize, u'n'));
            } catch (const EFileError& e) {
                message = e.message();
            }
        }
        EXPECT_EQ(message,
                  QStringLiteral("Cannot write file \"%1\". %2").arg(path, testfaults::FileSizeLimit::errorText()))
            << c.what;
        EXPECT_EQ(QFile::exists(path), !c.old.isNull()) << c.what;
        if (!c.old.isNull()) {
            EXPECT_EQ(readFileBytes(path), c.old) << c.what;
        }
        // Counting hidden files too, only list.txt may remain, or nothing for a new file, so no
        // temporary file is left behind.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), c.old.isNull() ? 0 : 1) << c.what;
    }
}

} // namespace
