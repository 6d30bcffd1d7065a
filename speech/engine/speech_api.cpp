#include "speech/engine/speech_api.h"

#include "speech/engine/engine_log.h"

#include <algorithm>

Q_LOGGING_CATEGORY(lcKavixEngine, "kavix.engine", QtWarningMsg) // debug: on request

void ISpeechVoiceEvents::Error(const QString &message) {
    qCWarning(lcKavixEngine).noquote() << message;
}

namespace {

class FixedPieces : public VoicePieceSource {
public:
    explicit FixedPieces(VoicePieces pieces) : m_pieces(std::move(pieces)) {}
    VoicePiece pieceAt(int position) override {
        const auto after =
            std::upper_bound(m_pieces.begin(), m_pieces.end(), position,
                             [](int at, const VoicePiece &piece) { return at < piece.start; });
        if (after == m_pieces.begin())
            return {position, 1, nullptr};
        return *std::prev(after);
    }

private:
    const VoicePieces m_pieces;
};

} // namespace

std::shared_ptr<VoicePieceSource> VoicePieceSource::fixed(VoicePieces pieces) {
    return std::make_shared<FixedPieces>(std::move(pieces));
}
