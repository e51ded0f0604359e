#include "core/UntrustedXml.h"

#include <cstring>
#include <limits>
#include <vector>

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

// Checks that the text is a plain well-formed document of the kind the system writes: an
// optional declaration, comments, then one root element whose elements have quoted
// attributes, text and character references, with matching end tags, nested at most
// `maxUntrustedXmlDepth` deep. No document types, CDATA or processing instructions after
// the declaration: JUCE's parser mishandles some of these (it loops for ever on a
// processing instruction inside an element), recurses once per level of nesting, and was
// never meant for hostile input. Works without recursion.
class PlainXmlChecker
{
public:
    PlainXmlChecker (const uint8_t* text, size_t size) : s (text), n (size) {}

    bool check()
    {
        return prologueAndRoot() && skipMisc() && i == n;
    }

    // Where the root element ends, when the text starts with a document; 0 when it does not.
    size_t documentEnd()
    {
        return prologueAndRoot() ? i : 0;
    }

private:
    bool prologueAndRoot()
    {
        skipSpace();
        if (startsWith ("<?xml") && ! skipPast ("?>"))
            return false;
        return skipMisc() && element();
    }

    static bool isSpace (uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isNameStart (uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }
    static bool isNameChar (uint8_t c) { return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

    bool startsWith (const char* t) const
    {
        const size_t len = std::strlen (t);
        return n - i >= len && std::memcmp (s + i, t, len) == 0;
    }

    bool skipPast (const char* t)
    {
        const size_t len = std::strlen (t);
        for (; n - i >= len; ++i)
            if (std::memcmp (s + i, t, len) == 0)
            {
                i += len;
                return true;
            }
        return false;
    }

    void skipSpace()
    {
        while (i < n && isSpace (s[i]))
            ++i;
    }

    // Spaces and comments between top-level items.
    bool skipMisc()
    {
        for (;;)
        {
            skipSpace();
            if (! startsWith ("<!--"))
                return true;
            i += 4;
            if (! skipPast ("-->"))
                return false;
        }
    }

    bool name (size_t& start, size_t& length)
    {
        start = i;
        if (i >= n || ! isNameStart (s[i]))
            return false;
        while (i < n && isNameChar (s[i]))
            ++i;
        length = i - start;
        return true;
    }

    // "&name;" or "&#123;" / "&#x1F;", at most 16 characters.
    bool reference()
    {
        ++i; // '&'
        const size_t start = i;
        while (i < n && i - start < 16 && (isNameChar (s[i]) || s[i] == '#'))
            ++i;
        if (i == start || i >= n || s[i] != ';')
            return false;
        ++i;
        return true;
    }

    // Reads "<name attributes>" or "<name attributes/>"; `closed` tells which.
    bool startTag (size_t& nameStart, size_t& nameLength, bool& closed)
    {
        ++i; // '<'
        if (! name (nameStart, nameLength))
            return false;
        for (;;)
        {
            const size_t before = i;
            skipSpace();
            if (i >= n)
                return false;
            if (s[i] == '>')
            {
                ++i;
                closed = false;
                return true;
            }
            if (s[i] == '/')
            {
                if (i + 1 >= n || s[i + 1] != '>')
                    return false;
                i += 2;
                closed = true;
                return true;
            }
            size_t attrStart, attrLength;
            if (i == before || ! name (attrStart, attrLength))
                return false;
            skipSpace();
            if (i >= n || s[i] != '=')
                return false;
            ++i;
            skipSpace();
            if (i >= n || (s[i] != '"' && s[i] != '\''))
                return false;
            const uint8_t quote = s[i++];
            while (i < n && s[i] != quote)
            {
                if (s[i] == '<')
                    return false;
                if (s[i] == '&')
                {
                    if (! reference())
                        return false;
                }
                else
                    ++i;
            }
            if (i >= n)
                return false;
            ++i;
        }
    }

    bool element()
    {
        struct Open { size_t nameStart, nameLength; };
        std::vector<Open> open;
        if (i >= n || s[i] != '<')
            return false;

        for (;;)
        {
            if (i >= n)
                return false;
            if (s[i] == '<')
            {
                if (startsWith ("<!--"))
                {
                    i += 4;
                    if (! skipPast ("-->"))
                        return false;
                }
                else if (startsWith ("</"))
                {
                    i += 2;
                    size_t start, length;
                    if (open.empty() || ! name (start, length) || length != open.back().nameLength
                        || std::memcmp (s + start, s + open.back().nameStart, length) != 0)
                        return false;
                    skipSpace();
                    if (i >= n || s[i] != '>')
                        return false;
                    ++i;
                    open.pop_back();
                    if (open.empty())
                        return true;
                }
                else
                {
                    size_t start, length;
                    bool closed = false;
                    if (! startTag (start, length, closed))
                        return false;
                    if (! closed)
                    {
                        if ((int) open.size() >= maxUntrustedXmlDepth)
                            return false;
                        open.push_back ({ start, length });
                    }
                    else if (open.empty())
                        return true;
                }
            }
            else if (open.empty())
                return false;
            else if (s[i] == '&')
            {
                if (! reference())
                    return false;
            }
            else
                ++i;
        }
    }

    const uint8_t* s;
    size_t n;
    size_t i = 0;
};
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

    if (! PlainXmlChecker (reinterpret_cast<const uint8_t*> (bytes), numBytes).check())
        return nullptr;

    juce::XmlDocument document (juce::String::fromUTF8 (bytes, (int) numBytes));
    return document.getDocumentElement();
}

size_t untrustedXmlDocumentLength (const void* utf8, size_t numBytes)
{
    const auto* bytes = static_cast<const uint8_t*> (utf8);
    if (bytes == nullptr || numBytes == 0)
        return 0;
    const size_t mark = numBytes >= 3 && std::memcmp (bytes, "\xef\xbb\xbf", 3) == 0 ? 3 : 0;
    const auto end = PlainXmlChecker (bytes + mark, numBytes - mark).documentEnd();
    return end > 0 ? mark + end : 0;
}
} // namespace quillo
