#include "ui/SkinPainter.h"

#include "ui/Theme.h"

#include "SkinFontData.h"
#include "ui/Theme.h"

#include <cmath>

namespace quillo::ui
{
SkinTypefaces::SkinTypefaces()
{
    const std::array<std::pair<const char*, int>, 4> data { {
        { SkinFontData::GeistRegular_ttf, SkinFontData::GeistRegular_ttfSize },
        { SkinFontData::GeistMedium_ttf, SkinFontData::GeistMedium_ttfSize },
        { SkinFontData::GeistSemiBold_ttf, SkinFontData::GeistSemiBold_ttfSize },
        { SkinFontData::GeistMonoRegular_ttf, SkinFontData::GeistMonoRegular_ttfSize },
    } };
    for (size_t i = 0; i < data.size(); ++i)
        faces[i] = juce::Typeface::createSystemTypefaceFor (data[i].first, (size_t) data[i].second);
}

std::array<juce::Typeface::Ptr, 4> skinTypefaces()
{
    SkinTypefaceHolder holder;
    return holder->faces;
}

juce::Font makeSkinFont(juce::Typeface::Ptr typeface, float height)
{
    if (typeface == nullptr)
        return juce::Font (height);
    return juce::Font (typeface).withHeight (height);
}

juce::Font skinFont(float height)
{
    auto mono = skinTypefaces()[3];
    if (mono == nullptr)
        return juce::Font (juce::Font::getDefaultMonospacedFontName(), height, juce::Font::plain);
    return makeSkinFont (mono, height);
}

juce::Font skinHeadingFont(float height)
{
    return makeSkinFont (skinTypefaces()[0], height).withExtraKerningFactor (0.06f);
}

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
juce::Path polyline(std::initializer_list<juce::Point<float>> points)
{
    juce::Path p;
    bool first = true;
    for (auto pt : points)
    {
        if (first) p.startNewSubPath (pt);
        else p.lineTo (pt);
        first = false;
    }
    return p;
}

struct IconShape
{
    float viewBox;
    juce::Path main, second;
    float stroke;
};

IconShape iconShape(int icon)
{
    IconShape s { 12.0f, {}, {}, 1.4f };
    switch (icon)
    {
        case pulse:
            s.viewBox = 22.0f; s.stroke = 1.6f;
            s.second.addEllipse (1.5f, 1.5f, 19.0f, 19.0f);
            s.main = polyline ({ { 5, 12 }, { 8, 12 }, { 10, 6 }, { 12.5f, 16 }, { 14.5f, 10 }, { 17, 10 } });
            break;
        case save:
            s.viewBox = 14.0f; s.stroke = 1.3f;
            s.main = polyline ({ { 2, 2 }, { 10, 2 }, { 12, 4 }, { 12, 12 }, { 2, 12 }, { 2, 2 } });
            s.main.addPath (polyline ({ { 4.5f, 2 }, { 4.5f, 5 }, { 9, 5 }, { 9, 2 } }));
            break;
        case settings:
        {
            s.viewBox = 16.0f; s.stroke = 1.3f;
            s.main.addEllipse (8.0f - 2.4f, 8.0f - 2.4f, 4.8f, 4.8f);
            for (int i = 0; i < 8; ++i)
            {
                const auto a = (float) i * juce::MathConstants<float>::pi / 4.0f;
                const juce::Point<float> dir (std::sin (a), -std::cos (a));
                s.main.addPath (polyline ({ juce::Point<float> (8, 8) + dir * 6.5f, juce::Point<float> (8, 8) + dir * 4.5f }));
            }
            break;
        }
        case power:
            s.main = polyline ({ { 6, 1 }, { 6, 5.5f } });
            s.main.addCentredArc (6.0f, 6.5f, 4.0f, 4.0f, 0.0f, -0.785f, 0.785f - juce::MathConstants<float>::twoPi, true);
            break;
        case previous: s.main = polyline ({ { 7.5f, 2.5f }, { 4, 6 }, { 7.5f, 9.5f } }); break;
        case next: s.main = polyline ({ { 4.5f, 2.5f }, { 8, 6 }, { 4.5f, 9.5f } }); break;
        case dropdown:
            s.viewBox = 10.0f; s.stroke = 1.3f;
            s.main = polyline ({ { 2.5f, 3.8f }, { 5, 6.3f }, { 7.5f, 3.8f } });
            break;
        case close:
            s.main = polyline ({ { 3, 3 }, { 9, 9 } });
            s.main.addPath (polyline ({ { 9, 3 }, { 3, 9 } }));
            break;
        default: s.viewBox = 0.0f; break;
    }
    return s;
}
} // namespace

void drawSkinIcon(juce::Graphics& g, int icon, juce::Rectangle<float> rect,
                  juce::Colour colour, juce::Colour secondColour)
{
    const juce::PathStrokeType::JointStyle curved = juce::PathStrokeType::curved;
    if (icon == search)
    {
        const auto m = juce::jmin (rect.getWidth(), rect.getHeight());
        const auto x0 = rect.getCentreX() - m / 2.0f, y0 = rect.getCentreY() - m / 2.0f;
        juce::Path p;
        p.addEllipse (x0 + 0.08f * m, y0 + 0.08f * m, 0.6f * m, 0.6f * m);
        p.startNewSubPath (x0 + 0.62f * m, y0 + 0.62f * m);
        p.lineTo (x0 + 0.94f * m, y0 + 0.94f * m);
        g.setColour (colour);
        g.strokePath (p, juce::PathStrokeType (0.13f * m, curved, juce::PathStrokeType::rounded));
        return;
    }

    auto shape = iconShape (icon);
    if (shape.viewBox <= 0.0f || rect.isEmpty())
        return;

    // Fitted into rect keeping the square view box, centred.
    const auto scale = juce::jmin (rect.getWidth(), rect.getHeight()) / shape.viewBox;
    const auto t = juce::AffineTransform::scale (scale).translated (rect.getCentreX() - shape.viewBox * scale / 2.0f,
                                                                    rect.getCentreY() - shape.viewBox * scale / 2.0f);
    const juce::PathStrokeType stroke (shape.stroke * scale, curved, juce::PathStrokeType::rounded);
    g.setColour (colour);
    g.strokePath (shape.main, stroke, t);
    if (! shape.second.isEmpty())
    {
        g.setColour (secondColour.getAlpha() == 0 ? colour : secondColour);
        g.strokePath (shape.second, stroke, t);
    }
}

bool drawSpriteFrame(juce::Graphics&, juce::Rectangle<float>, int) { return false; }

bool drawIndicatorSprite(juce::Graphics&, IndicatorKind, float, juce::Rectangle<float>, float) { return false; }

bool drawButtonCap(juce::Graphics&, juce::Rectangle<float>, bool) { return false; }

juce::Image& knobImages()
{
    static juce::Image none;
    return none;
}

void drawCardBackground(juce::Graphics& g, juce::Rectangle<float> rect)
{
    // The drawn card: a soft shadow, the face and a hairline edge. These colours are
    // the card's own and do not follow the appearance.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 76));
    g.fillRoundedRectangle ({ rect.getX() - 2.0f, rect.getY() + 4.0f, rect.getWidth() + 4.0f, rect.getHeight() + 4.0f }, 14.0f);
    g.setColour (juce::Colour (0xFF141518));
    g.fillRoundedRectangle (rect, 12.0f);
    g.setColour (juce::Colour (0xFF202227));
    g.drawRoundedRectangle (rect.reduced (0.5f), 12.0f, 1.0f);
}

void drawPanelFrame(juce::Graphics& g, juce::Rectangle<float> rect)
{
    g.setColour (theme::panelBackground);
    g.fillRoundedRectangle (rect, 10.0f);
    g.setColour (theme::neutralTint);
    g.drawRoundedRectangle (rect.reduced (0.5f), 10.0f, 1.0f);
}

void drawLogoMark(juce::Graphics&, juce::Rectangle<float>) {}

float easeOutBezier(float x)
{
    x = juce::jlimit (0.0f, 1.0f, x);
    auto X = [] (double t) { return 3.0 * (1 - t) * (1 - t) * t * 0.2 + 3.0 * (1 - t) * t * t * 0.2 + t * t * t; };
    auto dX = [] (double t) { return 0.6 * (1 - t) * (1 - t) + 2.4 * t * t; }; // both x handles at 0.2
    double t = x;
    for (int i = 0; i < 6; ++i)
    {
        const auto slope = dX (t);
        if (std::abs (slope) < 1.0e-5)
            break;
        t = juce::jlimit (0.0, 1.0, t - (X (t) - x) / slope);
    }
    return (float) (3.0 * (1 - t) * (1 - t) * t * 0.8 + 3.0 * (1 - t) * t * t + t * t * t);
}

void drawImageRegionCached(juce::Graphics& g, const juce::Image& image,
                           juce::Rectangle<int> src, juce::Rectangle<float> dest)
{
    if (! image.isValid() || src.getWidth() < 1 || src.getHeight() < 1 || dest.isEmpty())
        return;
    juce::Graphics::ScopedSaveState state (g);
    g.drawImage (image.getClippedImage (src), dest);
}
void drawPanelCard(juce::Graphics& g, juce::Rectangle<float> card)
{
    g.setColour (theme::panelBackground);
    g.fillRoundedRectangle (card, 10.0f);
    g.setColour (theme::neutralTint);
    g.drawRoundedRectangle (card.reduced (0.5f), 10.0f, 1.0f);
}
} // namespace quillo::ui
