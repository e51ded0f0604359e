/*
 * Holds the parser for untrusted XML to a few inputs it must accept and many it must turn away
 * with a null result, then checks how the length of a document is found when other bytes follow
 * it. Texts go in as a pointer and a size, so zero bytes and cut sequences arrive as they are. The
 * nesting rows are built from the library's own depth limit and stay right if it moves. The last
 * test joins both functions: the prefix that one measures, the other must parse.
 */
#include "core/UntrustedXml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::unique_ptr<juce::XmlElement> parse (const std::string& text)
{
    return quillo::parseUntrustedXml (text.data(), text.size());
}
} // namespace

TEST (UntrustedXml, acceptsWhatTheSystemWrites)
{
    const std::string rows[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<QuilloPreset name=\"A\">\r\n  <Param id=\"x\" value=\"1\"/>\r\n</QuilloPreset>\r\n",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS a=\"1\"><PARAM id=\"k\" value=\"2.0\"/></PARAMETERS>",
        "\xef\xbb\xbf<QuilloPreset name=\"with a byte-order mark\"/>",
        "<QuilloPreset name=\"Caf\xc3\xa9 \xe2\x99\xab \xf0\x9f\x8e\xa4\"/>",
        "<!-- before --><a><!-- <b> in a comment -->text &amp; &#10; more<d x=\">&lt;\" y='1'/></a><!-- after -->\n",
    };
    for (const auto& text : rows)
        EXPECT_NE (parse (text), nullptr) << text;
    // Index 3 is the row with two-, three- and four-byte UTF-8 characters, so the order of the
    // rows matters here. Comparing the attribute shows that the bytes were decoded as UTF-8 and
    // not just let through.
    EXPECT_EQ (parse (rows[3])->getStringAttribute ("name"), juce::String::fromUTF8 ("Caf\xc3\xa9 \xe2\x99\xab \xf0\x9f\x8e\xa4"));

    std::string nested;
    for (int i = 0; i < quillo::maxUntrustedXmlDepth; ++i)
        nested += "<a>";
    for (int i = 0; i < quillo::maxUntrustedXmlDepth; ++i)
        nested += "</a>";
    EXPECT_NE (parse (nested), nullptr) << "nesting up to the limit";
}

TEST (UntrustedXml, refusesWhatCouldHangOrCrashTheParser)
{
    std::string tooDeep, farTooDeep;
    // Counting up to and including the limit opens one element more than the deepest text accepted
    // above.
    for (int i = 0; i <= quillo::maxUntrustedXmlDepth; ++i)
        tooDeep += "<a>";
    for (int i = 0; i < 200000; ++i)
        farTooDeep += "<a>"; // overflows the parser's stack when it is let through
    // Found by the fuzzer: broken UTF-8 made JUCE's parser loop for ever.
    const std::string hangs ("<?xmlnF-8\"?>\r\n\r\n<QuilloPreset name=\"Seed\">\r\n  \xff\xff\xff\xff\xff\xff\xff\xff\xff"
                             "\xff\xff\xff\xff\xff\xff\xff\xff<?xml venF\"?> id=\"retuneSpue=ct");

    struct Row { const char* what; std::string text; };
    // A std::string made from a plain literal ends at the first zero byte, so the row with one
    // inside gives its length explicitly.
    const Row rows[] = {
        { "empty", "" },
        { "nesting past the limit", tooDeep },
        { "nesting far past the limit", farTooDeep },
        { "document type with entities", "<!DOCTYPE a [<!ENTITY e \"&e;&e;\">]><a x=\"&e;\"/>" },
        { "external document type", "<!DOCTYPE a SYSTEM \"/etc/passwd\"><a/>" },
        { "broken UTF-8 that hung the parser", hangs },
        { "stray continuation byte", "<a x=\"\x80\"/>" },
        { "overlong form", "<PAR\xc1\xb2 id=\"x\"/>" },
        { "overlong slash", "<a x=\"\xc0\xaf\"/>" },
        { "surrogate", "<a x=\"\xed\xa0\x80\"/>" },
        { "above U+10FFFF", "<a x=\"\xf4\x90\x80\x80\"/>" },
        { "sequence cut at the end", "<a x=\"\xe2\x99" },
        { "zero byte inside", std::string ("<a x=\"1\"/>\0<b/>", 14) },
        { "not XML", "hello" },
        // Found by the fuzzer: a processing instruction inside an element made JUCE's parser loop for ever.
        { "processing instruction inside an element", "<QuilloPreset><?x?>text</QuilloPreset>" },
        { "processing instruction after the root", "<a/><?x?>" },
        { "processing instruction after the declaration", "<?xml version=\"1.0\"?><?other?><a/>" },
        // Found by the fuzzer: the same, hidden where an attribute should be.
        { "processing instruction inside a tag", "<QuilloPreset><Param i<<?xml\" x=\"1\"?>\r\n\rd=\"h\" value=\"0\"/></QuilloPreset>" },
        { "CDATA", "<a><![CDATA[ x ]]></a>" },
        { "end tag that does not match", "<a><b></a></b>" },
        { "unclosed root", "<a><b/>" },
        { "two roots", "<a/><b/>" },
        { "attribute without quotes", "<a x=1/>" },
        { "raw < in an attribute", "<a x=\"<\"/>" },
        { "bare ampersand", "<a>fish & chips</a>" },
    };
    for (const auto& r : rows)
        EXPECT_EQ (parse (r.text), nullptr) << r.what;
    // A null pointer must give null even when the size claims ten bytes, so the pointer has to be
    // checked before any read.
    EXPECT_EQ (quillo::parseUntrustedXml (nullptr, 10), nullptr);
}

// The end of the document the bytes start with, whatever follows it; none when they start with
// no whole document.
TEST (UntrustedXml, findsTheEndOfTheDocumentTheBytesStartWith)
{
    // Two traps for a simple search: a > inside the attribute value and an end tag inside a
    // comment. Neither ends the document.
    const std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS a=\">\"><PARAM id=\"k\"/><!-- </PARAMETERS> --></PARAMETERS>";
    // The length counts bytes from the start, a byte-order mark included: three for the mark and
    // four for the element make 7. Zero stands for no whole document, which also covers a last >
    // that is missing.
    struct Row { std::string text; size_t length; };
    const Row rows[] = {
        { doc, doc.size() },
        { doc + std::string (1, '\0') + "QLAU.wav", doc.size() },
        { doc + "</PARAMETERS>", doc.size() },
        { doc + "\xff\xfe", doc.size() },
        { "\xef\xbb\xbf<a/>trailing", 7 },
        { "<a><b/></a><c/>", 11 },
        { doc.substr (0, doc.size() - 1), 0 },
        { "<a><b></a></b>", 0 },
        { "  no document", 0 },
        { "", 0 },
    };
    for (const auto& r : rows)
    {
        EXPECT_EQ (quillo::untrustedXmlDocumentLength (r.text.data(), r.text.size()), r.length) << r.text;
        // Held in a block of exactly its size: nothing is read beyond it.
        std::vector<char> exact (r.text.begin(), r.text.end());
        // For the empty row data() may be null, and the size of 0 must then be enough to give 0.
        EXPECT_EQ (quillo::untrustedXmlDocumentLength (exact.data(), exact.size()), r.length) << r.text;
    }
    EXPECT_NE (parse (doc.substr (0, quillo::untrustedXmlDocumentLength (doc.data(), doc.size()))), nullptr);
}
