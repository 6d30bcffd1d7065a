#pragma once

#include <QFont>
#include <QRectF>
#include <QTextLayout>

#include <memory>
#include <vector>

class QTextDocument;

// Lays out a document's text in pieces of at most a few thousand characters, and only the
// pieces that are asked for, so that a huge paragraph costs what is on the screen. A piece ends
// after a blank near a fixed grid point of its paragraph (inside an unbreakable run: at a
// character boundary), so where a piece starts depends on the text around it alone; every
// piece starts a new line. Pieces not laid out yet count with an estimated height.
//
// Coordinates are the document's: y from 0 at the top of the first line, x from 0 at the
// start of a line. Positions are the document's (UTF-16 units, a paragraph break counting one).
class MemoLayout {
public:
    static constexpr int PieceSize = 2048;      // the grid of piece starts inside a paragraph
    static constexpr int BreakWindow = 256;     // how far back from a grid point a blank is sought
    static constexpr int BoundaryLookAhead = 8; // how far past it a boundary looks

    explicit MemoLayout(QTextDocument *document);
    ~MemoLayout();

    void setFont(const QFont &font);
    void setWidth(qreal width); // the width lines wrap at
    qreal width() const { return m_width; }
    const QFont &font() const { return m_font; }
    // Follows a change of the document; keeps the heights of the paragraphs it did not touch.
    void documentChanged(int from, int removed, int added);

    int pieceCount() const { return int(m_heights.size()); }
    qint64 height();
    qint64 pieceTop(int piece);
    int pieceHeight(int piece) const { return m_heights[size_t(piece)]; }
    bool isLaidOut(int piece) const { return m_exact[size_t(piece)] != 0; }
    int pieceAt(qint64 y);            // the piece covering y, clamped to the document
    int pieceOf(int position);        // the piece holding a position
    bool layOut(int piece);           // true when the piece's height changed
    QTextLayout *layoutOf(int piece); // laid out; valid until the next call on this object
    int pieceStart(int piece);        // the document position where the piece begins
    int pieceLength(int piece);

    QRectF caretRect(int position); // one line high, zero wide
    int hitTest(QPointF point);
    // The start and end of the visual line holding position.
    int lineStart(int position);
    int lineEnd(int position);
    // The position on the line above (-1) or below (+1) nearest to x; position itself at an end.
    int verticalMove(int position, qreal x, int direction);
    int nextCursorPosition(int position);     // after the grapheme at position
    int previousCursorPosition(int position); // before the grapheme ending at position
    int nextWordStart(int position);
    int previousWordStart(int position);

    qreal lineHeight() const { return m_lineHeight; }
    // How many characters have been laid out so far: what a view has paid for its layout.
    qint64 laidOutCharacters() const { return m_laidOutCharacters; }

private:
    struct Paragraph {
        int length;     // without its break
        int firstPiece; // index of its first piece
    };
    struct Cached {
        int piece;
        int start;
        int length;
        int lines; // without the empty line after a final line break that starts the next piece
        std::unique_ptr<QTextLayout> layout;
        quint64 used;
    };
    static int piecesFor(int length);
    void rebuildAll();
    int estimateHeight(int length) const;
    int paragraphOf(int piece) const;
    bool endsParagraph(int piece) const;
    int paragraphPosition(int paragraph) const;
    int boundary(int paragraph, int paragraphStart, int k);
    QString text(int from, int length) const;
    Cached &cached(int piece);
    // One step after or before position, by grapheme or by word.
    int nextPosition(int position, QTextLayout::CursorMode mode);
    int previousPosition(int position, QTextLayout::CursorMode mode);
    void recomputeTops();
    // The piece and line holding position, laid out.
    void locate(int position, int &piece, int &line);

    QTextDocument *m_document;
    QFont m_font;
    qreal m_width = 0;
    qreal m_lineHeight = 1;
    qreal m_charWidth = 1;
    std::vector<Paragraph> m_paragraphs;
    std::vector<int> m_heights;
    std::vector<char> m_exact;
    std::vector<qint64> m_tops; // size pieces + 1
    bool m_topsDirty = true;
    std::vector<Cached> m_cache;
    quint64 m_clock = 0;
    qint64 m_laidOutCharacters = 0;
};
