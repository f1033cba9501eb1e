#pragma once

#include <QString>
#include <QStringView>

namespace ferlox::display_text {

// Longest name of another device (or of the sender of an offer) that is shown and
// remembered, in code points: a peer must not fill the window, the known-devices file or
// the history with one name (an announcement may carry tens of kilobytes).
inline constexpr qsizetype kMaxNameLength = 64;

// Whether a code point is invisible in text and may change how text around it is shown:
// control characters (C0, DEL, C1), format characters (Unicode category Cf: the
// bidirectional embeddings, overrides and isolates U+202A–U+202E and U+2066–U+2069, the
// marks U+200E, U+200F and U+061C, U+200B, U+2060, U+FEFF, tag characters, …) and lone
// surrogates. The joiners U+200C and U+200D are kept: scripts such as Persian and emoji
// sequences need them to be written correctly, and they reorder nothing.
bool isInvisible(char32_t codePoint);

// The text without invisible characters; control characters that are white space (tab,
// line breaks) become a blank, so words they separated stay apart. Nothing is cut.
QString withoutInvisibles(QStringView text);

// A name from outside as it is shown and remembered: withoutInvisibles, then cut after at
// most kMaxNameLength code points, at the end of a whole character (a letter keeps its
// combining marks, a surrogate pair stays whole), with "…" marking the cut.
QString displayName(QStringView text);

} // namespace ferlox::display_text
