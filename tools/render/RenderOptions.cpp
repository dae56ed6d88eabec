/*
 * Turns the command line into a RenderOptions and checks that the choices fit together. One pass
 * over the arguments stores settings and collects plain words as file names; after it the code
 * settles on help, analysis, demo or a normal render, in that order. Parameter values stay as
 * unparsed text, so a bad saturation value goes unnoticed here and only shows up when the text is
 * applied to a processor. Errors come back in ParseResult::error with the options only partly
 * filled, so a caller has to look at the error first.
 */
#include "RenderOptions.h"

namespace nimbrel::render
{

namespace
{
// Options that set a parameter, with the parameter they set.
const std::pair<const char*, const char*> parameterOptions[] = {
    { "--model", "model" },         { "--saturation", "saturation" },         { "--input", "input" },
    { "--low-cut", "lowCut" },      { "--low-cut-slope", "lowCutSlope" },     { "--high-cut", "highCut" },
    { "--high-cut-slope", "highCutSlope" }, { "--makeup", "makeup" },         { "--mix", "mix" },
};
} // namespace

// This text is written by hand and not built from parameterOptions, so a new option has to be
// added here as well as to the parser.
juce::String usage()
{
    return "usage: nimbrel-render IN.wav OUT.wav [--model Lustre|Ember|Flux|Velvet|Cobalt] [--saturation PCT]\n"
           "                      [--input DB] [--low-cut HZ] [--low-cut-slope 6|12|24] [--high-cut HZ]\n"
           "                      [--high-cut-slope 6|12|24] [--makeup DB] [--mix PCT] [--raw] [--state FILE]\n"
           "                      [--save-state FILE] [--block N] [--compensate-latency] [--plot FILE.png]\n"
           "       nimbrel-render --demo OUT_DIR\n"
           "       nimbrel-render --analyse OUT_DIR [--model NAME] [--rate HZ]\n";
}

// Stops at the first bad argument, so an error that stands before --help wins over it. When an
// option is repeated, single fields keep the last value, while parameterTexts keeps both entries
// in order.
ParseResult parseArguments (const juce::StringArray& arguments)
{
    ParseResult result;
    auto& options = result.options;
    juce::StringArray positional;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        // Moves i onto the value, so that the loop does not read it again as an argument of its
        // own. The value is taken whatever it looks like, which is what lets "--input -3" through:
        // -3 does not reach the unknown-option test.
        const auto needValue = [&] (juce::String& value)
        {
            if (i + 1 >= arguments.size())
            {
                result.error = argument + " needs a value";
                return false;
            }
            value = arguments[++i];
            return true;
        };

        juce::String value;
        bool handled = false;

        for (const auto& [name, parameterId] : parameterOptions)
        {
            if (argument != name)
                continue;
            handled = true;
            if (! needValue (value))
                return result;
            options.parameterTexts.emplace_back (parameterId, value);
        }

        // The continue inside the table loop only moves on to the next row, so this flag carries
        // the match out to the argument loop.
        if (handled)
            continue;

        if (argument == "--help" || argument == "-h")
        {
            options.help = true;
        }
        else if (argument == "--raw")
        {
            options.raw = true;
        }
        else if (argument == "--compensate-latency")
        {
            options.compensateLatency = true;
        }
        else if (argument == "--demo")
        {
            if (! needValue (value))
                return result;
            options.demo = true;
            // getChildFile returns an absolute path as it is, so relative and absolute folders
            // both work.
            options.demoDirectory = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else if (argument == "--analyse")
        {
            if (! needValue (value))
                return result;
            options.analyse = true;
            options.analysisDirectory = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else if (argument == "--rate")
        {
            if (! needValue (value))
                return result;
            const double rate = value.getDoubleValue();
            // getDoubleValue stops at the first character it cannot use, so "48000x" would read as
            // 48000; the character test refuses it. An empty value passes that test but reads as 0
            // and fails the range.
            if (! value.containsOnly ("0123456789.") || rate < 22050.0 || rate > 192000.0)
            {
                result.error = "--rate must be a sample rate from 22050 to 192000 Hz (got \"" + value + "\")";
                return result;
            }
            options.analysisRate = rate;
        }
        else if (argument == "--state" || argument == "--save-state" || argument == "--plot")
        {
            if (! needValue (value))
                return result;
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            (argument == "--state" ? options.stateToLoad : argument == "--save-state" ? options.stateToSave : options.plot) = file;
        }
        else if (argument == "--block")
        {
            if (! needValue (value))
                return result;
            const int size = value.getIntValue();
            // As with --rate, the digit test refuses "512x", which getIntValue would read as 512.
            // An empty value reads as 0 and fails the lower limit.
            if (! value.containsOnly ("0123456789") || size < 1 || size > 65536)
            {
                result.error = "--block must be a whole number from 1 to 65536 (got \"" + value + "\")";
                return result;
            }
            options.blockSize = size;
        }
        else if (argument.startsWith ("-") && argument.length() > 1)
        {
            // A lone "-" is too short to get here and counts as a file name.
            result.error = "unknown option " + argument;
            return result;
        }
        else
        {
            positional.add (argument);
        }
    }

    // Comes before the checks below, so --help needs no file names.
    if (options.help)
        return result;

    if (options.analyse)
    {
        // A second --model adds a second entry and is refused too, even if it names the same
        // model.
        const bool onlyModel = options.parameterTexts.empty()
                               || (options.parameterTexts.size() == 1 && options.parameterTexts.front().first == "model");
        if (! positional.isEmpty() || options.demo || ! onlyModel || options.raw || options.stateToLoad || options.stateToSave || options.plot)
            result.error = "--analyse takes only an output folder, --model and --rate";
        return result;
    }
    // Only reached without --analyse, so --rate is also refused together with --demo.
    if (options.analysisRate)
    {
        result.error = "--rate is for --analyse only";
        return result;
    }

    if (options.demo)
    {
        if (! positional.isEmpty())
            result.error = "--demo takes only an output folder";
        return result;
    }

    if (positional.size() != 2)
    {
        result.error = positional.size() < 2 ? "an input and an output file are needed" : "too many file names";
        return result;
    }

    options.input = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);
    options.output = juce::File::getCurrentWorkingDirectory().getChildFile (positional[1]);
    return result;
}

} // namespace nimbrel::render
