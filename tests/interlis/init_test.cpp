// Start-up and end of the INTERLIS readers: both leave nothing held by either INTERLIS 1 reader or
// by the INTERLIS 2 reader.

#include "interlis/init.h"

#include "geodata/geodata.h"
#include "interlis/datasourceinterlis.h"
#include "interlis/datasourceinterlis2.h"
#include "interlis/interlisdefreader.h"
#include "platform/system.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

namespace {

const char* kModel = "TRANSFER T;\r\n"
                     "MODEL M\r\n"
                     "  TOPIC T =\r\n"
                     "    TABLE A =\r\n"
                     "      Nr: TEXT*5;\r\n"
                     "    NO IDENT\r\n"
                     "    END A;\r\n"
                     "  END T.\r\n"
                     "END M.\r\n"
                     "FORMAT FIX WITH LINESIZE = 80, TIDSIZE = 16;\r\n"
                     "CODE\r\n"
                     "  BLANK = DEFAULT, UNDEFINED = DEFAULT, CONTINUE = DEFAULT;\r\n"
                     "  TID = ANY;\r\n"
                     "END.\r\n";

// ITF transfer that matches the model: one object in table A, so each INTERLIS 1 reader ends up
// with one table, and the held reader counts one element.
const char* kItf = "SCNT\r\nstart-up test\r\n////\r\nMTID INTERLIS1\r\nMODL M\r\nTOPI T\r\nTABL A\r\n"
                   "OBJE 1 abc\r\nETAB\r\nETOP\r\nEMOD\r\nENDE\r\n";

// INTERLIS 2.3 transfer with one basket that holds one M.T.A object, which gives the INTERLIS 2
// reader a parsed tree and a data section to keep.
const char* kXtf = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                   "<TRANSFER xmlns=\"http://www.interlis.ch/INTERLIS2.3\">\r\n"
                   "<HEADERSECTION SENDER=\"test\" VERSION=\"2.3\">\r\n<MODELS>\r\n"
                   "<MODEL NAME=\"M\" VERSION=\"1\" URI=\"x\"/>\r\n</MODELS>\r\n</HEADERSECTION>\r\n"
                   "<DATASECTION>\r\n<M.T BID=\"b\">\r\n<M.T.A TID=\"1\">\r\n<Nr>abc</Nr>\r\n</M.T.A>\r\n"
                   "</M.T>\r\n</DATASECTION>\r\n</TRANSFER>\r\n";

// Loads a transfer with each reader and sets the other module state, so that every piece the
// readers keep between calls holds something.
void fillReaderState(const TestDir& dir)
{
    const QString ili = dir.write(QStringLiteral("m.ili"), kModel);
    const QString itf = dir.write(QStringLiteral("t.itf"), kItf);
    TGeoSet held, streamed, xml;
    geoData_initGeoSet(held);
    geoData_initGeoSet(streamed);
    geoData_initGeoSet(xml);
    datasourceInterlis_loadLayer(held, -1, itf, ili);
    datasourceInterlisBigData_loadLayer(streamed, -1, itf, ili);
    datasourceInterlis2_readFile(xml, -1, dir.write(QStringLiteral("t.xtf"), kXtf), "", "", "");
    // Loading alone does not set this state, so a file part, a line limit of 7 and a program
    // folder inside the test directory are set by hand; each differs from its default, which makes
    // a reset visible.
    TInterlisFilePart part;
    part.filename = dir.file(QStringLiteral("part.xtf"));
    datasourceInterlis2_fileParts.push_back(part);
    datasourceInterlis2_partLineLimit = 7;
    iliDef_setProgramFolder(dir.file(QStringLiteral("program")));

    // These asserts check that every piece really holds something, so a later empty result comes
    // from the call under test and not from a load that did nothing.
    ASSERT_EQ(held.aLayers.size(), 1u);
    ASSERT_EQ(held.aLayers[0].elementCount, 1);
    ASSERT_FALSE(datasourceInterlis_heldFileName().isEmpty());
    ASSERT_GT(datasourceInterlis_heldLines().count(), 0);
    ASSERT_EQ(datasourceInterlis_model().aTables.size(), 1u);
    ASSERT_EQ(datasourceInterlis_tableStartLines().size(), 1u);
    ASSERT_EQ(datasourceInterlisBigData_model().aTables.size(), 1u);
    ASSERT_EQ(datasourceInterlisBigData_tables().size(), 1u);
    ASSERT_NE(datasourceInterlis2_tree(), nullptr);
    ASSERT_NE(datasourceInterlis2_dataSection(), nullptr);
}

// The line limit and program folder are left out here because only one of the two calls is
// expected to restore them.
void expectNothingHeld()
{
    EXPECT_TRUE(datasourceInterlis_heldFileName().isEmpty());
    EXPECT_EQ(datasourceInterlis_heldLines().count(), 0);
    EXPECT_TRUE(datasourceInterlis_model().aTables.empty());
    EXPECT_TRUE(datasourceInterlis_tableStartLines().empty());
    EXPECT_TRUE(datasourceInterlisBigData_model().aTables.empty());
    EXPECT_TRUE(datasourceInterlisBigData_tables().empty());
    EXPECT_EQ(datasourceInterlis2_tree(), nullptr);
    EXPECT_EQ(datasourceInterlis2_dataSection(), nullptr);
    EXPECT_TRUE(datasourceInterlis2_fileParts.empty());
}

TEST(InterlisInit, StartUpAndEndLeaveNothingHeld)
{
    // Each case pairs an entry point with whether it must also put the settings back to their
    // defaults; only interlis_initialize is expected to.
    struct Case {
        const char* name;
        void (*run)();
        bool restoresDefaults;
    };
    const Case cases[] = {
        {"interlis_initialize", &interlis_initialize, true},
        {"interlis_finalize", &interlis_finalize, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh directory, so no file written in one case is read in the next.
        TestDir dir;
        fillReaderState(dir);
        // An ASSERT failure inside fillReaderState returns only from that helper, so the test
        // stops here rather than run the call against partly filled state.
        if (testing::Test::HasFatalFailure()) return;
        c.run();
        expectNothingHeld();
        if (c.restoresDefaults) {
            // After interlis_initialize, the line limit must be back at 500000 and the program
            // folder back at the platform's.
            EXPECT_EQ(datasourceInterlis2_partLineLimit, 500000);
            EXPECT_EQ(iliDef_programFolder(), platform_programFolder());
        }
        // Initializing again after every case, including after interlis_finalize, makes the next
        // case and later tests start from default state.
        interlis_initialize();
    }
}

}  // namespace
