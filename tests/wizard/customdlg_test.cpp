/*
 * Tests the custom dialog, which callers build field by field through the customDlg_* functions on
 * the single form frmCustomDlg. It also tests two users of that dialog: the value-mapping question
 * and the print-out's dialog for a series from objects. A test calls customDlg_init, adds fields
 * and sets values, then pushes one Action per expected showing onto script and calls
 * customDlg_execute. The fixture's modal runner counts each showing, runs exec, and from a
 * zero-time timer takes the next Action and runs it on the active modal form; an unscripted
 * showing fails and is cancelled. Fields and values stay readable after a showing until the next
 * init. Values remembered under a dialog's key are kept across inits but cleared around each test.
 */
#include "importwizard/ui/frmcustomdlg.h"
#include "importwizard/ui/valuemappingdialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

#include "foundation/ansi.h"
#include "foundation/windowsdialogs.h"
#include "foundation/windowsettings.h"
#include "geodata/geofunctionparser.h"
#include "platform/sqldb.h"
#include "geodata/geodata.h"
#include "importwizard/engine/valuemapping.h"
#include "printout/printseries.h"
#include "tests/support/testsupport.h"
#include "tests/widgets/widgetstest.h"

using testtext::q;
using testtext::u8;

namespace {

// customDlg_findField gives the field's index, or -1 when there is none. The control is cast with
// qobject_cast, so a field of another kind also gives nullptr.
QComboBox* comboOf(const QString& name)
{
    const int i = customDlg_findField(name);
    return i < 0 ? nullptr : qobject_cast<QComboBox*>(frmCustomDlg->fields[static_cast<size_t>(i)].control);
}

// Same lookup as comboOf, for a line edit.
QLineEdit* editOf(const QString& name)
{
    const int i = customDlg_findField(name);
    return i < 0 ? nullptr : qobject_cast<QLineEdit*>(frmCustomDlg->fields[static_cast<size_t>(i)].control);
}

// All item texts in order, for comparing a picker's contents with a QStringList.
QStringList itemTexts(const QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts.append(box->itemText(i));
    return texts;
}

// The real dialog, shown modally by its own exec(); each showing runs the next scripted action on
// the active modal window once its event loop turns. A showing without a scripted action cancels it
// and counts as a failure.
class CustomDlgTest : public ::testing::Test {
protected:
    using Action = std::function<void(TfrmCustomDlg&)>;

    // The settings are set first, then the remembered values are cleared, then the form is made.
    // Creating the form makes frmCustomDlg point at it, as the first test checks.
    void SetUp() override
    {
        windowSettings_initialize();
        windowSettings_setDefaultAppName(QStringLiteral("Inspex"));
        windowSettings_setDesktopInfo(&desktop);
        customDlg_clearRememberedValues();
        dlg = std::make_unique<TfrmCustomDlg>();
        // Every showing through customDlg_execute goes through this runner, which counts it in
        // shown before running the form's own exec.
        customDlg_setModalRunner([this](TfrmCustomDlg& form) {
            ++shown;
            // A zero-time timer with the form as context fires once exec's event loop turns, and
            // is dropped if the form is gone first.
            QTimer::singleShot(0, &form, [this] {
                auto* active = dynamic_cast<TfrmCustomDlg*>(QApplication::activeModalWidget());
                ASSERT_NE(active, nullptr);
                // An unscripted showing fails the test and is cancelled, so exec still returns.
                if (script.empty()) {
                    ADD_FAILURE() << "unexpected dialog " << u8(active->windowTitle());
                    active->CancelButton->click();
                    return;
                }
                // Actions run front first; each is moved out of the list before it is erased.
                Action action = std::move(script.front());
                script.erase(script.begin());
                action(*active);
            });
            return form.exec();
        });
    }
    void TearDown() override
    {
        // The runner captures this, so it is removed before the form goes. The remembered values
        // and settings are reset so nothing carries into the next test.
        customDlg_setModalRunner(nullptr);
        dlg.reset();
        customDlg_clearRememberedValues();
        windowSettings_initialize();
    }

    static Action pressStart()
    {
        return [](TfrmCustomDlg& form) { form.StartButton->click(); };
    }
    static Action pressCancel()
    {
        return [](TfrmCustomDlg& form) { form.CancelButton->click(); };
    }
    // Chooses the item of the combobox "value2" shown as text, then presses the start button.
    static Action choose(const QString& name, const QString& text)
    {
        return [name, text](TfrmCustomDlg& form) {
            QComboBox* box = comboOf(name);
            ASSERT_NE(box, nullptr);
            // findText matches the whole shown text, so text must be a description, not a code.
            const int i = box->findText(text);
            ASSERT_GE(i, 0) << u8(text);
            box->setCurrentIndex(i);
            form.StartButton->click();
        };
    }

    TestDir dir;
    // Built after dir, whose path it uses, so the settings of this test live in its temporary
    // folder.
    EnvVar config{"XDG_CONFIG_HOME", QFile::encodeName(dir.path())};
    FixedDesktopInfo desktop{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080)};
    std::unique_ptr<TfrmCustomDlg> dlg;
    // The actions still to run, one per expected showing; an empty list afterwards shows every
    // expected dialog came.
    std::vector<Action> script;
    int shown = 0;
};

TEST_F(CustomDlgTest, CaptionButtonsAndRowLayout)
{
    // Before any init, the form shows its design title.
    EXPECT_EQ(frmCustomDlg, dlg.get());
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Custom Dialog"));
    customDlg_init(QString(), QStringLiteral("Titel"), QStringLiteral("Start"), QStringLiteral("Abbrechen"));
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Titel"));
    // init gives the dialog its design size and puts Cancel 6 pixels to the right of Start.
    EXPECT_EQ(dlg->size(), QSize(650, 480));
    EXPECT_EQ(dlg->StartButton->text(), QStringLiteral("Start"));
    EXPECT_EQ(dlg->CancelButton->text(), QStringLiteral("Abbrechen"));
    EXPECT_FALSE(dlg->CancelButton->isHidden());
    EXPECT_EQ(dlg->StartButton->x() + dlg->StartButton->width() + 6, dlg->CancelButton->x());

    // A space takes one row of 25 pixels, so the first field starts at 41 instead of 16.
    customDlg_addSpace();
    customDlg_addEdit(QStringLiteral("a"), QStringLiteral("A:"), 200);
    customDlg_addCombobox(QStringLiteral("b"), QStringLiteral("1:x"), QStringLiteral("B:"), 200);
    customDlg_addEdit(QStringLiteral("c"), QStringLiteral("C:"), 0);
    ASSERT_EQ(dlg->fields.size(), 3u);
    // Controls start at x 120 and labels at 16. Rows are 25 apart, at 41, 66 and 91, and nextTop
    // is 116 after the third.
    EXPECT_EQ(dlg->fields[0].control->geometry(), QRect(120, 41, 200, 21));
    EXPECT_EQ(dlg->fields[0].label1->pos(), QPoint(16, 41));
    EXPECT_EQ(dlg->fields[0].label1->text(), QStringLiteral("A:"));
    // A combobox asked for 200 pixels is 198 wide and lists up to 20 items at a time.
    EXPECT_EQ(dlg->fields[1].control->geometry(), QRect(120, 66, 198, 21));
    EXPECT_EQ(comboOf(QStringLiteral("b"))->maxVisibleItems(), 20);
    // Width 0: the scroll box's width less 16 + 120.
    EXPECT_EQ(dlg->ScrollBox->width(), 650);
    EXPECT_EQ(dlg->fields[2].control->geometry(), QRect(120, 91, 650 - 136, 21));
    EXPECT_EQ(dlg->nextTop, 116);
}

TEST_F(CustomDlgTest, EmptyCancelCaptionPutsStartInItsPlace)
{
    customDlg_init(QString(), QStringLiteral("T"), QStringLiteral("OK"), QStringLiteral("Abbrechen"));
    const QRect cancelPlace = dlg->CancelButton->geometry();
    // An empty Cancel caption hides Cancel and moves Start into Cancel's place; the empty Start
    // caption below only hides Start.
    customDlg_init(QString(), QStringLiteral("T"), QStringLiteral("OK"), QString());
    EXPECT_TRUE(dlg->CancelButton->isHidden());
    EXPECT_FALSE(dlg->StartButton->isHidden());
    EXPECT_EQ(dlg->StartButton->geometry(), cancelPlace);
    customDlg_init(QString(), QStringLiteral("T"), QString(), QStringLiteral("Abbrechen"));
    EXPECT_TRUE(dlg->StartButton->isHidden());
    EXPECT_FALSE(dlg->CancelButton->isHidden());
}

TEST_F(CustomDlgTest, InitDiscardsThePreviousDialog)
{
    customDlg_init(QString(), QStringLiteral("T"), QStringLiteral("OK"), QStringLiteral("Abbrechen"));
    customDlg_addEdit(QStringLiteral("a"), QStringLiteral("A:"), 100);
    // A QPointer becomes null when its object is deleted, which shows that init deleted the old
    // control.
    QPointer<QWidget> oldControl = dlg->fields[0].control;
    customDlg_init(QString(), QStringLiteral("T"), QStringLiteral("OK"), QStringLiteral("Abbrechen"));
    EXPECT_TRUE(dlg->fields.empty());
    EXPECT_TRUE(oldControl.isNull());
    // nextTop goes back to 16, the first row.
    EXPECT_EQ(dlg->nextTop, 16);
    EXPECT_EQ(customDlg_findField(QStringLiteral("a")), -1);
    EXPECT_EQ(customDlg_getValue(QStringLiteral("a")), QString());
}

TEST_F(CustomDlgTest, ComboboxShowsDescriptionsAndGivesCodes)
{
    customDlg_init(QString(), QStringLiteral("T"), QStringLiteral("OK"), QStringLiteral("Abbrechen"));
    // Items are "code:text" separated by ";". The empty item is dropped, and "3", which has no
    // colon, is code and text at once.
    customDlg_addCombobox(QStringLiteral("mat"), QStringLiteral("1:Beton;2:Stahl;;3"), QStringLiteral("M:"), 200);
    QComboBox* box = comboOf(QStringLiteral("mat"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(itemTexts(box), QStringList({QStringLiteral("Beton"), QStringLiteral("Stahl"), QStringLiteral("3")}));
    // The codes of the items in order, joined by ";".
    EXPECT_EQ(dlg->fields[0].comboboxFieldValues, QStringLiteral("1;2;3"));
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_EQ(customDlg_getValue(QStringLiteral("mat")), QString());

    struct SetCase {
        const char* value;
        const char* shown;
    };
    // Values are set by code, with the name in any case; "2" shows "Stahl". A code that is no item
    // ("9"), a description ("Stahl") or an empty value shows nothing and reads as empty, yet still
    // marks the field as set by the caller.
    for (const SetCase& c : {SetCase{"2", "Stahl"}, SetCase{"1", "Beton"}, SetCase{"3", "3"}, SetCase{"9", ""},
                             SetCase{"Stahl", ""}, SetCase{"", ""}}) {
        SCOPED_TRACE(c.value);
        customDlg_setValue(QStringLiteral("MAT"), QString::fromUtf8(c.value));
        EXPECT_EQ(box->currentText(), QString::fromUtf8(c.shown));
        EXPECT_TRUE(dlg->fields[0].isUserSet);
        EXPECT_EQ(customDlg_getValue(QStringLiteral("mat")),
                  QString::fromUtf8(c.shown).isEmpty() ? QString() : QString::fromUtf8(c.value));
    }

    struct TypedCase {
        const char* typed;
        const char* value;
    };
    // Typed text is read back by matching it against the descriptions. "Stahl" gives 2, and "3"
    // gives 3 because its text is its code. "2" is no description and gives empty, as does "Holz".
    for (const TypedCase& c : {TypedCase{"Stahl", "2"}, TypedCase{"Beton", "1"}, TypedCase{"3", "3"},
                               TypedCase{"Holz", ""}, TypedCase{"2", ""}, TypedCase{"", ""}}) {
        SCOPED_TRACE(c.typed);
        box->setCurrentIndex(0);
        box->setEditText(QString::fromUtf8(c.typed));
        EXPECT_EQ(customDlg_getValue(QStringLiteral("mat")), QString::fromUtf8(c.value));
    }
}

TEST_F(CustomDlgTest, NamesMatchWithoutCaseAndTheLaterFieldWins)
{
    customDlg_init(QString(), QStringLiteral("T"), QStringLiteral("OK"), QStringLiteral("Abbrechen"));
    customDlg_addEdit(QStringLiteral("Name"), QStringLiteral("1:"), 100);
    customDlg_addEdit(QStringLiteral("name"), QStringLiteral("2:"), 100);
    // Names match in any case, so the value reaches both fields.
    customDlg_setValue(QStringLiteral("NAME"), QStringLiteral("beide"));
    EXPECT_EQ(static_cast<QLineEdit*>(dlg->fields[0].control)->text(), QStringLiteral("beide"));
    EXPECT_EQ(static_cast<QLineEdit*>(dlg->fields[1].control)->text(), QStringLiteral("beide"));
    static_cast<QLineEdit*>(dlg->fields[1].control)->setText(QStringLiteral("zweites"));
    // When two fields share a name, reading takes the later one.
    EXPECT_EQ(customDlg_getValue(QStringLiteral("name")), QStringLiteral("zweites"));

    TStringList all;
    customDlg_getAllValues(all);
    // All values give a single line, with the later field's name as it was written.
    EXPECT_EQ(u8(all), std::vector<std::string>({"name=zweites"}));
    // Like setValue, setEnabled reaches every field of the name.
    customDlg_setEnabled(QStringLiteral("nAmE"), false);
    EXPECT_FALSE(dlg->fields[0].control->isEnabled());
    EXPECT_FALSE(dlg->fields[1].control->isEnabled());
    // Names that match no field do nothing.
    customDlg_setValue(QStringLiteral("fehlt"), QStringLiteral("x"));
    customDlg_setEnabled(QStringLiteral("fehlt"), false);
    EXPECT_EQ(customDlg_getValue(QStringLiteral("fehlt")), QString());
}

TEST_F(CustomDlgTest, WideLabelPushesTheStandardColumn)
{
    customDlg_init(QString(), QStringLiteral("T"), QStringLiteral("OK"), QStringLiteral("Abbrechen"));
    customDlg_addEdit(QStringLiteral("a"), QStringLiteral("Kurz:"), 100);
    customDlg_addCombobox(QStringLiteral("b"), QStringLiteral("1:x"), QStringLiteral("Kurz:"), 100);
    // This label is wide enough that its right edge plus 8 lies beyond column 120.
    customDlg_addEdit(QStringLiteral("c"), QStringLiteral("Eine sehr lange Beschriftung dieses Felds:"), 100);
    const QLabel* wide = dlg->fields[2].label1;
    const int edge = wide->x() + wide->width();
    ASSERT_GT(edge + 8, 120);
    // The checks run while the dialog is shown. By then every control, not only the wide label's,
    // starts at that label's right edge plus 8.
    script.push_back([&](TfrmCustomDlg& form) {
        for (const TField& field : form.fields)
            EXPECT_EQ(field.control->x(), edge + 8) << u8(field.fieldName);
        // The window has taken the size of its content: 20 pixels beyond the right-most control.
        EXPECT_EQ(form.width(), edge + 8 + 100 + 20);
        // The button panel ends at the window's bottom.
        EXPECT_EQ(form.ButtonPanel->geometry().bottom() + 1, form.height());
        form.StartButton->click();
    });
    EXPECT_TRUE(customDlg_execute());
    EXPECT_EQ(shown, 1);
    // A result of 1 means Start ended the showing.
    EXPECT_EQ(dlg->result, 1);
}

TEST_F(CustomDlgTest, ExecuteReportsTheButton)
{
    struct Case {
        const char* what;
        Action action;
        bool accepted;
        int result;
    };
    // Start gives true and result 1; Cancel and reject, as Escape does, give false and result 2.
    const Case cases[] = {
        {"start", pressStart(), true, 1},
        {"cancel", pressCancel(), false, 2},
        {"escape", [](TfrmCustomDlg& form) { form.reject(); }, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        customDlg_init(QString(), QStringLiteral("T"), QStringLiteral("OK"), QStringLiteral("Abbrechen"));
        customDlg_addEdit(QStringLiteral("a"), QStringLiteral("A:"), 100);
        customDlg_setValue(QStringLiteral("a"), QStringLiteral("vorher"));
        // result stays -1 until the dialog has been shown and closed.
        EXPECT_EQ(dlg->result, -1);
        // c is captured by reference; the action runs during customDlg_execute in the same pass,
        // while c still exists.
        script.push_back([&c](TfrmCustomDlg& form) {
            editOf(QStringLiteral("a"))->setText(QStringLiteral("getippt"));
            c.action(form);
        });
        EXPECT_EQ(customDlg_execute(), c.accepted);
        EXPECT_EQ(dlg->result, c.result);
        // The dialog is hidden once exec returns, whichever button ended it.
        EXPECT_FALSE(dlg->isVisible());
        // The fields stay until the next dialog is started.
        EXPECT_EQ(customDlg_getValue(QStringLiteral("a")), QStringLiteral("getippt"));
    }
}

TEST_F(CustomDlgTest, ValuesAreRememberedByKey)
{
    // Builds the same three fields under a key: two edits around a combobox with codes 1 and 2.
    auto build = [](const QString& key) {
        customDlg_init(key, QStringLiteral("T"), QStringLiteral("OK"), QStringLiteral("Abbrechen"));
        customDlg_addEdit(QStringLiteral("a"), QStringLiteral("A:"), 100);
        customDlg_addCombobox(QStringLiteral("b"), QStringLiteral("1:Beton;2:Stahl"), QStringLiteral("B:"), 100);
        customDlg_addEdit(QStringLiteral("c"), QStringLiteral("C:"), 100);
    };
    auto typeValues = [](const QString& a, const QString& b, const QString& c) {
        return [=](TfrmCustomDlg& form) {
            editOf(QStringLiteral("a"))->setText(a);
            QComboBox* box = comboOf(QStringLiteral("b"));
            box->setCurrentIndex(box->findText(b));
            editOf(QStringLiteral("c"))->setText(c);
            form.StartButton->click();
        };
    };

    build(QStringLiteral("serie=1:x"));
    script.push_back(typeValues(QStringLiteral("eins"), QStringLiteral("Stahl"), QString()));
    ASSERT_TRUE(customDlg_execute());
    // The key is stored with its "=" and ":" replaced by "_".
    EXPECT_EQ(dlg->rememberKey, QStringLiteral("serie_1_x"));
    // An empty value leaves no line.
    EXPECT_EQ(u8(customDlg_rememberedValues()), std::vector<std::string>({"serie_1_x:a=eins", "serie_1_x:b=2"}));

    // The same key offers the values again; a value set by the caller wins.
    build(QStringLiteral("serie=1:x"));
    // Values set by the caller before the showing win over remembered ones. Here a and c take the
    // caller's values, with c empty last time; b shows the remembered code 2 as "Stahl".
    customDlg_setValue(QStringLiteral("c"), QStringLiteral("gesetzt"));
    customDlg_setValue(QStringLiteral("A"), QStringLiteral("vom Aufrufer"));
    script.push_back([](TfrmCustomDlg& form) {
        EXPECT_EQ(editOf(QStringLiteral("a"))->text(), QStringLiteral("vom Aufrufer"));
        EXPECT_EQ(comboOf(QStringLiteral("b"))->currentText(), QStringLiteral("Stahl"));
        EXPECT_EQ(editOf(QStringLiteral("c"))->text(), QStringLiteral("gesetzt"));
        form.CancelButton->click();
    });
    EXPECT_FALSE(customDlg_execute());
    // A cancelled dialog remembers nothing.
    EXPECT_EQ(u8(customDlg_rememberedValues()), std::vector<std::string>({"serie_1_x:a=eins", "serie_1_x:b=2"}));

    // Another key and an empty key get nothing; the empty key remembers nothing either.
    for (const QString& key : {QStringLiteral("andere"), QString()}) {
        SCOPED_TRACE(u8(key));
        // Each pass types "neu" and starts; only "andere" adds a line, and the empty key adds
        // none.
        build(key);
        script.push_back([](TfrmCustomDlg& form) {
            EXPECT_EQ(editOf(QStringLiteral("a"))->text(), QString());
            EXPECT_EQ(comboOf(QStringLiteral("b"))->currentText(), QString());
            editOf(QStringLiteral("a"))->setText(QStringLiteral("neu"));
            form.StartButton->click();
        });
        EXPECT_TRUE(customDlg_execute());
    }
    EXPECT_EQ(u8(customDlg_rememberedValues()),
              std::vector<std::string>({"serie_1_x:a=eins", "serie_1_x:b=2", "andere:a=neu"}));

    // Restoring by hand: the key is folded the same way; no line of the key gives false.
    build(QString());
    // The upper-case key still finds "serie_1_x", so the folding also ignores case; its values go
    // into the current fields.
    EXPECT_TRUE(customDlg_restoreValues(QStringLiteral("SERIE=1:X")));
    EXPECT_EQ(editOf(QStringLiteral("a"))->text(), QStringLiteral("eins"));
    EXPECT_EQ(customDlg_getValue(QStringLiteral("b")), QStringLiteral("2"));
    // A key without lines, or an empty key, restores nothing and gives false.
    EXPECT_FALSE(customDlg_restoreValues(QStringLiteral("keine")));
    EXPECT_FALSE(customDlg_restoreValues(QString()));
}

TEST_F(CustomDlgTest, WindowPlacementIsKept)
{
    customDlg_init(QString(), QStringLiteral("T"), QStringLiteral("OK"), QStringLiteral("Abbrechen"));
    customDlg_addEdit(QStringLiteral("a"), QStringLiteral("A:"), 100);
    script.push_back([](TfrmCustomDlg& form) {
        // Moved during the showing. After cancel, the next init puts the form back at this
        // position, even though it was moved to 0,0 in between.
        form.move(140, 90);
        form.CancelButton->click();
    });
    customDlg_execute();
    dlg->move(0, 0);
    customDlg_init(QString(), QStringLiteral("T"), QStringLiteral("OK"), QStringLiteral("Abbrechen"));
    EXPECT_EQ(dlg->pos(), QPoint(140, 90));
}

// One layer of each graphic type used here, plus a query layer that shares the table name
// "AWK_HALTUNG" with the line layer but has its own column.
TGeoSet pickerGeoSet()
{
    TGeoSet geoSet;
    // Builds a layer from its table and layer names, graphic type and column names; query marks a
    // query layer.
    auto layer = [](const char* table, const char* name, int type, std::initializer_list<const char*> columns,
                    bool query = false) {
        TLayer l;
        l.tableName = QString::fromUtf8(table);
        l.layerName = QString::fromUtf8(name);
        l.graphicType = type;
        l.isQueryLayer = query;
        for (const char* c : columns) {
            TColumn column;
            column.name = QString::fromUtf8(c);
            l.aColumns.push_back(column);
        }
        return l;
    };
    geoSet.aLayers.push_back(layer("AWK_HALTUNG", "Haltungen", gtLine, {"bezeichnung", "laenge", "material"}));
    geoSet.aLayers.push_back(layer("AWK_SCHACHT", "Schächte", gtPoint, {"bezeichnung", "deckel"}));
    geoSet.aLayers.push_back(layer("AWK_FLAECHE", "Flächen", gtShape, {"flaeche"}));
    geoSet.aLayers.push_back(layer("KV_LOOKUP", "Auswahllisten", gtAttr, {"code"}));
    geoSet.aLayers.push_back(layer("MASSE", "Masse", gtDim, {"wert"}));
    geoSet.aLayers.push_back(layer("LEGENDE", "Legende", gtLegend, {"text"}));
    geoSet.aLayers.push_back(layer("CAD", "Plan", gtMt, {"ebene"}));
    geoSet.aLayers.push_back(layer("AWK_HALTUNG", "Abfrage", gtLine, {"nur"}, true));
    return geoSet;
}

TEST_F(CustomDlgTest, LayerPickerFilter)
{
    const TGeoSet geoSet = pickerGeoSet();
    struct Case {
        int filter;
        QStringList layers;
    };
    // Each filter number keeps the layers listed, in geo-set order. Filter 2 keeps both line
    // layers, the query layer included, and 4 keeps none.
    const Case cases[] = {
        {-1, {"Haltungen", "Schächte", "Flächen", "Auswahllisten", "Masse", "Legende", "Plan", "Abfrage"}},
        {1, {"Schächte"}},
        {2, {"Haltungen", "Abfrage"}},
        {3, {"Flächen"}},
        {5, {"Auswahllisten"}},
        {11, {"Haltungen", "Flächen", "Plan", "Abfrage"}},
        {21, {"Haltungen", "Schächte", "Flächen", "Plan", "Abfrage"}},
        {22, {"Masse"}},
        {23, {"Legende"}},
        {4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        customDlg_init(QString(), QStringLiteral("T"), QStringLiteral("OK"), QStringLiteral("Abbrechen"));
        customDlg_setGeoSet(&geoSet);
        customDlg_addLayerField(QStringLiteral("layer"), QStringLiteral("Ebene:"), 200, c.filter);
        QComboBox* box = comboOf(QStringLiteral("layer"));
        EXPECT_EQ(itemTexts(box), c.layers);
        // No layer is chosen at first.
        EXPECT_EQ(box->currentText(), QString());
        // A layer picker is laid out like a combobox: 198 wide for the 200 asked, in the first row
        // at 16.
        EXPECT_EQ(box->geometry(), QRect(120, 16, 198, 21));
    }
    // Without a geo set the picker stays empty.
    customDlg_init(QString(), QStringLiteral("T"), QStringLiteral("OK"), QStringLiteral("Abbrechen"));
    // This init set no geo set, so the picker has no items.
    customDlg_addLayerField(QStringLiteral("layer"), QStringLiteral("Ebene:"), 200, -1);
    EXPECT_EQ(comboOf(QStringLiteral("layer"))->count(), 0);
}

TEST_F(CustomDlgTest, ColumnPickerFollowsItsLayer)
{
    const TGeoSet geoSet = pickerGeoSet();
    customDlg_init(QStringLiteral("druck"), QStringLiteral("Druckserie aus Objekten erstellen"), QStringLiteral("OK"),
                   QStringLiteral("Abbrechen"));
    customDlg_setGeoSet(&geoSet);
    customDlg_addLayerField(QStringLiteral("layer"), QStringLiteral("Ebene:"), 200, -1);
    // The layer field is named here in a different case than when it was added, and is still
    // found.
    customDlg_addColumnField(QStringLiteral("LAYER"), QStringLiteral("column"), QStringLiteral("Spalte:"), 200);
    customDlg_addEdit(QStringLiteral("other"), QStringLiteral("Andere:"), 200);
    QComboBox* columns = comboOf(QStringLiteral("column"));
    ASSERT_NE(columns, nullptr);
    EXPECT_EQ(columns->count(), 0);

    struct Step {
        const char* layer;   // chosen in the layer picker (the layer or the table name)
        const char* select;  // column then chosen, "" for none
        QStringList items;
        const char* value;   // the column picker's value after the layer was chosen
    };
    // Each step chooses a layer by setValue; the column list follows the layer, and a chosen
    // column stays only if the new layer has it. "laenge" is gone after "Schächte", while
    // "bezeichnung", chosen there, is kept when "AWK_HALTUNG" picks the line layer by its table
    // name.
    const Step steps[] = {
        {"Haltungen", "laenge", {"bezeichnung", "laenge", "material"}, ""},
        {"Schächte", "bezeichnung", {"bezeichnung", "deckel"}, ""},   // "laenge" is no column there
        {"AWK_HALTUNG", "", {"bezeichnung", "laenge", "material"}, "bezeichnung"},  // kept
        {"unbekannt", "", {}, ""},
        {"Abfrage", "", {}, ""},  // a query layer's name is not searched for
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.layer);
        customDlg_setValue(QStringLiteral("layer"), QString::fromUtf8(s.layer));
        EXPECT_EQ(itemTexts(columns), s.items);
        EXPECT_EQ(customDlg_getValue(QStringLiteral("column")), QString::fromUtf8(s.value));
        // The step's column is chosen after the checks, so the next step tests whether it is kept.
        if (*s.select)
            columns->setCurrentIndex(columns->findText(QString::fromUtf8(s.select)));
    }

    // The user choosing a layer in the real dialog refills the column picker too; the values are
    // remembered under the key and restored in order, the column after its layer.
    script.push_back([](TfrmCustomDlg& form) {
        // The layer is chosen through the combobox, as a user would, not through setValue.
        QComboBox* layers = comboOf(QStringLiteral("layer"));
        layers->setCurrentIndex(layers->findText(QStringLiteral("Haltungen")));
        QComboBox* cols = comboOf(QStringLiteral("column"));
        EXPECT_EQ(itemTexts(cols), QStringList({"bezeichnung", "laenge", "material"}));
        cols->setCurrentIndex(cols->findText(QStringLiteral("material")));
        form.StartButton->click();
    });
    ASSERT_TRUE(customDlg_execute());
    EXPECT_EQ(customDlg_getValue(QStringLiteral("column")), QStringLiteral("material"));

    // Same key, "druck": the remembered layer is restored before its column, so the column picker
    // already holds that layer's columns when the column is set.
    customDlg_init(QStringLiteral("druck"), QStringLiteral("T"), QStringLiteral("OK"), QStringLiteral("Abbrechen"));
    customDlg_setGeoSet(&geoSet);
    customDlg_addLayerField(QStringLiteral("layer"), QStringLiteral("Ebene:"), 200, -1);
    customDlg_addColumnField(QStringLiteral("layer"), QStringLiteral("column"), QStringLiteral("Spalte:"), 200);
    script.push_back([](TfrmCustomDlg& form) {
        EXPECT_EQ(comboOf(QStringLiteral("layer"))->currentText(), QStringLiteral("Haltungen"));
        EXPECT_EQ(itemTexts(comboOf(QStringLiteral("column"))), QStringList({"bezeichnung", "laenge", "material"}));
        EXPECT_EQ(comboOf(QStringLiteral("column"))->currentText(), QStringLiteral("material"));
        form.CancelButton->click();
    });
    EXPECT_FALSE(customDlg_execute());
}

// ---- the value-mapping question inside a real mapping run -------------------------------------------

class ValueMappingDialogTest : public CustomDlgTest {
protected:
    // The mapping file starts with a log path and one mapping of the status value X to 2; its
    // lines end in CR LF.
    void SetUp() override
    {
        CustomDlgTest::SetUp();
        iniFile = dir.write(QStringLiteral("prog/Inspex.ini"),
                            "logPath=.\r\nlookup.awz_inspektion_haltung.status.X=2\r\n");
    }

    // The value-list source handed to the mapping. Only the column "status" has a list; any other
    // column gives none. Each call is counted.
    ValueListSource valueLists()
    {
        return [this](const QString& table, const QString& column) -> std::optional<TStringList> {
            ++listRequests;
            if (column != QStringLiteral("status"))
                return std::nullopt;
            (void)table;
            TStringList list;
            // The lines are "code=description"; one code and several descriptions carry ":", ";"
            // and "=" to test how they are shown.
            list.append(QStringLiteral("1=Beton"));
            list.append(QStringLiteral("2=Stahl: hart; sehr"));
            list.append(QStringLiteral("3=a=b"));
            list.append(QStringLiteral("4:x=Vier"));
            return list;
        };
    }
    // The file as lines, read again on each call, so a test sees what was appended.
    std::vector<std::string> fileLines() const
    {
        TStringList lines;
        lines.setText(ansi_readFile(iniFile));
        return u8(lines);
    }

    QString iniFile;
    int listRequests = 0;
    // The question dialog the mapping uses; it shows through the custom dialog and so goes through
    // the fixture's runner.
    ValueMappingDialog questions;
};

TEST_F(ValueMappingDialogTest, DialogShowsTheQuestion)
{
    // Y has no mapping in the file, so getLookp asks.
    ValueMapping mapping(iniFile, questions, valueLists());
    mapping.load();
    script.push_back([](TfrmCustomDlg& form) {
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Auswahllistenwert abgleichen"));
        EXPECT_EQ(form.StartButton->text(), q(u"Übernehmen"));
        EXPECT_EQ(form.CancelButton->text(), QStringLiteral("Abbrechen"));
        // Both captions fit their buttons (none is clipped), the buttons keep their places at the
        // right edge and stay at least 75 wide.
        for (const QPushButton* b : {form.StartButton, form.CancelButton}) {
            EXPECT_GE(b->width(), b->sizeHint().width()) << u8(b->text());
            EXPECT_GE(b->width(), 75);
        }
        // Start sits 6 pixels left of Cancel, and Cancel 8 pixels from the panel's right edge.
        EXPECT_EQ(form.StartButton->x() + form.StartButton->width() + 6, form.CancelButton->x());
        EXPECT_EQ(form.CancelButton->x() + form.CancelButton->width() + 8, form.ButtonPanel->width());
        struct Info {
            const char* name;
            const char* label;
            const char* value;
            int top;
        };
        // Table, column and value are shown as three disabled edits, 200 pixels wide, in the rows
        // at 41, 66 and 91.
        for (const Info& info : {Info{"tabname", "Tabelle:", "awz_inspektion_haltung", 41},
                                 Info{"colname", "Spalte:", "status", 66}, Info{"value1", "Wert:", "Y", 91}}) {
            SCOPED_TRACE(info.name);
            const TField& field = form.fields[static_cast<size_t>(customDlg_findField(QString::fromUtf8(info.name)))];
            EXPECT_EQ(field.label1->text(), QString::fromUtf8(info.label));
            EXPECT_EQ(static_cast<QLineEdit*>(field.control)->text(), QString::fromUtf8(info.value));
            EXPECT_FALSE(field.control->isEnabled());
            EXPECT_EQ(field.control->width(), 200);
            EXPECT_EQ(field.control->y(), info.top);
        }
        // The choice is the last field: a combobox 198 wide at 141, one row below the value,
        // holding the focus.
        const TField& choice = form.fields.back();
        EXPECT_EQ(choice.fieldName, QStringLiteral("value2"));
        EXPECT_EQ(choice.label1->text(), QStringLiteral("Neuer Wert:"));
        EXPECT_TRUE(choice.control->isEnabled());
        EXPECT_EQ(form.focusWidget(), choice.control);
        EXPECT_EQ(choice.control->width(), 198);
        EXPECT_EQ(choice.control->y(), 141);
        // ":" and ";" of a description become "." and ","; "=" inside it becomes ":" and shows.
        EXPECT_EQ(itemTexts(comboOf(QStringLiteral("value2"))),
                  QStringList({"Beton", "Stahl. hart, sehr", "a:b", "Vier"}));
        // The code "4:x" becomes "4.x" in the list of codes.
        EXPECT_EQ(choice.comboboxFieldValues, QStringLiteral("1;2;3;4.x"));
        EXPECT_EQ(comboOf(QStringLiteral("value2"))->currentText(), QString());
        form.CancelButton->click();
    });
    // The question was cancelled, so the lookup gives an empty result.
    EXPECT_EQ(mapping.getLookp(QStringLiteral("awz_inspektion_haltung"), QStringLiteral("status"),
                               QStringLiteral("Y")),
              QString());
    EXPECT_EQ(shown, 1);
}

TEST_F(ValueMappingDialogTest, AnswersByMappingAndByDialog)
{
    const QString table = QStringLiteral("awz_inspektion_haltung");
    const QString status = QStringLiteral("status");
    // The file as SetUp wrote it.
    const std::vector<std::string> start{"logPath=.", "lookup.awz_inspektion_haltung.status.X=2"};
    // The line for value Y with no answer after the "=".
    const std::string yLine = "lookup.awz_inspektion_haltung.status.Y=";
    struct Call {
        const char* what;
        const char* column;
        const char* value;
        std::vector<Action> answers;  // one per dialog expected
        const char* result;
        std::vector<std::string> file;  // the mapping file afterwards
    };
    // The calls run in order on one mapping, each on the file the call before left. An empty
    // value, or a column without a list, gives empty without asking. Cancel writes nothing. Start
    // with nothing chosen writes the Y line with an empty answer, and an empty answer is asked
    // again. Choosing "a:b" then gives code 3 and appends a second Y line, after which Y and y
    // give 3 without asking.
    const std::vector<Call> calls = {
        {"mapped", "status", "X", {}, "2", start},
        {"mapped, other case", "STATUS", "x", {}, "2", start},
        {"empty value", "status", "", {}, "", start},
        {"no value list", "wetter", "Y", {}, "", start},
        {"cancelled", "status", "Y", {pressCancel()}, "", start},
        {"asked again after cancel, left empty", "status", "Y", {pressStart()}, "",
         {start[0], start[1], yLine}},
        {"asked again after an empty answer", "status", "Y", {choose(QStringLiteral("value2"), q(u"a:b"))}, "3",
         {start[0], start[1], yLine, yLine + "3"}},
        {"answered", "status", "Y", {}, "3", {start[0], start[1], yLine, yLine + "3"}},
        {"answered, other case", "status", "y", {}, "3", {start[0], start[1], yLine, yLine + "3"}},
    };

    ValueMapping mapping(iniFile, questions, valueLists());
    mapping.load();
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        // For each call, showings are counted from 0 and the call's own answers become the script.
        shown = 0;
        script = c.answers;
        EXPECT_EQ(mapping.getLookp(table, QString::fromUtf8(c.column), QString::fromUtf8(c.value)),
                  QString::fromUtf8(c.result));
        // Exactly one showing per scripted answer, with every answer used.
        EXPECT_EQ(shown, static_cast<int>(c.answers.size()));
        EXPECT_TRUE(script.empty());
        EXPECT_EQ(fileLines(), c.file);
    }

    // A later run reads the answer from the file and asks no more; the node table is asked on its own.
    ValueMapping later(iniFile, questions, valueLists());
    // A new mapping loads the file with the answer. The knoten table has its own key, so Y there
    // is asked again and its answer appended.
    later.load();
    shown = 0;
    EXPECT_EQ(later.getLookp(table, status, QStringLiteral("Y")), QStringLiteral("3"));
    EXPECT_EQ(shown, 0);
    script.push_back(choose(QStringLiteral("value2"), QStringLiteral("Beton")));
    EXPECT_EQ(later.getLookp(QStringLiteral("awz_inspektion_knoten"), status, QStringLiteral("Y")),
              QStringLiteral("1"));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(fileLines().back(), "lookup.awz_inspektion_knoten.status.Y=1");
}

TEST_F(ValueMappingDialogTest, FirstTimeValueAsksOnceAndAppendsOneLine)
{
    ValueMapping mapping(iniFile, questions, valueLists());
    mapping.load();
    // One answer serves three calls: the second and third take the first call's answer, and the
    // file gets a single line.
    script.push_back(choose(QStringLiteral("value2"), QStringLiteral("Stahl. hart, sehr")));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(mapping.getLookp(QStringLiteral("awz_inspektion_haltung"), QStringLiteral("status"),
                                   QStringLiteral("Neu")),
                  QStringLiteral("2"));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(fileLines(), std::vector<std::string>({"logPath=.", "lookup.awz_inspektion_haltung.status.X=2",
                                                     "lookup.awz_inspektion_haltung.status.Neu=2"}));
}

} // namespace

namespace {

// The print-out's dialog for a series from objects: its fields over the document, preset from the
// request, and the values chosen; cancelled, the request stays as it was.
TEST_F(CustomDlgTest, SeriesFromObjectsAsksForLayerNameColumnAndMinimumScale)
{
    // Two showings: the first fills in the fields and starts, the second cancels.
    const TGeoSet geoSet = pickerGeoSet();
    script.push_back([](TfrmCustomDlg& form) {
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Druckserie aus Objekten erstellen"));
        EXPECT_EQ(form.StartButton->text(), QStringLiteral("Erstellen"));
        // The table picker offers the same layers as layer filter 21.
        EXPECT_EQ(itemTexts(comboOf(QStringLiteral("tablename"))),
                  QStringList({"Haltungen", "Schächte", "Flächen", "Plan", "Abfrage"}));
        EXPECT_EQ(editOf(QStringLiteral("minscale"))->text(), QStringLiteral("1000"));
        // Index 1 is "Schächte"; choosing it fills the column picker with that layer's columns.
        comboOf(QStringLiteral("tablename"))->setCurrentIndex(1);
        QComboBox* columns = comboOf(QStringLiteral("colname"));
        columns->setCurrentIndex(columns->findText(QStringLiteral("bezeichnung")));
        editOf(QStringLiteral("minscale"))->setText(QStringLiteral("50"));
        form.StartButton->click();
    });
    script.push_back(pressCancel());
    SeriesFromObjectsRequest request;
    ASSERT_TRUE(customDlg_askSeriesFromObjects(&geoSet, request));
    EXPECT_EQ(request.tableName, QStringLiteral("Schächte"));  // looked up by table, then by layer name
    EXPECT_EQ(request.colName, QStringLiteral("bezeichnung"));
    EXPECT_EQ(request.minScale, QStringLiteral("50"));

    SeriesFromObjectsRequest untouched;
    // Cancelled: false is returned and a fresh request stays as constructed; its minimum scale of
    // 1000 is what the dialog showed preset.
    EXPECT_FALSE(customDlg_askSeriesFromObjects(&geoSet, untouched));
    EXPECT_EQ(untouched.tableName, QString());
    EXPECT_EQ(untouched.minScale, QStringLiteral("1000"));
    EXPECT_EQ(shown, 2);
}

} // namespace

// ---- the other field types, groups, enable rules and hooks -------------------------------------------

namespace {

template <typename T>
T* controlOf(const QString& name, int nth = 0)
{
    // Counts the matches of the name in any case. seen++ == nth compares before counting, so nth 0
    // is the first match. Gives nullptr when there are fewer matches or the control is not a T.
    int seen = 0;
    for (const TField& f : frmCustomDlg->fields)
        if (f.fieldName.compare(name, Qt::CaseInsensitive) == 0 && seen++ == nth)
            return qobject_cast<T*>(f.control);
    return nullptr;
}

const TField* fieldOf(const QString& name, int nth = 0)
{
    // The same search as controlOf, giving the field itself.
    int seen = 0;
    for (const TField& f : frmCustomDlg->fields)
        if (f.fieldName.compare(name, Qt::CaseInsensitive) == 0 && seen++ == nth)
            return &f;
    return nullptr;
}

} // namespace

TEST_F(CustomDlgTest, MemoCheckboxRadiobuttonsAndChecklistTakeAndGiveTheirValues)
{
    customDlg_init(QString(), QStringLiteral("Typen"), QStringLiteral("OK"), QStringLiteral("Abbrechen"));
    // A memo 200 wide and 60 high.
    customDlg_addMemo(QStringLiteral("text"), QStringLiteral("Text:"), 200, 60);
    // A check box whose checked value is "ja" and unchecked value is "nein".
    customDlg_addCheckbox(QStringLiteral("aktiv"), QStringLiteral("Aktiv:"), QStringLiteral("verwenden"),
                          QStringLiteral("ja"), QStringLiteral("nein"));
    // The two buttons named "mode" form one group; "other" is a group of its own.
    customDlg_addRadiobutton(QStringLiteral("mode"), QStringLiteral("Modus:"), QStringLiteral("an"), QStringLiteral("an"));
    customDlg_addRadiobutton(QStringLiteral("mode"), QString(), QStringLiteral("aus"), QStringLiteral("aus"));
    customDlg_addRadiobutton(QStringLiteral("other"), QStringLiteral("Andere:"), QStringLiteral("x"), QStringLiteral("x"));
    // The empty item is dropped, and "a" is both code and text.
    customDlg_addChecklistbox(QStringLiteral("mat"), QStringLiteral("1:Beton;2:Stahl;;a;b:Guss"), QStringLiteral("Material:"),
                              200, 0);

    // Memo: its lines without breaks inside, empty lines dropped, joined by CR LF.
    auto* memo = controlOf<QPlainTextEdit>(QStringLiteral("text"));
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->height(), 60);
    // CR LF in a value becomes a line break in the memo.
    customDlg_setValue(QStringLiteral("text"), QStringLiteral("eins\r\nzwei"));
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("eins\nzwei"));
    memo->clear();
    QTest::keyClicks(memo, QStringLiteral("a"));
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClicks(memo, QStringLiteral("b"));
    QTest::keyClick(memo, Qt::Key_Return);
    // Typed "a", Return, Return, "b", Return: the empty lines are dropped, giving "a\r\nb".
    EXPECT_EQ(customDlg_getValue(QStringLiteral("text")), QStringLiteral("a\r\nb"));

    // Check box: the checked or the unchecked value.
    auto* box = controlOf<QCheckBox>(QStringLiteral("aktiv"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("verwenden"));
    // Unchecked at first, so the box gives its unchecked value.
    EXPECT_EQ(customDlg_getValue(QStringLiteral("aktiv")), QStringLiteral("nein"));
    customDlg_setValue(QStringLiteral("aktiv"), QStringLiteral("ja"));
    EXPECT_TRUE(box->isChecked());
    // A value other than the checked value unchecks the box.
    customDlg_setValue(QStringLiteral("aktiv"), QStringLiteral("vielleicht"));
    EXPECT_FALSE(box->isChecked());
    // The click at x 5 lands on the indicator, which checks the box.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    EXPECT_EQ(customDlg_getValue(QStringLiteral("aktiv")), QStringLiteral("ja"));

    // Radio buttons of one name: the checked one's value; other names are groups of their own.
    auto* on = controlOf<QRadioButton>(QStringLiteral("mode"), 0);
    auto* off = controlOf<QRadioButton>(QStringLiteral("mode"), 1);
    auto* other = controlOf<QRadioButton>(QStringLiteral("other"));
    ASSERT_TRUE(on && off && other);
    // No button of the group is checked at first, so the value is empty.
    EXPECT_EQ(customDlg_getValue(QStringLiteral("mode")), QString());
    customDlg_setValue(QStringLiteral("mode"), QStringLiteral("aus"));
    EXPECT_TRUE(off->isChecked());
    EXPECT_FALSE(on->isChecked());
    EXPECT_EQ(customDlg_getValue(QStringLiteral("mode")), QStringLiteral("aus"));
    // checkedRadios keeps the checked value for each group name.
    EXPECT_EQ(frmCustomDlg->checkedRadios.value(u"mode"), QStringLiteral("aus"));
    // Clicking the other group leaves "mode" as it was.
    QTest::mouseClick(other, Qt::LeftButton, {}, QPoint(5, other->height() / 2));
    EXPECT_TRUE(off->isChecked());
    QTest::mouseClick(on, Qt::LeftButton, {}, QPoint(5, on->height() / 2));
    EXPECT_TRUE(on->isChecked());
    EXPECT_FALSE(off->isChecked());
    EXPECT_EQ(customDlg_getValue(QStringLiteral("mode")), QStringLiteral("an"));
    TStringList all;
    customDlg_getAllValues(all);
    EXPECT_EQ(all.value(u"mode"), QStringLiteral("an"));
    EXPECT_EQ(all.value(u"other"), QStringLiteral("x"));
    // A radio button answers to its name and value.
    customDlg_setEnabled(QStringLiteral("MODE.aus"), false);
    EXPECT_TRUE(on->isEnabled());
    EXPECT_FALSE(off->isEnabled());
    customDlg_setEnabled(QStringLiteral("mode"), true);
    EXPECT_TRUE(off->isEnabled());

    // Check list: the values of the ticked items joined by ";"; set values may carry character
    // references.
    auto* list = controlOf<QListWidget>(QStringLiteral("mat"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 4);
    // Four items: the empty one is dropped, and "b:Guss" shows "Guss".
    EXPECT_EQ(list->item(3)->text(), QStringLiteral("Guss"));
    EXPECT_EQ(fieldOf(QStringLiteral("mat"))->comboboxFieldValues, QStringLiteral("1;2;a;b"));
    // The character reference is resolved before matching and ticks the fourth item; "x" is no
    // item and is ignored.
    customDlg_setValue(QStringLiteral("mat"), QStringLiteral("&#98;;1;x"));
    EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(list->item(1)->checkState(), Qt::Unchecked);
    EXPECT_EQ(list->item(3)->checkState(), Qt::Checked);
    // The ticked values are given in the order of the items.
    EXPECT_EQ(customDlg_getValue(QStringLiteral("mat")), QStringLiteral("1;b"));
    list->item(1)->setCheckState(Qt::Checked);
    EXPECT_EQ(customDlg_getValue(QStringLiteral("mat")), QStringLiteral("1;2;b"));
}

TEST_F(CustomDlgTest, FileAndFolderFieldsBrowse)
{
    // The scripted service records each request and gives the answer set before it; the scoped
    // object puts it in place while it lives.
    ScriptedDialogService dialogs;
    ScopedDialogService scoped(&dialogs);
    const QString existing = dir.write(QStringLiteral("data/alt.xtf"), "x");
    customDlg_init(QString(), QStringLiteral("Dateien"), QStringLiteral("OK"), QStringLiteral("Abbrechen"));
    customDlg_addFileField(QStringLiteral("in"), QStringLiteral("editfile"), QStringLiteral("Datei:"), 200,
                           QStringLiteral("Transfer (*.xtf)|*.xtf"));
    customDlg_addFileField(QStringLiteral("out"), QStringLiteral("editsavefile"), QStringLiteral("Ziel:"), 200,
                           QStringLiteral("Text (*.txt)|*.txt"));
    customDlg_addFileField(QStringLiteral("dir"), QStringLiteral("editdir"), QStringLiteral("Ordner:"), 200);
    // The value the first chooser later starts from.
    customDlg_setValue(QStringLiteral("in"), existing);
    // Each has its browse button beside the edit.
    for (const char* name : {"in", "out", "dir"}) {
        const TField* f = fieldOf(QString::fromLatin1(name));
        ASSERT_TRUE(f && f->control2) << name;
        // The browse button sits 4 pixels right of the edit, on the same row.
        EXPECT_EQ(f->control2->x(), f->control->x() + f->control->width() + 4) << name;
        EXPECT_EQ(f->control2->y(), f->control->y()) << name;
    }
    // Each field type opens its own kind of chooser: editfile to open, editsavefile to save,
    // editdir for a folder. The file choosers get the field's filter.
    const struct {
        const char* name;
        ScriptedDialogService::Kind kind;
        QString answer;
        QString filter;
    } cases[] = {
        {"in", ScriptedDialogService::Kind::OpenFile, dir.file(QStringLiteral("data/neu.xtf")),
         QStringLiteral("Transfer (*.xtf)|*.xtf")},
        {"out", ScriptedDialogService::Kind::SaveFile, dir.file(QStringLiteral("report.txt")),
         QStringLiteral("Text (*.txt)|*.txt")},
        {"dir", ScriptedDialogService::Kind::Folder, dir.file(QStringLiteral("data")), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.requests.clear();
        dialogs.answerText(c.answer);
        const TField* f = fieldOf(QString::fromLatin1(c.name));
        // Clicking the browse button asks the service once and takes its answer into the field as
        // if the user had set it.
        QTest::mouseClick(static_cast<QPushButton*>(f->control2), Qt::LeftButton);
        ASSERT_EQ(dialogs.requests.size(), 1u);
        EXPECT_EQ(dialogs.requests[0].kind, c.kind);
        if (c.kind != ScriptedDialogService::Kind::Folder) {
            EXPECT_EQ(dialogs.requests[0].text, c.filter);
        }
        EXPECT_EQ(customDlg_getValue(QString::fromLatin1(c.name)), c.answer);
        EXPECT_TRUE(fieldOf(QString::fromLatin1(c.name))->isUserSet);
    }
    // The file chooser started in the folder of the value there was.
    // (recorded as "initial folder" after the "|" of the request's extra)
    dialogs.requests.clear();
    // Cancel leaves the value chosen before in place.
    dialogs.answerCancel();
    QTest::mouseClick(static_cast<QPushButton*>(fieldOf(QStringLiteral("in"))->control2), Qt::LeftButton);
    ASSERT_EQ(dialogs.requests.size(), 1u);
    // The chooser starts in "data", the folder of the value from the first case.
    EXPECT_TRUE(dialogs.requests[0].extra.endsWith(u'|' + dir.file(QStringLiteral("data"))))
        << u8(dialogs.requests[0].extra);
    EXPECT_EQ(customDlg_getValue(QStringLiteral("in")), dir.file(QStringLiteral("data/neu.xtf")));
    // Disabling the field disables its browse button too.
    customDlg_setEnabled(QStringLiteral("in"), false);
    EXPECT_FALSE(fieldOf(QStringLiteral("in"))->control2->isEnabled());
}

TEST_F(CustomDlgTest, DatabasePickersListTablesAndTheColumnsOfTheChosenTable)
{
    // An SQLite file in the test's folder, holding two tables.
    const QString file = dir.file(QStringLiteral("picker.sqlite"));
    sql::Connection connection;
    sql::ConnectParams params;
    params.kind = sql::Kind::Sqlite;
    params.database = file;
    ASSERT_TRUE(connection.open(params)) << u8(connection.lastError());
    ASSERT_GE(connection.execute(QStringLiteral("create table haltung (id integer, bezeichnung text)")), 0);
    ASSERT_GE(connection.execute(QStringLiteral("create table Schacht (nr text)")), 0);
    customDlg_init(QString(), QStringLiteral("Tabellen"), QStringLiteral("OK"), QStringLiteral("Abbrechen"));
    // The pickers read tables and columns through this connection.
    customDlg_setConnection(&connection);
    customDlg_addDbTableField(QStringLiteral("tab"), QStringLiteral("Tabelle:"), 200);
    customDlg_addDbColumnField(QStringLiteral("tab"), QStringLiteral("col"), QStringLiteral("Spalte:"), 200);
    QComboBox* tables = comboOf(QStringLiteral("tab"));
    QComboBox* columns = comboOf(QStringLiteral("col"));
    ASSERT_TRUE(tables && columns);
    // Table names are listed with their case kept.
    EXPECT_EQ(itemTexts(tables), (QStringList{"haltung", "Schacht"}));
    // No table is chosen yet, so there are no columns.
    EXPECT_TRUE(itemTexts(columns).isEmpty());
    tables->setCurrentIndex(0);
    EXPECT_EQ(itemTexts(columns), (QStringList{"id", "bezeichnung"}));
    columns->setCurrentIndex(1);
    EXPECT_EQ(customDlg_getValue(QStringLiteral("col")), QStringLiteral("bezeichnung"));
    // Another table: its columns; the chosen column is not among them and goes.
    tables->setCurrentIndex(1);
    // "bezeichnung" is not a column of "Schacht", so the choice is dropped.
    EXPECT_EQ(itemTexts(columns), QStringList{"nr"});
    EXPECT_EQ(customDlg_getValue(QStringLiteral("col")), QString());
    // Setting the table by value refills the columns just as a user's choice does.
    customDlg_setValue(QStringLiteral("tab"), QStringLiteral("haltung"));
    EXPECT_EQ(itemTexts(columns), (QStringList{"id", "bezeichnung"}));
    // The connection is a local of the test; clearing it leaves the dialog without a pointer to it
    // once the test ends.
    customDlg_setConnection(nullptr);
}

TEST_F(CustomDlgTest, GroupsHoldTheirFieldsAndTheNextFieldFollowsBelow)
{
    customDlg_init(QString(), QStringLiteral("Gruppen"), QStringLiteral("OK"), QStringLiteral("Abbrechen"));
    customDlg_addEdit(QStringLiteral("a"), QStringLiteral("A:"), 100);
    // Fields added after beginGroup go into a group box.
    customDlg_beginGroup(QStringLiteral("Optionen"));
    customDlg_addEdit(QStringLiteral("b"), QStringLiteral("B:"), 100);
    customDlg_addCheckbox(QStringLiteral("c"), QStringLiteral("C:"), QStringLiteral("mit"), QStringLiteral("1"),
                          QStringLiteral("0"));
    const TField* b = fieldOf(QStringLiteral("b"));
    const TField* c = fieldOf(QStringLiteral("c"));
    auto* group = qobject_cast<QGroupBox*>(b->control->parentWidget());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), QStringLiteral("Optionen"));
    EXPECT_EQ(c->control->parentWidget(), group);
    // The group takes the row after "a", at 41.
    EXPECT_EQ(group->y(), 41);   // the row after "a"
    customDlg_closeGroup();
    // Closing sizes the group to its last control's bottom plus 4, and 8 more.
    EXPECT_EQ(group->height(), c->control->y() + c->control->height() + 4 + 8);
    customDlg_addEdit(QStringLiteral("d"), QStringLiteral("D:"), 100);
    const TField* d = fieldOf(QStringLiteral("d"));
    EXPECT_EQ(d->control->parentWidget(), frmCustomDlg->FieldsPanel);
    // The next field follows 8 pixels below the group, back on the panel.
    EXPECT_EQ(d->control->y(), group->y() + group->height() + 8);
    // A second close does nothing; a group left open is closed by the showing.
    const QRect before = group->geometry();
    customDlg_closeGroup();
    EXPECT_EQ(group->geometry(), before);
    customDlg_beginGroup(QStringLiteral("Offen"));
    customDlg_addEdit(QStringLiteral("e"), QStringLiteral("E:"), 100);
    auto* open = qobject_cast<QGroupBox*>(fieldOf(QStringLiteral("e"))->control->parentWidget());
    ASSERT_NE(open, nullptr);
    script.push_back([&](TfrmCustomDlg& form) {
        // The showing closed the open group, so the container is the panel again.
        EXPECT_EQ(frmCustomDlg->container, frmCustomDlg->FieldsPanel);
        EXPECT_GE(open->height(), fieldOf(QStringLiteral("e"))->control->y() + 21);
        // The window holds the group and the fields in it.
        EXPECT_GE(form.ScrollBox->width(), open->x() + open->width());
        form.CancelButton->click();
    });
    EXPECT_FALSE(customDlg_execute());
    // The values of fields in groups are read like the others.
    customDlg_setValue(QStringLiteral("b"), QStringLiteral("im Rahmen"));
    EXPECT_EQ(customDlg_getValue(QStringLiteral("b")), QStringLiteral("im Rahmen"));
    // A new dialog starts without the groups of the last.
    customDlg_init(QString(), QStringLiteral("Neu"), QStringLiteral("OK"), QString());
    // init removes the group boxes of the previous dialog.
    EXPECT_TRUE(frmCustomDlg->FieldsPanel->findChildren<QGroupBox*>().isEmpty());
}

namespace {
// Counts the calls of the database function.
int g_sqlCalls = 0;
// Installed as the parser's database callback below: counts each call and answers "1".
void countSql(const QString&, const QString&, const QStringList&, QString& result)
{
    ++g_sqlCalls;
    result = QStringLiteral("1");
}
} // namespace

TEST_F(CustomDlgTest, EnableRulesFollowTheValuesAndTakeThemAsPlainOperands)
{
    customDlg_init(QString(), QStringLiteral("Regeln"), QStringLiteral("OK"), QStringLiteral("Abbrechen"));
    customDlg_addCombobox(QStringLiteral("kind"), QStringLiteral("1:Haltung;2:Schacht"), QStringLiteral("Art:"), 100);
    customDlg_addEdit(QStringLiteral("name"), QStringLiteral("Name:"), 100);
    customDlg_addEdit(QStringLiteral("detail"), QStringLiteral("Detail:"), 100);
    customDlg_addRadiobutton(QStringLiteral("mode"), QStringLiteral("Modus:"), QStringLiteral("an"), QStringLiteral("an"));
    customDlg_addRadiobutton(QStringLiteral("mode"), QString(), QStringLiteral("aus"), QStringLiteral("aus"));
    customDlg_addEdit(QStringLiteral("extra"), QStringLiteral("Extra:"), 100);
    // (Texts compare as they stand: "=" between them takes no blanks.)
    customDlg_addEnableRule(QStringLiteral("detail"), QStringLiteral("[kind] = 2 and not ([name]=)"));
    customDlg_addEnableRule(QStringLiteral("extra"), QStringLiteral("[mode]=an"));
    QLineEdit* detail = editOf(QStringLiteral("detail"));
    QLineEdit* extra = editOf(QStringLiteral("extra"));
    // Kind 1 disables detail; mode has no checked button, so extra is off too.
    customDlg_setValue(QStringLiteral("kind"), QStringLiteral("1"));
    EXPECT_FALSE(detail->isEnabled());
    EXPECT_FALSE(extra->isEnabled());
    // The user's changes switch the fields.
    comboOf(QStringLiteral("kind"))->setCurrentIndex(1);
    // Kind 2 alone is not enough while name is empty.
    EXPECT_FALSE(detail->isEnabled());   // no name yet
    QTest::keyClicks(editOf(QStringLiteral("name")), QStringLiteral("S1"));
    EXPECT_TRUE(detail->isEnabled());
    QTest::mouseClick(controlOf<QRadioButton>(QStringLiteral("mode")), Qt::LeftButton, {}, QPoint(5, 10));
    EXPECT_TRUE(extra->isEnabled());
    QTest::mouseClick(controlOf<QRadioButton>(QStringLiteral("mode"), 1), Qt::LeftButton, {}, QPoint(5, 10));
    EXPECT_FALSE(extra->isEnabled());

    // A value that looks like a condition or a function stays one operand: it neither opens the field
    // nor runs the database function.
    const TSqlFunctionProc before = geoFunctionParser_sqlCallback;
    // The callback is global, so it is put back below and other tests get the one they had.
    geoFunctionParser_sqlCallback = &countSql;
    g_sqlCalls = 0;
    customDlg_setValue(QStringLiteral("kind"), QStringLiteral("1"));
    // Each typed text is taken as one value in the rule, so kind 1 keeps detail disabled whatever
    // the text holds.
    for (const char* typed : {"x ) or ( 1 = 1", "1 or 1", "%sql(db;select 1)", "[kind]", "a=b"}) {
        SCOPED_TRACE(typed);
        editOf(QStringLiteral("name"))->setText(QString::fromUtf8(typed));
        EXPECT_FALSE(detail->isEnabled());
    }
    // Even a rule that holds %sql does not run the callback when a value changes: the counter
    // stays at 0.
    customDlg_addEnableRule(QStringLiteral("extra"), QStringLiteral("[name]=%sql(db;select 1)"));
    editOf(QStringLiteral("name"))->setText(QStringLiteral("1"));
    EXPECT_EQ(g_sqlCalls, 0);
    geoFunctionParser_sqlCallback = before;
    // Equal values are still equal, whatever they hold.
    TStringList values;
    values.setValue(QStringLiteral("a"), QStringLiteral("x ) or (1"));
    values.setValue(QStringLiteral("b"), QStringLiteral("x ) or (1"));
    values.setValue(QStringLiteral("c"), QStringLiteral("y"));
    // Two equal values compare equal, whatever brackets and words they hold.
    EXPECT_TRUE(geoFunctionParser_booleanCondition(customDlg_expandRule(QStringLiteral("[a]=[b]"), values)));
    EXPECT_FALSE(geoFunctionParser_booleanCondition(customDlg_expandRule(QStringLiteral("[a]=[c]"), values)));
    // "y" equals "Y", so the comparison ignores case.
    EXPECT_TRUE(geoFunctionParser_booleanCondition(customDlg_expandRule(QStringLiteral("[c]=Y"), values)));
}

TEST_F(CustomDlgTest, HooksCheckTheStartFollowChangesAndAnswerTheCallersButtons)
{
    customDlg_init(QString(), QStringLiteral("Hooks"), QStringLiteral("Start"), QStringLiteral("Abbrechen"));
    customDlg_addEdit(QStringLiteral("name"), QStringLiteral("Name:"), 100);
    int changes = 0;
    int checks = 0;
    // The change hook runs on every change of a value, once per typed character.
    customDlg_setChangeHook([&] { ++changes; });
    // The start check runs on each press of Start; false keeps the dialog open.
    customDlg_setStartCheck([&] {
        ++checks;
        return !customDlg_getValue(QStringLiteral("name")).isEmpty();
    });
    QTest::keyClicks(editOf(QStringLiteral("name")), QStringLiteral("ab"));
    EXPECT_EQ(changes, 2);
    customDlg_setValue(QStringLiteral("name"), QString());
    // Clearing the value with setValue triggers at least one more change.
    EXPECT_GE(changes, 3);
    // The start check keeps the dialog open while the name is empty.
    script.push_back([&](TfrmCustomDlg& form) {
        form.StartButton->click();
        // The start was refused, so the dialog is still shown and result is still -1.
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(form.result, -1);
        QTest::keyClicks(editOf(QStringLiteral("name")), QStringLiteral("H1"));
        form.StartButton->click();
    });
    EXPECT_TRUE(customDlg_execute());
    // Two presses of Start gave two checks.
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(customDlg_getValue(QStringLiteral("name")), QStringLiteral("H1"));

    // The caller's own buttons: start and cancel set the result, disable the button, and call the
    // hooks; start remembers the values under the dialog's key first.
    customDlg_init(QStringLiteral("eigen"), QStringLiteral("Eigene Knöpfe"), QString(), QString());
    customDlg_addEdit(QStringLiteral("name"), QStringLiteral("Name:"), 100);
    // The caller's own buttons, placed on the fields panel; the dialog's own two have empty
    // captions.
    auto* start = new QPushButton(QStringLiteral("Los"), frmCustomDlg->FieldsPanel);
    auto* stop = new QPushButton(QStringLiteral("Halt"), frmCustomDlg->FieldsPanel);
    customDlg_setUserControls(start, stop);
    customDlg_restoreValues(QStringLiteral("eigen"));
    int started = 0, cancelled = 0;
    QStringList remembered;
    customDlg_setUserStart([&] {
        ++started;
        remembered = customDlg_rememberedValues().items();
    });
    customDlg_setUserCancel([&] { ++cancelled; });
    customDlg_setValue(QStringLiteral("name"), QStringLiteral("S5"));
    // Start sets result 1, disables the button and remembers the values under "eigen" before
    // calling the hook, which already sees the line.
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(frmCustomDlg->result, 1);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(remembered, QStringList{QStringLiteral("eigen:name=S5")});
    // Cancel sets result 2 and disables its button.
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(frmCustomDlg->result, 2);
    EXPECT_FALSE(stop->isEnabled());
    // A new dialog clears the hooks and the buttons.
    customDlg_init(QString(), QStringLiteral("Neu"), QStringLiteral("OK"), QString());
    // init clears all hooks and the caller's buttons.
    EXPECT_FALSE(frmCustomDlg->onChange);
    EXPECT_FALSE(frmCustomDlg->onStartCheck);
    EXPECT_FALSE(frmCustomDlg->onUserStart);
    EXPECT_EQ(frmCustomDlg->userStartControl, nullptr);
}

TEST_F(CustomDlgTest, RadioButtonsSetBeforeShowingAreCheckedWhenShown)
{
    customDlg_init(QStringLiteral("radios"), QStringLiteral("Radio"), QStringLiteral("OK"), QStringLiteral("Abbrechen"));
    customDlg_addRadiobutton(QStringLiteral("mode"), QStringLiteral("Modus:"), QStringLiteral("an"), QStringLiteral("an"));
    customDlg_addRadiobutton(QStringLiteral("mode"), QString(), QStringLiteral("aus"), QStringLiteral("aus"));
    // Set before the dialog is shown.
    customDlg_setValue(QStringLiteral("mode"), QStringLiteral("aus"));
    script.push_back([](TfrmCustomDlg& form) {
        EXPECT_TRUE(controlOf<QRadioButton>(QStringLiteral("mode"), 1)->isChecked());
        form.StartButton->click();
    });
    // Start remembers the checked button under the dialog's key.
    EXPECT_TRUE(customDlg_execute());
    // Remembered under the dialog's key: the next dialog of that key shows it again.
    EXPECT_EQ(customDlg_rememberedValues().items(), QStringList{QStringLiteral("radios:mode=aus")});
    // Same key and no setValue: the remembered "aus" is checked when the dialog is shown.
    customDlg_init(QStringLiteral("radios"), QStringLiteral("Radio"), QStringLiteral("OK"), QStringLiteral("Abbrechen"));
    customDlg_addRadiobutton(QStringLiteral("mode"), QStringLiteral("Modus:"), QStringLiteral("an"), QStringLiteral("an"));
    customDlg_addRadiobutton(QStringLiteral("mode"), QString(), QStringLiteral("aus"), QStringLiteral("aus"));
    script.push_back([](TfrmCustomDlg& form) {
        EXPECT_TRUE(controlOf<QRadioButton>(QStringLiteral("mode"), 1)->isChecked());
        EXPECT_FALSE(controlOf<QRadioButton>(QStringLiteral("mode"), 0)->isChecked());
        form.CancelButton->click();
    });
    EXPECT_FALSE(customDlg_execute());
}
