/*
 * Creates the plugin's editor, which the caller owns and must delete.
 */
#include "PluginEditor.h"

juce::AudioProcessorEditor* NimbrelSaturatorAudioProcessor::createEditor()
{
    return new NimbrelSaturatorAudioProcessorEditor (*this);
}
