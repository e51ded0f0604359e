#pragma once

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace quillo::ui
{
// The typefaces of the system that characters missing from the embedded fonts are drawn with
// (a Japanese or Chinese file name, say): the installed typefaces, the ones known to cover many
// scripts first, each opened only when a character needs it, and asked character by character.
// Shared by the embedded typefaces; any thread, under its own lock.
class SystemFallbacks : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<SystemFallbacks>;

    // Families tried before the rest of the system's, in this order.
    explicit SystemFallbacks (juce::StringArray preferredFamilies = defaultPreferredFamilies());

    // The index of the first system typeface that has a glyph for `c`, or -1 when none has one.
    int indexFor (juce::juce_wchar c);
    juce::Typeface::Ptr typeface (int index);
    // The family of a typeface `indexFor` gave (empty for -1).
    juce::String familyName (int index);

    static juce::StringArray defaultPreferredFamilies();
    // Whether `typeface` draws `c` with a glyph of its own rather than its missing-glyph box.
    static bool hasGlyph (juce::Typeface& typeface, juce::juce_wchar c);

    static constexpr int maximumTypefaces = 1000;

private:
    juce::Typeface::Ptr open (int index); // under the lock
    void listFamilies();                  // under the lock

    std::mutex lock;
    juce::StringArray preferredFamilies;
    bool listed = false;
    juce::StringArray families;
    std::vector<juce::Typeface::Ptr> opened;
    std::map<juce::juce_wchar, int> found;
};

// An embedded typeface that draws every character it lacks with a system typeface that has it,
// and everything else exactly as the embedded typeface alone would: text made only of the
// characters it has takes the embedded typeface's own glyph positions and glyphs.
class FallbackTypeface : public juce::Typeface
{
public:
    FallbackTypeface (juce::Typeface::Ptr primary, SystemFallbacks::Ptr fallbacks);

    float getAscent() const override { return primary->getAscent(); }
    float getDescent() const override { return primary->getDescent(); }
    float getHeightToPointsFactor() const override { return primary->getHeightToPointsFactor(); }
    float getStringWidth (const juce::String& text) override;
    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph (int glyphNumber, juce::Path& path) override;
    juce::EdgeTable* getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float fontHeight) override;
    bool isHinted() const override { return primary->isHinted(); }

    const juce::Typeface::Ptr& getPrimary() const { return primary; }

    // Which typeface draws `c`: -1 the embedded one, else the system fallback's index.
    int sourceFor (juce::juce_wchar c);

private:
    // Glyphs of fallback i are numbered (i + 1) * glyphBlock + their own number.
    static constexpr int glyphBlock = 0x200000;
    struct Run
    {
        int source;
        juce::String text;
    };
    // The runs of `text` by the typeface that draws them; none when the embedded one draws all.
    std::vector<Run> runsOf (const juce::String& text);
    juce::Typeface* typefaceOf (int glyphNumber, int& ownNumber);

    juce::Typeface::Ptr primary;
    SystemFallbacks::Ptr fallbacks;
    std::mutex lock;
    std::vector<signed char> basicPlane; // per character below 0x10000: 0 unknown, 1 own, 2 fallback
    std::map<juce::juce_wchar, bool> otherPlanes; // whether it is the embedded typeface's own
};
} // namespace quillo::ui
