/*
 * Checks the linker that keeps the width, height and resolution texts in step for a fixed paper
 * size in metres, and its accept check. An edit through edited() recomputes the two other fields
 * from the edited one and the paper size, unless the paper width is zero or the update cannot be
 * computed. accept() parses width and height as integers and compares their product with a budget
 * of 7,400,000 pixels, filling the out values only on success.
 */
#include "printout/imagesizelogic.h"

#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

using F = ImageSizeLinker::Field;

namespace {

// An A4 upright page with all three fields at "0", shown, so each test starts from the same linked
// state.
ImageSizeLinker a4Linker()
{
    ImageSizeLinker l;
    l.fixPaperWidthInM = 0.21;
    l.fixPaperHeightInM = 0.297;
    l.setText(F::Width, "0");
    l.setText(F::Height, "0");
    l.setText(F::Resolution, "0");
    l.show();
    return l;
}

}  // namespace

TEST(ImageSizeLinker, LinkedFieldsFollowTheEditedOne)
{
    struct Case {
        F field;
        const char* typed;
        const char* width;
        const char* height;
        const char* dpi;
    };
    // Worked numbers: 2480 pixels over 0.21 m give about 299.96 dpi, shown as 300; 150 dpi give
    // 150 x 0.21 / 0.0254 = 1240.16, shown as 1240; a comma is read as the decimal point, so 72,5
    // gives 599 x 848; text that is not a number leaves the other fields as they were.
    const Case cases[] = {
        // The height comes from the unrounded resolution 299.96.
        {F::Width, "2480", "2480", "3507", "300"},
        {F::Resolution, "150", "1240", "1754", "150"},
        {F::Height, "3508", "2480", "3508", "300"},
        {F::Resolution, "72,5", "599", "848", "72,5"},
        {F::Width, "abc", "abc", "0", "0"},
    };
    for (const Case& c : cases) {
        ImageSizeLinker l = a4Linker();
        l.edited(c.field, c.typed);
        EXPECT_EQ(l.text(F::Width), c.width) << c.typed;
        EXPECT_EQ(l.text(F::Height), c.height) << c.typed;
        EXPECT_EQ(l.text(F::Resolution), c.dpi) << c.typed;
        // After every edit the linker must no longer be in its updating state, or later edits
        // would not be followed.
        EXPECT_FALSE(l.isUpdating());
    }
}

TEST(ImageSizeLinker, PaperWidthZeroLeavesTheFieldsIndependent)
{
    ImageSizeLinker l = a4Linker();
    // A paper width of zero turns the linking off, so each edit changes only its own field.
    l.fixPaperWidthInM = 0;
    l.edited(F::Width, "2480");
    l.edited(F::Resolution, "150");
    EXPECT_EQ(l.text(F::Width), "2480");
    EXPECT_EQ(l.text(F::Height), "0");
    EXPECT_EQ(l.text(F::Resolution), "150");
}

// An update that cannot be computed (a paper height of 0) writes nothing and does not stop the
// fields from following each other afterwards.
TEST(ImageSizeLinker, FailedUpdateKeepsTheLinking)
{
    ImageSizeLinker l = a4Linker();
    l.fixPaperHeightInM = 0;
    l.edited(F::Height, "1000");
    EXPECT_EQ(l.text(F::Width), "0");
    EXPECT_EQ(l.text(F::Resolution), "0");
    EXPECT_FALSE(l.isUpdating());
    // With a usable paper height again, the next edit links as in the A4 case.
    l.fixPaperHeightInM = 0.297;
    l.edited(F::Width, "2480");
    EXPECT_EQ(l.text(F::Resolution), "300");
    EXPECT_EQ(l.text(F::Height), "3507");
}

TEST(ImageSizeLinker, AcceptChecksThePixelBudget)
{
    struct Case {
        const char* width;
        const char* height;
        ImageSizeLinker::Verdict verdict;
    };
    using V = ImageSizeLinker::Verdict;
    // The budget is inclusive: 2000 x 3700 passes, while one more row fails; empty or fractional
    // text is not an integer.
    const Case cases[] = {
        {"2720", "2720", V::Ok},          // 7,398,400
        {"2000", "3700", V::Ok},          // exactly 7,400,000
        {"2000", "3701", V::TooLarge},    // 7,402,000
        {"100000", "100000", V::TooLarge},
        {"12.5", "100", V::NotAnInteger},
        {"", "100", V::NotAnInteger},
    };
    for (const Case& c : cases) {
        // A default linker with no paper: accept looks only at the width and height texts.
        ImageSizeLinker l;
        l.setText(F::Width, c.width);
        l.setText(F::Height, c.height);
        int w = 0, h = 0;
        QString message;
        EXPECT_EQ(l.accept(w, h, message), c.verdict) << c.width << "x" << c.height;
        if (c.verdict == V::TooLarge) {
            EXPECT_EQ(message, testtext::q(u"Auflösung zu gross, Bild kann nicht erstellt werden."));
        }
        if (c.verdict == V::Ok) {
            EXPECT_EQ(w, QString(c.width).toInt());
            EXPECT_TRUE(message.isEmpty());
        }
    }
}
