#pragma once
// The linked fields of the image export size dialog: pixel width, pixel height and resolution of an
// image that stands for a paper of a fixed size. Changing one field recalculates the others so that
// the image keeps the paper's proportions; a paper width of 0 switches the linking off. Accepting
// refuses images of more than 7,400,000 pixels. The dialog window forwards its edits here and shows
// the texts this class holds.
#include <QString>

// Largest image an export makes, in pixels (width x height).
inline constexpr qint64 printout_imagePixelBudget = 7400000;

class ImageSizeLinker {
public:
    enum class Field { Width, Height, Resolution };
    enum class Verdict { Ok, TooLarge, NotAnInteger };

    // The paper the image stands for, in metres; a width of 0 or less switches the linking off.
    double fixPaperWidthInM = 0;
    double fixPaperHeightInM = 0;

    // Field texts as shown.
    QString text(Field field) const;
    // Sets a field's text without linking (the caller filling the dialog).
    void setText(Field field, const QString& text);
    // The user changed a field: its text is stored and, when linking is on and no update is running,
    // the other fields are recalculated. An update that cannot be computed (a paper side of no size)
    // writes nothing; the fields go on following each other afterwards.
    void edited(Field field, const QString& text);
    // Showing the dialog: linking is ready again.
    void show();
    // True while an update writes the fields (their change notifications are then ignored).
    bool isUpdating() const { return m_updating; }
    // OK: width and height read as integers; Ok when width x height is within the budget. Otherwise
    // the reason, and message holds the text to show.
    Verdict accept(int& width, int& height, QString& message) const;

private:
    void update(Field field);

    QString m_texts[3];
    bool m_updating = false;
};
