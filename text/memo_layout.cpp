#include "text/memo_layout.h"

#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace {

constexpr size_t CacheSize = 48; // laid-out pieces kept: a few screens of the narrowest box

// A blank after which a line may break; the no-break spaces hold their neighbours together.
bool breaksAfter(QChar ch) {
    if (ch == u' ' || ch == u'\t')
        return true;
    return ch.isSpace() && ch != QChar::Nbsp && ch != QChar(0x2007) && ch != QChar(0x202F);
}

} // namespace

MemoLayout::MemoLayout(QTextDocument *document) : m_document(document) {
    m_cache.reserve(CacheSize);
    rebuildAll();
}

MemoLayout::~MemoLayout() = default;

void MemoLayout::setFont(const QFont &font) {
    m_font = font;
    const QFontMetricsF metrics(font);
    m_lineHeight = std::max<qreal>(1, metrics.lineSpacing());
    m_charWidth = std::max<qreal>(1, metrics.averageCharWidth());
    rebuildAll();
}

void MemoLayout::setWidth(qreal width) {
    width = std::max<qreal>(1, width);
    if (width == m_width)
        return;
    m_width = width;
    rebuildAll();
}

int MemoLayout::piecesFor(int length) {
    return length <= 0 ? 1 : (length + PieceSize - 1) / PieceSize;
}

int MemoLayout::estimateHeight(int length) const {
    const qreal lines = length <= 0 ? 1 : std::ceil(length * m_charWidth / m_width);
    return int(std::ceil(std::max<qreal>(1, lines) * m_lineHeight));
}

void MemoLayout::rebuildAll() {
    m_cache.clear();
    m_paragraphs.clear();
    m_heights.clear();
    m_exact.clear();
    m_paragraphs.reserve(size_t(m_document->blockCount()));
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        const int length = block.length() - 1;
        m_paragraphs.push_back({length, int(m_heights.size())});
        const int pieces = piecesFor(length);
        for (int k = 0; k < pieces; ++k) {
            const int pieceLength = std::min(PieceSize, length - k * PieceSize);
            m_heights.push_back(estimateHeight(pieceLength));
            m_exact.push_back(0);
        }
    }
    m_topsDirty = true;
}

void MemoLayout::documentChanged(int from, int removed, int added) {
    Q_UNUSED(removed);
    const int oldCount = int(m_paragraphs.size());
    const int newCount = m_document->blockCount();
    const QTextBlock first = m_document->findBlock(from);
    QTextBlock last = m_document->findBlock(from + added);
    if (!last.isValid())
        last = m_document->lastBlock();
    if (!first.isValid()) {
        rebuildAll();
        return;
    }
    const int b0 = first.blockNumber();
    const int b1 = last.blockNumber();
    const int b1old = b1 - (newCount - oldCount);
    if (b0 >= oldCount || b1 < b0 || b1old < b0 - 1 || b1old >= oldCount) {
        rebuildAll();
        return;
    }
    std::vector<Paragraph> paragraphs;
    std::vector<int> heights;
    std::vector<char> exact;
    paragraphs.reserve(size_t(newCount));
    auto keep = [&](int p) {
        const Paragraph &old = m_paragraphs[size_t(p)];
        paragraphs.push_back({old.length, int(heights.size())});
        const int end = old.firstPiece + piecesFor(old.length);
        heights.insert(heights.end(), m_heights.begin() + old.firstPiece, m_heights.begin() + end);
        exact.insert(exact.end(), m_exact.begin() + old.firstPiece, m_exact.begin() + end);
    };
    for (int p = 0; p < b0; ++p)
        keep(p);
    // The pieces of the changed paragraph that end before the change (the few characters a
    // boundary looks past its grid point included) keep their places and heights: text added at
    // the end costs only the new pieces.
    const Paragraph &changed = m_paragraphs[size_t(b0)];
    const int inside = from - first.position();
    const int unchanged =
        std::clamp((inside - BoundaryLookAhead) / PieceSize, 0, piecesFor(changed.length) - 1);
    heights.insert(heights.end(), m_heights.begin() + changed.firstPiece,
                   m_heights.begin() + changed.firstPiece + unchanged);
    exact.insert(exact.end(), m_exact.begin() + changed.firstPiece,
                 m_exact.begin() + changed.firstPiece + unchanged);
    const int keptPieces = changed.firstPiece + unchanged;
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        const int length = block.length() - 1;
        paragraphs.push_back({length, int(heights.size()) - (block == first ? unchanged : 0)});
        for (int k = block == first ? unchanged : 0; k < piecesFor(length); ++k) {
            heights.push_back(estimateHeight(std::min(PieceSize, length - k * PieceSize)));
            exact.push_back(0);
        }
        if (block == last)
            break;
    }
    for (int p = b1old + 1; p < oldCount; ++p)
        keep(p);
    if (int(paragraphs.size()) != newCount) {
        rebuildAll();
        return;
    }
    m_cache.erase(std::remove_if(m_cache.begin(), m_cache.end(),
                                 [&](const Cached &entry) { return entry.piece >= keptPieces; }),
                  m_cache.end());
    m_paragraphs = std::move(paragraphs);
    m_heights = std::move(heights);
    m_exact = std::move(exact);
    m_topsDirty = true;
}

void MemoLayout::recomputeTops() {
    if (!m_topsDirty)
        return;
    m_tops.resize(m_heights.size() + 1);
    qint64 y = 0;
    for (size_t i = 0; i < m_heights.size(); ++i) {
        m_tops[i] = y;
        y += m_heights[i];
    }
    m_tops.back() = y;
    m_topsDirty = false;
}

qint64 MemoLayout::height() {
    recomputeTops();
    return m_tops.back();
}

qint64 MemoLayout::pieceTop(int piece) {
    recomputeTops();
    return m_tops[size_t(std::clamp(piece, 0, pieceCount()))];
}

int MemoLayout::pieceAt(qint64 y) {
    recomputeTops();
    const auto it = std::upper_bound(m_tops.begin(), m_tops.end() - 1, y);
    return std::clamp(int(it - m_tops.begin()) - 1, 0, pieceCount() - 1);
}

int MemoLayout::paragraphOf(int piece) const {
    const auto it = std::upper_bound(
        m_paragraphs.begin(), m_paragraphs.end(), piece,
        [](int value, const Paragraph &paragraph) { return value < paragraph.firstPiece; });
    return std::max(0, int(it - m_paragraphs.begin()) - 1);
}

int MemoLayout::paragraphPosition(int paragraph) const {
    return m_document->findBlockByNumber(paragraph).position();
}

QString MemoLayout::text(int from, int length) const {
    // Character by character: QTextBlock::text() would copy the whole paragraph.
    QString result(std::max(0, length), Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        result[i] = m_document->characterAt(from + i);
    return result;
}

// Where piece k of a paragraph starts, from the text around its grid point alone.
int MemoLayout::boundary(int paragraph, int paragraphStart, int k) {
    const int length = m_paragraphs[size_t(paragraph)].length;
    if (k <= 0)
        return 0;
    if (k >= piecesFor(length))
        return length;
    const int grid = k * PieceSize;
    const int from = grid - BreakWindow;
    const int after = std::min(length, grid + BoundaryLookAhead) - grid;
    const QString around = text(paragraphStart + from, BreakWindow + after);
    // A piece starts a new line: right after a line break it looks as it should, after the end
    // of a sentence it looks like a choice.
    for (int i = BreakWindow - 1; i >= 0; --i)
        if (around[i] == QChar::LineSeparator)
            return from + i + 1;
    for (int i = BreakWindow - 1; i > 0; --i)
        if (breaksAfter(around[i]) && QStringView(u".!?;:").contains(around[i - 1]))
            return from + i + 1;
    for (int i = BreakWindow - 1; i >= 0; --i)
        if (breaksAfter(around[i]))
            return from + i + 1;
    // An unbreakable run: cut between two graphemes.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, around);
    graphemes.setPosition(BreakWindow);
    if (!graphemes.isAtBoundary())
        graphemes.toPreviousBoundary();
    const int cut = graphemes.position();
    return cut > 0 ? from + cut : grid;
}

MemoLayout::Cached &MemoLayout::cached(int piece) {
    piece = std::clamp(piece, 0, pieceCount() - 1);
    for (Cached &entry : m_cache)
        if (entry.piece == piece) {
            entry.used = ++m_clock;
            return entry;
        }
    if (m_cache.size() >= CacheSize) {
        const auto oldest =
            std::min_element(m_cache.begin(), m_cache.end(),
                             [](const Cached &a, const Cached &b) { return a.used < b.used; });
        m_cache.erase(oldest);
    }
    const int paragraph = paragraphOf(piece);
    const int k = piece - m_paragraphs[size_t(paragraph)].firstPiece;
    const int paragraphStart = paragraphPosition(paragraph);
    const int start = boundary(paragraph, paragraphStart, k);
    const int end = boundary(paragraph, paragraphStart, k + 1);

    auto layout = std::make_unique<QTextLayout>(text(paragraphStart + start, end - start), m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    qreal y = 0;
    int lines = 0;
    const bool last = endsParagraph(piece);
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(m_width);
        line.setPosition(QPointF(0, y));
        // The empty line after a final line break is the next piece's first line.
        if (!last && lines > 0 && line.textLength() == 0)
            break;
        y += line.height();
        ++lines;
    }
    layout->endLayout();
    m_laidOutCharacters += end - start;

    const int height = std::max(1, int(std::ceil(y)));
    if (m_heights[size_t(piece)] != height) {
        m_heights[size_t(piece)] = height;
        m_topsDirty = true;
    }
    m_exact[size_t(piece)] = 1;
    m_cache.push_back(
        {piece, paragraphStart + start, end - start, lines, std::move(layout), ++m_clock});
    return m_cache.back();
}

bool MemoLayout::endsParagraph(int piece) const {
    const size_t next = size_t(paragraphOf(piece)) + 1;
    return piece + 1 >= (next < m_paragraphs.size() ? m_paragraphs[next].firstPiece : pieceCount());
}

bool MemoLayout::layOut(int piece) {
    if (isLaidOut(piece))
        return false;
    const int before = m_heights[size_t(piece)];
    cached(piece);
    return m_heights[size_t(piece)] != before;
}

QTextLayout *MemoLayout::layoutOf(int piece) {
    return cached(piece).layout.get();
}

int MemoLayout::pieceStart(int piece) {
    return cached(piece).start;
}

int MemoLayout::pieceLength(int piece) {
    return cached(piece).length;
}

int MemoLayout::pieceOf(int position) {
    position = std::clamp(position, 0, std::max(0, m_document->characterCount() - 1));
    const QTextBlock block = m_document->findBlock(position);
    const int paragraph = std::clamp(block.blockNumber(), 0, int(m_paragraphs.size()) - 1);
    const Paragraph &p = m_paragraphs[size_t(paragraph)];
    const int inside = position - block.position();
    const int pieces = piecesFor(p.length);
    int k = std::min(pieces - 1, inside / PieceSize);
    if (k + 1 < pieces && inside >= boundary(paragraph, block.position(), k + 1))
        ++k;
    return p.firstPiece + k;
}

void MemoLayout::locate(int position, int &piece, int &line) {
    piece = pieceOf(position);
    const Cached &entry = cached(piece);
    const QTextLine found = entry.layout->lineForTextPosition(position - entry.start);
    line = found.isValid() ? found.lineNumber() : std::max(0, entry.lines - 1);
}

QRectF MemoLayout::caretRect(int position) {
    int piece = 0;
    int line = 0;
    locate(position, piece, line);
    const Cached &entry = cached(piece);
    const QTextLine textLine = entry.layout->lineAt(line);
    if (!textLine.isValid())
        return QRectF(0, qreal(pieceTop(piece)), 0, m_lineHeight);
    const qreal x = textLine.cursorToX(position - entry.start);
    return QRectF(x, qreal(pieceTop(piece)) + textLine.y(), 0, textLine.height());
}

int MemoLayout::hitTest(QPointF point) {
    const int piece = pieceAt(qint64(std::floor(point.y())));
    const Cached &entry = cached(piece);
    const qreal y = point.y() - qreal(pieceTop(piece));
    const QTextLayout *layout = entry.layout.get();
    QTextLine line = layout->lineAt(0);
    for (int i = 0; i < entry.lines; ++i) {
        line = layout->lineAt(i);
        if (y < line.y() + line.height())
            break;
    }
    const int start = entry.start;
    if (!line.isValid())
        return start;
    const int at = start + line.xToCursor(point.x());
    // Past the end of a wrapped line the caret stays on that line, before its last blank.
    const int end = start + line.textStart() + line.textLength();
    const bool wrapped = line.lineNumber() + 1 < entry.lines || !endsParagraph(piece);
    if (at == end && wrapped && line.textLength() > 0)
        return previousCursorPosition(at);
    return at;
}

int MemoLayout::lineStart(int position) {
    int piece = 0;
    int line = 0;
    locate(position, piece, line);
    const Cached &entry = cached(piece);
    return entry.start + entry.layout->lineAt(line).textStart();
}

int MemoLayout::lineEnd(int position) {
    int piece = 0;
    int line = 0;
    locate(position, piece, line);
    const Cached &entry = cached(piece);
    const QTextLine textLine = entry.layout->lineAt(line);
    const int end = entry.start + textLine.textStart() + textLine.textLength();
    const bool lastOfParagraph = line + 1 == entry.lines && endsParagraph(piece);
    // The end of a wrapped line is the start of the next one; stay before it.
    if (!lastOfParagraph && end > entry.start + textLine.textStart())
        return previousCursorPosition(end);
    return end;
}

int MemoLayout::verticalMove(int position, qreal x, int direction) {
    int piece = 0;
    int line = 0;
    locate(position, piece, line);
    int targetPiece = piece;
    int targetLine = line + direction;
    if (targetLine < 0) {
        if (piece == 0)
            return 0;
        targetPiece = piece - 1;
        targetLine = cached(targetPiece).lines - 1;
    } else if (targetLine >= cached(piece).lines) {
        if (piece + 1 >= pieceCount())
            return std::max(0, m_document->characterCount() - 1);
        targetPiece = piece + 1;
        targetLine = 0;
    }
    const Cached &entry = cached(targetPiece);
    const QTextLine textLine = entry.layout->lineAt(std::max(0, targetLine));
    if (!textLine.isValid())
        return entry.start;
    const int at = entry.start + textLine.xToCursor(x);
    const int end = entry.start + textLine.textStart() + textLine.textLength();
    const bool wrapped = textLine.lineNumber() + 1 < entry.lines || !endsParagraph(targetPiece);
    if (at == end && wrapped && textLine.textLength() > 0)
        return previousCursorPosition(at);
    return at;
}

int MemoLayout::nextPosition(int position, QTextLayout::CursorMode mode) {
    const int last = std::max(0, m_document->characterCount() - 1);
    if (position >= last)
        return last;
    const Cached &entry = cached(pieceOf(position));
    const int inside = position - entry.start;
    if (inside < entry.length)
        return entry.start + entry.layout->nextCursorPosition(inside, mode);
    return position + 1; // over the paragraph break
}

int MemoLayout::previousPosition(int position, QTextLayout::CursorMode mode) {
    if (position <= 0)
        return 0;
    const int piece = pieceOf(position);
    const Cached &entry = cached(piece);
    const int inside = position - entry.start;
    if (inside > 0)
        return entry.start + entry.layout->previousCursorPosition(inside, mode);
    const int paragraph = paragraphOf(piece);
    if (piece == m_paragraphs[size_t(paragraph)].firstPiece)
        return position - 1; // back over the paragraph break
    const Cached &before = cached(piece - 1);
    return before.start + before.layout->previousCursorPosition(before.length);
}

int MemoLayout::nextCursorPosition(int position) {
    return nextPosition(position, QTextLayout::SkipCharacters);
}

int MemoLayout::previousCursorPosition(int position) {
    return previousPosition(position, QTextLayout::SkipCharacters);
}

int MemoLayout::nextWordStart(int position) {
    return nextPosition(position, QTextLayout::SkipWords);
}

int MemoLayout::previousWordStart(int position) {
    return previousPosition(position, QTextLayout::SkipWords);
}
