// Start-up and end of the XML readers: the lines of the sequential cursor are freed.

#include "xml/init.h"

#include "tests/support/testsupport.h"
#include "xml/xmlreader.h"

#include <gtest/gtest.h>

namespace {

TEST(XmlInit, StartUpAndEndFreeTheCursorLines)
{
    struct Case {
        const char* name;
        void (*run)();
    };
    const Case cases[] = {{"xml_initialize", &xml_initialize}, {"xml_finalize", &xml_finalize}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir dir;
        xmlReader_loadLines(dir.write(QStringLiteral("a.xml"), "<?xml version=\"1.0\"?>\r\n<a>\r\n<b>x</b>\r\n</a>\r\n"));
        ASSERT_NE(xmlReader_lineList(), nullptr);
        ASSERT_GT(xmlReader_getLineCount(), 0);
        c.run();
        EXPECT_EQ(xmlReader_lineList(), nullptr);
        EXPECT_EQ(xmlReader_getLineCount(), 0);
    }
}

}  // namespace
