#pragma once

#include "platform/clipboard_source.h"

#include <QObject>
#include <QString>

#include <functional>

// What a read of the selected text (the primary selection) gave: the text, or why there is none.
struct SelectionText {
    QString text;
    QString error; // empty when text was read

    bool ok() const { return error.isEmpty(); }
};

// Reads the selected text once, without waiting on its owner: done is called later, from the
// event loop, exactly once per read.
class SelectionReader : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void read(std::function<void(const SelectionText &)> done) = 0;

    // The reasons, in one wording everywhere.
    static QString nothingSelected() { return QStringLiteral("no text is selected"); }
    static QString tooLong() {
        return QStringLiteral("the selected text is longer than %1")
            .arg(ClipboardSource::maxTextSize());
    }
    static QString notOffered() {
        return QStringLiteral("this desktop does not let Kavix read the selected text");
    }
};
