// Rewrites the scale points of an LV2 bundle's dsp.ttl, in place.
//
//     nimbrel-lv2-scale-points <path to dsp.ttl>
//
// JUCE 7.0.5 writes each discrete parameter's range in the parameter's own units (Model: 0 to 15)
// but its scale points as normalised values (0, 0.0667, ...), so a host's menu would offer values
// outside the range and send them back as such. Our discrete parameters all step by 1 from their
// minimum, so scale point k becomes minimum + k; anything else stops the build.

#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " <dsp.ttl>\n";
        return 2;
    }

    std::string text;
    {
        std::ifstream in (argv[1]);
        if (! in)
        {
            std::cerr << "cannot read " << argv[1] << "\n";
            return 1;
        }
        std::stringstream buffer;
        buffer << in.rdbuf();
        text = buffer.str();
    }

    // Statements are separated by blank lines; each parameter is one statement.
    std::string result;
    size_t start = 0;
    const std::regex minimumPattern ("lv2:minimum ([-0-9]+) ;");
    const std::regex maximumPattern ("lv2:maximum ([-0-9]+)");
    const std::regex valuePattern ("rdf:value [-0-9.e+]+ ;");

    while (start < text.size())
    {
        const size_t end = std::min (text.find ("\n\n", start), text.size());
        std::string block = text.substr (start, end - start);
        std::smatch minimum, maximum;

        if (block.find ("lv2:enumeration") != std::string::npos && std::regex_search (block, minimum, minimumPattern)
            && std::regex_search (block, maximum, maximumPattern))
        {
            const int low = std::stoi (minimum[1]);
            const int high = std::stoi (maximum[1]);
            const auto count = std::distance (std::sregex_iterator (block.begin(), block.end(), valuePattern), std::sregex_iterator());

            if (count != high - low + 1)
            {
                std::cerr << "scale points that do not step by 1:\n" << block << "\n";
                return 1;
            }

            std::string rewritten;
            int k = 0;
            auto last = block.cbegin();
            for (std::sregex_iterator it (block.begin(), block.end(), valuePattern), none; it != none; ++it, ++k)
            {
                rewritten.append (last, block.cbegin() + it->position());
                rewritten += "rdf:value " + std::to_string (low + k) + " ;";
                last = block.cbegin() + it->position() + it->length();
            }
            rewritten.append (last, block.cend());
            block = rewritten;
        }

        result += block;
        if (end < text.size())
            result += "\n\n";
        start = end + 2;
    }

    std::ofstream (argv[1]) << result;
    return 0;
}
