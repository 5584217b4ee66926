#pragma once
// The image export size dialog ("JPG Ausgabe"): pixel width, pixel height and resolution of an image
// export and, for the export with a chosen size, its format (JPG or PNG). When the paper the image
// stands for is known (fixPaperWidthInM > 0) the three fields follow each other so that the image
// keeps the paper's proportions (ImageSizeLinker). OK refuses images of more than 7,400,000 pixels
// and fields that hold no integer, with a message, and the dialog stays open.
//
// The program makes one instance at start-up; the print-out window fills it, shows it modally and
// reads the fields afterwards.

#include <QDialog>

#include "printout/imagesizelogic.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TfrmPrintOutJpgSet : public QDialog {
public:
    explicit TfrmPrintOutJpgSet(QWidget* parent = nullptr);
    ~TfrmPrintOutJpgSet() override;

    // The paper area the image stands for, in metres; a width of 0 switches the linking off.
    double fixPaperWidthInM = 0;
    double fixPaperHeightInM = 0;

    // The fields as integers (0 when a field holds none).
    int pixelWidth() const;
    int pixelHeight() const;
    int pixelPerInch() const;
    // The chosen format: 0 "JPG", 1 "PNG".
    int formatIndex() const;
    QString formatText() const;
    // The format choice (Label4 and ComboBox1) can be offered or not.
    void setFormatEnabled(bool enabled);

    // The engine's image size question: the paper size and the three texts come from fields, the
    // format choice is offered, and the dialog runs modally. On OK the accepted texts go back into
    // fields and format is the chosen format; true then.
    bool askImageSize(ImageSizeLinker& fields, int& format);

    // OK: closes only when the size is accepted; otherwise the message is shown.
    void accept() override;

    QLineEdit* edtPixelWidth = nullptr;
    QLineEdit* edtPixelHeight = nullptr;
    QLineEdit* edtPixelPerInch = nullptr;
    QLabel* Label4 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fieldEdited(ImageSizeLinker::Field field, const QString& text);
    QLineEdit* edit(ImageSizeLinker::Field field) const;
    void takeFieldTexts();

    ImageSizeLinker m_linker;
};
