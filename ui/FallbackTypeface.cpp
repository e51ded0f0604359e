/*
 * Draws text in a primary typeface and hands the characters it lacks to installed system
 * typefaces. Text is first split into runs by the face that draws them. Layout then numbers each
 * run's glyphs in a block belonging to its face, and the outline and edge-table calls decode that
 * number to find the face again. Both classes remember their answer per character, each under its
 * own lock, so the costly glyph probing is not repeated on later layouts.
 */
#include "ui/FallbackTypeface.h"

namespace quillo::ui
{
namespace
{
// Never mapped by any font: what a typeface draws for it is its missing-glyph box.
constexpr juce::juce_wchar unmapped = 0xFFFF;

bool ownedByEveryFont (juce::juce_wchar c)
{
    // Line breaks, tabs and spaces are laid out by the embedded typeface whatever it has.
    return c < 0x20 || juce::CharacterFunctions::isWhitespace (c);
}
} // namespace

SystemFallbacks::SystemFallbacks (juce::StringArray preferred) : preferredFamilies (std::move (preferred)) {}

void SystemFallbacks::listFamilies()
{
    // On the first character the embedded fonts lack, not before: listing the system's
    // typefaces reads every font folder.
    if (listed)
        return;
    // The list is taken once, so fallback indices stay fixed. The cached results and the glyph
    // numbers built from them depend on that.
    listed = true;
    auto installed = juce::Font::findAllTypefaceNames();
    for (const auto& name : preferredFamilies)
        if (installed.contains (name))
            families.addIfNotAlreadyThere (name);
    // Sorting comes after the preferred families are placed, so it only orders the rest.
    installed.sort (true);
    for (const auto& name : installed)
        families.addIfNotAlreadyThere (name);
    // The cap keeps glyph numbers within an int: the last fallback, 999, starts at 1000 * 0x200000
    // = 2,097,152,000, and a full block above that still fits below 2,147,483,647.
    families.removeRange (maximumTypefaces, families.size());
    opened.resize ((size_t) families.size());
}

juce::StringArray SystemFallbacks::defaultPreferredFamilies()
{
    // Wide coverage first: CJK, then the general Unicode faces of Linux and Windows.
    return { "Noto Sans CJK JP", "Noto Sans CJK SC", "Noto Sans CJK TC", "Noto Sans CJK KR", "Droid Sans Fallback",
             "Noto Sans", "DejaVu Sans", "Yu Gothic UI", "Microsoft YaHei UI", "Malgun Gothic", "Segoe UI",
             "Segoe UI Symbol", "Arial Unicode MS" };
}

// Decides by comparing outlines. A glyph with an empty outline counts as lacking, and if the face
// has no outline for the unmapped character there is no box to compare with, so the glyph is
// accepted.
bool SystemFallbacks::hasGlyph (juce::Typeface& typeface, juce::juce_wchar c)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    typeface.getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
    // Typefaces numbered by glyph index give the missing glyph the number 0.
    if (glyphs.isEmpty() || glyphs.getFirst() <= 0)
        return false;
    juce::Path glyph, missing;
    if (! typeface.getOutlineForGlyph (glyphs.getFirst(), glyph) || glyph.isEmpty())
        return false;
    // Typefaces numbered by character draw their missing-glyph box for a character they lack.
    juce::Array<int> missingGlyphs;
    offsets.clearQuick();
    typeface.getGlyphPositions (juce::String::charToString (unmapped), missingGlyphs, offsets);
    if (missingGlyphs.isEmpty() || missingGlyphs.getFirst() <= 0 || ! typeface.getOutlineForGlyph (missingGlyphs.getFirst(), missing))
        return true;
    return glyph.toString() != missing.toString();
}

juce::Typeface::Ptr SystemFallbacks::open (int index)
{
    // The index must be within the listed families, because opened is sized by listFamilies. The
    // slot keeps the face referenced for as long as this object lives.
    auto& slot = opened[(size_t) index];
    if (slot == nullptr)
        slot = juce::Font (families[index], 12.0f, juce::Font::plain).getTypefacePtr();
    return slot;
}

int SystemFallbacks::indexFor (juce::juce_wchar c)
{
    // Held for the whole search, including the opening of faces. The mutex is not recursive, so
    // listFamilies and open must not take it themselves.
    const std::lock_guard<std::mutex> hold (lock);
    if (const auto known = found.find (c); known != found.end())
        return known->second;
    listFamilies();
    int result = -1;
    for (int i = 0; i < families.size() && result < 0; ++i)
        if (auto face = open (i); face != nullptr && hasGlyph (*face, c))
            result = i;
    // A failed search is stored as -1 too, so a character that no face has costs one pass through
    // the families.
    found[c] = result;
    return result;
}

juce::Typeface::Ptr SystemFallbacks::typeface (int index)
{
    const std::lock_guard<std::mutex> hold (lock);
    listFamilies();
    if (index < 0 || index >= families.size())
        return nullptr;
    return open (index);
}

juce::String SystemFallbacks::familyName (int index)
{
    const std::lock_guard<std::mutex> hold (lock);
    return families[index];
}

//==============================================================================
FallbackTypeface::FallbackTypeface (juce::Typeface::Ptr p, SystemFallbacks::Ptr f)
    : juce::Typeface (p->getName(), p->getStyle()), primary (std::move (p)), fallbacks (std::move (f)),
      basicPlane (0x10000, 0)
{
}

int FallbackTypeface::sourceFor (juce::juce_wchar c)
{
    if (ownedByEveryFont (c) || fallbacks == nullptr)
        return -1;
    // Stays empty while the answer is unknown. The lock is released during the probe, so two
    // threads may both work out the same character and store the result.
    std::optional<bool> own;
    {
        const std::lock_guard<std::mutex> hold (lock);
        if (c < 0x10000 && basicPlane[(size_t) c] != 0)
            own = basicPlane[(size_t) c] == 1;
        else if (const auto known = otherPlanes.find (c); known != otherPlanes.end())
            own = known->second;
    }
    if (! own)
    {
        own = SystemFallbacks::hasGlyph (*primary, c);
        const std::lock_guard<std::mutex> hold (lock);
        if (c < 0x10000)
            basicPlane[(size_t) c] = *own ? 1 : 2;
        else
            otherPlanes[c] = *own;
    }
    if (*own)
        return -1;
    // A character no system typeface has either keeps the embedded typeface's box.
    return fallbacks->indexFor (c);
}

// Returns no runs both for empty text and for text the primary face draws alone; callers then pass
// the whole string to it. Otherwise neighbours with the same source are joined: "a", two
// characters from fallback 2, then "b" give the sources -1, 2, -1. Whitespace is always -1, so a
// space between two fallback words splits them.
std::vector<FallbackTypeface::Run> FallbackTypeface::runsOf (const juce::String& text)
{
    // Text of the embedded typeface's own characters (nearly all of it) is one run, found
    // without building anything.
    bool own = true;
    for (auto p = text.getCharPointer(); own && ! p.isEmpty();)
        own = sourceFor (p.getAndAdvance()) < 0;
    if (own)
        return {};
    std::vector<Run> runs;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const int source = sourceFor (c);
        if (runs.empty() || runs.back().source != source)
            runs.push_back ({ source, {} });
        runs.back().text += juce::String::charToString (c);
    }
    return runs;
}

float FallbackTypeface::getStringWidth (const juce::String& text)
{
    const auto runs = runsOf (text);
    if (runs.empty())
        return primary->getStringWidth (text);
    float width = 0.0f;
    for (const auto& run : runs)
    {
        // A source of 0 or more comes only from indexFor, so fallbacks is set here and that face
        // has already been opened.
        auto face = run.source < 0 ? primary : fallbacks->typeface (run.source);
        width += face->getStringWidth (run.text);
    }
    return width;
}

void FallbackTypeface::getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets)
{
    const auto runs = runsOf (text);
    if (runs.empty())
    {
        primary->getGlyphPositions (text, glyphs, xOffsets);
        return;
    }
    // There is one more offset than there are glyphs. Each run's own leading zero is skipped by
    // reading i + 1, so runs with offsets 0, 7 and 0, 12 become 0, 7, 19.
    xOffsets.add (0.0f);
    float x = 0.0f;
    for (const auto& run : runs)
    {
        auto face = run.source < 0 ? primary : fallbacks->typeface (run.source);
        juce::Array<int> runGlyphs;
        juce::Array<float> runOffsets;
        face->getGlyphPositions (run.text, runGlyphs, runOffsets);
        const int base = run.source < 0 ? 0 : (run.source + 1) * glyphBlock;
        for (int i = 0; i < runGlyphs.size(); ++i)
        {
            // Negative glyph numbers are passed on without the base, since adding it would turn
            // them into a number in another block.
            glyphs.add (runGlyphs[i] + (runGlyphs[i] >= 0 ? base : 0));
            xOffsets.add (x + runOffsets[i + 1]);
        }
        x += runOffsets.isEmpty() ? 0.0f : runOffsets.getLast();
    }
}

// Reverses the numbering of getGlyphPositions. Glyph 57 of fallback 2 is 3 * 0x200000 + 57 =
// 6,291,513; dividing by the block gives 3, hence index 2, and the remainder is 57. Numbers below
// one block, negative ones included, go to the primary face unchanged.
juce::Typeface* FallbackTypeface::typefaceOf (int glyphNumber, int& ownNumber)
{
    if (glyphNumber < glyphBlock)
    {
        ownNumber = glyphNumber;
        return primary.get();
    }
    ownNumber = glyphNumber % glyphBlock;
    auto face = fallbacks != nullptr ? fallbacks->typeface (glyphNumber / glyphBlock - 1) : nullptr;
    // The fallbacks keep every typeface they opened, so the pointer stays valid.
    return face != nullptr ? face.get() : nullptr;
}

bool FallbackTypeface::getOutlineForGlyph (int glyphNumber, juce::Path& path)
{
    int own = 0;
    auto* face = typefaceOf (glyphNumber, own);
    return face != nullptr && face->getOutlineForGlyph (own, path);
}

juce::EdgeTable* FallbackTypeface::getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float fontHeight)
{
    int own = 0;
    auto* face = typefaceOf (glyphNumber, own);
    return face != nullptr ? face->getEdgeTableForGlyph (own, transform, fontHeight) : nullptr;
}
} // namespace quillo::ui
