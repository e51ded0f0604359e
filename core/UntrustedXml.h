#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace quillo
{
// Parses XML text that comes from outside (a host's saved state, a preset file). JUCE's
// parser was not made for hostile input: broken UTF-8 walks it past the end of the text, a
// processing instruction inside an element loops it for ever, deep nesting overflows its
// stack and a document type can pull in local files. So the text is first checked to be
// well-formed UTF-8 and a plain well-formed document of the kind the system writes
// (declaration, comments, elements with quoted attributes, text and references, matching
// end tags, nesting at most `maxUntrustedXmlDepth` deep); anything else is refused. A
// leading UTF-8 byte-order mark is skipped. Returns null when refused or when the text
// does not parse. Any thread.
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const void* utf8, size_t numBytes);

// The length in bytes of the plain document (as above, up to the end of its root element) that
// the bytes start with, whatever follows it; 0 when they start with none. Only the structure is
// looked at: `parseUntrustedXml` of that many bytes still decides whether it is read. Lets a
// reader find a document's end when the length stored beside it is damaged. Any thread.
size_t untrustedXmlDocumentLength (const void* utf8, size_t numBytes);

inline constexpr int maxUntrustedXmlDepth = 256;
} // namespace quillo
