#pragma once

#include <QMetaObject>
#include <QString>
#include <QtGlobal>

#include <map>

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
    ~TextView();
    TextView(const TextView &) = delete;
    TextView &operator=(const TextView &) = delete;

    void emptyAtStartup();
    void enableHighlightAtStartup();
    void showTextClicked();
    void highlightWordClicked();
    void highlightSentenceClicked();
    // The Speak command handed this text to the engine as this stream, and the stream ended.
    void textSpoken(int stream, const QString &text);
    void streamEnded(int stream);
    // A span of the stream's text; it lights up only while that text is still the box's.
    void word(int stream, int characterPosition, int length);
    void sentence(int stream, int characterPosition, int length);
    void chooseFont();
    void chooseBackground();

private:
    struct SpokenText {
        QString text;
        quint64 comparedAt; // the box's revision at the last comparison
        bool isBoxText;
    };
    bool belongsToBox(int stream);
    void highlight(int stream, TCheckBox *option, int characterPosition, int length);

    Controls m_c;
    std::map<int, SpokenText> m_spoken; // the streams not yet ended
    quint64 m_revision = 0;             // counts the changes of the box's text
    QMetaObject::Connection m_watch;
};
