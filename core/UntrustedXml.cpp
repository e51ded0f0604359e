#include "core/UntrustedXml.h"

namespace quillo
{
namespace
{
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

// The deepest element nesting of the text, or -1 when a declaration is present.
// Malformed text is left to the parser; this only has to be right for text that parses.
int nestingDepthOrDeclaration (const juce::String& text)
{
    int depth = 0, deepest = 0;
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

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text)
{
    const int depth = nestingDepthOrDeclaration (text);
    if (depth < 0 || depth > maxUntrustedXmlDepth)
        return nullptr;
    juce::XmlDocument document (text);
    return document.getDocumentElement();
}
} // namespace quillo
