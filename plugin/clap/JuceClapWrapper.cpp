// A general adapter from a juce::AudioProcessor to the CLAP plug-in ABI. It knows nothing about
// the plug-in it wraps: parameters, buses, latency, tail, state and editor all come from the
// processor, as they do in JUCE's own format wrappers.

// The editor's X11 embedding and JUCE's host-driven message loop need JUCE's X11 internals.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "JuceClapWrapper.h"

#include "processor/SettledSilence.h"
#include "processor/StrictXmlCheck.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

namespace juce_clap
{

namespace
{
// 16 ms between pumps gives roughly 62 rounds of JUCE message handling per second.
constexpr uint32_t messageLoopPeriodMs = 16;
// AbstractFifo keeps one slot free to tell full from empty, so at most 1023 events can wait.
constexpr int outgoingEventCapacity = 1024;

// Set while the wrapper itself pushes a host change into a parameter, so the processor's
// listener callback does not echo it back to the host.
thread_local bool applyingHostChange = false;

// One host-driven JUCE message loop for all instances of the module: the first instance takes
// JUCE's messages onto the host's main thread, the last one hands them back.
struct SharedHostDrivenLoop
{
    juce::HostDrivenEventLoop loop;
};

// Copies into a fixed C buffer and cuts what does not fit: a 256-byte field keeps up to 255 bytes
// of the UTF-8 text plus the terminator.
void copyString (char* destination, size_t size, const juce::String& text)
{
    // size is unsigned, so size - 1 would wrap to a huge count for an empty buffer.
    if (size == 0)
        return;
    std::strncpy (destination, text.toRawUTF8(), size - 1);
    // strncpy writes no terminator when the text fills the whole count, so it is set here in every
    // case.
    destination[size - 1] = '\0';
}

/** The window the editor lives in inside the host's window. CLAP speaks physical pixels on X11:
    this component, the one on the desktop, is measured in them, and the editor inside it is
    scaled by the GUI scale. A size change that starts in the editor (its resize corner, or a
    setSize of its own) is put to the host first and undone if the host refuses it. */
class EditorWindow final : public juce::Component, private juce::ComponentListener
{
public:
    /** `askHost` asks the host for a new physical size and says whether it agreed. */
    EditorWindow (juce::AudioProcessorEditor& editorToHold, double initialScale, std::function<bool (int, int)> askHost)
        : editor (editorToHold), requestResize (std::move (askHost))
    {
        setOpaque (editor.isOpaque());
        addAndMakeVisible (editor);
        // The scale and the first accepted bounds are set before the listener is attached, so
        // building the window cannot send the host a resize request.
        setScale (initialScale);
        accepted = editor.getBounds();
        editor.addComponentListener (this);
    }

    ~EditorWindow() override
    {
        // The editor is held by reference and belongs to the Instance. It must still be alive
        // here, to be detached as a listener target and as a child.
        editor.removeComponentListener (this);
        removeChildComponent (&editor);
    }

    void setScale (double newScale)
    {
        scale = newScale;
        // Rescaling can trigger componentMovedOrResized. The flag marks the change as the
        // wrapper's own, so the host is not asked about it. The outer window is then refitted to
        // the editor's size at the new scale.
        const juce::ScopedValueSetter<bool> fromHost (followingHost, true);
        editor.setScaleFactor ((float) scale);
        fitToEditor();
    }

    // Rounds to the nearest pixel: at scale 1.5, 401 logical pixels give 601.5, hence 602
    // physical, and toLogical takes 602 / 1.5 = 401.33 back to 401.
    int toPhysical (int logical) const noexcept { return (int) std::lround (logical * scale); }
    // A tiny physical size could round to zero, so the result is held at 1 or more.
    int toLogical (uint32_t physical) const noexcept { return std::max (1, (int) std::lround (physical / scale)); }

    /** The host's size, in physical pixels: the editor follows without asking back. */
    void setPhysicalSize (uint32_t width, uint32_t height)
    {
        // The editor's resize below calls back into componentMovedOrResized, which returns early
        // while this flag is set.
        const juce::ScopedValueSetter<bool> fromHost (followingHost, true);
        editor.setSize (toLogical (width), toLogical (height));
        accepted = editor.getBounds();
        // The outer window takes the host's exact size rather than one computed back from the
        // editor. At scale 1.5 a width of 1000 makes the editor 667 wide, which would convert back
        // to 1001.
        setSize ((int) width, (int) height);
    }

    juce::Rectangle<int> getPhysicalSize() const { return { toPhysical (editor.getWidth()), toPhysical (editor.getHeight()) }; }

private:
    void fitToEditor() { setSize (toPhysical (editor.getWidth()), toPhysical (editor.getHeight())); }

    // Decides what a size change of the editor means. Changes made under followingHost, pure moves
    // and bounds the host already agreed to are ignored. Anything else is put to the host through
    // requestResize, and the outer window follows or the editor is put back according to the
    // answer.
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (! wasResized || followingHost || editor.getBounds() == accepted)
            return;

        const auto size = getPhysicalSize();
        if (requestResize (size.getWidth(), size.getHeight()))
        {
            // Agreement makes the new bounds the ones to return to if a later request is refused.
            // Only then is the outer window fitted to them.
            accepted = editor.getBounds();
            fitToEditor();
        }
        else
        {
            // Restoring the old bounds resizes the editor again. The flag makes that nested
            // callback return at once instead of asking the host a second time.
            const juce::ScopedValueSetter<bool> fromHost (followingHost, true);
            editor.setBounds (accepted);
        }
    }

    juce::AudioProcessorEditor& editor;
    std::function<bool (int, int)> requestResize;
    double scale = 1.0;
    juce::Rectangle<int> accepted; // the editor's bounds the host last agreed to
    // True while the wrapper is changing the editor's size itself, for the host's sake or to undo
    // a refused resize. ScopedValueSetter restores the previous value on leaving the scope.
    bool followingHost = false;
};

// One plug-in instance as the host sees it: the clap_plugin_t function table, the processor it
// drives and the editor. The constructor only fills the table; init() creates the processor,
// activate() prepares it, and destroy deletes the object. Parameter changes travel from host to
// processor through applyInputEvents, and back through a fifo that process() or a flush empties.
class Instance final : private juce::AudioProcessorListener
{
public:
    Instance (const PluginDefinition& definitionToUse, const clap_host_t* hostToUse)
        : definition (definitionToUse), host (hostToUse)
    {
        plugin.desc = &definition.descriptor;
        // The table holds plain C function pointers that cannot capture anything. They find their
        // Instance through this pointer, which from() casts back.
        plugin.plugin_data = this;
        plugin.init = [] (const clap_plugin_t* p) { return from (p).init(); };
        // The clap_plugin_t is a member of the Instance, so the pointer the host holds is dead
        // once this returns.
        plugin.destroy = [] (const clap_plugin_t* p) { delete &from (p); };
        plugin.activate = [] (const clap_plugin_t* p, double rate, uint32_t minFrames, uint32_t maxFrames)
        { return from (p).activate (rate, minFrames, maxFrames); };
        plugin.deactivate = [] (const clap_plugin_t* p) { from (p).deactivate(); };
        plugin.start_processing = [] (const clap_plugin_t* p) { return from (p).startProcessing(); };
        // Clears just the flag. The processor stays prepared, and parameter changes made from now
        // on ask the host for a flush, since no process call will collect them.
        plugin.stop_processing = [] (const clap_plugin_t* p) { from (p).processing = false; };
        plugin.reset = [] (const clap_plugin_t* p) { from (p).resetProcessor(); };
        plugin.process = [] (const clap_plugin_t* p, const clap_process_t* process) { return from (p).process (process); };
        plugin.get_extension = [] (const clap_plugin_t* p, const char* id) { return from (p).getExtension (id); };
        plugin.on_main_thread = [] (const clap_plugin_t*) {};
    }

    ~Instance() override
    {
        // Teardown runs from the outside in: first the editor, which uses the processor, then the
        // listener registration, the host timer, the processor, and last the message loop.
        destroyEditor();

        if (processor != nullptr)
            processor->removeListener (this);

        // timerId is valid only after a successful registration in init(), so an instance that
        // failed early has nothing to unregister.
        if (timerId != CLAP_INVALID_ID && hostTimers != nullptr)
            hostTimers->unregister_timer (host, timerId);

        // The processor is destroyed while the message loop still exists. juceInitialiser is
        // declared before both, so it is destroyed after them.
        processor.reset();
        eventLoop.reset();
    }

    const clap_plugin_t* getPlugin() const noexcept { return &plugin; }

private:
    static Instance& from (const clap_plugin_t* p) { return *static_cast<Instance*> (p->plugin_data); }

    template <typename Extension>
    const Extension* hostExtension (const char* id) const
    {
        // Null when the host does not offer the extension, so the pointers fetched through this
        // are checked before use.
        return host != nullptr && host->get_extension != nullptr ? static_cast<const Extension*> (host->get_extension (host, id)) : nullptr;
    }

    bool isMainThread() const
    {
        // A host without the thread-check extension cannot be asked, and its calls are then taken
        // to be on the main thread.
        return threadCheck == nullptr || threadCheck->is_main_thread (host);
    }

    //==============================================================================
    bool init()
    {
        // A repeated init() succeeds without building a second processor or registering a second
        // timer.
        if (processor != nullptr)
            return true;

        // CLAP forbids calling the host's get_extension before init, which is why these lookups
        // are not in the constructor. threadCheck has to come first, because isMainThread() below
        // reads it.
        threadCheck = hostExtension<clap_host_thread_check_t> (CLAP_EXT_THREAD_CHECK);
        hostParams = hostExtension<clap_host_params_t> (CLAP_EXT_PARAMS);
        hostLatency = hostExtension<clap_host_latency_t> (CLAP_EXT_LATENCY);
        hostTimers = hostExtension<clap_host_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);
        hostGui = hostExtension<clap_host_gui_t> (CLAP_EXT_GUI);
        hostTrackInfo = hostExtension<clap_host_track_info_t> (CLAP_EXT_TRACK_INFO);
        // Some hosts know this extension only under its draft id, so that is tried second.
        if (hostTrackInfo == nullptr)
            hostTrackInfo = hostExtension<clap_host_track_info_t> (CLAP_EXT_TRACK_INFO_COMPAT);

        if (! isMainThread())
            return false;

        // JUCE must be running before the processor is created, because its constructor may use
        // messages or timers.
        juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();

        // JUCE's messages run on the host's main thread, pumped by a host timer. A host without
        // timers gets JUCE's own message thread instead.
        if (hostTimers != nullptr && hostTimers->register_timer (host, messageLoopPeriodMs, &timerId))
            eventLoop = std::make_unique<juce::SharedResourcePointer<SharedHostDrivenLoop>>();
        else
            timerId = CLAP_INVALID_ID;

        processor = definition.createProcessor();
        // A dynamic_cast of null is null, so the cast may stand before the null check. It also
        // gives null for a processor without this interface, and process() then never reports
        // sleep.
        silenceSource = dynamic_cast<const nimbrel::SettledSilenceSource*> (processor.get());
        if (processor == nullptr)
            return false;

        // Nominal values until activate() brings the real ones. The tail query, for one,
        // multiplies by the sample rate and can arrive earlier.
        processor->setRateAndBufferSizeDetails (44100.0, 512);
        processor->addListener (this);

        const auto& all = processor->getParameters();
        // Gives each parameter a CLAP id and records it in three containers. parameterIds[i] and
        // parameters[i] belong together, and parameterIndexById maps the id back to i. The lists
        // are not changed after init(), so indices stay valid for the instance's life.
        for (int index = 0; index < all.size(); ++index)
        {
            auto* parameter = all[index];
            auto id = (clap_id) index;
            // An id hashed from the parameter's string id stays the same when parameters are
            // reordered, so saved automation still finds its target. The mask keeps 31 bits, which
            // also rules out CLAP_INVALID_ID (all 32 bits set).
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
                id = (clap_id) (withId->getParameterID().hashCode() & 0x7fffffff);
            // On a hash collision the later parameter gets an id made from its index: index 5
            // becomes 0x40000005. The first holder keeps its hashed id.
            if (parameterIndexById.count (id) != 0)
                id = (clap_id) index | 0x40000000u;

            parameterIndexById[id] = index;
            parameterIds.push_back (id);
            parameters.push_back (parameter);
        }

        return true;
    }

    bool activate (double sampleRate, uint32_t, uint32_t maxFrames)
    {
        // Written as ! (sampleRate > 0.0) so that NaN is refused along with zero and negative
        // rates. A second activate without a deactivate in between is refused too.
        if (processor == nullptr || active || ! isMainThread() || ! (sampleRate > 0.0) || maxFrames == 0)
            return false;

        // prepareToPlay may set a new latency and so call audioProcessorChanged. While this is
        // true no restart or latency notice goes out, as the host is already in the middle of
        // activating.
        activating = true;
        processor->setRateAndBufferSizeDetails (sampleRate, (int) maxFrames);
        processor->prepareToPlay (sampleRate, (int) maxFrames);
        activating = false;
        active = true;
        return true;
    }

    void deactivate()
    {
        if (! active || ! isMainThread())
            return;

        // Both flags drop before the resources are released, so a process() call that starts
        // afterwards returns an error instead of reaching the processor.
        active = processing = false;
        processor->releaseResources();
    }

    bool startProcessing()
    {
        if (! active)
            return false;
        processing = true;
        return true;
    }

    void resetProcessor()
    {
        // Without a preceding prepareToPlay there is no playback state to clear, so an inactive
        // instance ignores the call.
        if (active)
            processor->reset();
    }

    //==============================================================================
    static float toNormalised (juce::AudioProcessorParameter& parameter, double plain)
    {
        // Converts a host value in the parameter's own units to JUCE's 0 to 1. The value is
        // clamped first: with a range of 20 to 20000, a host value of 25000 counts as 20000 and
        // gives 1. A parameter without a range already uses 0 to 1 as its plain scale.
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (&parameter))
        {
            const auto& range = ranged->getNormalisableRange();
            return ranged->convertTo0to1 (juce::jlimit (range.start, range.end, (float) plain));
        }
        return juce::jlimit (0.0f, 1.0f, (float) plain);
    }

    // The inverse of toNormalised. Event values, reported limits and the value queries go through
    // it, so the host sees one scale throughout.
    static double toPlain (juce::AudioProcessorParameter& parameter, float normalised)
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (&parameter))
            return ranged->convertFrom0to1 (normalised);
        return normalised;
    }

    juce::AudioProcessorParameter* findParameter (clap_id id) const
    {
        const auto found = parameterIndexById.find (id);
        return found == parameterIndexById.end() ? nullptr : parameters[(size_t) found->second];
    }

    void applyHostValue (clap_id id, double plain)
    {
        auto* parameter = findParameter (id);
        if (parameter == nullptr || ! std::isfinite (plain))
            return; // non-finite values from a host are ignored

        const float normalised = toNormalised (*parameter, plain);
        // sendValueChangedMessageToListeners also reaches this object's
        // audioProcessorParameterChanged. queueOutgoing sees the flag there and drops the change.
        // Being thread-local, the flag does not hide edits made on another thread at the same
        // moment.
        const juce::ScopedValueSetter<bool> noEcho (applyingHostChange, true);
        // setValue alone changes the parameter silently. The message after it lets attachments and
        // the editor follow the host's value.
        parameter->setValue (normalised);
        parameter->sendValueChangedMessageToListeners (normalised);
    }

    void applyInputEvents (const clap_input_events_t* in)
    {
        if (in == nullptr || in->size == nullptr || in->get == nullptr)
            return;

        // The whole list is applied in order before any audio is rendered, so with several values
        // for one parameter the last one holds for the block.
        const uint32_t count = in->size (in);
        for (uint32_t i = 0; i < count; ++i)
        {
            const auto* header = in->get (in, i);
            // The header's size is checked before the cast below, so that a truncated event is not
            // read past its end. Other event types and foreign event spaces are skipped.
            if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID || header->type != CLAP_EVENT_PARAM_VALUE
                || header->size < sizeof (clap_event_param_value_t))
                continue;

            const auto* event = reinterpret_cast<const clap_event_param_value_t*> (header);
            applyHostValue (event->param_id, event->value);
        }
    }

    // A change waiting to be sent to the host. The value is already in plain units and is used for
    // value events only; gestures carry just the id.
    struct OutgoingEvent
    {
        uint16_t type;
        clap_id id;
        double value;
    };

    // Producer side of the fifo, reached from the three parameter callbacks. It drops echoes of
    // host changes and indices outside the parameter list, then stores the event for
    // sendOutgoingEvents.
    void queueOutgoing (uint16_t type, int parameterIndex, float normalised)
    {
        if (applyingHostChange || parameterIndex < 0 || parameterIndex >= (int) parameters.size())
            return;

        // Reserves one slot. The scope object commits it when it is destroyed on return, so the
        // slot has to be filled before then.
        const auto scope = outgoingFifo.write (1);
        if (scope.blockSize1 + scope.blockSize2 == 0)
            return; // full: the host still reads the current value through get_value

        // With one slot reserved, either the first or the second block has size 1, the second when
        // the write position has wrapped.
        auto& slot = outgoing[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
        slot = { type, parameterIds[(size_t) parameterIndex], toPlain (*parameters[(size_t) parameterIndex], normalised) };

        // During processing the next process() call empties the fifo anyway. Otherwise the host is
        // asked to call flush, or the change would wait until playback starts.
        if (! processing && hostParams != nullptr)
            hostParams->request_flush (host);
    }

    // Consumer side of the fifo, called from process() and from the params flush. It takes
    // everything that was ready on entry. The slots are released even when the host gives no
    // output list, so old events do not pile up.
    void sendOutgoingEvents (const clap_output_events_t* out)
    {
        const int ready = outgoingFifo.getNumReady();
        const auto scope = outgoingFifo.read (ready);

        const auto send = [&] (int start, int size)
        {
            for (int i = start; i < start + size; ++i)
            {
                const auto& event = outgoing[(size_t) i];
                if (out == nullptr || out->try_push == nullptr)
                    continue;

                if (event.type == CLAP_EVENT_PARAM_VALUE)
                {
                    clap_event_param_value_t value {};
                    value.header = { sizeof (value), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
                    value.param_id = event.id;
                    // In CLAP, -1 is the wildcard for note, port, channel and key, so the value
                    // applies to the parameter as a whole.
                    value.note_id = -1;
                    value.port_index = value.channel = value.key = -1;
                    value.value = event.value;
                    out->try_push (out, &value.header);
                }
                else
                {
                    clap_event_param_gesture_t gesture {};
                    // Begin and end share this struct, so the queued type goes straight into the
                    // header.
                    gesture.header = { sizeof (gesture), 0, CLAP_CORE_EVENT_SPACE_ID, event.type, 0 };
                    gesture.param_id = event.id;
                    out->try_push (out, &gesture.header);
                }
            }
        };

        // Ready events may wrap round the end of the array. With five ready from slot 1022, the
        // first block covers 1022 and 1023 and the second 0 to 2. Sending them in this order keeps
        // a gesture's begin before its values and end.
        send (scope.startIndex1, scope.blockSize1);
        send (scope.startIndex2, scope.blockSize2);
    }

    // juce::AudioProcessorListener: the editor (or the processor itself) changed something.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override
    {
        queueOutgoing (CLAP_EVENT_PARAM_VALUE, index, newValue);
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        // The current value only fills the argument; sendOutgoingEvents does not put it into the
        // gesture event.
        queueOutgoing (CLAP_EVENT_PARAM_GESTURE_BEGIN, index, parameters[(size_t) index]->getValue());
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        queueOutgoing (CLAP_EVENT_PARAM_GESTURE_END, index, parameters[(size_t) index]->getValue());
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // The host functions called below belong to the main thread, so a change reported from
        // another thread leads to no host call.
        if (! juce::MessageManager::existsAndIsCurrentThread() || ! isMainThread())
            return;

        if (details.latencyChanged && ! activating)
        {
            // CLAP lets the latency change only while the plug-in is being activated. An active
            // plug-in therefore asks for a restart, after which the host reads the new figure; an
            // inactive one can report it directly.
            if (active)
                host->request_restart (host);
            else if (hostLatency != nullptr)
                hostLatency->changed (host);
        }

        // Asks the host to read values and their text again. Ids, names and ranges are not covered
        // by these two flags.
        if ((details.parameterInfoChanged || details.programChanged) && hostParams != nullptr)
            hostParams->rescan (host, CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_TEXT);
    }

    //==============================================================================
    clap_process_status process (const clap_process_t* context)
    {
        if (! active || context == nullptr)
            return CLAP_PROCESS_ERROR;

        // Parameter changes are applied even if the block turns out to have no frames or no
        // output.
        applyInputEvents (context->in_events);

        const auto frames = (int) context->frames_count;
        // JUCE processes input and output in one shared buffer, so the wider of the two sides sets
        // how many channels it needs.
        const int processorChannels = std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
        const bool hasOutput = context->audio_outputs_count > 0 && context->audio_outputs != nullptr
                               && context->audio_outputs[0].data32 != nullptr;
        const bool hasInput = context->audio_inputs_count > 0 && context->audio_inputs != nullptr
                              && context->audio_inputs[0].data32 != nullptr;

        if (! hasOutput)
        {
            // Queued edits still go out when there is nowhere to write audio. A call with zero
            // frames counts as a plain event exchange and is not an error.
            sendOutgoingEvents (context->out_events);
            return frames == 0 ? CLAP_PROCESS_CONTINUE : CLAP_PROCESS_ERROR;
        }

        const auto& output = context->audio_outputs[0];
        // Limited by the host's port, the processor and the 32 pointers in channelPointers, so the
        // loop below stays inside all three.
        const int channels = std::min ({ (int) output.channel_count, processorChannels, (int) channelPointers.size() });

        // Puts the input where the processor will work, in the host's output memory. A missing
        // input channel becomes silence. When the host passes the same pointer for both sides the
        // samples are already in place, and copying is skipped because memcpy must not be given
        // overlapping ranges.
        for (int channel = 0; channel < channels; ++channel)
        {
            float* destination = output.data32[channel];
            channelPointers[(size_t) channel] = destination;
            const float* source = hasInput && channel < (int) context->audio_inputs[0].channel_count
                                      ? context->audio_inputs[0].data32[channel]
                                      : nullptr;
            if (source == nullptr)
                std::fill (destination, destination + frames, 0.0f);
            else if (source != destination)
                std::memcpy (destination, source, sizeof (float) * (size_t) frames);
        }

        bool processed = false;
        if (channels > 0 && frames > 0)
        {
            // The buffer refers to the host's output channels and owns no samples, so what
            // processBlock writes is the output itself.
            juce::AudioBuffer<float> buffer (channelPointers.data(), channels, frames);
            midi.clear();

            if (processor->isSuspended())
            {
                // A suspended processor must not be called. The input copied above is wiped so
                // that it does not pass through unprocessed.
                buffer.clear();
            }
            else
            {
                processor->processBlock (buffer, midi);
                // Without this mark a suspended or empty block could be reported as settled
                // silence, although the processor did not run.
                processed = true;
            }
        }

        // Sent after processing, so changes the processor made to its own parameters in this block
        // leave with the same call.
        sendOutgoingEvents (context->out_events);

        // Output settled to exact zeros that silent input keeps so: the host may let the plug-in
        // sleep until input or events arrive.
        return processed && silenceSource != nullptr && silenceSource->hasSettledToSilence() ? CLAP_PROCESS_SLEEP : CLAP_PROCESS_CONTINUE;
    }

    //==============================================================================
    const void* getExtension (const char* id) const
    {
        if (id == nullptr)
            return nullptr;

        // The GUI entry holds null for a processor without an editor. The search below then
        // returns that null, which tells the host there is no such extension.
        const std::pair<const char*, const void*> extensions[] = {
            { CLAP_EXT_AUDIO_PORTS, &audioPortsExtension },
            { CLAP_EXT_GUI, processor != nullptr && processor->hasEditor() ? &guiExtension : nullptr },
            { CLAP_EXT_LATENCY, &latencyExtension },
            { CLAP_EXT_NOTE_NAME, &noteNameExtension },
            { CLAP_EXT_NOTE_PORTS, &notePortsExtension },
            { CLAP_EXT_PARAMS, &paramsExtension },
            { CLAP_EXT_RENDER, &renderExtension },
            { CLAP_EXT_STATE, &stateExtension },
            { CLAP_EXT_TAIL, &tailExtension },
            { CLAP_EXT_TIMER_SUPPORT, &timerExtension },
            { CLAP_EXT_TRACK_INFO, &trackInfoExtension },
        };

        for (const auto& [name, extension] : extensions)
            if (std::strcmp (id, name) == 0)
                return extension;

        return nullptr;
    }

    //==============================================================================
    // clap.audio-ports
    juce::AudioProcessor::Bus* bus (bool isInput, uint32_t index) const
    {
        // JUCE returns null for an index past the last bus, and the port query depends on that to
        // refuse it.
        return processor != nullptr ? processor->getBus (isInput, (int) index) : nullptr;
    }

    static const clap_plugin_audio_ports_t audioPortsExtension;

    // clap.note-ports and clap.note-name: only what the processor's MIDI abilities allow.
    static const clap_plugin_note_ports_t notePortsExtension;

    static const clap_plugin_note_name_t noteNameExtension;

    // clap.latency and clap.tail
    static const clap_plugin_latency_t latencyExtension;

    static const clap_plugin_tail_t tailExtension;

    // clap.render
    static const clap_plugin_render_t renderExtension;

    // clap.track-info
    static const clap_plugin_track_info_t trackInfoExtension;

    // clap.timer-support: drives JUCE's message loop on the host's main thread.
    static const clap_plugin_timer_support_t timerExtension;

    //==============================================================================
    // clap.params
    static const clap_plugin_params_t paramsExtension;

    //==============================================================================
    // clap.state: the processor's own state blob, as in every other format.
    bool saveState (const clap_ostream_t* stream)
    {
        if (processor == nullptr || stream == nullptr || stream->write == nullptr || ! isMainThread())
            return false;

        juce::MemoryBlock block;
        processor->getStateInformation (block);

        const auto* bytes = static_cast<const char*> (block.getData());
        size_t written = 0;
        // A CLAP stream may take fewer bytes than offered. A 10000-byte state on a host that
        // accepts 4096 at a time goes out as 4096, 4096 and 1808. Zero or a negative result ends
        // the save as failed.
        while (written < block.getSize())
        {
            const auto result = stream->write (stream, bytes + written, block.getSize() - written);
            if (result <= 0)
                return false;
            written += (size_t) result;
        }
        return true;
    }

    /** A blob is offered to the processor only when it parses and has the root element the
        processor itself writes; anything else is refused unchanged. */
    bool looksLikeOwnState (const juce::MemoryBlock& block) const
    {
        juce::MemoryBlock own;
        // The processor's current state serves as the pattern: its root tag is the one an incoming
        // blob must have. Each load therefore also costs one full state save.
        processor->getStateInformation (own);
        const auto ownXml = nimbrel::parseWrappedXmlSafely (own.getData(), (int) own.getSize());
        if (ownXml == nullptr)
            return block.getSize() > 0; // not an XML-state processor: let it judge for itself

        const auto xml = nimbrel::parseWrappedXmlSafely (block.getData(), (int) block.getSize());
        return xml != nullptr && xml->getTagName() == ownXml->getTagName();
    }

    // Collects the whole stream first and touches the processor only at the end, so a read error,
    // an oversized blob or a foreign one leaves its present state as it was.
    bool loadState (const clap_istream_t* stream)
    {
        if (processor == nullptr || stream == nullptr || stream->read == nullptr || ! isMainThread())
            return false;

        juce::MemoryOutputStream data;
        char chunk[4096];
        for (;;)
        {
            const auto result = stream->read (stream, chunk, sizeof (chunk));
            if (result < 0)
                return false;
            // Zero marks the end of the stream. A short read does not, so the loop goes on until
            // it sees zero.
            if (result == 0)
                break;
            data.write (chunk, (size_t) result);
            // setStateInformation and the XML check take the size as an int. Stopping here keeps
            // the casts below from overflowing.
            if (data.getDataSize() > (size_t) std::numeric_limits<int>::max())
                return false;
        }

        const auto block = data.getMemoryBlock();
        if (! looksLikeOwnState (block))
            return false;

        processor->setStateInformation (block.getData(), (int) block.getSize());
        return true;
    }

    static const clap_plugin_state_t stateExtension;

    //==============================================================================
    // clap.gui: the processor's editor embedded in the host's X11 window.
    void destroyEditor()
    {
        // The editor's destructor tells the processor it is going away.
        editorWindow.reset();
        // The window's destructor still uses its editor reference, so the editor may go only after
        // the window.
        editor.reset();
    }

    bool askHostToResize (int width, int height)
    {
        // The callback that EditorWindow uses. False stands for a refusal, so with a host that
        // offers no resize request the editor goes back to its accepted bounds.
        return hostGui != nullptr && hostGui->request_resize != nullptr && width > 0 && height > 0
               && hostGui->request_resize (host, (uint32_t) width, (uint32_t) height);
    }

    /** The GUI scale: the host's, once it has given one; else the desktop's. */
    double guiScale() const
    {
        if (hostScale > 0.0)
            return hostScale;
        const double desktop = definition.desktopScale != nullptr ? definition.desktopScale() : 1.0;
        // A desktop figure that is NaN, infinite, zero or negative would break the size
        // conversions, which multiply and divide by it, so 1.0 takes its place.
        return std::isfinite (desktop) && desktop > 0.0 ? desktop : 1.0;
    }

    static bool isX11 (const char* api) { return api != nullptr && std::strcmp (api, CLAP_WINDOW_API_X11) == 0; }

    static const clap_plugin_gui_t guiExtension;

    //==============================================================================
    const PluginDefinition& definition;
    const clap_host_t* host;
    clap_plugin_t plugin {};

    const clap_host_thread_check_t* threadCheck = nullptr;
    const clap_host_params_t* hostParams = nullptr;
    const clap_host_latency_t* hostLatency = nullptr;
    const clap_host_timer_support_t* hostTimers = nullptr;
    const clap_host_gui_t* hostGui = nullptr;
    const clap_host_track_info_t* hostTrackInfo = nullptr;
    clap_id timerId = CLAP_INVALID_ID;

    // Members are destroyed in reverse order of declaration, so JUCE itself, declared first,
    // outlasts the loop, the processor and the editor. Keep this order when adding members.
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
    std::unique_ptr<juce::SharedResourcePointer<SharedHostDrivenLoop>> eventLoop;
    std::unique_ptr<juce::AudioProcessor> processor;
    const nimbrel::SettledSilenceSource* silenceSource = nullptr; // the processor, when it can tell
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<EditorWindow> editorWindow; // declared after the editor: goes first
    double hostScale = 0.0;                     // set_scale's, 0 until the host gives one

    std::vector<juce::AudioProcessorParameter*> parameters;
    std::vector<clap_id> parameterIds;
    std::unordered_map<clap_id, int> parameterIndexById;

    std::array<OutgoingEvent, outgoingEventCapacity> outgoing {};
    juce::AbstractFifo outgoingFifo { outgoingEventCapacity };

    // Filled anew in each process() call. As a fixed array it needs no allocation on the audio
    // thread, and its size caps the channels handled.
    std::array<float*, 32> channelPointers {};
    juce::MidiBuffer midi;
    // Atomic because the audio thread and the main thread both use them: process() reads active,
    // and queueOutgoing reads processing from whichever thread changed a parameter.
    std::atomic<bool> active { false }, processing { false };
    bool activating = false;
};
// Describes each processor bus as one CLAP port, with the bus index as the port's id. Bus 0 on
// either side is the main port.
const clap_plugin_audio_ports_t Instance::audioPortsExtension {
    [] (const clap_plugin_t* p, bool isInput) -> uint32_t
    {
        auto& self = from (p);
        return self.processor != nullptr ? (uint32_t) self.processor->getBusCount (isInput) : 0;
    },
    [] (const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info)
    {
        auto* bus = from (p).bus (isInput, index);
        if (bus == nullptr || info == nullptr)
            return false;

        const auto channels = bus->getNumberOfChannels();
        info->id = index;
        copyString (info->name, sizeof (info->name), bus->getName());
        info->flags = index == 0 ? CLAP_AUDIO_PORT_IS_MAIN : 0;
        info->channel_count = (uint32_t) channels;
        // CLAP names port types for mono and stereo. Other layouts get null and are described by
        // their channel count alone.
        info->port_type = channels == 1 ? CLAP_PORT_MONO : channels == 2 ? CLAP_PORT_STEREO : nullptr;
        info->in_place_pair = index; // the input and output of a pair may share buffers
        return true;
    },
};

const clap_plugin_note_ports_t Instance::notePortsExtension {
    [] (const clap_plugin_t* p, bool isInput) -> uint32_t
    {
        auto& self = from (p);
        if (self.processor == nullptr)
            return 0;
        // One port at most on each side, present when the processor accepts or produces MIDI
        // respectively. The port info query repeats the same test.
        return (isInput ? self.processor->acceptsMidi() : self.processor->producesMidi()) ? 1 : 0;
    },
    [] (const clap_plugin_t* p, uint32_t index, bool isInput, clap_note_port_info_t* info)
    {
        auto& self = from (p);
        if (self.processor == nullptr || info == nullptr || index != 0
            || ! (isInput ? self.processor->acceptsMidi() : self.processor->producesMidi()))
            return false;
        info->id = 0;
        info->supported_dialects = CLAP_NOTE_DIALECT_MIDI;
        info->preferred_dialect = CLAP_NOTE_DIALECT_MIDI;
        copyString (info->name, sizeof (info->name), isInput ? "MIDI In" : "MIDI Out");
        return true;
    },
};

const clap_plugin_note_name_t Instance::noteNameExtension {
    [] (const clap_plugin_t*) -> uint32_t { return 0; },
    [] (const clap_plugin_t*, uint32_t, clap_note_name_t*) { return false; },
};

const clap_plugin_latency_t Instance::latencyExtension {
    [] (const clap_plugin_t* p) -> uint32_t
    {
        auto& self = from (p);
        // A negative latency would turn into a huge unsigned number, -1 into 4294967295, so it is
        // raised to 0 before the cast.
        return self.processor != nullptr ? (uint32_t) std::max (0, self.processor->getLatencySamples()) : 0;
    },
};

const clap_plugin_tail_t Instance::tailExtension {
    [] (const clap_plugin_t* p) -> uint32_t
    {
        auto& self = from (p);
        if (self.processor == nullptr)
            return 0;
        const double seconds = self.processor->getTailLengthSeconds();
        // An infinite tail is reported as INT32_MAX, the value from which CLAP reads the tail as
        // endless.
        if (! std::isfinite (seconds))
            return (uint32_t) INT32_MAX;
        // Rounds up so that no part of a sample is cut off: 0.5 s at 48000 Hz gives 24000, and
        // 0.00001 s gives 1. The limit on the next line keeps a very long tail within range of the
        // cast.
        const double samples = std::ceil (std::max (0.0, seconds) * self.processor->getSampleRate());
        return (uint32_t) std::min (samples, (double) INT32_MAX);
    },
};

const clap_plugin_render_t Instance::renderExtension {
    [] (const clap_plugin_t*) { return false; },
    [] (const clap_plugin_t* p, clap_plugin_render_mode mode)
    {
        auto& self = from (p);
        // An unknown mode is refused, leaving the processor's current real-time setting alone.
        if (self.processor == nullptr || (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE))
            return false;
        self.processor->setNonRealtime (mode == CLAP_RENDER_OFFLINE);
        return true;
    },
};

const clap_plugin_track_info_t Instance::trackInfoExtension {
    [] (const clap_plugin_t* p)
    {
        auto& self = from (p);
        clap_track_info_t info {};
        // The host's notice carries no data, so the details are fetched from it here. The
        // structure starts zeroed, and its flags tell which fields the host filled.
        if (self.processor == nullptr || self.hostTrackInfo == nullptr || ! self.isMainThread()
            || ! self.hostTrackInfo->get (self.host, &info))
            return;

        juce::AudioProcessor::TrackProperties properties;
        // strnlen stops at the end of the array, so a name that fills it without a terminator is
        // still read within bounds.
        if ((info.flags & CLAP_TRACK_INFO_HAS_TRACK_NAME) != 0)
            properties.name = juce::String::fromUTF8 (info.name, (int) strnlen (info.name, sizeof (info.name)));
        if ((info.flags & CLAP_TRACK_INFO_HAS_TRACK_COLOR) != 0)
            properties.colour = juce::Colour (info.color.red, info.color.green, info.color.blue, info.color.alpha);
        self.processor->updateTrackProperties (properties);
    },
};

const clap_plugin_timer_support_t Instance::timerExtension {
    [] (const clap_plugin_t* p, clap_id id)
    {
        auto& self = from (p);
        // Only the tick of the timer registered in init() pumps messages. The loop object is
        // shared by the module's instances, so a tick for one of them serves the others too.
        if (id == self.timerId && self.eventLoop != nullptr)
            (*self.eventLoop)->loop.processPendingEvents();
    },
};

// In CLAP's order: count, info, value, value to text, text to value, flush. Info is asked by
// index, while the next three look the parameter up by the id assigned in init().
const clap_plugin_params_t Instance::paramsExtension {
    [] (const clap_plugin_t* p) -> uint32_t { return (uint32_t) from (p).parameters.size(); },
    [] (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info)
    {
        auto& self = from (p);
        if (info == nullptr || index >= self.parameters.size())
            return false;

        auto& parameter = *self.parameters[index];
        *info = {};
        // The id given in init(), which the host stores with automation and sends back in events.
        info->id = self.parameterIds[index];
        info->flags = 0;
        if (parameter.isDiscrete() || parameter.isBoolean())
            info->flags |= CLAP_PARAM_IS_STEPPED;
        if (parameter.isAutomatable())
            info->flags |= CLAP_PARAM_IS_AUTOMATABLE;
        if (&parameter == self.processor->getBypassParameter())
            info->flags |= CLAP_PARAM_IS_BYPASS;
        copyString (info->name, sizeof (info->name), parameter.getName (CLAP_NAME_SIZE - 1));
        // The limits are the plain values at normalised 0 and 1, so they match what toPlain and
        // toNormalised use elsewhere.
        info->min_value = toPlain (parameter, 0.0f);
        info->max_value = toPlain (parameter, 1.0f);
        info->default_value = toPlain (parameter, parameter.getDefaultValue());
        return true;
    },
    [] (const clap_plugin_t* p, clap_id id, double* value)
    {
        auto* parameter = from (p).findParameter (id);
        if (parameter == nullptr || value == nullptr)
            return false;
        *value = toPlain (*parameter, parameter->getValue());
        return true;
    },
    [] (const clap_plugin_t* p, clap_id id, double value, char* display, uint32_t size)
    {
        auto* parameter = from (p).findParameter (id);
        if (parameter == nullptr || display == nullptr || size == 0 || ! std::isfinite (value))
            return false;
        // getText expects a normalised value, so the host's plain one is converted first, which
        // also clamps it to the range. The length passed leaves one byte for the terminator.
        copyString (display, size, parameter->getText (toNormalised (*parameter, value), (int) size - 1));
        return true;
    },
    [] (const clap_plugin_t* p, clap_id id, const char* display, double* value)
    {
        // The parameter parses the text to a normalised value. It is clamped to 0 to 1, then
        // returned in plain units like the other values.
        auto* parameter = from (p).findParameter (id);
        if (parameter == nullptr || display == nullptr || value == nullptr)
            return false;
        *value = toPlain (*parameter, juce::jlimit (0.0f, 1.0f, parameter->getValueForText (juce::String::fromUTF8 (display))));
        return true;
    },
    [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out)
    {
        auto& self = from (p);
        if (self.processor == nullptr)
            return;
        // The same two steps as in process(), for times when no audio runs. Host values go in
        // first, so the events sent afterwards include changes the processor made in response.
        self.applyInputEvents (in);
        self.sendOutgoingEvents (out);
    },
};

const clap_plugin_state_t Instance::stateExtension {
    [] (const clap_plugin_t* p, const clap_ostream_t* stream) { return from (p).saveState (stream); },
    [] (const clap_plugin_t* p, const clap_istream_t* stream) { return from (p).loadState (stream); },
};

// The usual order is create, set scale, read or set a size, set parent, show. Calls that need an
// editor return false before create and after destroy. Only embedded X11 windows are supported,
// not floating ones.
const clap_plugin_gui_t Instance::guiExtension {
    [] (const clap_plugin_t*, const char* api, bool isFloating) { return isX11 (api) && ! isFloating; },
    [] (const clap_plugin_t*, const char** api, bool* isFloating)
    {
        if (api == nullptr || isFloating == nullptr)
            return false;
        *api = CLAP_WINDOW_API_X11;
        *isFloating = false;
        return true;
    },
    [] (const clap_plugin_t* p, const char* api, bool isFloating)
    {
        auto& self = from (p);
        // A second create while an editor exists is refused, so the host must destroy the first
        // one.
        if (self.processor == nullptr || ! isX11 (api) || isFloating || self.editor != nullptr || ! self.isMainThread())
            return false;
        // Without host timers JUCE runs its own message thread, which is not the host's main
        // thread. The lock makes component calls legal in that case, and the other GUI callbacks
        // take it for the same reason.
        const juce::MessageManagerLock lock;
        self.editor.reset (self.processor->createEditorIfNeeded());
        if (self.editor == nullptr)
            return false;
        // The callback keeps a reference to the Instance. That holds because the Instance owns the
        // window and destroys it first.
        self.editorWindow = std::make_unique<EditorWindow> (*self.editor, self.guiScale(),
                                                            [&self] (int w, int h) { return self.askHostToResize (w, h); });
        return true;
    },
    [] (const clap_plugin_t* p)
    {
        auto& self = from (p);
        if (! self.isMainThread())
            return;
        const juce::MessageManagerLock lock;
        self.destroyEditor();
    },
    [] (const clap_plugin_t* p, double scale)
    {
        // X11 sizes are physical pixels: the editor is drawn at this scale, and every size below
        // is the editor's size at it.
        auto& self = from (p);
        // Scales outside 0.25 to 8 are refused, as are NaN and infinity, and the earlier scale
        // stays in force.
        if (! std::isfinite (scale) || scale < 0.25 || scale > 8.0 || ! self.isMainThread())
            return false;
        // Stored even when no editor exists yet: guiScale() prefers it over the desktop's scale
        // when the window is created later.
        self.hostScale = scale;
        if (self.editorWindow != nullptr)
        {
            const juce::MessageManagerLock lock;
            self.editorWindow->setScale (scale);
        }
        return true;
    },
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    {
        auto& self = from (p);
        if (self.editorWindow == nullptr || width == nullptr || height == nullptr)
            return false;
        const auto size = self.editorWindow->getPhysicalSize();
        *width = (uint32_t) size.getWidth();
        *height = (uint32_t) size.getHeight();
        return true;
    },
    [] (const clap_plugin_t* p)
    {
        auto& self = from (p);
        return self.editor != nullptr && self.editor->isResizable();
    },
    [] (const clap_plugin_t* p, clap_gui_resize_hints_t* hints)
    {
        auto& self = from (p);
        if (self.editor == nullptr || hints == nullptr)
            return false;
        const bool resizable = self.editor->isResizable();
        const auto* constrainer = self.editor->getConstrainer();
        const double aspect = constrainer != nullptr ? constrainer->getFixedAspectRatio() : 0.0;
        hints->can_resize_horizontally = hints->can_resize_vertically = resizable;
        hints->preserve_aspect_ratio = aspect > 0.0;
        // CLAP wants the ratio as two integers, so it is given in thousandths: an aspect of 1.5
        // becomes 1500 to 1000. Zero from the constrainer means no fixed ratio.
        hints->aspect_ratio_width = aspect > 0.0 ? (uint32_t) std::lround (aspect * 1000.0) : 0;
        hints->aspect_ratio_height = aspect > 0.0 ? 1000 : 0;
        return true;
    },
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    {
        // The editor's constrainer works in its own (logical) pixels: the physical size is taken
        // to them, constrained, and brought back.
        auto& self = from (p);
        if (self.editorWindow == nullptr || width == nullptr || height == nullptr || ! self.editor->isResizable())
            return false;
        auto& window = *self.editorWindow;
        // Even without a constrainer the size may change, because it passes through whole logical
        // pixels: at scale 2 a width of 1001 becomes 501 logical and comes back as 1002.
        auto bounds = juce::Rectangle<int> (window.toLogical (*width), window.toLogical (*height));
        if (auto* constrainer = self.editor->getConstrainer())
        {
            const auto current = self.editor->getBounds();
            // The host's window may lie anywhere: no screen limits here, only the editor's own.
            const juce::Rectangle<int> anywhere (0, 0, std::numeric_limits<int>::max() / 2, std::numeric_limits<int>::max() / 2);
            // The last four flags say which edges are being dragged: not top or left, but bottom
            // and right. The top left corner thus stays put while limits and aspect ratio are
            // applied.
            constrainer->checkBounds (bounds, current, anywhere, false, false, true, true);
        }
        *width = (uint32_t) window.toPhysical (bounds.getWidth());
        *height = (uint32_t) window.toPhysical (bounds.getHeight());
        return true;
    },
    [] (const clap_plugin_t* p, uint32_t width, uint32_t height)
    {
        auto& self = from (p);
        if (self.editorWindow == nullptr || width == 0 || height == 0 || ! self.isMainThread())
            return false;
        const juce::MessageManagerLock lock;
        // The host decided this size, so the editor follows without a request going back.
        self.editorWindow->setPhysicalSize (width, height);
        return true;
    },
    [] (const clap_plugin_t* p, const clap_window_t* window)
    {
        auto& self = from (p);
        if (self.editorWindow == nullptr || window == nullptr || ! isX11 (window->api) || window->x11 == 0 || ! self.isMainThread())
            return false;
        const juce::MessageManagerLock lock;

        // The host's window lives on the host's own X connection. If the server has not seen it
        // (a host that has not flushed or synced its requests yet), creating a child of it fails
        // with an X error JUCE swallows, and the editor would never appear: refuse instead.
        auto* windowSystem = juce::XWindowSystem::getInstance();
        auto* x11 = juce::X11Symbols::getInstance();
        ::Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
        XWindowAttributes parentAttributes {};
        // Xlib returns 0 when the attributes cannot be read. Nothing has been attached by then, so
        // the host can call again later.
        if (display == nullptr || x11->xGetWindowAttributes (display, (::Window) window->x11, &parentAttributes) == 0)
            return false;

        self.editorWindow->setVisible (true);
        // Passing the host's window as parent makes JUCE create its native window as a child of
        // it. Style flags of 0 ask for no title bar or border.
        self.editorWindow->addToDesktop (0, reinterpret_cast<void*> (window->x11));

        // The host expects the embedded window to exist once this returns: push JUCE's buffered
        // X requests to the server now rather than at its next flush.
        x11->xSync (display, False);
        return true;
    },
    [] (const clap_plugin_t*, const clap_window_t*) { return false; },
    [] (const clap_plugin_t*, const char*) {},
    [] (const clap_plugin_t* p)
    {
        auto& self = from (p);
        if (self.editorWindow == nullptr)
            return false;
        const juce::MessageManagerLock lock;
        // Hide and show only switch visibility. The editor and its state stay until the host calls
        // destroy.
        self.editorWindow->setVisible (true);
        return true;
    },
    [] (const clap_plugin_t* p)
    {
        auto& self = from (p);
        if (self.editorWindow == nullptr)
            return false;
        const juce::MessageManagerLock lock;
        self.editorWindow->setVisible (false);
        return true;
    },
};

} // namespace

const clap_plugin_t* createPlugin (const PluginDefinition& definition, const clap_host_t* host)
{
    // Ownership passes to the host, which ends the instance through the table's destroy function.
    // No JUCE work happens here; that waits for init().
    return (new Instance (definition, host))->getPlugin();
}

} // namespace juce_clap
