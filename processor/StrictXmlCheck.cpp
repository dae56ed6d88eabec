/*
 * Decides whether a saved block may reach JUCE's XML parser, and parses it if so. The block's
 * header, length and encoding are checked first, then a recursive scanner walks the text once from
 * start to end. Its methods share one cursor: each moves it past what it accepts, and a false
 * result from any of them ends the whole scan, so the cursor is not restored on failure.
 */
#include "StrictXmlCheck.h"

namespace nimbrel
{

namespace
{
class Scanner
{
public:
    // Keeps only a pointer into the string's storage, so the string must outlive the scanner.
    explicit Scanner (const juce::String& textToScan) : text (textToScan.getCharPointer()) {}

    bool document (int maximumDepth)
    {
        skipWhitespace();
        if (startsWith ("<?xml"))
        {
            const auto end = text.indexOf (juce::CharPointer_ASCII ("?>"));
            if (end < 0)
                return false;
            text += end + 2;
            skipWhitespace();
        }

        if (! element (maximumDepth))
            return false;

        skipWhitespace();
        // Anything left after the root element, such as a second element, makes the document
        // invalid.
        return text.isEmpty();
    }

private:
    bool startsWith (const char* prefix) const { return text.compareUpTo (juce::CharPointer_ASCII (prefix), (int) strlen (prefix)) == 0; }

    void skipWhitespace()
    {
        while (! text.isEmpty() && juce::CharacterFunctions::isWhitespace (*text))
            ++text;
    }

    static bool isNameStart (juce::juce_wchar c) { return juce::CharacterFunctions::isLetter (c) || c == '_' || c == ':'; }
    static bool isNameChar (juce::juce_wchar c) { return isNameStart (c) || juce::CharacterFunctions::isDigit (c) || c == '-' || c == '.'; }

    bool name (juce::String* result = nullptr)
    {
        const auto start = text;
        if (text.isEmpty() || ! isNameStart (*text))
            return false;
        while (! text.isEmpty() && isNameChar (*text))
            ++text;
        if (result != nullptr)
            *result = juce::String (start, text);
        return true;
    }

    // &amp; &lt; &gt; &quot; &apos; or a numeric character reference.
    bool reference()
    {
        // Expects the cursor on the '&'. For "&amp;" the semicolon is then at index 3 and the
        // entity is "amp". An index of 0 is the empty "&;", and -1 means there is no semicolon.
        ++text; // '&'
        const auto semicolon = text.indexOf ((juce::juce_wchar) ';');
        if (semicolon < 1 || semicolon > 10)
            return false;
        const auto entity = juce::String (text, text + semicolon);
        text += semicolon + 1;
        if (entity == "amp" || entity == "lt" || entity == "gt" || entity == "quot" || entity == "apos")
            return true;
        if (! entity.startsWithChar ('#') || entity.length() < 2)
            return false;
        const auto digits = entity.substring (1);
        // "#x" alone passes the length test above, so the hexadecimal form needs its own check for
        // at least one digit.
        return digits.startsWithChar ('x') ? digits.length() > 1 && digits.substring (1).containsOnly ("0123456789abcdefABCDEF")
                                           : digits.containsOnly ("0123456789");
    }

    bool attributeValue()
    {
        if (text.isEmpty() || (*text != '"' && *text != '\''))
            return false;
        const auto quote = *text;
        ++text;
        while (! text.isEmpty() && *text != quote)
        {
            if (*text == '<')
                return false;
            if (*text == '&')
            {
                if (! reference())
                    return false;
                // reference() has already moved past the semicolon; another step would skip a
                // character, possibly the closing quote.
                continue;
            }
            ++text;
        }
        if (text.isEmpty())
            return false;
        ++text;
        return true;
    }

    // Expects the cursor on '<' and leaves it after the element's end. depthLeft bounds the
    // recursion: with a maximum of 64 the root gets 64, the 64th level gets 1 and a 65th gets 0
    // and is refused. Comments and CDATA fail at the name, since '!' cannot start one.
    bool element (int depthLeft)
    {
        if (depthLeft <= 0 || text.isEmpty() || *text != '<')
            return false;
        ++text;

        juce::String tag;
        if (! name (&tag))
            return false;

        for (;;)
        {
            // Noted before the whitespace is skipped, because attributes must be separated:
            // a="1"b="2" is refused.
            const bool hadSpace = ! text.isEmpty() && juce::CharacterFunctions::isWhitespace (*text);
            skipWhitespace();
            if (startsWith ("/>"))
            {
                text += 2;
                return true;
            }
            if (! text.isEmpty() && *text == '>')
            {
                ++text;
                break;
            }
            if (! hadSpace || ! name())
                return false;
            skipWhitespace();
            if (text.isEmpty() || *text != '=')
                return false;
            ++text;
            skipWhitespace();
            if (! attributeValue())
                return false;
        }

        // Content: text, references and child elements, up to the matching end tag.
        for (;;)
        {
            if (text.isEmpty())
                return false;
            // Tested before the plain '<' below, which would otherwise take an end tag for a child
            // element.
            if (startsWith ("</"))
            {
                text += 2;
                juce::String closing;
                if (! name (&closing) || closing != tag)
                    return false;
                skipWhitespace();
                if (text.isEmpty() || *text != '>')
                    return false;
                ++text;
                return true;
            }
            if (*text == '<')
            {
                if (! element (depthLeft - 1))
                    return false;
                continue;
            }
            if (*text == '&')
            {
                if (! reference())
                    return false;
                continue;
            }
            ++text;
        }
    }

    juce::CharPointer_UTF8 text;
};
} // namespace

bool isStrictlyWellFormedXml (const juce::String& text, int maximumDepth)
{
    return Scanner (text).document (maximumDepth);
}

std::unique_ptr<juce::XmlElement> parseWrappedXmlSafely (const void* data, int sizeInBytes)
{
    constexpr uint32_t magic = 0x21324356; // "VC2!"

    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return nullptr;

    const auto textLength = juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    // A length with the top bit set would turn negative in the cast to int below.
    if (textLength == 0 || (textLength & 0x80000000u) != 0)
        return nullptr;

    const auto* text = static_cast<const char*> (data) + 8;
    // Reads no further than the block reaches: a stated length of 500 in a 108-byte block gives
    // 100. Bytes beyond the stated length are ignored.
    const int length = std::min ((int) textLength, sizeInBytes - 8);
    // Has to come before the string is built, since the scanner and the parser both step through
    // it as UTF-8.
    if (! juce::CharPointer_UTF8::isValidString (text, length))
        return nullptr;

    const auto document = juce::String::fromUTF8 (text, length);
    return isStrictlyWellFormedXml (document) ? juce::parseXML (document) : nullptr;
}

} // namespace nimbrel
