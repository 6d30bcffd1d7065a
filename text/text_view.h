#pragma once

class QWidget;
class TCheckBox;
class TColorDialog;
class TFontDialog;
class TMemo;

// The text box's display options, the highlight of the spoken word or sentence, and the font
// and colour choices.
class TextView {
public:
    struct Controls {
        TMemo *memo;
        TCheckBox *showText;
        TCheckBox *highlightWord;
        TCheckBox *highlightSentence;
        TFontDialog *fontDialog;
        TColorDialog *colorDialog;
        QWidget *dialogOwner;
    };

    explicit TextView(Controls controls);

    void emptyAtStartup();
    void enableHighlightAtStartup();
    void showTextClicked();
    void highlightWordClicked();
    void highlightSentenceClicked();
    void word(int characterPosition, int length);
    void sentence(int characterPosition, int length);
    void chooseFont();
    void chooseBackground();

private:
    Controls m_c;
};
