#pragma once

#include <QStringView>

#include <optional>

// Where reading goes on after a step through the text: the first word of the next or the
// previous sentence or paragraph. Sentences are the text's own (Unicode sentence boundaries,
// the same in every script); a paragraph starts after a line break. Only the neighbourhood of
// the position is looked at, so a step costs the same in a short text and in a long paragraph.
enum class ReadingStep { NextSentence, PreviousSentence, NextParagraph, PreviousParagraph };

namespace SentenceSteps {

// The offset to read from after step, while the word at position is heard. Previous goes to
// the start of the sentence (or paragraph) being read, or to the one before when that word is
// its first. nullopt when there is nothing to go to (next, from the last one).
std::optional<int> target(QStringView text, int position, ReadingStep step);

// The start of the word at position; from between words, the next word. nullopt when only
// blanks follow.
std::optional<int> wordAt(QStringView text, int position);

} // namespace SentenceSteps
