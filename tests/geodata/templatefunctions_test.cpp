// The built-in template functions, called through templates on an element of the fixture.

#include <QFile>
#include <cmath>
#include <vector>

#include "foundation/filecopy.h"
#include "foundation/strings.h"
#include "tests/support/testsupport.h"
#include "template_testutil.h"

namespace {

// A case whose result depends on the decimal separator: expected texts under "." and under ",".
struct SeparatorCase {
    // One case per template; withPoint is the expected text while the decimal separator is "." and
    // withComma the expected text while it is ",".
    const char* tmpl;
    const char* withPoint;
    const char* withComma;
};

} // namespace

class GeoTemplateFunctions : public TemplateFixture {
protected:
    // Every case is run twice, once per separator, and the expected text is picked by comparing
    // the current separator with ".".
    void expectUnderBothSeparators(const std::vector<SeparatorCase>& cases) const
    {
        // A new DecimalSeparatorScope is made on each pass of the outer loop, so whatever it sets
        // holds only for the cases of that pass.
        for (const QChar sep : {QChar(u'.'), QChar(u',')}) {
            DecimalSeparatorScope scope(sep);
            for (const SeparatorCase& c : cases) {
                // The trace names both the template and the separator, so a failure shows which of
                // the two runs broke; the cast to char is enough for "." and ",".
                SCOPED_TRACE(std::string(c.tmpl) + " with separator " + char(sep.unicode()));
                EXPECT_EQ(row(QString::fromUtf8(c.tmpl)), QString::fromUtf8(sep == u'.' ? c.withPoint : c.withComma));
            }
        }
    }
};

// %math always answers with a point, while %round, %abs and %azimuth_to_degree print with the
// current separator. The decimals of %round come from at most three characters: "0020" reads as
// "002", so 2.5 becomes "2.50". The azimuth results fit 450 minus the argument: 90 gives 360,
// 100.5 gives 349.5 and 500 gives -50. %trunc gives back the argument text once the value no
// longer fits a 64-bit integer.
TEST_F(GeoTemplateFunctions, NumberFunctions)
{
    expectUnderBothSeparators({
        // math: point form whatever the separator; empty when not evaluable
        {"%math(1,5 + 1)", "2.5", "2.5"},
        {"%math(8/4/2)", "1", "1"},
        {"%math([len] * 2)", "25", "25"},
        {"<%math(1/0)>", "<>", "<>"},
        {"<%math(abc)>", "<>", "<>"},
        // round: "%1.<decimals>f" with the process separator
        {"%round(3.14159;2)", "3.14", "3,14"},
        {"%round(3,14159;2)", "3.14", "3,14"},
        {"%round(3.14159)", "3.14159", "3.14159"},
        {"%round(3.1;x)", "3.1", "3.1"},
        {"%round(2.5;0020)", "2.50", "2,50"},  // at most three characters of decimals
        {"%round(7;0)", "7", "7"},
        {"%round(abc;1)", "0.0", "0,0"},
        {"%round(3.1;-1)", "3.1", "3.1"},
        // trunc: 64-bit integer text; beyond that range the argument text
        {"%trunc(12.7)", "12", "12"},
        {"%trunc(-12,7)", "-12", "-12"},
        {"%trunc(abc)", "0", "0"},
        {"%trunc(99999999999999999999)", "99999999999999999999", "99999999999999999999"},
        {"%trunc(9223372036854775807)", "9223372036854775807", "9223372036854775807"},
        // abs, getsign, azimuth_to_degree
        {"%abs(-2.5)", "2.5", "2,5"},
        {"%abs(3)", "3", "3"},
        {"%getsign(-3)", "-", "-"},
        {"%getsign(4,5)", "+", "+"},
        {"<%getsign(0)>", "<>", "<>"},
        {"<%getsign(x)>", "<>", "<>"},
        {"%azimuth_to_degree(90)", "360", "360"},
        {"%azimuth_to_degree(100.5)", "349.5", "349,5"},
        {"%azimuth_to_degree(500)", "-50", "-50"},
        // extractnumber: no sign, no ","
        {"%extractnumber(abc12.5xyz)", "12.5", "12.5"},
        {"%extractnumber(x-3)", "3", "3"},
        {"%extractnumber(1,5)", "1", "1"},
        {"%extractnumber(v.2.3)", ".2", ".2"},
        {"<%extractnumber(abc)>", "<>", "<>"},
        {"%extractnumber(x.)", ".", "."},
        // not: the first item as a number
        {"%not(0)", "1", "1"},
        {"%not(2)", "0", "0"},
        {"%not( 0,0 ; 5)", "1", "1"},
        {"<%not(x)>", "<>", "<>"},
        {"<%not()>", "<>", "<>"},
    });
}

// The pipe runs from its first point by +3 and +4, so %len gives 5. %coordx and %coordy give that
// first point, printed with the current separator.
TEST_F(GeoTemplateFunctions, ElementFunctions)
{
    expectUnderBothSeparators({
        {"%len()", "5", "5"},
        {"%coordx()", "2600000.5", "2600000,5"},
        {"%coordy()", "1200000.25", "1200000,25"},
    });
    // An element without geometry, and no element at all.
    EXPECT_EQ(geoFunctionParser_parseLabelStringRow(g, QStringLiteral("%len()|%coordx()|%coordy()"), pipes, bare),
              QStringLiteral("0||"));
    // A missing element (index -1) still gives 0 for %len and an empty text for the coordinates.
    EXPECT_EQ(geoFunctionParser_parseLabelStringRow(g, QStringLiteral("%len()|%coordx()"), pipes, -1),
              QStringLiteral("0|"));
    // A layer index past the end gives the same results as a missing element.
    EXPECT_EQ(geoFunctionParser_parseLabelStringRow(g, QStringLiteral("%len()|%coordx()"), 77, 0),
              QStringLiteral("0|"));

    // A half circle of radius 1 measures pi.
    const int arc = addElementWithValues(g, pipes, {});
    // The points (0,0), (1,1) and (2,0) all lie on the circle around (1,0) with radius 1, so the
    // arc through them is half of that circle.
    TPntArray half{pnt(0, 0), pnt(1, 1, 0, true), pnt(2, 0)};
    geoData_setElemPoints(g, pipes, arc, half, true);
    // Even with a comma separator, %len prints its result with a point, unlike %coordx above.
    DecimalSeparatorScope comma(u',');
    EXPECT_EQ(geoFunctionParser_parseLabelStringRow(g, QStringLiteral("%len()"), pipes, arc),
              QStringLiteral("3.14159265358979"));
}

// All of these results are independent of the separator, so each template is checked once.
TEST_F(GeoTemplateFunctions, TextFunctions)
{
    // %pos counts from 1 ("cd" in "abcdef" is 3) and gives 0 when nothing is found. With too few
    // items, most functions give back their first argument. A count for %left is read from at most
    // three characters, so 2000 acts as 200. In %replacestr, everything after the second item is
    // the replacement, so "c;d" replaces "b". %rpl replaces only the first match. %stripnum also
    // lowercases the text. %contains takes the text to find first and is case-sensitive.
    expectRowTable({
        {"%pos(abcdef;cd)", "3"},
        {"%pos(abcdef;x)", "0"},
        {"%pos(abcdef;)", "0"},
        {"%pos(abc)", "abc"},
        {"%lowercase(ÄBC x)", "Äbc x"},  // only A-Z fold
        {"%uppercase(äbc x)", "äBC X"},
        {"%left(abcdef;2)", "ab"},
        {"%right(abcdef;2)", "ef"},
        {"%right(ab;5)", "ab"},
        {"%left(ab;5)", "ab"},
        {"%left(abcdef;2000)", "abcdef"},  // "200": three characters
        {"%left(abc)", "abc"},
        {"%left(abc;x)", "abc"},
        {"<%left(abc;-1)>", "<>"},
        {"<%right(abc;-1)>", "<>"},
        {"<%right(abc;0)>", "<>"},
        {"%left([name];5)", "Kanal"},
        {"%replacestr(abcb;b;x)", "axcx"},
        {"%replacestr(aaa;a;aa)", "aaaaaa"},
        {"<%replacestr(abc;b)>", "<>"},
        {"<%replacestr(abc;;x)>", "<>"},
        {"%replacestr(abc)", "abc"},
        {"%replacestr(a;b;c;d)", "a"},
        {"%replacestr(b;b;c;d)", "c;d"},
        {"%rpl(abc;b)", "abc"},
        {"%rpl(abc;b;x)", "axc"},
        {"%rpl(abc;;x)", "abc"},
        {"%rpl(abc)", "abc"},
        {"%stripchar(a-b_c-;-_)", "abc"},
        {"%stripchar(abc;)", "abc"},
        {"%stripchar(abc)", "abc"},
        {"%stripchar(aAbB;A)", "abB"},
        {"%stripalpha(AB12cd-3)", "12-3"},
        {"%stripnum(AB12cd-3)", "abcd-"},
        {"%contains(cd;abcdef)", "1"},
        {"%contains(x;abcdef)", "0"},
        {"%contains(CD;abcdef)", "0"},
        {"%contains(;abc)", "0"},
        {"%contains(abc)", "abc"},
        {"%isnotempty()", "0"},
        {"%isnotempty(a)", "1"},
        {"%isempty()", "1"},
        {"%isempty( )", "1"},  // the argument text is trimmed by the expander
        {"%isempty(a)", "0"},
        {"%isempty([missing])", "1"},
        {"%hvali_to_just(center;top)", "CT"},
        {"%hvali_to_just(2;half)", "RC"},
        {"%hvali_to_just(left;bottom)", "LB"},
        {"%hvali_to_just(RIGHT;Cap)", "RC"},
        {"%hvali_to_just(1;0)", "CT"},
        {"%hvali_to_just(1;1)", "CT"},
        {"%hvali_to_just(x;y)", "LB"},
        {"%hvali_to_just(center; top)", "CB"},  // not trimmed
        {"%hvali_to_just(center)", "center"},
        {"%extractfileext(/a/b.c/d.txt)", ".txt"},
        {"%extractfileext(d.tar.gz)", ".gz"},
        {"<%extractfileext(/a/b.c/d)>", "<>"},
    });
}

// The fill is added as a whole as long as the text is shorter than the wanted length. For "7" with
// fill "ab" and length 4, the text grows from 1 to 3 to 5 characters, giving "abab7". A count that
// is not a number, is not positive, or is above 100000 gives back the text unchanged, and for
// %spaces it gives an empty text.
TEST_F(GeoTemplateFunctions, FillAndSpaces)
{
    expectRowTable({
        {"%fillleft(7;0;3)", "007"},
        {"%fillleft(7;ab;4)", "abab7"},  // the whole fill each time
        {"%fillright(7;0;3)", "700"},
        {"%fillright(7;ab;4)", "7abab"},
        {"%fillleft(1234;0;3)", "1234"},
        {"%fillleft(7;0)", "7"},
        {"%fillleft(7)", "7"},
        {"%fillleft(7;;3)", "7"},
        {"%fillleft(7;0;x)", "7"},
        {"%fillleft(7;0;-3)", "7"},
        {"%fillleft([nr];0;4)", "0007"},
        {"%fillleft(7;0;2000000000)", "7"},  // beyond 100000 characters: the fallback
        {"%fillright(7;0;100001)", "7"},
        {"<%spaces(3)>", "<   >"},
        {"<%spaces(x)>", "<>"},
        {"<%spaces(0)>", "<>"},
        {"<%spaces(-3)>", "<>"},
        {"<%spaces(2000000000)>", "<>"},
        {"<%spaces(100001)>", "<>"},
    });
    // 100000 itself is still allowed; together with the 100001 cases above, this fixes the upper
    // limit exactly.
    EXPECT_EQ(row(QStringLiteral("%spaces(100000)")).size(), 100000);
    EXPECT_EQ(row(QStringLiteral("%fillleft(7;0;100000)")).size(), 100000);
}

// %float_to_datetime reads YYYYMMDD before the separator and hhmmss after it; digits past the
// sixth are dropped, so "235959123" gives 23:59:59. A trailing separator with no digits gives
// 00:00:00. Either separator is accepted in the input. Day and month are printed without leading
// zeros. %date_to_int reads 24 as 2024 and 80 as 1980, and takes the clock's year when the year is
// missing.
TEST_F(GeoTemplateFunctions, DateFunctions)
{
    expectUnderBothSeparators({
        {"%float_to_datetime(20240105.0930)", "5.1.2024 09:30:00", "5.1.2024 09:30:00"},
        {"%float_to_datetime(20240105,093015)", "5.1.2024 09:30:15", "5.1.2024 09:30:15"},
        {"%float_to_datetime(20241231.235959123)", "31.12.2024 23:59:59", "31.12.2024 23:59:59"},
        {"%float_to_datetime(20240105)", "5.1.2024", "5.1.2024"},
        {"%float_to_datetime(20240105.)", "5.1.2024 00:00:00", "5.1.2024 00:00:00"},
        {"<%float_to_datetime(x)>", "<>", "<>"},
        {"<%float_to_datetime(20240105.09x0)>", "<>", "<>"},
        {"%int_to_date(20240105)", "5.1.2024", "5.1.2024"},
        {"%int_to_date(20240105.9)", "5.1.2024", "5.1.2024"},
        {"%int_to_date(20241231,5)", "31.12.2024", "31.12.2024"},
        {"<%int_to_date(x)>", "<>", "<>"},
        {"<%int_to_date()>", "<>", "<>"},
        {"%date_to_int(5.1.2024)", "20240105", "20240105"},
        {"%date_to_int(05.01.2024)", "20240105", "20240105"},
        {"%date_to_int(5.1.24)", "20240105", "20240105"},
        {"%date_to_int(5.1.80)", "19800105", "19800105"},
        {"%date_to_int(5.1)", "20240105", "20240105"},  // the current year (fixture clock: 2024)
        {"<%date_to_int(31.2.2024)>", "<>", "<>"},
        {"<%date_to_int(2024-01-05)>", "<>", "<>"},
        {"<%date_to_int(x)>", "<>", "<>"},
    });
}

// "=" and "<>" compare the texts exactly. "<", ">", "<=" and ">=" compare as numbers when both
// sides are numbers and by character codes otherwise, so "B" < "a" because 66 < 97. A condition
// without an operator is true only for "1". The else part is the rest of the items, so "b;c" comes
// back whole.
TEST_F(GeoTemplateFunctions, IfTable)
{
    expectRowTable({
        {"%if(5>=10;yes;no)", "no"},
        {"%if(a<b;yes;no)", "yes"},      // texts by character codes
        {"%if(10>9;yes;no)", "yes"},     // numbers as numbers
        {"%if(1.0=1;yes;no)", "no"},     // "=" compares the texts
        {"%if(1=1;yes;no)", "yes"},
        {"%if(abc = abc;yes;no)", "no"}, // operands are not trimmed
        {"%if(a<>b;yes;no)", "yes"},
        {"%if(a<>a;yes;no)", "no"},
        {"%if(2<=2;yes;no)", "yes"},
        {"%if(B<a;yes;no)", "yes"},
        {"%if(2==2;yes;no)", "no"},      // no such comparison
        {"%if(1;yes;no)", "yes"},
        {"%if(2;yes;no)", "no"},
        {"%if(x;yes;no)", "no"},
        {"%if(1;yes)", "yes"},
        {"<%if(0;yes)>", "<>"},
        {"<%if(1)>", "<>"},
        {"%if([nr]>5;gross;klein)", "gross"},
        {"%if([name]=Kanal 7;a;b;c)", "a"},
        {"%if([name]=Kanal;a;b;c)", "b;c"},
        {"%if([missing]=;leer;voll)", "leer"},
    });
}

// The arguments are layer, result column, key column and key value. The layer is found by table or
// layer name, and layer and column names ignore case. The key is compared with each non-deleted
// element in order, so the key 2 finds Seeweg before Zweiter. A nested function in the key is
// expanded first: [nr]-5 = 2.
TEST_F(GeoTemplateFunctions, AttributeLookUp)
{
    expectRowTable({
        {"%attrcopy(strasse;name;id;2)", "Seeweg"},        // the first match in element order
        {"%querydata(strasse;name;id;2)", "Seeweg"},
        {"%attrcopy(STRASSE;NAME;ID;1)", "Bahnhofstr"},
        {"%attrcopy( strasse ; name ; id ; 2 )", "Seeweg"}, // items are trimmed
        {"%attrcopy(Strassen;name;id;1)", "Bahnhofstr"},    // by layer name
        {"%attrcopy(strasse;name;id;%math([nr]-5))", "Seeweg"},
        {"<%attrcopy(strasse;name;id;3)>", "<>"},           // deleted elements are skipped
        {"<%attrcopy(strasse;name;id;Seeweg)>", "<>"},
        {"<%attrcopy(strasse;name;id)>", "<>"},
        {"<%attrcopy(nowhere;name;id;1)>", "<>"},
        {"<%attrcopy(strasse;nocol;id;1)>", "<>"},
        {"<%attrcopy(strasse;name;nocol;1)>", "<>"},
        {"<%attrcopy(quer;name;id;1)>", "<>"},              // query layers are not searched
        {"%attrcopy(haltung;name;nr;[nr])", "Kanal 7"},
    });
}

TEST_F(GeoTemplateFunctions, FileFunctions)
{
    // Every path is built inside a fresh test directory, so the templates are made at run time
    // instead of taken from a fixed table.
    TestDir dir;
    const QString file = dir.write(QStringLiteral("data/plan.txt"), "x");
    const QString folder = dir.file(QStringLiteral("data"));
    // A file with the name the write-access check could use already exists, to see that the check
    // leaves it alone.
    const QString marker = dir.write(QStringLiteral("data/writeaccesstest.wat"), "keep me");

    struct Case {
        QString tmpl;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("%fileexists(") + file + u')', "1"},
        {QStringLiteral("%fileexists(") + folder + QStringLiteral("/none.txt)"), "0"},
        {QStringLiteral("%fileexists(") + folder + u')', "0"},
        {QStringLiteral("%directoryexists(") + folder + u')', "1"},
        {QStringLiteral("%directoryexists(") + file + u')', "0"},
        {QStringLiteral("%directoryexists(") + folder + QStringLiteral("/none)"), "0"},
        {QStringLiteral("%directorywriteaccess(") + folder + u')', "1"},
        {QStringLiteral("%directorywriteaccess(") + folder + QStringLiteral("/none)"), "0"},
        {QStringLiteral("%directorywriteaccess()"), "0"},
    };
    // The trace prints the full template, because the paths change from one run to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpl.toStdString());
        EXPECT_EQ(row(c.tmpl), QString::fromUtf8(c.expected));
    }
    // The write test never touches a file of the user.
    EXPECT_EQ(readFileBytes(marker), QByteArray("keep me"));
    // After all the checks, the folder still holds only the two files written above.
    EXPECT_EQ(fileCopy_listFiles(folder, true, false).count(), 2);
}
