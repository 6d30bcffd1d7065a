#include "speech/language_voices.h"

#include "speech/language_pieces.h"

#include <gtest/gtest.h>

namespace {

class Voice : public ISpeechObjectToken {
public:
    Voice(QString id, QString language) : m_id(std::move(id)), m_language(std::move(language)) {}
    QString GetAttribute(const QString &attribute) const override {
        return attribute == QLatin1String("Language") ? m_language : m_id;
    }
    QString Id() const override { return m_id; }

private:
    QString m_id;
    QString m_language;
};

class Voices : public ISpeechObjectTokens {
public:
    explicit Voices(std::vector<SpeechToken> tokens) : m_tokens(std::move(tokens)) {}
    int Count() const override { return int(m_tokens.size()); }
    SpeechToken Item(int index) const override { return m_tokens.at(size_t(index)); }
    std::vector<SpeechToken> m_tokens;
};

const auto english = std::make_shared<Voice>(QStringLiteral("en-gb"), QStringLiteral("en-gb"));
const auto american = std::make_shared<Voice>(QStringLiteral("en-us"), QStringLiteral("en-US"));
const auto german = std::make_shared<Voice>(QStringLiteral("de"), QStringLiteral("de"));
const auto swiss = std::make_shared<Voice>(QStringLiteral("de-ch"), QStringLiteral("de_CH"));
const auto french = std::make_shared<Voice>(QStringLiteral("fr"), QStringLiteral("fr"));
const auto voices =
    std::make_shared<Voices>(std::vector<SpeechToken>{english, american, swiss, german});

struct VoiceCase {
    const char *what;
    LanguageVoices::Preferred preferred;
    SpeechToken chosen;
    QString language;
    SpeechToken expected;
};

TEST(LanguageVoices, SetVoiceElseChosenOfThatLanguageElseFirstOfItElseChosen) {
    const std::vector<VoiceCase> cases = {
        {"the chosen voice speaks it", {}, american, QStringLiteral("en"), american},
        {"the language itself before a regional voice", {}, american, QStringLiteral("de"), german},
        {"first voice of the language", {}, german, QStringLiteral("en"), english},
        {"no voice of the language", {}, american, QStringLiteral("fr"), american},
        {"unknown language", {}, swiss, QString(), swiss},
        {"set by the user",
         {{QStringLiteral("de"), QStringLiteral("de-ch")}},
         english,
         QStringLiteral("de"),
         swiss},
        {"set over the chosen voice",
         {{QStringLiteral("en"), QStringLiteral("en-gb")}},
         american,
         QStringLiteral("en"),
         english},
        {"set voice no longer listed",
         {{QStringLiteral("de"), QStringLiteral("gone")}},
         english,
         QStringLiteral("de"),
         german},
    };
    for (const VoiceCase &c : cases) {
        const LanguageVoices rule(voices, c.preferred);
        EXPECT_EQ(rule.voiceFor(c.language, c.chosen), c.expected) << c.what;
    }
}

TEST(LanguageVoices, PiecesJoinNeighboursOfOneVoiceAndCoverTheText) {
    const QString en1 = QStringLiteral(
        "The weather was fine, so we walked along the river until the evening came.\n");
    const QString fr = QStringLiteral(
        "Nous avons mangé une très bonne soupe aux légumes dans un petit restaurant.\n");
    const QString en2 =
        QStringLiteral("Then we took the last bus home and went to bed very late that night.\n");
    const QString de = QStringLiteral(
        "Am nächsten Morgen sind wir früh aufgestanden und mit dem Zug nach Hause gefahren.");
    // No French voice: the French paragraph goes with the chosen voice, as do its neighbours.
    const VoicePieces pieces = LanguageVoices(voices, {}).pieces(en1 + fr + en2 + de, english);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].start, 0);
    EXPECT_EQ(pieces[0].length, en1.size() + fr.size() + en2.size());
    EXPECT_EQ(pieces[0].voice, english);
    EXPECT_EQ(pieces[1].start, pieces[0].length);
    EXPECT_EQ(pieces[1].length, de.size());
    EXPECT_EQ(pieces[1].voice, german);

    EXPECT_EQ(LanguageVoices::voiceAt(pieces, 0), english);
    EXPECT_EQ(LanguageVoices::voiceAt(pieces, pieces[1].start), german);
    EXPECT_EQ(LanguageVoices::voiceAt({}, 3), nullptr);
}

// The pieces as the engine asks for them, a paragraph at a time, give what the rule gives for the
// whole text, at every position of a paragraph, a sentence of another language inside one and a
// paragraph too long to identify as one.
TEST(LanguagePieces, AskedForOneParagraphAtATimeTheyAreTheRulesPiecesOfTheWholeText) {
    const QString en = QStringLiteral(
        "The weather was fine, so we walked along the river until the evening came.\n");
    const QString de = QStringLiteral(
        "Am nächsten Morgen sind wir früh aufgestanden und mit dem Zug nach Hause gefahren. ");
    const QString fr = QStringLiteral(
        "Nous avons mangé une très bonne soupe aux légumes dans un petit restaurant. ");
    QString longGerman;
    while (longGerman.size() < 3 * LanguageDetector::ParagraphLength)
        longGerman += de + de + fr;
    const QString text =
        en + de + fr + QStringLiteral("\n\n") + longGerman + QStringLiteral("\n") + en;
    const auto all = std::make_shared<Voices>(std::vector<SpeechToken>{english, german, french});
    const LanguageVoices rule(all, {});
    const VoicePieces whole = rule.pieces(text, english);

    LanguagePieces pieces(text, rule, english);
    const VoicePiece first = pieces.pieceAt(0);
    EXPECT_EQ(first.voice, english);
    EXPECT_EQ(pieces.knownVoiceAt(0), english);
    EXPECT_EQ(pieces.knownVoiceAt(int(en.size())), nullptr) << "the next paragraph waits";
    EXPECT_EQ(pieces.pieceAt(int(en.size())).voice, german);

    for (int at = 0; at < text.size(); at += 7) {
        const VoicePiece piece = pieces.pieceAt(at);
        ASSERT_LE(piece.start, at);
        ASSERT_GT(piece.start + piece.length, at);
        ASSERT_EQ(piece.voice, LanguageVoices::voiceAt(whole, at)) << "at " << at;
        EXPECT_EQ(pieces.knownVoiceAt(at), piece.voice);
    }
}

} // namespace
