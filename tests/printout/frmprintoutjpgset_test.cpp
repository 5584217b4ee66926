/*
 * Drives the JPG/PNG export dialog through real keystrokes and clicks, and checks its captions,
 * its format choice and how typed pixel sizes and resolution are relinked to the paper size held
 * in fixPaperWidthInM and fixPaperHeightInM. The fixture fills every field before showing the
 * dialog, so each test starts from the same known state. OK checks the pixel area against a budget
 * and reports refusals through a scripted dialog service instead of a real message box. The last
 * test runs askImageSize modally against an ImageSizeLinker, with a zero-delay timer playing the
 * user.
 */
#include "printout/ui/frmprintoutjpgset.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "foundation/windowsdialogs.h"
#include "tests/support/testsupport.h"

using testtext::u8;

namespace {

// Message expected when the pixel area exceeds the budget that OK enforces.
const char* const kTooLarge = "Auflösung zu gross, Bild kann nicht erstellt werden.";

class JpgSetDialogTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A4 portrait in metres. The starting 2000 x 1500 does not match that ratio, so a field
        // that gets recomputed shows up in the results.
        dlg.fixPaperWidthInM = 0.21;
        dlg.fixPaperHeightInM = 0.297;
        dlg.edtPixelWidth->setText(QStringLiteral("2000"));
        dlg.edtPixelHeight->setText(QStringLiteral("1500"));
        dlg.edtPixelPerInch->setText(QStringLiteral("300"));
        dlg.show();
    }
    void TearDown() override { dlg.hide(); }

    // Replaces a field's text by typing, as the user does.
    static void type(QLineEdit* field, const QString& text)
    {
        // Clearing first makes keyClicks enter the text one character at a time, so the linking
        // may react to partial values like "24" before the final "2480".
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }
    std::vector<std::string> fields() const
    {
        // Order is width, height, resolution, matching the expected vectors in the cases.
        return {u8(dlg.edtPixelWidth->text()), u8(dlg.edtPixelHeight->text()), u8(dlg.edtPixelPerInch->text())};
    }

    TfrmPrintOutJpgSet dlg;
};

TEST_F(JpgSetDialogTest, CaptionsAndFormatChoice)
{
    EXPECT_EQ(u8(dlg.windowTitle()), "JPG Ausgabe");
    std::vector<std::string> labels;
    for (QLabel* l : dlg.findChildren<QLabel*>())
        labels.push_back(u8(l->text()));
    EXPECT_EQ(labels, (std::vector<std::string>{"Breite [Pixel]:", "Höhe [Pixel]:", "Auflösung [Pix/Inch]:",
                                                "Export-Format:"}));
    EXPECT_EQ(u8(dlg.btnOk->text()), "OK");
    EXPECT_EQ(u8(dlg.btnCancel->text()), "Abbrechen");
    // ASSERT stops the test here, so itemText is never read from a list shorter than two entries.
    ASSERT_EQ(dlg.ComboBox1->count(), 2);
    EXPECT_EQ(u8(dlg.ComboBox1->itemText(0)), "JPG");
    EXPECT_EQ(u8(dlg.ComboBox1->itemText(1)), "PNG");
    // With no user choice, the format starts on the first entry, JPG.
    EXPECT_EQ(dlg.formatIndex(), 0);
    EXPECT_EQ(u8(dlg.formatText()), "JPG");
    dlg.setFormatEnabled(false);
    EXPECT_FALSE(dlg.Label4->isEnabled());
    EXPECT_FALSE(dlg.ComboBox1->isEnabled());
    dlg.setFormatEnabled(true);
    EXPECT_TRUE(dlg.ComboBox1->isEnabled());
}

TEST_F(JpgSetDialogTest, TypedFieldsFollowThePaper)
{
    struct Case {
        int field;  // 0 width, 1 height, 2 resolution
        const char* typed;
        std::vector<std::string> expected;
    };
    // Expected values follow the paper: 2480 px across 0.21 m gives 3507 px across 0.297 m at 300
    // ppi. At 150 ppi, 0.21 m / 0.0254 * 150 rounds to 1240 and 0.297 m to 1754. Typing 3507 as
    // the height restores 2480 and 300.
    const Case cases[] = {
        {0, "2480", {"2480", "3507", "300"}},
        {2, "150", {"1240", "1754", "150"}},
        {1, "3507", {"2480", "3507", "300"}},
    };
    QLineEdit* edits[] = {dlg.edtPixelWidth, dlg.edtPixelHeight, dlg.edtPixelPerInch};
    for (const Case& c : cases) {
        type(edits[c.field], QString::fromLatin1(c.typed));
        EXPECT_EQ(fields(), c.expected) << c.typed;
    }
}

TEST_F(JpgSetDialogTest, WithoutAPaperTheFieldsAreIndependent)
{
    // With a zero paper width, the typed values leave the other fields untouched.
    dlg.fixPaperWidthInM = 0;
    type(dlg.edtPixelWidth, QStringLiteral("2480"));
    type(dlg.edtPixelPerInch, QStringLiteral("150"));
    EXPECT_EQ(fields(), (std::vector<std::string>{"2480", "1500", "150"}));
}

TEST_F(JpgSetDialogTest, FieldsGoOnFollowingAfterAnUpdateThatCannotBeComputed)
{
    // With a zero paper height, typing a height leaves the width alone. A later width edit still
    // relinks and writes a height of 0.
    dlg.fixPaperHeightInM = 0;
    type(dlg.edtPixelHeight, QStringLiteral("100"));
    EXPECT_EQ(fields(), (std::vector<std::string>{"2000", "100", "300"}));
    type(dlg.edtPixelWidth, QStringLiteral("2480"));
    EXPECT_EQ(fields(), (std::vector<std::string>{"2480", "0", "300"}));
}

TEST_F(JpgSetDialogTest, OkAcceptsUpToTheBudgetAndRefusesMore)
{
    struct Case {
        const char* width;
        const char* height;
        bool accepted;
        const char* message;
    };
    // 2720 x 2720 = 7,398,400 and 2000 x 3700 = 7,400,000 pixels pass, while 2000 x 3701 =
    // 7,402,000 is refused, so these cases bracket the budget. Non-numeric input is refused with
    // its own message.
    const Case cases[] = {
        {"2720", "2720", true, ""},
        {"2000", "3700", true, ""},
        {"2000", "3701", false, kTooLarge},
        {"abc", "100", false, "'abc' is not a valid integer value"},
    };
    dlg.fixPaperWidthInM = 0;
    for (const Case& c : cases) {
        // A fresh service per case keeps each case's request list separate.
        ScriptedDialogService dialogs;
        ScopedDialogService scope(&dialogs);
        // An accepted case hides the dialog, and setResult clears its result, so no case inherits
        // the previous one's outcome.
        dlg.show();
        dlg.setResult(0);
        type(dlg.edtPixelWidth, QString::fromLatin1(c.width));
        type(dlg.edtPixelHeight, QString::fromLatin1(c.height));
        QTest::mouseClick(dlg.btnOk, Qt::LeftButton);
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted) << c.width << " x " << c.height;
        // A refusal keeps the dialog open for correction.
        EXPECT_EQ(dlg.isVisible(), !c.accepted) << c.width << " x " << c.height;
        if (c.accepted) {
            EXPECT_TRUE(dialogs.requests.empty());
            EXPECT_EQ(dlg.pixelWidth(), QString::fromLatin1(c.width).toInt());
            EXPECT_EQ(dlg.pixelHeight(), QString::fromLatin1(c.height).toInt());
        } else {
            ASSERT_EQ(dialogs.requests.size(), 1u);
            EXPECT_EQ(dialogs.requests[0].kind, ScriptedDialogService::Kind::Message);
            EXPECT_EQ(u8(dialogs.requests[0].text), c.message);
        }
    }
}

TEST_F(JpgSetDialogTest, CancelCloses)
{
    QTest::mouseClick(dlg.btnCancel, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(JpgSetDialogTest, ImageSizeQuestionOfTheEngine)
{
    // Hidden so that askImageSize's own run is the only display of the dialog.
    dlg.hide();
    ImageSizeLinker fields;
    fields.fixPaperWidthInM = 0.21;
    fields.fixPaperHeightInM = 0.297;
    fields.setText(ImageSizeLinker::Field::Width, QStringLiteral("1000"));
    fields.setText(ImageSizeLinker::Field::Height, QStringLiteral("1414"));
    fields.setText(ImageSizeLinker::Field::Resolution, QStringLiteral("121"));
    std::vector<std::string> shown;
    // The user, once the modal dialog runs: looks, types a resolution, picks PNG and confirms.
    QTimer::singleShot(0, &dlg, [&] {
        shown = this->fields();
        type(dlg.edtPixelPerInch, QStringLiteral("150"));
        // Down moves from JPG to PNG, index 1.
        QTest::keyClick(dlg.ComboBox1, Qt::Key_Down);
        QTest::mouseClick(dlg.btnOk, Qt::LeftButton);
    });
    int format = 0;
    ASSERT_TRUE(dlg.askImageSize(fields, format));
    EXPECT_EQ(shown, (std::vector<std::string>{"1000", "1414", "121"}));
    EXPECT_EQ(format, 1);
    // After OK, the fields are relinked at 150 ppi, giving 1240 x 1754.
    EXPECT_EQ(u8(fields.text(ImageSizeLinker::Field::Width)), "1240");
    EXPECT_EQ(u8(fields.text(ImageSizeLinker::Field::Height)), "1754");
    EXPECT_EQ(u8(fields.text(ImageSizeLinker::Field::Resolution)), "150");

    // Cancelled: the fields stay as they were.
    QTimer::singleShot(0, &dlg, [&] { QTest::mouseClick(dlg.btnCancel, Qt::LeftButton); });
    format = 0;
    EXPECT_FALSE(dlg.askImageSize(fields, format));
    // On cancel, askImageSize returns false and leaves both the format and the linker fields
    // unchanged.
    EXPECT_EQ(format, 0);
    EXPECT_EQ(u8(fields.text(ImageSizeLinker::Field::Width)), "1240");
}

} // namespace
