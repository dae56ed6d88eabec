#include "processor/PluginProcessor.h"
#include "processor/StrictXmlCheck.h"

#include <gtest/gtest.h>

using nimbrel::isStrictlyWellFormedXml;

TEST (StrictXmlCheck, AcceptsWhatJuceWritesForAState)
{
    NimbrelSaturatorAudioProcessor processor;
    const auto xml = processor.getValueTreeState().copyState().createXml();
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (isStrictlyWellFormedXml (xml->toString()));
    EXPECT_TRUE (isStrictlyWellFormedXml (xml->toString (juce::XmlElement::TextFormat().singleLine())));
}

TEST (StrictXmlCheck, ClassifiesDocuments)
{
    const struct
    {
        const char* text;
        bool accepted;
    } cases[] = {
        { "<A/>", true },
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<A b=\"1\" c='x &amp; &#65; &#x42;'><D/>text</A>", true },
        { "  <A>\n  <B x=\"&lt;&gt;&quot;&apos;\"/>\n</A>\n", true },
        { "", false },
        { "<A>", false },                                  // unclosed
        { "<A></B>", false },                              // mismatched
        { "<A/><B/>", false },                             // two roots
        { "<A b=1/>", false },                             // unquoted attribute
        { "<A b=\"1\"c=\"2\"/>", false },                  // attributes not separated
        { "<A b=\"<\"/>", false },                         // '<' in an attribute
        { "<A>&unknown;</A>", false },                     // an entity nothing defines
        { "<A><!-- note --></A>", false },                 // comments are not part of a state
        { "<A><![CDATA[x]]></A>", false },
        { "<!DOCTYPE A [<!ENTITY x \"&x;\">]><A>&x;</A>", false }, // would recurse in JUCE's parser
        { "<A><B/><?x?>text</A>", false },                 // would loop forever in JUCE's parser
        { "<A><B id=\"a\"%value=\"1\"/></A>", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isStrictlyWellFormedXml (c.text), c.accepted) << c.text;

    // Nesting deeper than the limit is refused rather than recursed into.
    juce::String deep;
    for (int i = 0; i < 100; ++i)
        deep << "<A>";
    for (int i = 0; i < 100; ++i)
        deep << "</A>";
    EXPECT_FALSE (isStrictlyWellFormedXml (deep));
    EXPECT_TRUE (isStrictlyWellFormedXml (deep, 200));
}
