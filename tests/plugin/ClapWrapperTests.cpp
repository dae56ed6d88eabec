// The CLAP adapter on its own, around a small test processor: what the editor changes must reach
// the host as gestures and values, and what the host changes must not echo back.
#include "clap/JuceClapWrapper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// A stereo in, stereo out processor with one parameter. Its output is the input times that gain,
// so a single output sample shows which value was in force during a block.
class TestProcessor : public juce::AudioProcessor
{
public:
    TestProcessor()
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                    .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
        // addParameter takes ownership, so the raw pointer is valid for as long as the processor
        // lives. The values the tests use all lie inside -24 to 24, so none is clamped.
        addParameter (gain = new juce::AudioParameterFloat (juce::ParameterID { "gain", 1 }, "Gain", -24.0f, 24.0f, 0.0f));
    }

    const juce::String getName() const override { return "Test"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    // The gain is read once per block, so the whole block is scaled by the value in force when
    // this runs.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { buffer.applyGain (juce::Decibels::decibelsToGain (gain->get())); }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioParameterFloat* gain = nullptr;
};

// Plays the host's side of both event lists: the plug-in reads from incoming, and what it pushes
// is recorded in sent. Both ctx pointers refer to this very object, so a copy would still read and
// write the original.
struct Events
{
    struct Event
    {
        uint16_t type;
        clap_id id;
        double value;
    };

    Events()
    {
        out.ctx = in.ctx = this;
        // The callbacks are plain C function pointers, so the lambdas capture nothing and find
        // their object through ctx. The fields are copied out because the header belongs to the
        // caller. A gesture carries no value and is recorded with 0.
        out.try_push = [] (const clap_output_events_t* list, const clap_event_header_t* header)
        {
            auto& self = *static_cast<Events*> (list->ctx);
            double value = 0.0;
            clap_id id = 0;
            if (header->type == CLAP_EVENT_PARAM_VALUE)
            {
                const auto* event = reinterpret_cast<const clap_event_param_value_t*> (header);
                value = event->value;
                id = event->param_id;
            }
            else
            {
                id = reinterpret_cast<const clap_event_param_gesture_t*> (header)->param_id;
            }
            self.sent.push_back ({ header->type, id, value });
            return true;
        };
        in.size = [] (const clap_input_events_t* list) { return (uint32_t) static_cast<Events*> (list->ctx)->incoming.size(); };
        // Hands out a pointer into the vector, so incoming must not grow while the plug-in is
        // reading it.
        in.get = [] (const clap_input_events_t* list, uint32_t i) -> const clap_event_header_t*
        { return &static_cast<Events*> (list->ctx)->incoming[i].header; };
    }

    std::vector<Event> sent;
    std::vector<clap_event_param_value_t> incoming;
    clap_output_events_t out {};
    clap_input_events_t in {};
};

// Global because the host callback that counts here cannot capture the fixture. SetUp resets it
// for each test.
int flushRequests = 0;

class ClapWrapper : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.clap_version = CLAP_VERSION;
        host.get_extension = [] (const clap_host_t*, const char* id) -> const void*
        {
            // Static, so the returned pointer stays valid after get_extension has returned.
            static const clap_host_params_t params { [] (const clap_host_t*, clap_param_rescan_flags) {},
                                                     [] (const clap_host_t*, clap_id, clap_param_clear_flags) {},
                                                     [] (const clap_host_t*) { ++flushRequests; } };
            return std::strcmp (id, CLAP_EXT_PARAMS) == 0 ? &params : nullptr;
        };
        host.request_restart = host.request_process = host.request_callback = [] (const clap_host_t*) {};

        definition.descriptor.id = "test.plugin";
        definition.createProcessor = [this]
        {
            auto created = std::make_unique<TestProcessor>();
            // Ownership passes to the wrapper. The fixture keeps only this pointer to change and
            // read the gain directly, and must not use it after destroy.
            processor = created.get();
            return created;
        };

        plugin = juce_clap::createPlugin (definition, &host);
        ASSERT_TRUE (plugin->init (plugin));
        params = static_cast<const clap_plugin_params_t*> (plugin->get_extension (plugin, CLAP_EXT_PARAMS));
        // The id is asked of the plug-in instead of being assumed. Index 0 is the gain, the only
        // parameter the processor adds.
        clap_param_info_t info {};
        params->get_info (plugin, 0, &info);
        gainId = info.id;
        // Drops any requests made during creation, so a test counts only those it causes itself.
        flushRequests = 0;
    }

    void TearDown() override { plugin->destroy (plugin); }

    clap_host_t host {};
    juce_clap::PluginDefinition definition {};
    TestProcessor* processor = nullptr;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    clap_id gainId = 0;
};
} // namespace

TEST_F (ClapWrapper, EditorChangesReachTheHostAsGestureAndValueInOrder)
{
    processor->gain->beginChangeGesture();
    *processor->gain = 6.0f;
    processor->gain->endChangeGesture();
    // At least one, because the three changes may share a request or make one each.
    EXPECT_GE (flushRequests, 1); // not processing: the host is asked to flush

    Events events;
    params->flush (plugin, &events.in, &events.out);
    ASSERT_EQ (events.sent.size(), 3u);
    EXPECT_EQ (events.sent[0].type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ (events.sent[1].type, CLAP_EVENT_PARAM_VALUE);
    // A normalised value would be (6 + 24) / 48 = 0.625 instead.
    EXPECT_NEAR (events.sent[1].value, 6.0, 1e-4); // in the parameter's own units
    EXPECT_EQ (events.sent[2].type, CLAP_EVENT_PARAM_GESTURE_END);
    for (const auto& event : events.sent)
        EXPECT_EQ (event.id, gainId);

    Events again;
    params->flush (plugin, &again.in, &again.out);
    EXPECT_TRUE (again.sent.empty()); // drained once
}

TEST_F (ClapWrapper, HostChangesAreAppliedWithoutEcho)
{
    Events events;
    clap_event_param_value_t change {};
    change.header = { sizeof (change), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    change.param_id = gainId;
    change.value = -12.0;
    events.incoming.push_back (change);
    // push_back copied the first event, so the same struct can be altered and queued again.
    change.param_id = 999; // unknown: ignored
    events.incoming.push_back (change);

    params->flush (plugin, &events.in, &events.out);
    EXPECT_NEAR (processor->gain->get(), -12.0f, 1e-4f);
    EXPECT_TRUE (events.sent.empty());
    // A flush request would mean that the host's own change had been queued for sending back.
    EXPECT_EQ (flushRequests, 0);
}

// Two changes meet in one block: an edit to 3 dB made beforehand and a host event for about -6 dB.
// The audio must follow the host's event, while the output list must carry only the edit.
TEST_F (ClapWrapper, ProcessAppliesEventsAndSendsQueuedChanges)
{
    // The largest block is declared as 64 frames, the size processed below.
    ASSERT_TRUE (plugin->activate (plugin, 44100.0, 1, 64));
    ASSERT_TRUE (plugin->start_processing (plugin));

    *processor->gain = 3.0f; // the editor changed something while audio runs

    Events events;
    clap_event_param_value_t change {};
    change.header = { sizeof (change), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    change.param_id = gainId;
    // About -6.02 dB, which is a factor of 0.5: input samples of 1.0 must come out as 0.5.
    change.value = 20.0 * std::log10 (0.5);
    events.incoming.push_back (change);

    std::vector<float> left (64, 1.0f), right (64, 1.0f);
    float* channels[] = { left.data(), right.data() };
    clap_audio_buffer_t buffer { channels, nullptr, 2, 0, 0 };
    clap_process_t process {};
    process.frames_count = 64;
    process.audio_inputs = &buffer; // in place
    process.audio_outputs = &buffer;
    process.audio_inputs_count = process.audio_outputs_count = 1;
    process.in_events = &events.in;
    process.out_events = &events.out;
    EXPECT_EQ (plugin->process (plugin, &process), CLAP_PROCESS_CONTINUE);

    // Had the edit's 3 dB stayed in force, the samples would be about 1.41.
    EXPECT_NEAR (left[10], 0.5f, 1e-4f);
    EXPECT_NEAR (right[63], 0.5f, 1e-4f);
    // One event only: the edit was made without a gesture, and the host's own value is not echoed.
    ASSERT_EQ (events.sent.size(), 1u);
    EXPECT_NEAR (events.sent[0].value, 3.0, 1e-4);

    // Undoes the start in reverse order, before TearDown destroys the plug-in.
    plugin->stop_processing (plugin);
    plugin->deactivate (plugin);
}
