#include "core/UntrustedXml.h"

#include <cstring>
#include <limits>

namespace quillo
{
namespace
{
// Well-formed UTF-8 without zeros: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF. JUCE keeps such bytes as they are in names and
// text, so anything looser could come back out of a save as text that no longer reads.
bool isStrictUtf8WithoutZeros (const uint8_t* s, size_t n)
{
    for (size_t i = 0; i < n;)
    {
        const uint8_t c = s[i];
        if (c == 0)
            return false;
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        size_t extra = 0;
        uint32_t cp = 0, minimum = 0;
        if ((c & 0xe0) == 0xc0) { extra = 1; cp = c & 0x1fu; minimum = 0x80; }
        else if ((c & 0xf0) == 0xe0) { extra = 2; cp = c & 0x0fu; minimum = 0x800; }
        else if ((c & 0xf8) == 0xf0) { extra = 3; cp = c & 0x07u; minimum = 0x10000; }
        else
            return false;
        if (n - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            const uint8_t d = s[i + k];
            if ((d & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3fu);
        }
        if (cp < minimum || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

// Skips from `p` past the first occurrence of `terminator`; false when it never comes.
bool skipPast (juce::String::CharPointerType& p, const char* terminator)
{
    const auto length = (int) std::strlen (terminator);
    for (; ! p.isEmpty(); ++p)
        if (p.compareUpTo (juce::CharPointer_ASCII (terminator), length) == 0)
        {
            p += length;
            return true;
        }
    return false;
}

// The deepest element nesting of the text, or -1 when it holds a document type or another
// declaration, or a processing instruction after the root has begun.
// Malformed text is left to the parser; this only has to be right for text that parses.
int nestingDepthOrDeclaration (const juce::String& text)
{
    int depth = 0, deepest = 0;
    bool seenElement = false;
    auto p = text.getCharPointer();
    while (! p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }
        if (p.compareUpTo (juce::CharPointer_ASCII ("<!--"), 4) == 0)
        {
            if (! skipPast (p, "-->"))
                break;
            continue;
        }
        if (p.compareUpTo (juce::CharPointer_ASCII ("<![CDATA["), 9) == 0)
        {
            if (! skipPast (p, "]]>"))
                break;
            continue;
        }
        if (p.compareUpTo (juce::CharPointer_ASCII ("<?"), 2) == 0)
        {
            // Only the declaration before the root: inside an element JUCE's parser steps
            // back over a processing instruction and loops for ever on the text after it.
            if (seenElement)
                return -1;
            if (! skipPast (p, "?>"))
                break;
            continue;
        }
        if (p.compareUpTo (juce::CharPointer_ASCII ("<!"), 2) == 0)
            return -1; // <!DOCTYPE, <!ENTITY and the like
        if (p.compareUpTo (juce::CharPointer_ASCII ("</"), 2) == 0)
        {
            --depth;
            if (! skipPast (p, ">"))
                break;
            continue;
        }

        // An opening tag: read to its end, minding quoted attribute values.
        seenElement = true;
        ++p;
        juce::juce_wchar quote = 0, previous = 0;
        for (; ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                break;
            previous = c;
        }
        if (p.isEmpty())
            break;
        ++p;
        if (previous != '/')
            deepest = std::max (deepest, ++depth);
    }
    return deepest;
}
} // namespace

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const void* utf8, size_t numBytes)
{
    auto* bytes = static_cast<const char*> (utf8);
    if (bytes == nullptr || numBytes == 0 || numBytes > (size_t) std::numeric_limits<int>::max())
        return nullptr;
    if (numBytes >= 3 && std::memcmp (bytes, "\xef\xbb\xbf", 3) == 0)
    {
        bytes += 3;
        numBytes -= 3;
    }
    // JUCE's text walking trusts its UTF-8: a broken sequence can step over the end of the
    // text, so such bytes never reach the parser.
    if (! isStrictUtf8WithoutZeros (reinterpret_cast<const uint8_t*> (bytes), numBytes))
        return nullptr;

    const auto text = juce::String::fromUTF8 (bytes, (int) numBytes);
    const int depth = nestingDepthOrDeclaration (text);
    if (depth < 0 || depth > maxUntrustedXmlDepth)
        return nullptr;
    juce::XmlDocument document (text);
    return document.getDocumentElement();
}
} // namespace quillo
