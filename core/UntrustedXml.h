#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace quillo
{
// Parses XML that comes from outside (a host's saved state, a preset file) and refuses
// what the system never writes but what could hang or crash the parser: a document type
// declaration (its entities can refer to themselves or to local files) and nesting deeper
// than any tree of ours. Returns null when refused or when the text does not parse.
// Any thread.
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text);

inline constexpr int maxUntrustedXmlDepth = 256;
} // namespace quillo
