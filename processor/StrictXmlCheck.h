#pragma once

#include <juce_core/juce_core.h>

namespace nimbrel
{

/** True when the text is a plain, well-formed XML document of the kind JUCE writes for a value
    tree: an optional declaration, then one element tree of tags, quoted attributes, character
    references and text, with matching end tags. Comments, processing instructions after the
    declaration, CDATA and document type declarations are refused, and so is any other
    malformation: JUCE's parser can loop forever or recurse without bound on such input, so
    nothing from outside reaches it unchecked. */
bool isStrictlyWellFormedXml (const juce::String& text, int maximumDepth = 64);

/** Parses a block in JUCE's wrapped-XML form ("VC2!", little-endian text length, the text), the
    form AudioProcessor::copyXmlToBinary writes; nothing when the block is not one, its text is not
    valid UTF-8 (JUCE's parser reads past malformed multi-byte sequences) or not strictly
    well-formed plain XML (the parser can recurse or loop without bound on anything else). */
std::unique_ptr<juce::XmlElement> parseWrappedXmlSafely (const void* data, int sizeInBytes);

} // namespace nimbrel
