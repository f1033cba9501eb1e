#include "support/display_text.h"

#include <QTextBoundaryFinder>
#include <utility>

namespace ferlox::display_text {

namespace {

constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char32_t kZeroWidthJoiner = 0x200D;
const QChar kEllipsis(0x2026);

bool isControl(char32_t codePoint)
{
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

// Whether text holds a surrogate pair at index.
bool isPairAt(QStringView text, qsizetype index)
{
    return index + 1 < text.size() && text[index].isHighSurrogate() && text[index + 1].isLowSurrogate();
}

// The code point at index (a lone surrogate as itself) and the index after it.
std::pair<char32_t, qsizetype> codePointAt(QStringView text, qsizetype index)
{
    if (isPairAt(text, index))
        return {QChar::surrogateToUcs4(text[index], text[index + 1]), index + 2};
    return {text[index].unicode(), index + 1};
}

// The UTF-16 index just after the first `count` code points of text (its size when shorter).
qsizetype afterCodePoints(QStringView text, qsizetype count)
{
    qsizetype index = 0;
    for (qsizetype n = 0; n < count && index < text.size(); ++n)
        index = codePointAt(text, index).second;
    return index;
}

// The last grapheme boundary at or before `index`; `index` itself when the first grapheme
// already reaches past it (a letter under hundreds of combining marks), which is a code
// point boundary.
qsizetype graphemeBoundaryAtOrBefore(const QString &text, qsizetype index)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(index);
    if (graphemes.isAtBoundary())
        return index;
    const qsizetype previous = graphemes.toPreviousBoundary();
    return previous > 0 ? previous : index;
}

} // namespace

bool isInvisible(char32_t codePoint)
{
    if (isControl(codePoint))
        return true;
    if (codePoint == kZeroWidthNonJoiner || codePoint == kZeroWidthJoiner)
        return false;
    const QChar::Category category = QChar::category(codePoint);
    return category == QChar::Other_Format || category == QChar::Other_Surrogate;
}

QString withoutInvisibles(QStringView text)
{
    QString kept;
    kept.reserve(text.size());
    for (qsizetype index = 0; index < text.size();) {
        // A lone surrogate comes back as itself (Other_Surrogate) and is dropped.
        const auto [c, next] = codePointAt(text, index);
        if (!isInvisible(c))
            kept.append(text.sliced(index, next - index));
        else if (isControl(c) && QChar::isSpace(c))
            kept.append(QLatin1Char(' '));
        index = next;
    }
    return kept;
}

QString displayName(QStringView text)
{
    QString name = withoutInvisibles(text);
    const qsizetype limit = afterCodePoints(name, kMaxNameLength);
    if (limit == name.size())
        return name;
    // Room for the ellipsis inside the bound.
    const qsizetype cut = graphemeBoundaryAtOrBefore(name, afterCodePoints(name, kMaxNameLength - 1));
    name.truncate(cut);
    name.append(kEllipsis);
    return name;
}

} // namespace ferlox::display_text
