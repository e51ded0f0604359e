#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace quillo
{
// Parses XML text that comes from outside (a host's saved state, a preset file) and refuses
// what the system never writes but what could hang or crash JUCE's parser: bytes that are
// not valid UTF-8 or hold a zero, a document type declaration (its entities can refer to
// themselves or to local files) and nesting deeper than any tree of ours. A leading UTF-8
// byte-order mark is skipped. Returns null when refused or when the text does not parse.
// Any thread.
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const void* utf8, size_t numBytes);

inline constexpr int maxUntrustedXmlDepth = 256;
} // namespace quillo
