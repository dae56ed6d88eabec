// The LV2 module's entry points: a thin layer over JUCE's own LV2 wrapper, which this target
// compiles with its entry points renamed (juce_lv2_descriptor, juce_lv2ui_descriptor).
//
// JUCE 7.0.5 exposes the parameters as patch:writable properties but only ever tells the host a
// value when the plug-in itself changes one. It does not answer a host's patch:Get, and after
// instantiation or a state restore it says nothing, so a host's controls show whatever they
// assumed (Ardour starts them at 0). This layer adds exactly that:
//   - a patch:Get on the control port, with a patch:property or without (every parameter), is
//     answered with patch:Set messages on the notify port carrying the current plain values;
//   - after instantiation and after every state restore, each parameter's value is announced once.
// Messages that do not fit in a block's notify buffer go out in the next blocks. Everything else
// (ports, state format, UI, the manifest) is JUCE's, untouched.
#include "processor/PluginProcessor.h"

#include "lv2/atom/atom.h"
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses" // the LV2 headers' own style
#include "lv2/atom/util.h"
#pragma GCC diagnostic pop
#include "lv2/core/lv2.h"
#include "lv2/instance-access/instance-access.h"
#include "lv2/patch/patch.h"
#include "lv2/state/state.h"
#include "lv2/ui/ui.h"
#include "lv2/urid/urid.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

// The framework's entry points, under the names this target gives them (the LV2 headers above
// declared them with C linkage through the same macros).
#undef lv2_descriptor
#undef lv2ui_descriptor

namespace
{
/** One patch:Set event as LV2's atom forge lays it out: the object's two properties, each value
    padded to 8 bytes. */
struct PatchSetEvent
{
    LV2_Atom_Event event;
    LV2_Atom_Object_Body object;
    LV2_Atom_Property_Body propertyKey;
    uint32_t property;
    uint32_t propertyPadding;
    LV2_Atom_Property_Body valueKey;
    float value;
    uint32_t valuePadding;
};
static_assert (sizeof (PatchSetEvent) == 72, "a patch:Set event is 72 bytes in an atom sequence");

class Instance
{
    static constexpr uint32_t tag = 0x4e4c5632;
    const uint32_t ownTag = tag; // first, so that a handle can be checked for being one of ours

public:

    Instance (const LV2_Descriptor& frameworkDescriptor, LV2_Handle frameworkHandle, NimbrelSaturatorAudioProcessor& processor, const LV2_URID_Map& map)
        : framework (frameworkDescriptor),
          inner (frameworkHandle),
          controlPort ((uint32_t) (processor.getTotalNumInputChannels() + processor.getTotalNumOutputChannels())),
          notifyPort (controlPort + 1),
          atomObject (map.map (map.handle, LV2_ATOM__Object)),
          atomBlank (map.map (map.handle, LV2_ATOM__Blank)),
          atomUrid (map.map (map.handle, LV2_ATOM__URID)),
          atomFloat (map.map (map.handle, LV2_ATOM__Float)),
          atomSequence (map.map (map.handle, LV2_ATOM__Sequence)),
          patchGet (map.map (map.handle, LV2_PATCH__Get)),
          patchSet (map.map (map.handle, LV2_PATCH__Set)),
          patchProperty (map.map (map.handle, LV2_PATCH__property)),
          patchValue (map.map (map.handle, LV2_PATCH__value))
    {
        // The same parameters, in the same order and under the same URIs, as JUCE's wrapper uses.
        for (auto* parameter : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            jassert (ranged != nullptr);
            const auto uri = juce::String (JucePlugin_LV2URI) + ":" + juce::URL::addEscapeChars (ranged->getParameterID(), true);
            parameters.push_back ({ ranged, map.map (map.handle, uri.toRawUTF8()) });
        }
        pending = std::make_unique<std::atomic<bool>[]> (parameters.size());
        announceAll();
    }

    LV2_Handle getInner() const noexcept { return inner; }
    bool isOurs() const noexcept { return ownTag == tag; }

    void connect (uint32_t port, void* data) noexcept
    {
        if (port == controlPort)
            control = static_cast<const LV2_Atom_Sequence*> (data);
        else if (port == notifyPort)
            notify = static_cast<LV2_Atom_Sequence*> (data);
        framework.connect_port (inner, port, data);
    }

    void run (uint32_t samples) noexcept
    {
        readRequests();
        // The host sets the notify buffer's size to its capacity before each run; the framework
        // then writes its own messages into it.
        const uint32_t capacity = notify != nullptr ? notify->atom.size : 0;
        framework.run (inner, samples);
        writeAnswers (capacity);
    }

    void announceAll() noexcept
    {
        for (size_t i = 0; i < parameters.size(); ++i)
            pending[i].store (true, std::memory_order_release);
    }

    void destroy() noexcept
    {
        framework.cleanup (inner);
        delete this;
    }

    const LV2_Descriptor& framework;

private:
    template <typename Callback>
    static void forEachEvent (const LV2_Atom_Sequence* sequence, Callback&& callback) noexcept
    {
        for (auto* event = lv2_atom_sequence_begin (&sequence->body);
             ! lv2_atom_sequence_is_end (&sequence->body, sequence->atom.size, event);
             event = lv2_atom_sequence_next (event))
            callback (event);
    }

    struct Parameter
    {
        juce::RangedAudioParameter* parameter;
        LV2_URID urid;
    };

    void readRequests() noexcept
    {
        if (control == nullptr || control->atom.type != atomSequence)
            return;

        forEachEvent (control, [this] (const LV2_Atom_Event* event)
        {
            if (event->body.type != atomObject && event->body.type != atomBlank)
                return;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (object->body.otype != patchGet)
                return;

            const LV2_Atom* property = nullptr;
            lv2_atom_object_get (object, patchProperty, &property, 0);
            if (property == nullptr)
                return announceAll();
            if (property->type != atomUrid)
                return;
            const auto urid = reinterpret_cast<const LV2_Atom_URID*> (property)->body;
            for (size_t i = 0; i < parameters.size(); ++i)
                if (parameters[i].urid == urid)
                    pending[i].store (true, std::memory_order_release);
        });
    }

    void writeAnswers (uint32_t capacity) noexcept
    {
        if (notify == nullptr || notify->atom.type != atomSequence)
            return;
        size_t first = 0;
        while (first < parameters.size() && ! pending[first].load (std::memory_order_acquire))
            ++first;
        if (first == parameters.size())
            return; // nothing asked for: the framework's messages stay as they are

        // After the framework's own events, at the time of its last one (they are in time order).
        auto* const start = reinterpret_cast<uint8_t*> (notify);
        uint32_t used = (uint32_t) sizeof (LV2_Atom) + lv2_atom_pad_size (notify->atom.size);
        int64_t frames = 0;
        forEachEvent (notify, [&frames] (const LV2_Atom_Event* event) { frames = event->time.frames; });

        for (size_t i = first; i < parameters.size(); ++i)
        {
            if (! pending[i].load (std::memory_order_acquire))
                continue;
            if (used + sizeof (PatchSetEvent) > capacity)
                break; // the rest goes out in the next block

            pending[i].store (false, std::memory_order_relaxed);
            const auto& p = parameters[i];
            PatchSetEvent message {};
            message.event.time.frames = frames;
            message.event.body = { (uint32_t) (sizeof (PatchSetEvent) - sizeof (LV2_Atom_Event)), atomObject };
            message.object = { 0, patchSet };
            message.propertyKey = { patchProperty, 0, { sizeof (uint32_t), atomUrid } };
            message.property = p.urid;
            message.valueKey = { patchValue, 0, { sizeof (float), atomFloat } };
            message.value = p.parameter->convertFrom0to1 (p.parameter->getValue());
            std::memcpy (start + used, &message, sizeof (message));
            used += (uint32_t) sizeof (message);
        }
        notify->atom.size = used - (uint32_t) sizeof (LV2_Atom);
    }

    const LV2_Handle inner;
    const uint32_t controlPort, notifyPort;
    const LV2_URID atomObject, atomBlank, atomUrid, atomFloat, atomSequence, patchGet, patchSet, patchProperty, patchValue;
    std::vector<Parameter> parameters;
    std::unique_ptr<std::atomic<bool>[]> pending;
    const LV2_Atom_Sequence* control = nullptr;
    LV2_Atom_Sequence* notify = nullptr;
};

Instance& instance (LV2_Handle handle) noexcept { return *static_cast<Instance*> (handle); }

const LV2_State_Interface* frameworkState (const Instance& i) noexcept
{
    return static_cast<const LV2_State_Interface*> (i.framework.extension_data (LV2_STATE__interface));
}

const void* extensionData (const char* uri);

const LV2_Descriptor* wrappedDescriptor()
{
    const LV2_Descriptor* framework = juce_lv2_descriptor (0);
    if (framework == nullptr)
        return nullptr;

    static const LV2_Descriptor descriptor {
        framework->URI,
        [] (const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features) -> LV2_Handle
        {
            const LV2_Descriptor& outer = *juce_lv2_descriptor (0);
            const LV2_URID_Map* map = nullptr;
            for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
                if (std::strcmp ((*f)->URI, LV2_URID__map) == 0)
                    map = static_cast<const LV2_URID_Map*> ((*f)->data);

            nimbrel::ProcessorCreationWatch watch;
            LV2_Handle inner = outer.instantiate (&outer, rate, bundle, features);
            if (inner == nullptr || map == nullptr || watch.created() == nullptr)
            {
                if (inner != nullptr)
                    outer.cleanup (inner);
                return nullptr;
            }
            return new Instance (outer, inner, *watch.created(), *map);
        },
        [] (LV2_Handle h, uint32_t port, void* data) { instance (h).connect (port, data); },
        [] (LV2_Handle h) { instance (h).framework.activate (instance (h).getInner()); },
        [] (LV2_Handle h, uint32_t samples) { instance (h).run (samples); },
        [] (LV2_Handle h) { instance (h).framework.deactivate (instance (h).getInner()); },
        [] (LV2_Handle h) { instance (h).destroy(); },
        extensionData,
    };
    return &descriptor;
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state {
        [] (LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t flags, const LV2_Feature* const* features)
        {
            return frameworkState (instance (h))->save (instance (h).getInner(), store, handle, flags, features);
        },
        [] (LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t flags, const LV2_Feature* const* features)
        {
            const auto status = frameworkState (instance (h))->restore (instance (h).getInner(), retrieve, handle, flags, features);
            instance (h).announceAll();
            return status;
        },
    };
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &state;
    return juce_lv2_descriptor (0)->extension_data (uri);
}

const LV2UI_Descriptor* wrappedUiDescriptor()
{
    const LV2UI_Descriptor* framework = juce_lv2ui_descriptor (0);
    if (framework == nullptr)
        return nullptr;

    // The framework's UI reaches its plug-in through the host's instance access, which hands it
    // the handle this layer made: it gets the framework's own handle instead.
    static const LV2UI_Descriptor descriptor {
        framework->URI,
        [] (const LV2UI_Descriptor*, const char* pluginUri, const char* bundle, LV2UI_Write_Function write,
            LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) -> LV2UI_Handle
        {
            const LV2UI_Descriptor& outer = *juce_lv2ui_descriptor (0);
            std::vector<LV2_Feature> copies;
            for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
                copies.push_back (**f);
            for (auto& f : copies)
                if (std::strcmp (f.URI, LV2_INSTANCE_ACCESS_URI) == 0 && f.data != nullptr && instance (f.data).isOurs())
                    f.data = instance (f.data).getInner();
            std::vector<const LV2_Feature*> list;
            for (auto& f : copies)
                list.push_back (&f);
            list.push_back (nullptr);
            return outer.instantiate (&outer, pluginUri, bundle, write, controller, widget, list.data());
        },
        framework->cleanup,
        framework->port_event,
        framework->extension_data,
    };
    return &descriptor;
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index == 0 ? wrappedDescriptor() : nullptr;
}

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    return index == 0 ? wrappedUiDescriptor() : nullptr;
}
