/*
 * Draws the skin's fonts, icons and bitmaps. A drawing function picks the dark or light variant of
 * its bitmap from theme::lightAppearance, cuts out the frame it needs and usually hands it to
 * drawImageRegionCached, which keeps a copy scaled to device pixels. Functions that return bool
 * give false when there is no bitmap to draw, including while bitmapsHidden is set, so the caller
 * can draw something else. Parsed icons, decoded images and scaled copies share one SkinCaches
 * object, which has no lock and which the SkinCacheLifetime destructor empties; later calls fill
 * it again.
 */
#include "ui/SkinPainter.h"

#include "SkinFontData.h"
#include "SkinImageData.h"
#include "ui/Theme.h"

#include <cmath>
#include <map>
#include <memory>
#include <tuple>

namespace quillo::ui
{
// Fills faces by position: 0 regular, 1 medium, 2 semibold, 3 mono. The font functions below pick
// faces by these numbers, so the order of the table must not change without them.
SkinTypefaces::SkinTypefaces()
{
    const std::array<std::pair<const char*, int>, 4> data { {
        { SkinFontData::GeistRegular_ttf, SkinFontData::GeistRegular_ttfSize },
        { SkinFontData::GeistMedium_ttf, SkinFontData::GeistMedium_ttfSize },
        { SkinFontData::GeistSemiBold_ttf, SkinFontData::GeistSemiBold_ttfSize },
        { SkinFontData::GeistMonoRegular_ttf, SkinFontData::GeistMonoRegular_ttfSize },
    } };
    // Characters the embedded faces lack (a Japanese file name, say) come from a system
    // typeface that has them, instead of the embedded faces' empty boxes.
    fallbacks = new SystemFallbacks();
    // A face that cannot be created leaves its own slot null and does not shift the others, so
    // index 3 still means mono and callers can test for null.
    for (size_t i = 0; i < data.size(); ++i)
        if (auto face = juce::Typeface::createSystemTypefaceFor (data[i].first, (size_t) data[i].second))
            faces[i] = new FallbackTypeface (face, fallbacks);
}

// Returns a copy of the array. Its pointers are reference counted, so the faces stay valid for the
// caller after the local holder is gone.
std::array<juce::Typeface::Ptr, 4> skinTypefaces()
{
    SkinTypefaceHolder holder;
    return holder->faces;
}

juce::Font makeSkinFont(juce::Typeface::Ptr typeface, float height)
{
    // A null face gives JUCE's default font at the same height, so text still appears when an
    // embedded face failed to load.
    if (typeface == nullptr)
        return juce::Font (height);
    return juce::Font (typeface).withHeight (height);
}

juce::Font skinFont(float height)
{
    // Tested here although makeSkinFont also handles null: its fallback is the default
    // proportional font, while this text needs one that keeps its columns.
    auto mono = skinTypefaces()[3];
    if (mono == nullptr)
        return juce::Font (juce::Font::getDefaultMonospacedFontName(), height, juce::Font::plain);
    return makeSkinFont (mono, height);
}

juce::Font skinHeadingFont(float height)
{
    // The kerning factor is a share of the font height: at height 20 each character gains 20 *
    // 0.06 = 1.2 units of space.
    return makeSkinFont (skinTypefaces()[0], height).withExtraKerningFactor (0.06f);
}

// Angles follow JUCE's convention: radians, clockwise from twelve o'clock. The rounded ends reach
// half the thickness beyond the two angles, so a 4 unit stroke is 2 units longer at each end.
void strokeArc(juce::Graphics& g, float cx, float cy, float radius,
               float fromRadians, float toRadians, float thickness)
{
    juce::Path arc;
    arc.addCentredArc (cx, cy, radius, radius, 0.0f, fromRadians, toRadians, true);
    g.strokePath (arc, juce::PathStrokeType (thickness, juce::PathStrokeType::curved,
                                             juce::PathStrokeType::rounded));
}

namespace
{
// Embedded PNG bytes of one bitmap in both appearances. It holds plain pointers and sizes; nothing
// is decoded until a DecodedPair or getSkinImage uses them.
struct BitmapData
{
    const char* dark;
    int darkSize;
    const char* light;
    int lightSize;
};

// Both variants of a bitmap, decoded on first use.
struct DecodedPair
{
    explicit DecodedPair(const BitmapData& data)
        : dark (juce::ImageCache::getFromMemory (data.dark, data.darkSize)),
          light (juce::ImageCache::getFromMemory (data.light, data.lightSize)) {}

    // Chooses at each call, so a change of appearance or of bitmapsHidden takes effect at the next
    // paint without decoding again.
    const juce::Image& selected() const;

    juce::Image dark, light;
};

using RescaleKey = std::tuple<const void*, int, int, int, int, int, int>;
using IconKey = std::tuple<int, juce::uint32, juce::uint32>;

// Everything the skin parses and decodes: kept while a view holds a SkinCacheHold, and
// emptied with the last one, so that no drawable or image outlives JUCE.
struct SkinCaches
{
    // An id without a usable SVG is stored with a null drawable, so the lookup is not repeated at
    // every paint.
    std::map<int, std::unique_ptr<juce::Drawable>> icons;
    std::map<IconKey, std::unique_ptr<juce::Drawable>> tintedIcons;
    std::map<int, std::unique_ptr<DecodedPair>> pairs;
    std::map<RescaleKey, juce::Image> rescaled;
    // Keyed by the address of the embedded data, so the dark and light variants of a bitmap are
    // separate entries.
    std::map<const void*, juce::Image> decoded;

    // Ends the life of every pointer and reference that iconDrawable, tintedIcon, decodedPair and
    // getSkinImage have returned, so callers should fetch them anew for each paint. The scaled
    // copies go together with their sources because their keys contain the sources' pixel
    // addresses.
    void clear()
    {
        tintedIcons.clear();
        icons.clear();
        pairs.clear();
        rescaled.clear();
        decoded.clear();
    }

    // Counts entries, including null icons and images that failed to decode.
    int size() const
    {
        return (int) (icons.size() + tintedIcons.size() + pairs.size() + rescaled.size() + decoded.size());
    }
};

SkinCaches& skinCaches()
{
    static SkinCaches caches;
    return caches;
}

// The icons' SVG documents by id; search is drawn, not parsed.
std::pair<const char*, int> iconData(int icon)
{
    switch (icon)
    {
        case pulse: return { SkinImageData::pulse_svg, SkinImageData::pulse_svgSize };
        case save: return { SkinImageData::save_svg, SkinImageData::save_svgSize };
        case settings: return { SkinImageData::settings_svg, SkinImageData::settings_svgSize };
        case power: return { SkinImageData::power_svg, SkinImageData::power_svgSize };
        case previous: return { SkinImageData::previous_svg, SkinImageData::previous_svgSize };
        case next: return { SkinImageData::next_svg, SkinImageData::next_svgSize };
        case dropdown: return { SkinImageData::dropdown_svg, SkinImageData::dropdown_svgSize };
        case close: return { SkinImageData::close_svg, SkinImageData::close_svgSize };
        default: return { nullptr, 0 };
    }
}

const juce::Drawable* iconDrawable(int icon)
{
    auto& parsed = skinCaches().icons;
    auto found = parsed.find (icon);
    if (found != parsed.end())
        return found->second.get();
    std::unique_ptr<juce::Drawable> drawable;
    const auto [data, size] = iconData (icon);
    if (data != nullptr)
        if (auto xml = juce::parseXML (juce::String::fromUTF8 (data, size)))
            drawable = juce::Drawable::createFromSVG (*xml);
    // Stores the result even when it is null. The map owns the drawable, and the returned pointer
    // lasts until the caches are cleared.
    return parsed.emplace (icon, std::move (drawable)).first->second.get();
}

// The icon in the given colours, recoloured once and kept.
const juce::Drawable* tintedIcon(int icon, juce::Colour colour, juce::Colour secondColour)
{
    auto& tinted = skinCaches().tintedIcons;
    // The key holds both colours as passed in, so a transparent second colour and an explicit
    // repeat of the first give two entries that look the same.
    const IconKey key { icon, colour.getARGB(), secondColour.getARGB() };
    auto found = tinted.find (key);
    if (found != tinted.end())
        return found->second.get();
    const auto* drawable = iconDrawable (icon);
    if (drawable == nullptr)
        return nullptr;
    // A colour fade adds an entry for each ARGB step, so the map is emptied at 256 entries.
    // Pointers returned earlier die with it, which is why drawSkinIcon draws with its pointer at
    // once and keeps none.
    if (tinted.size() >= 256)
        tinted.clear();
    // replaceColour changes a drawable in place. Working on a copy leaves the parsed icon in its
    // two ink colours, which the next tint has to find.
    auto copy = drawable->createCopy();
    copy->replaceColour (theme::iconInk, colour);
    // A fully transparent second colour means a one-colour icon: the second ink then takes the
    // first colour.
    copy->replaceColour (theme::iconSecondInk, secondColour.getAlpha() == 0 ? colour : secondColour);
    return tinted.emplace (key, std::move (copy)).first->second.get();
}
} // namespace

void drawSkinIcon(juce::Graphics& g, int icon, juce::Rectangle<float> rect,
                  juce::Colour colour, juce::Colour secondColour)
{
    if (icon == search)
    {
        // The magnifier is laid out in the largest centred square. In a 20 by 16 rectangle m is
        // 16: the lens is 9.6 across, the stroke 2.08 thick. The handle starts at 0.62 m, about
        // 0.34 m from the lens centre; the ring's stroke reaches 0.365 m, so the two join without
        // a gap. The second colour is not used here.
        const auto m = juce::jmin (rect.getWidth(), rect.getHeight());
        const auto x0 = rect.getCentreX() - m / 2.0f, y0 = rect.getCentreY() - m / 2.0f;
        juce::Path p;
        p.addEllipse (x0 + 0.08f * m, y0 + 0.08f * m, 0.6f * m, 0.6f * m);
        p.startNewSubPath (x0 + 0.62f * m, y0 + 0.62f * m);
        p.lineTo (x0 + 0.94f * m, y0 + 0.94f * m);
        g.setColour (colour);
        g.strokePath (p, juce::PathStrokeType (0.13f * m, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        return;
    }

    if (rect.isEmpty())
        return;
    if (const auto* drawable = tintedIcon (icon, colour, secondColour))
        drawable->drawWithin (g, rect, juce::RectanglePlacement::centred, 1.0f);
}

//==============================================================================
namespace
{
// While true, selected(), skinImageOf() and knobImages() return an invalid image, which sends
// drawing down the same path as a missing bitmap. Cached images are kept.
bool bitmapsHidden = false;

// Pastes the name into four SkinImageData symbols, so a bitmap must be embedded in both a _dark
// and a _light version or its use will not compile.
#define QUILLO_SKIN_BITMAP(name) \
    BitmapData { SkinImageData::name##_dark_png, SkinImageData::name##_dark_pngSize, \
                 SkinImageData::name##_light_png, SkinImageData::name##_light_pngSize }

const juce::Image& DecodedPair::selected() const
{
    // Static because a reference is returned; a local image would be gone before the caller read
    // it.
    static const juce::Image none;
    if (bitmapsHidden)
        return none;
    // A light variant that did not decode falls back to the dark one.
    return theme::lightAppearance && light.isValid() ? light : dark;
}

// The decoded pair of one bitmap, made on first use.
const DecodedPair& decodedPair(int which, const BitmapData& data)
{
    // The number alone is the key, and data is read only on the first call for it. Each bitmap
    // therefore needs its own number: reusing one would return the bitmap that was decoded first.
    auto& pairs = skinCaches().pairs;
    auto found = pairs.find (which);
    if (found == pairs.end())
        found = pairs.emplace (which, std::make_unique<DecodedPair> (data)).first;
    return *found->second;
}

const DecodedPair& buttonSprite() { return decodedPair (0, QUILLO_SKIN_BITMAP (button_sprite)); }
const DecodedPair& logoMark() { return decodedPair (1, QUILLO_SKIN_BITMAP (logo_mark)); }
const DecodedPair& panelCard() { return decodedPair (2, QUILLO_SKIN_BITMAP (panel_card)); }
const DecodedPair& buttonCap() { return decodedPair (3, QUILLO_SKIN_BITMAP (button_cap)); }

const DecodedPair& indicator(IndicatorKind kind)
{
    switch (kind)
    {
        case IndicatorKind::toggleSwitch: return decodedPair (4, QUILLO_SKIN_BITMAP (switch_indicator));
        case IndicatorKind::tick: return decodedPair (5, QUILLO_SKIN_BITMAP (tick_indicator));
        case IndicatorKind::led: return decodedPair (6, QUILLO_SKIN_BITMAP (led_indicator));
        case IndicatorKind::power: break;
    }
    // Reached for power and for a value outside the enum, so the function returns a valid pair in
    // either case.
    return decodedPair (7, QUILLO_SKIN_BITMAP (power_indicator));
}

// The selected variant through the skin image map (scale finder pieces).
const juce::Image& skinImageOf(const BitmapData& data)
{
    static const juce::Image none;
    if (bitmapsHidden)
        return none;
    return getSkinImage (data.dark, data.darkSize, data.light, data.lightSize);
}

// Device pixels per unit under the current transform, held at 1 or more so that a shrunken view
// does not render its cached copies below their nominal size.
float physicalScale(juce::Graphics& g)
{
    return juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
}

std::map<RescaleKey, juce::Image>& rescaledImages() { return skinCaches().rescaled; }
} // namespace

// Clears at the end of this object's life because the caches are a function static, which would
// otherwise be destroyed only at program exit.
SkinCacheLifetime::~SkinCacheLifetime() { skinCaches().clear(); }

int skinCachedObjectCount() { return skinCaches().size(); }

void setSkinBitmapsHidden(bool hidden) { bitmapsHidden = hidden; }

// Looks in the skin's own map first, then in JUCE's ImageCache with the data address as hash, and
// decodes only if both miss. The reference points into the map and holds until the caches are
// cleared, since std::map does not move its entries on insertion.
juce::Image& getSkinImage(const char* darkData, int darkSize, const char* lightData, int lightSize)
{
    auto& decoded = skinCaches().decoded;
    const bool light = theme::lightAppearance;
    const auto* data = light ? lightData : darkData;
    const auto size = light ? lightSize : darkSize;
    auto found = decoded.find (data);
    if (found != decoded.end())
        return found->second;
    const auto hash = (juce::int64) (juce::pointer_sized_int) data;
    auto image = juce::ImageCache::getFromHashCode (hash);
    if (! image.isValid() && data != nullptr && size > 0)
    {
        image = juce::ImageFileFormat::loadFrom (data, (size_t) size);
        if (image.isValid())
            juce::ImageCache::addImageToCache (image, hash);
    }
    // A failed decode is stored as an invalid image too, so it is not tried again at each paint;
    // callers test isValid().
    return decoded.emplace (data, image).first->second;
}

int rescaledImageCount() { return (int) rescaledImages().size(); }

// Draws src stretched over dest through a copy kept at the exact device size. A 60 by 60 region
// drawn at 24 by 24 on a scale of 2 becomes a 48 by 48 copy. The caller's current opacity applies
// to the final draw and is not part of the copy, so one copy serves a whole fade.
void drawImageRegionCached(juce::Graphics& g, const juce::Image& image,
                           juce::Rectangle<int> src, juce::Rectangle<float> dest)
{
    const auto s = physicalScale (g);
    const auto pw = juce::roundToInt (s * dest.getWidth()), ph = juce::roundToInt (s * dest.getHeight());
    // Slices squeezed to nothing arrive here with zero or negative sizes and are skipped; the
    // slicing functions below count on that.
    if (pw < 1 || ph < 1 || src.getWidth() < 1 || src.getHeight() < 1 || ! image.isValid())
        return;

    auto& cache = rescaledImages();
    // The key holds the pixel data's address without owning it. A source image must outlive its
    // entries, or a new image at the same address would be given the old pixels.
    const RescaleKey key { image.getPixelData(), src.getX(), src.getY(), src.getWidth(), src.getHeight(), pw, ph };
    auto found = cache.find (key);
    if (found == cache.end())
    {
        // Resizing adds a set of sizes at each step, so the whole cache is dropped at 768 entries
        // and refills as things are painted.
        if (cache.size() >= 768)
            cache.clear();
        juce::Image scaled (juce::Image::ARGB, pw, ph, true);
        {
            // The inner scope ends the Graphics object before the image is stored, so its drawing
            // is complete by then.
            juce::Graphics sg (scaled);
            sg.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            // Clipping first keeps the resampling filter from mixing in pixels of the neighbouring
            // frame or slice.
            sg.drawImage (image.getClippedImage (src), juce::Rectangle<float> ((float) pw, (float) ph));
        }
        found = cache.emplace (key, scaled).first;
    }

    juce::Graphics::ScopedSaveState state (g);
    // The copy already has the device size, so a costly filter would gain nothing. The saved state
    // restores the caller's own quality setting.
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImage (found->second, dest);
}

// Keeps the corners at a fixed size and stretches the edges between them. outset is the margin the
// bitmap has around dest, slice the corner size in units, and sourceScale the bitmap's pixels per
// unit. With 5, 13 and 3, a 100 by 28 button covers 110 by 38; its corners are 13 units from 39
// source pixels, and its middle column is 84 wide.
void drawNineSliceImage(juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> src, juce::Rectangle<float> dest,
                        float outset, float slice, float sourceScale, float fillCorner)
{
    if (! image.isValid())
        return;
    // src is taken to be square: its width serves for both directions here and in sy below.
    const juce::Point<int> middle (src.getX() + src.getWidth() / 2, src.getY() + src.getWidth() / 2);
    const auto centre = image.getBounds().contains (middle) ? image.getPixelAt (middle.x, middle.y) : juce::Colour();
    g.setColour (centre);
    // The middle is one flat colour, taken from the bitmap's centre pixel. It goes down first so
    // that the corners and edges are drawn over its border.
    g.fillRoundedRectangle (dest, fillCorner);

    const auto D = dest.expanded (outset);
    const auto k = (int) (slice * sourceScale);
    const auto side = src.getWidth();
    // setColour above also set the alpha used for images, so it has to return to 1 before the
    // slices are drawn.
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    // When dest is narrower than 2 * (slice - outset), 16 units for the button sprite, the middle
    // column gets a negative width and is skipped while the corners overlap.
    const float xs[4] = { D.getX(), D.getX() + slice, D.getRight() - slice, D.getRight() };
    const float ys[4] = { D.getY(), D.getY() + slice, D.getBottom() - slice, D.getBottom() };
    const int sx[4] = { src.getX(), src.getX() + k, src.getX() + side - k, src.getX() + side };
    const int sy[4] = { src.getY(), src.getY() + k, src.getY() + side - k, src.getY() + side };
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
        {
            if (row == 1 && col == 1)
                continue; // the centre is the fill above
            drawImageRegionCached (g, image, { sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row] },
                                   { xs[col], ys[row], xs[col + 1] - xs[col], ys[row + 1] - ys[row] });
        }
}

bool drawSpriteFrame(juce::Graphics& g, juce::Rectangle<float> rect, int frame)
{
    const auto& image = buttonSprite().selected();
    if (! image.isValid())
        return false;
    const auto side = image.getHeight();
    // Frames are squares side by side, as tall as the strip: with a height of 200, frame 2 starts
    // at x 400. The frame number is used as given, so it must lie within the strip.
    drawNineSliceImage (g, image, { frame * side, 0, side, side }, rect, 5.0f, 13.0f, 3.0f, 6.0f);
    return true;
}

// Blends from the off picture in the left half to the on picture in the right half. The off
// picture keeps its full opacity until amount reaches 1, so the indicator does not turn
// see-through halfway: amount 0.25 with opacity 0.8 draws off at 0.8 and then on at 0.2.
bool drawIndicatorSprite(juce::Graphics& g, IndicatorKind kind, float amount, juce::Rectangle<float> rect, float opacity)
{
    const auto& image = indicator (kind).selected();
    if (! image.isValid())
        return false;
    const auto a = juce::jlimit (0.0f, 1.0f, amount);
    const auto half = image.getWidth() / 2;
    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    if (a < 1.0f)
    {
        g.setOpacity (opacity);
        drawImageRegionCached (g, image, { 0, 0, half, image.getHeight() }, rect);
    }
    if (a > 0.0f)
    {
        g.setOpacity (a * opacity);
        drawImageRegionCached (g, image, { half, 0, half, image.getHeight() }, rect);
    }
    return true;
}

bool drawButtonCap(juce::Graphics& g, juce::Rectangle<float> rect, bool lit)
{
    const auto& image = buttonCap().selected();
    if (! image.isValid())
        return false;
    const auto half = image.getWidth() / 2;
    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    drawImageRegionCached (g, image, { lit ? half : 0, 0, half, image.getHeight() }, rect);
    return true;
}

juce::Image& knobImages()
{
    // Both appearances are reduced to 512 by 512 once, on the first call. The full-size pair is a
    // local, so these smaller copies are what this function holds on to.
    struct Faces
    {
        Faces()
        {
            const DecodedPair full (QUILLO_SKIN_BITMAP (knob_face));
            if (full.dark.isValid())
                dark = full.dark.rescaled (512, 512, juce::Graphics::highResamplingQuality);
            if (full.light.isValid())
                light = full.light.rescaled (512, 512, juce::Graphics::highResamplingQuality);
        }
        juce::Image dark, light, none;
    };
    static Faces faces;
    if (bitmapsHidden)
        return faces.none;
    return theme::lightAppearance && faces.light.isValid() ? faces.light : faces.dark;
}

void drawCardBackground(juce::Graphics& g, juce::Rectangle<float> rect)
{
    const auto& image = panelCard().selected();
    if (image.isValid())
    {
        // A 40 unit slice at 3 pixels per unit takes 120 source pixels for each corner; the 24
        // unit outset lets the bitmap reach beyond the card.
        drawNineSliceImage (g, image, image.getBounds(), rect, 24.0f, 40.0f, 3.0f, 12.0f);
        return;
    }
    // The drawn card: a soft shadow, the face and a hairline edge. These colours are
    // the card's own and do not follow the appearance.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 76));
    // Drawn before the face, which covers its middle. For a card from y 0 to 100 the shadow runs
    // from 4 to 108 and is 2 units wider on each side.
    g.fillRoundedRectangle ({ rect.getX() - 2.0f, rect.getY() + 4.0f, rect.getWidth() + 4.0f, rect.getHeight() + 4.0f }, 14.0f);
    g.setColour (theme::cardFallbackFace);
    g.fillRoundedRectangle (rect, 12.0f);
    g.setColour (theme::cardFallbackEdge);
    // Moving the outline in by half its width keeps the 1 unit line inside the card instead of
    // straddling its edge.
    g.drawRoundedRectangle (rect.reduced (0.5f), 12.0f, 1.0f);
}

void drawPanelFrame(juce::Graphics& g, juce::Rectangle<float> rect)
{
    g.setColour (theme::panelBackground);
    g.fillRoundedRectangle (rect, 10.0f);
    g.setColour (theme::neutralTint);
    g.drawRoundedRectangle (rect.reduced (0.5f), 10.0f, 1.0f);
}

void drawLogoMark(juce::Graphics& g, juce::Rectangle<float> rect)
{
    const auto& image = logoMark().selected();
    if (! image.isValid() || rect.isEmpty())
        return;
    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    // Shrinks the mark to fit but does not enlarge it, keeping its proportions: a 90 by 60 image
    // in a 30 by 30 space is placed at 30 by 20, 5 units from the top.
    const auto placed = juce::RectanglePlacement (juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize)
                            .appliedTo (image.getBounds().toFloat(), rect);
    drawImageRegionCached (g, image, image.getBounds(), placed);
}

// Evaluates a cubic Bezier from (0, 0) to (1, 1) with handles (0.2, 0.8) and (0.2, 1). The curve
// gives x and y for a parameter t, so t is first solved from x and then put into the y formula.
// The motion starts fast and settles: x 0.5 gives t of about 0.72 and a result of about 0.95.
float easeOutBezier(float x)
{
    x = juce::jlimit (0.0f, 1.0f, x);
    // Both handles sit at x 0.2, so X'(t) = 0.6 (1 - t)^2 + 2.4 t^2.
    auto X = [] (double t) { return 3.0 * (1 - t) * (1 - t) * t * 0.2 + 3.0 * (1 - t) * t * t * 0.2 + t * t * t; };
    auto dX = [] (double t) { return 0.6 * (1 - t) * (1 - t) + 2.4 * t * t; };
    double t = x;
    // Newton's method, starting from t = x. X rises over the whole range with a slope of at least
    // 0.48, so each x has a single t and the steps stay moderate; the clamp holds t within 0 to 1.
    for (int i = 0; i < 6; ++i)
    {
        const auto slope = dX (t);
        if (std::abs (slope) < 1.0e-5)
            break;
        t = juce::jlimit (0.0, 1.0, t - (X (t) - x) / slope);
    }
    return (float) (3.0 * (1 - t) * (1 - t) * t * 0.8 + 3.0 * (1 - t) * t * t + t * t * t);
}

//==============================================================================
// Scale finder pieces

bool drawKeybedFrame(juce::Graphics& g, juce::Rectangle<float> rect)
{
    const auto& image = skinImageOf (QUILLO_SKIN_BITMAP (keybed_frame));
    if (! image.isValid())
        return false;
    // The frame is designed 250 units high and u scales that to rect. At height 125, u is 0.5, so
    // the bitmap reaches 5 beyond rect and each end cap is 25 wide. The caps keep their
    // proportions and the middle takes up the remaining width.
    const auto u = rect.getHeight() / 250.0f;
    const auto D = rect.expanded (10.0f * u);
    const auto cap = 50.0f * u;
    const auto s = physicalScale (g);
    // The seams are rounded to device pixels so that neighbouring slices meet without a gap or a
    // blended line. At scale 2, 40.3 becomes round(80.6) / 2 = 40.5.
    const auto xl = std::round ((D.getX() + cap) * s) / s, xr = std::round ((D.getRight() - cap) * s) / s;
    const auto w = image.getWidth(), h = image.getHeight();
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    drawImageRegionCached (g, image, { 0, 0, 150, h }, { D.getX(), D.getY(), juce::jmax (0.0f, xl - D.getX()), D.getHeight() });
    drawImageRegionCached (g, image, { 150, 0, w - 300, h }, { xl, D.getY(), juce::jmax (0.0f, xr - xl), D.getHeight() });
    drawImageRegionCached (g, image, { w - 150, 0, 150, h }, { xr, D.getY(), juce::jmax (0.0f, D.getRight() - xr), D.getHeight() });
    return true;
}

bool drawGaugeLayer(juce::Graphics& g, juce::Rectangle<float> rect, int layer)
{
    const auto& image = skinImageOf (QUILLO_SKIN_BITMAP (gauge));
    if (! image.isValid())
        return false;
    struct Slot
    {
        juce::Image image;
        int key = -1;
    };
    // One slot for each layer, holding the last size rendered. Repaints at that size reuse it; a
    // new size or appearance replaces it, so old sizes do not pile up.
    static Slot slots[2];
    auto& slot = slots[layer == 0 ? 0 : 1];
    const auto D = rect.expanded (rect.getWidth() * 10.0f / 240.0f);
    const auto s = physicalScale (g);
    const auto pw = juce::roundToInt (D.getWidth() * s), ph = juce::roundToInt (D.getHeight() * s);
    // Packs the device size and appearance into one number: 300 by 200 in light gives 4915200 +
    // 400 + 1 = 4915601. Different sizes stay distinct while ph is below 8192.
    const auto key = pw * 16384 + ph * 2 + (theme::lightAppearance ? 1 : 0);
    if (pw > 0 && ph > 0 && key != slot.key)
    {
        const auto half = image.getWidth() / 2;
        juce::Image rendered (juce::Image::ARGB, pw, ph, true);
        {
            juce::Graphics rg (rendered);
            rg.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            rg.drawImage (image.getClippedImage ({ layer == 0 ? 0 : half, 0, half, image.getHeight() }),
                          juce::Rectangle<float> ((float) pw, (float) ph));
        }
        slot.image = rendered;
        slot.key = key;
    }
    if (slot.image.isValid())
    {
        g.setOpacity (1.0f);
        g.drawImage (slot.image, D);
    }
    return true;
}

bool drawPianoKey(juce::Graphics& g, juce::Rectangle<float> rect, bool black, bool lit)
{
    const auto& image = skinImageOf (QUILLO_SKIN_BITMAP (piano_key));
    if (! image.isValid())
        return false;
    // Frames run white, white lit, black, black lit, so a lit black key is frame 3 and starts at x
    // 648.
    const auto frame = (lit ? 1 : 0) + (black ? 2 : 0);
    // A key is 56 units wide and its bitmap has 3 pixels per unit. The top 28 units (84 pixels)
    // and bottom 42 units (126 pixels) scale with the width alone; the part between, h - 210
    // pixels, stretches to the key's length.
    const auto u = rect.getWidth() / 56.0f;
    const auto D = rect.expanded (8.0f * u);
    const auto s = physicalScale (g);
    const auto topEnd = std::round ((D.getY() + 28.0f * u) * s) / s;
    const auto bottomStart = std::round ((D.getBottom() - 42.0f * u) * s) / s;
    const auto h = image.getHeight();
    const auto x = frame * 216;
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    drawImageRegionCached (g, image, { x, 0, 216, 84 }, { D.getX(), D.getY(), D.getWidth(), juce::jmax (0.0f, topEnd - D.getY()) });
    drawImageRegionCached (g, image, { x, 84, 216, h - 210 }, { D.getX(), topEnd, D.getWidth(), juce::jmax (0.0f, bottomStart - topEnd) });
    drawImageRegionCached (g, image, { x, h - 126, 216, 126 },
                           { D.getX(), bottomStart, D.getWidth(), juce::jmax (0.0f, D.getBottom() - bottomStart) });
    return true;
}

void drawNoteDot(juce::Graphics& g, juce::Point<float> centre, float size, int state)
{
    // The glow is painted first so the dot lies on top, and it appears even when the bitmap is
    // missing.
    if (state == 1 || state == 2)
    {
        const auto glow = (state == 1 ? theme::noteDotGlow : theme::accent)
                              .withAlpha (theme::lightAppearance ? 0.28f : 0.36f);
        // The gradient reaches zero alpha at 0.75 * size, exactly the radius of the ellipse filled
        // below, so the glow has no visible rim.
        g.setGradientFill (juce::ColourGradient (glow, centre.x, centre.y, glow.withAlpha (0.0f), centre.x + 0.75f * size, centre.y, true));
        g.fillEllipse (juce::Rectangle<float> (1.5f * size, 1.5f * size).withCentre (centre));
    }
    const auto& image = skinImageOf (QUILLO_SKIN_BITMAP (note_dot));
    if (! image.isValid())
        return;
    juce::Graphics::ScopedSaveState saved (g);
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    // Frames are 60 pixels wide. A state outside 0 to 2 is limited for the picture only: state 5
    // shows frame 2 but gets no glow.
    drawImageRegionCached (g, image, { juce::jlimit (0, 2, state) * 60, 0, 60, 60 },
                           juce::Rectangle<float> (size, size).withCentre (centre));
}

bool drawListenButton(juce::Graphics& g, juce::Rectangle<float> rect, bool pressed, float amount)
{
    const auto& image = skinImageOf (QUILLO_SKIN_BITMAP (listen_button));
    if (! image.isValid())
        return false;
    // A pressed button or a negative amount shows no glow. Otherwise 0.4 draws the resting face in
    // full and the glowing one over it at 0.4, and 1 or more draws the glowing face alone.
    const auto glow = pressed || amount < 0.0f ? 0.0f : juce::jmin (amount, 1.0f);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    if (glow < 1.0f)
    {
        g.setOpacity (1.0f);
        drawImageRegionCached (g, image, { pressed ? 360 : 0, 0, 360, 360 }, rect);
    }
    if (glow > 0.0f)
    {
        g.setOpacity (glow);
        drawImageRegionCached (g, image, { 720, 0, 360, 360 }, rect);
    }
    // No graphics state is saved here, so the opacity is put back to 1 for whatever the caller
    // draws next.
    g.setOpacity (1.0f);
    return true;
}

// Uses the plain frame in theme colours, whereas drawCardBackground uses the card bitmap when
// there is one.
void drawPanelCard(juce::Graphics& g, juce::Rectangle<float> card) { drawPanelFrame (g, card); }
} // namespace quillo::ui
