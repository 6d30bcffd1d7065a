#include "text/memo.h"

#include "platform/memory_release.h"
#include "text/memo_accessible.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QThread>

#include <algorithm>
#include <climits>
#include <cmath>
#include <future>
#include <vector>

namespace {

constexpr int Margin = 4; // around the text, as Qt's own text boxes have it

// Keeps Qt from building its own layout of the document, which would lay out a long paragraph
// whole; the box lays out what it shows itself.
class UnlaidLayout : public QAbstractTextDocumentLayout {
public:
    using QAbstractTextDocumentLayout::QAbstractTextDocumentLayout;
    void draw(QPainter *, const PaintContext &) override {}
    int hitTest(const QPointF &, Qt::HitTestAccuracy) const override { return -1; }
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override { return {}; }
    QRectF frameBoundingRect(QTextFrame *) const override { return {}; }
    QRectF blockBoundingRect(const QTextBlock &) const override { return {}; }

protected:
    void documentChanged(int, int, int) override {}
};

// How far apart the document's own paragraph breaks may lie at least, in characters.
constexpr int ParagraphSpan = 1 << 16;

// The text as the document keeps it. Every line break (CR LF, CR or LF) is one character, as a
// paragraph break would be; most become line separators inside a paragraph, so that a text of
// many short lines costs no more to hold than one paragraph, and only one in every
// ParagraphSpan characters or more stays a paragraph break, so that what a QTextCursor goes
// over to find its place stays short.
QString storedForm(const QString &text) {
    const QStringView view(text);
    // The next LF and the next CR, each looked for again only once passed.
    qsizetype lf = -2;
    qsizetype cr = -2;
    auto nextBreak = [&](qsizetype from) {
        if (lf != -1 && lf < from)
            lf = view.indexOf(u'\n', from);
        if (cr != -1 && cr < from)
            cr = view.indexOf(u'\r', from);
        return lf < 0 ? cr : cr < 0 ? lf : std::min(lf, cr);
    };
    qsizetype at = nextBreak(0);
    if (at < 0)
        return text;
    QString stored;
    stored.reserve(text.size());
    qsizetype from = 0;
    qsizetype lastBreak = 0;
    for (; at >= 0; at = nextBreak(from)) {
        stored += view.mid(from, at - from);
        from = at + 1;
        if (view[at] == u'\r' && from < view.size() && view[from] == u'\n')
            ++from;
        if (stored.size() - lastBreak >= ParagraphSpan) {
            stored += u'\n';
            lastBreak = stored.size();
        } else {
            stored += QChar::LineSeparator;
        }
    }
    stored += view.mid(from);
    return stored;
}

// How much of a long text goes into the document in one turn of the event loop: little enough
// that the first sound and the window's answers wait a millisecond or two for it, not more.
constexpr qsizetype SliceSize = qsizetype(1) << 16;
// A text this long, once let go, is worth handing back to the system.
constexpr qsizetype ReleaseSize = qsizetype(1) << 20;

bool isLineBreak(QChar c) {
    return c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

constexpr qsizetype Block = 4096;

// Where the first break other than LF is, or the text's size. Most texts have none; a long one is
// tested in blocks whose loop the compiler turns into tests of many characters at once.
qsizetype firstOtherBreakIn(QStringView text) {
    const char16_t *c = text.utf16();
    qsizetype at = 0;
    for (; at + Block <= text.size(); at += Block) {
        char16_t found = 0;
        for (qsizetype i = 0; i < Block; ++i)
            found |= char16_t(c[at + i] == u'\r') | char16_t((c[at + i] & 0xFFFE) == 0x2028);
        if (found)
            break;
    }
    for (; at < text.size(); ++at)
        if (isLineBreak(text[at]))
            return at;
    return text.size();
}

// A very long text is bound by the memory's pace, which one core does not reach: its parts are
// tested on threads at once, and the earliest break found counts.
qsizetype firstOtherBreak(QStringView text) {
    constexpr qsizetype PartsFrom = qsizetype(1) << 22;
    const qsizetype parts =
        std::min<qsizetype>({qsizetype(QThread::idealThreadCount()), 8, text.size() / PartsFrom});
    if (parts < 2)
        return firstOtherBreakIn(text);
    const qsizetype part = (text.size() / parts + Block - 1) / Block * Block;
    std::vector<std::future<qsizetype>> later;
    for (qsizetype from = part; from < text.size(); from += part) {
        const QStringView piece = text.sliced(from, std::min(part, text.size() - from));
        later.push_back(std::async(std::launch::async, [piece, from] {
            const qsizetype at = firstOtherBreakIn(piece);
            return at < piece.size() ? from + at : -1;
        }));
    }
    const qsizetype first = firstOtherBreakIn(text.first(part));
    if (first < part) // the others are still waited for, by their futures
        return first;
    for (std::future<qsizetype> &found : later)
        if (const qsizetype at = found.get(); at >= 0)
            return at;
    return text.size();
}

// The text as the box gives it back: every line break (CR LF, CR, LF, U+2028, U+2029) one "\n".
// A text whose breaks are all LF is returned itself, shared.
QString plainForm(const QString &text) {
    const qsizetype first = firstOtherBreak(text);
    if (first == text.size())
        return text;
    const QChar *begin = text.constData();
    const QChar *end = begin + text.size();
    const QChar *at = begin + first;
    QString plain;
    plain.reserve(text.size());
    plain.append(begin, at - begin);
    for (; at < end; ++at) {
        if (*at == u'\r' && at + 1 < end && at[1] == u'\n')
            ++at;
        plain += isLineBreak(*at) ? QChar(u'\n') : *at;
    }
    return plain;
}

// A slice of plain text (breaks "\n" only) in the document's stored form, as storedForm() would
// give it; sinceBreak carries the characters since the last paragraph break from slice to slice.
QString storedSlice(QStringView plain, qsizetype &sinceBreak) {
    QString stored = plain.toString();
    QChar *c = stored.data();
    for (qsizetype i = 0, n = stored.size(); i < n; ++i) {
        if (c[i] != u'\n') {
            ++sinceBreak;
        } else if (sinceBreak >= ParagraphSpan) {
            sinceBreak = 0;
        } else {
            c[i] = QChar::LineSeparator;
            ++sinceBreak;
        }
    }
    return stored;
}

// Where an edit moves a position, as a QTextCursor would be moved.
int adjusted(int position, int from, int removed, int added) {
    if (position < from)
        return position;
    if (position < from + removed)
        return from;
    return position + added - removed;
}

// Asks for the kinds of data on offer only, not for a text that may be megabytes long.
bool clipboardOffersText() {
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasText();
}

} // namespace

// One character back, a surrogate pair whole: Backspace takes a grapheme apart from its end.
int TMemo::previousCharacter(int position) const {
    if (position >= 2 && m_document->characterAt(position - 1).isLowSurrogate() &&
        m_document->characterAt(position - 2).isHighSurrogate())
        return position - 2;
    return std::max(0, position - 1);
}

TMemo::TMemo(QWidget *parent)
    : QAbstractScrollArea(parent), m_fontColor(clBlue), m_color(clWindow),
      m_document(new QTextDocument(this)), m_layout(m_document) {
    m_document->setDocumentLayout(new UnlaidLayout(m_document));
    connect(m_document, &QTextDocument::contentsChange, this, &TMemo::contentsChange);
    connect(m_document, &QTextDocument::contentsChanged, this, &TMemo::textChanged);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    m_layout.setFont(font());
    UpdateSelectionColours();
    MemoAccessible::follow(this);
}

void TMemo::SetFontColor(TColor color) {
    m_fontColor = color;
    UpdateSelectionColours();
}

void TMemo::SetColor(TColor color) {
    m_color = color;
    UpdateSelectionColours();
}

int TMemo::lastPosition() const {
    return std::max(0, m_document->characterCount() - 1);
}

void TMemo::SetSel(qint64 start, qint64 end) {
    m_caretFollows = false;
    if (std::max(start, end) > lastPosition())
        finishPlacing();
    const qint64 last = lastPosition();
    m_anchor = int(std::clamp<qint64>(start, 0, last));
    m_position = int(std::clamp<qint64>(end, 0, last));
    m_wantedX = -1;
    viewport()->update();
    emit cursorPositionChanged();
}

void TMemo::GetSel(int &start, int &end) const {
    start = std::min(m_anchor, m_position);
    end = std::max(m_anchor, m_position);
}

void TMemo::ScrollCaret() {
    ensureCursorVisible();
}

void TMemo::UpdateSelectionColours() {
    if (m_applying)
        return;
    QPalette p = palette();
    const QColor text = ColorToQColor(m_fontColor);
    const QColor base = ColorToQColor(m_color);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Base, base);
    }
    // The selection shows in the active colours whenever the box is its window's focus widget,
    // also while the window is inactive.
    const bool shown = window()->focusWidget() == this;
    const QPalette app = QGuiApplication::palette();
    p.setColor(QPalette::Active, QPalette::Highlight,
               app.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Active, QPalette::HighlightedText,
               app.color(QPalette::Active, QPalette::HighlightedText));
    p.setColor(QPalette::Inactive, QPalette::Highlight,
               shown ? app.color(QPalette::Active, QPalette::Highlight) : base);
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               shown ? app.color(QPalette::Active, QPalette::HighlightedText) : text);
    if (p == palette() && p.resolveMask() == palette().resolveMask())
        return;
    m_applying = true;
    setPalette(p);
    m_applying = false;
}

// --- the text

QString TMemo::toPlainText() const {
    if (!m_text.isNull())
        return m_text;
    // toPlainText() of the document would turn no-break spaces into spaces.
    QString text = m_document->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

void TMemo::setPlainText(const QString &text) {
    beginPlacing(text, false);
    m_anchor = m_position = 0;
    m_wantedX = -1;
    verticalScrollBar()->setValue(0);
    emit cursorPositionChanged();
}

void TMemo::clear() {
    setPlainText(QString());
}

void TMemo::insertPlainText(const QString &text) {
    if (text.isEmpty())
        return;
    if (m_document->isEmpty()) {
        beginPlacing(text, true);
        m_anchor = m_position = lastPosition();
        m_wantedX = -1;
        emit cursorPositionChanged();
        if (!isPlacing())
            ensureCursorVisible();
        return;
    }
    replaceSelection(text);
}

QString TMemo::textBetween(int from, int to) const {
    from = std::clamp(from, 0, lastPosition());
    to = std::clamp(to, from, lastPosition());
    // Character by character for what a screen reader reads at a time; a long range in one copy.
    if (to - from > MemoLayout::PieceSize)
        return toPlainText().mid(from, to - from);
    QString text;
    text.reserve(to - from);
    for (int i = from; i < to; ++i) {
        const QChar c = m_document->characterAt(i);
        text += c == QChar::ParagraphSeparator || c == QChar::LineSeparator ? QChar(u'\n') : c;
    }
    return text;
}

// The first slice replaces the document at once; the rest follow from the event loop.
void TMemo::beginPlacing(const QString &text, bool caretAtEnd) {
    const bool release =
        m_text.size() >= ReleaseSize || m_document->characterCount() >= ReleaseSize;
    if (isPlacing())
        m_document->setUndoRedoEnabled(true);
    m_placing.stop();
    m_text = plainForm(text);
    m_placed = 0;
    m_sinceBreak = 0;
    m_caretFollows = caretAtEnd;
    m_rangeHeight = 0; // the scroll bar follows the new text from its first slice
    const qsizetype end = sliceEnd();
    m_placingSlice = true;
    // Through the document, not a cursor: a cursor would go over the whole paragraph it ends in
    // to find its place on the screen.
    m_document->setPlainText(storedSlice(QStringView(m_text).left(end), m_sinceBreak));
    m_placingSlice = false;
    m_placed = end;
    if (isPlacing()) {
        m_document->setUndoRedoEnabled(false); // the slices are one text, not edits to undo
        m_placing.start(0, this);
    }
    if (release)
        ReturnFreedMemorySoon();
}

qsizetype TMemo::sliceEnd() const {
    qsizetype end = std::min(m_placed + SliceSize, m_text.size());
    if (end < m_text.size() && m_text.at(end - 1).isHighSurrogate())
        ++end; // a pair stays whole
    return end;
}

void TMemo::placeSlice() {
    const qsizetype end = sliceEnd();
    const QString stored =
        storedSlice(QStringView(m_text).mid(m_placed, end - m_placed), m_sinceBreak);
    {
        // Moved inside an edit block, the cursor does not look for its place on the screen.
        QTextCursor cursor(m_document);
        m_placingSlice = true;
        cursor.beginEditBlock();
        cursor.setPosition(lastPosition());
        cursor.insertText(stored);
        cursor.endEditBlock();
        m_placingSlice = false;
    }
    m_placed = end;
    if (isPlacing())
        return;
    m_placing.stop();
    updateScrollRange();
    m_document->setUndoRedoEnabled(true);
    if (std::exchange(m_caretFollows, false)) {
        m_anchor = m_position = lastPosition();
        emit cursorPositionChanged();
        ensureCursorVisible();
    }
}

void TMemo::finishPlacing() {
    while (isPlacing())
        placeSlice();
}

// After an edit the document alone holds the text.
void TMemo::forgetText() {
    if (m_text.isNull())
        return;
    if (isPlacing()) {
        m_placing.stop();
        m_document->setUndoRedoEnabled(true);
    }
    if (m_text.size() >= ReleaseSize)
        ReturnFreedMemorySoon();
    m_text = QString();
    m_placed = 0;
    m_caretFollows = false;
}

QTextCursor TMemo::textCursor() const {
    const_cast<TMemo *>(this)->finishPlacing();
    return editCursor();
}

void TMemo::setTextCursor(const QTextCursor &cursor) {
    finishPlacing();
    SetSel(cursor.anchor(), cursor.position());
    releaseParagraphCopies();
    restartBlink();
    ensureCursorVisible();
}

QTextCursor TMemo::editCursor() const {
    QTextCursor cursor(m_document);
    cursor.setPosition(std::clamp(m_anchor, 0, lastPosition()));
    cursor.setPosition(std::clamp(m_position, 0, lastPosition()), QTextCursor::KeepAnchor);
    return cursor;
}

// A QTextCursor finds its place through the Qt layout of its paragraph, which starts with a
// copy of the whole paragraph; the box never draws with that layout, so it lets the copy go.
void TMemo::releaseParagraphCopies() {
    for (int position : {m_anchor, m_position}) {
        const QTextBlock block = m_document->findBlock(position);
        if (block.isValid() && block.length() > MemoLayout::PieceSize)
            block.layout()->setText(QString());
    }
}

void TMemo::contentsChange(int from, int removed, int added) {
    if (!m_placingSlice)
        forgetText();
    m_layout.documentChanged(from, removed, added);
    m_anchor = std::clamp(adjusted(m_anchor, from, removed, added), 0, lastPosition());
    m_position = std::clamp(adjusted(m_position, from, removed, added), 0, lastPosition());
    // While a long text is placed, the scroll bar follows in steps: drawn again at every slice, it
    // would cost more than the slice.
    if (!m_placingSlice || !isPlacing() || m_layout.height() >= m_rangeHeight + m_rangeHeight / 16)
        updateScrollRange();
    // Text placed below what the screen shows leaves the screen as it is (the caret and the
    // selection move only with text at or after the change).
    if (from <= m_painted.end || verticalScrollBar()->value() != m_painted.scroll ||
        viewport()->height() != m_painted.height)
        viewport()->update();
}

void TMemo::replaceSelection(const QString &text) {
    finishPlacing();
    QTextCursor cursor = editCursor();
    // A line break typed on its own stays a paragraph break.
    cursor.insertText(text == u"\n" ? text : storedForm(text));
    moveCaret(cursor.position(), false);
    releaseParagraphCopies();
}

void TMemo::removeRange(int from, int to) {
    if (from == to)
        return;
    finishPlacing();
    m_anchor = from;
    m_position = to;
    QTextCursor cursor = editCursor();
    cursor.removeSelectedText();
    moveCaret(cursor.position(), false);
    releaseParagraphCopies();
}

QString TMemo::selectedText() {
    if (!hasSelection())
        return QString();
    QTextCursor cursor = editCursor();
    QString text = cursor.selectedText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    releaseParagraphCopies();
    return text;
}

void TMemo::copy() {
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void TMemo::cut() {
    if (!hasSelection())
        return;
    copy();
    removeRange(std::min(m_anchor, m_position), std::max(m_anchor, m_position));
}

void TMemo::paste() {
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty())
        insertPlainText(text);
}

void TMemo::selectAll() {
    finishPlacing();
    m_anchor = 0;
    moveCaret(lastPosition(), true);
}

void TMemo::undo() {
    finishPlacing();
    QTextCursor cursor = editCursor();
    m_document->undo(&cursor);
    SetSel(cursor.anchor(), cursor.position());
    releaseParagraphCopies();
    ensureCursorVisible();
}

void TMemo::redo() {
    finishPlacing();
    QTextCursor cursor = editCursor();
    m_document->redo(&cursor);
    SetSel(cursor.anchor(), cursor.position());
    releaseParagraphCopies();
    ensureCursorVisible();
}

// --- geometry

void TMemo::syncWidth() {
    m_layout.setWidth(viewport()->width() - 2 * Margin);
}

void TMemo::updateScrollRange() {
    syncWidth();
    QScrollBar *bar = verticalScrollBar();
    m_rangeHeight = m_layout.height();
    const qint64 total = m_rangeHeight + 2 * Margin;
    const int page = viewport()->height();
    const QSignalBlocker blocker(bar);
    bar->setRange(0, int(std::clamp<qint64>(total - page, 0, INT_MAX)));
    bar->setPageStep(std::max(1, page));
    bar->setSingleStep(std::max(1, int(std::lround(m_layout.lineHeight()))));
}

QPointF TMemo::toDocument(QPoint viewportPoint) const {
    return QPointF(viewportPoint.x() - Margin,
                   viewportPoint.y() - Margin + verticalScrollBar()->value());
}

// Lays out the pieces in view. Pieces laid out for the first time take their true heights;
// what was in view already keeps its place on the screen.
void TMemo::settleViewport() {
    syncWidth();
    QScrollBar *bar = verticalScrollBar();
    const int page = viewport()->height();
    for (int round = 0; round < 4; ++round) {
        const qint64 scroll = bar->value();
        const int first = m_layout.pieceAt(std::max<qint64>(0, scroll - Margin));
        int anchor = first;
        for (int i = first; i < m_layout.pieceCount(); ++i) {
            if (m_layout.pieceTop(i) + Margin - scroll > page)
                break;
            if (m_layout.isLaidOut(i)) {
                anchor = i;
                break;
            }
        }
        const qint64 anchorOnScreen = m_layout.pieceTop(anchor) - scroll;
        bool changed = false;
        qint64 y = m_layout.pieceTop(first);
        for (int i = first; i < m_layout.pieceCount() && y + Margin - scroll <= page; ++i) {
            changed |= m_layout.layOut(i);
            y += m_layout.pieceHeight(i);
        }
        if (!changed)
            return;
        updateScrollRange();
        const QSignalBlocker blocker(bar);
        bar->setValue(
            int(std::clamp<qint64>(m_layout.pieceTop(anchor) - anchorOnScreen, 0, INT_MAX)));
    }
}

QRect TMemo::cursorRect() {
    syncWidth();
    const QRectF caret = m_layout.caretRect(m_position);
    return QRectF(caret.x() + Margin, caret.y() + Margin - verticalScrollBar()->value(), 1,
                  caret.height())
        .toAlignedRect();
}

QRect TMemo::positionRect(int position) {
    syncWidth();
    position = std::clamp(position, 0, lastPosition());
    const QRectF here = m_layout.caretRect(position);
    const QRectF next = m_layout.caretRect(m_layout.nextCursorPosition(position));
    const qreal width = next.top() == here.top() ? std::max<qreal>(1, next.x() - here.x()) : 1;
    return QRectF(here.x() + Margin, here.y() + Margin - verticalScrollBar()->value(), width,
                  here.height())
        .toAlignedRect();
}

int TMemo::positionAt(QPoint viewportPoint) {
    settleViewport();
    return m_layout.hitTest(toDocument(viewportPoint));
}

void TMemo::ensureCursorVisible() {
    syncWidth();
    // What will be in view above the caret is laid out first, so that it does not move when
    // it is drawn.
    const int piece = m_layout.pieceOf(m_position);
    const int page = viewport()->height();
    qint64 above = 0;
    for (int i = piece; i >= 0 && above < page; --i) {
        m_layout.layOut(i);
        above += m_layout.pieceHeight(i);
    }
    updateScrollRange();
    const QRectF caret = m_layout.caretRect(m_position);
    QScrollBar *bar = verticalScrollBar();
    const qint64 scroll = bar->value();
    if (caret.top() + Margin < scroll + Margin)
        bar->setValue(int(std::floor(caret.top())));
    else if (caret.bottom() + Margin > scroll + page)
        bar->setValue(int(std::ceil(caret.bottom() + Margin - page)));
    settleViewport();
}

// --- events

void TMemo::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

void TMemo::scrollContentsBy(int, int) {
    viewport()->update();
}

void TMemo::paintEvent(QPaintEvent *event) {
    // The focus widget of an inactive window can change without telling the box.
    UpdateSelectionColours();
    settleViewport();
    QPainter painter(viewport());
    const QRect area = event->rect();
    painter.fillRect(area, palette().brush(QPalette::Base));
    painter.setPen(palette().color(QPalette::Text));

    const qint64 scroll = verticalScrollBar()->value();
    const bool selectionShown = hasSelection() && window()->focusWidget() == this;
    const int selectionStart = std::min(m_anchor, m_position);
    const int selectionEnd = std::max(m_anchor, m_position);
    QTextCharFormat selected;
    selected.setBackground(palette().color(QPalette::Active, QPalette::Highlight));
    selected.setForeground(palette().color(QPalette::Active, QPalette::HighlightedText));
    const int caretPiece = m_caretShown ? m_layout.pieceOf(m_position) : -1;
    int shownEnd = lastPosition(); // nothing drawn: all of it may show

    for (int piece = m_layout.pieceAt(std::max<qint64>(0, scroll - Margin + area.top()));
         piece < m_layout.pieceCount(); ++piece) {
        const qreal top = qreal(m_layout.pieceTop(piece) + Margin - scroll);
        if (top > area.bottom())
            break;
        const int start = m_layout.pieceStart(piece);
        const int length = m_layout.pieceLength(piece);
        QList<QTextLayout::FormatRange> selections;
        if (selectionShown && selectionStart < start + length && selectionEnd > start) {
            const int from = std::max(selectionStart, start);
            const int to = std::min(selectionEnd, start + length);
            selections.append({from - start, to - from, selected});
        }
        QTextLayout *layout = m_layout.layoutOf(piece);
        layout->draw(&painter, QPointF(Margin, top), selections, area);
        if (piece == caretPiece)
            layout->drawCursor(&painter, QPointF(Margin, top), m_position - start, 1);
        shownEnd = start + length;
    }
    if (area.contains(viewport()->rect()))
        m_painted = {shownEnd, scroll, viewport()->height()};
}

bool TMemo::event(QEvent *event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys the box uses itself do not go to the window's shortcuts. Escape types nothing: it
        // stays the window's Stop key.
        auto *key = static_cast<QKeyEvent *>(event);
        const bool control = key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
        if (key == QKeySequence::Copy || key == QKeySequence::Cut || key == QKeySequence::Paste ||
            key == QKeySequence::SelectAll || key == QKeySequence::Undo ||
            key == QKeySequence::Redo || key->key() == Qt::Key_Backspace ||
            key->key() == Qt::Key_Delete || key->key() == Qt::Key_Home ||
            key->key() == Qt::Key_End ||
            (!control && !key->text().isEmpty() && key->key() != Qt::Key_Escape)) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void TMemo::changeEvent(QEvent *event) {
    QAbstractScrollArea::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
        m_layout.setFont(font());
        updateScrollRange();
        viewport()->update();
        break;
    case QEvent::ActivationChange:
    case QEvent::ApplicationPaletteChange:
    case QEvent::ParentChange:
        UpdateSelectionColours();
        viewport()->update();
        break;
    default:
        break;
    }
}

void TMemo::focusInEvent(QFocusEvent *event) {
    QAbstractScrollArea::focusInEvent(event);
    UpdateSelectionColours();
    restartBlink();
}

void TMemo::focusOutEvent(QFocusEvent *event) {
    QAbstractScrollArea::focusOutEvent(event);
    UpdateSelectionColours();
    m_blink.stop();
    m_caretShown = false;
    viewport()->update();
}

void TMemo::restartBlink() {
    if (!hasFocus())
        return;
    m_caretShown = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (flash > 0)
        m_blink.start(flash / 2, this);
    else
        m_blink.stop();
    viewport()->update();
}

void TMemo::timerEvent(QTimerEvent *event) {
    if (event->timerId() == m_placing.timerId()) {
        placeSlice();
        return;
    }
    if (event->timerId() != m_blink.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    m_caretShown = !m_caretShown;
    viewport()->update(cursorRect().adjusted(-2, -1, 2, 1));
}

void TMemo::moveCaret(int position, bool keepAnchor) {
    m_caretFollows = false;
    m_position = std::clamp(position, 0, lastPosition());
    if (!keepAnchor)
        m_anchor = m_position;
    emit cursorPositionChanged();
    restartBlink();
    ensureCursorVisible();
    viewport()->update();
}

bool TMemo::handleMove(QKeyEvent *event) {
    struct Move {
        QKeySequence::StandardKey move, select;
        int kind;
    };
    enum {
        Next,
        Previous,
        NextWord,
        PreviousWord,
        Down,
        Up,
        Home,
        End,
        Start,
        Finish,
        PageDown,
        PageUp
    };
    static const Move moves[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, Next},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, Previous},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, NextWord},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, PreviousWord},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, Down},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, Up},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, Home},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, End},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, Start},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, Finish},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, PageDown},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, PageUp},
    };
    for (const Move &m : moves) {
        const bool select = event->matches(m.select);
        if (!select && !event->matches(m.move))
            continue;
        syncWidth();
        const int selectionStart = std::min(m_anchor, m_position);
        const int selectionEnd = std::max(m_anchor, m_position);
        const bool vertical =
            m.kind == Down || m.kind == Up || m.kind == PageDown || m.kind == PageUp;
        const qreal x = m_wantedX >= 0 ? m_wantedX : m_layout.caretRect(m_position).x();
        int to = m_position;
        switch (m.kind) {
        case Next:
            to = !select && hasSelection() ? selectionEnd : m_layout.nextCursorPosition(to);
            break;
        case Previous:
            to = !select && hasSelection() ? selectionStart : m_layout.previousCursorPosition(to);
            break;
        case NextWord:
            to = m_layout.nextWordStart(to);
            break;
        case PreviousWord:
            to = m_layout.previousWordStart(to);
            break;
        case Down:
            to = m_layout.verticalMove(to, x, +1);
            break;
        case Up:
            to = m_layout.verticalMove(to, x, -1);
            break;
        case Home:
            to = m_layout.lineStart(to);
            break;
        case End:
            to = m_layout.lineEnd(to);
            break;
        case Start:
            to = 0;
            break;
        case Finish:
            to = lastPosition();
            break;
        case PageDown:
        case PageUp: {
            const int direction = m.kind == PageDown ? 1 : -1;
            const qreal goal = m_layout.caretRect(to).center().y() +
                               direction * std::max(1, viewport()->height() - 2 * Margin);
            for (int steps = 0; steps < 1000; ++steps) {
                const int next = m_layout.verticalMove(to, x, direction);
                if (next == to)
                    break;
                to = next;
                const qreal y = m_layout.caretRect(to).center().y();
                if (direction > 0 ? y >= goal : y <= goal)
                    break;
            }
            break;
        }
        }
        moveCaret(to, select);
        m_wantedX = vertical ? x : -1;
        return true;
    }
    return false;
}

bool TMemo::handleEdit(QKeyEvent *event) {
    const int selectionStart = std::min(m_anchor, m_position);
    const int selectionEnd = std::max(m_anchor, m_position);
    if (event->matches(QKeySequence::Copy))
        copy();
    else if (event->matches(QKeySequence::Cut))
        cut();
    else if (event->matches(QKeySequence::Paste))
        paste();
    else if (event->matches(QKeySequence::SelectAll))
        selectAll();
    else if (event->matches(QKeySequence::Undo))
        undo();
    else if (event->matches(QKeySequence::Redo))
        redo();
    else if (hasSelection() &&
             (event->key() == Qt::Key_Backspace || event->matches(QKeySequence::Delete) ||
              event->matches(QKeySequence::DeleteStartOfWord) ||
              event->matches(QKeySequence::DeleteEndOfWord)))
        removeRange(selectionStart, selectionEnd);
    else if (event->matches(QKeySequence::DeleteStartOfWord))
        removeRange(m_layout.previousWordStart(m_position), m_position);
    else if (event->matches(QKeySequence::DeleteEndOfWord))
        removeRange(m_position, m_layout.nextWordStart(m_position));
    else if (event->key() == Qt::Key_Backspace &&
             !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)))
        removeRange(previousCharacter(m_position), m_position);
    else if (event->matches(QKeySequence::Delete))
        removeRange(m_position, m_layout.nextCursorPosition(m_position));
    else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        replaceSelection(QStringLiteral("\n"));
    else {
        const QString text = event->text();
        const bool control = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
        if (control || text.isEmpty() || text.at(0).unicode() < 0x20 || text.at(0) == u'\x7f')
            return false;
        replaceSelection(text);
    }
    return true;
}

void TMemo::keyPressEvent(QKeyEvent *event) {
    finishPlacing(); // keys go by the whole text: Ctrl+End, typing, undo
    if (handleMove(event) || handleEdit(event)) {
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void TMemo::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    settleViewport();
    const int at = m_layout.hitTest(toDocument(event->position().toPoint()));
    m_selecting = true;
    moveCaret(at, event->modifiers() & Qt::ShiftModifier);
}

void TMemo::mouseMoveEvent(QMouseEvent *event) {
    if (!m_selecting || !(event->buttons() & Qt::LeftButton))
        return;
    settleViewport();
    const QPoint inside(event->position().toPoint().x(),
                        std::clamp(event->position().toPoint().y(), -1, viewport()->height()));
    moveCaret(m_layout.hitTest(toDocument(inside)), true);
}

void TMemo::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton)
        m_selecting = false;
    else
        QAbstractScrollArea::mouseReleaseEvent(event);
}

void TMemo::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return;
    settleViewport();
    const int at = m_layout.hitTest(toDocument(event->position().toPoint()));
    const int piece = m_layout.pieceOf(at);
    const int start = m_layout.pieceStart(piece);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, m_layout.layoutOf(piece)->text());
    words.setPosition(at - start);
    const int from = words.isAtBoundary() ? at - start : int(words.toPreviousBoundary());
    words.setPosition(at - start);
    const int to = int(words.toNextBoundary());
    if (from < 0 || to < 0)
        return;
    m_anchor = start + from;
    moveCaret(start + to, true);
}

void TMemo::contextMenuEvent(QContextMenuEvent *event) {
    finishPlacing();
    QMenu menu(this);
    for (QAction *action : m_menuActions)
        menu.addAction(action);
    if (!m_menuActions.empty())
        menu.addSeparator();
    menu.addAction(tr("&Undo"), this, &TMemo::undo)->setEnabled(m_document->isUndoAvailable());
    menu.addAction(tr("&Redo"), this, &TMemo::redo)->setEnabled(m_document->isRedoAvailable());
    menu.addSeparator();
    menu.addAction(tr("Cu&t"), this, &TMemo::cut)->setEnabled(hasSelection());
    menu.addAction(tr("&Copy"), this, &TMemo::copy)->setEnabled(hasSelection());
    menu.addAction(tr("&Paste"), this, &TMemo::paste)->setEnabled(clipboardOffersText());
    menu.addAction(
            tr("Delete"), this,
            [this] { removeRange(std::min(m_anchor, m_position), std::max(m_anchor, m_position)); })
        ->setEnabled(hasSelection());
    menu.addSeparator();
    menu.addAction(tr("Select All"), this, &TMemo::selectAll)->setEnabled(!m_document->isEmpty());
    if (!actions().isEmpty()) { // the window's commands on the text, as "Save as audio…"
        menu.addSeparator();
        menu.addActions(actions());
    }
    menu.exec(event->globalPos());
}

void TMemo::inputMethodEvent(QInputMethodEvent *event) {
    finishPlacing();
    if (!event->commitString().isEmpty())
        replaceSelection(event->commitString());
    event->accept();
}

QVariant TMemo::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        return const_cast<TMemo *>(this)->cursorRect();
    case Qt::ImFont:
        return font();
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}
