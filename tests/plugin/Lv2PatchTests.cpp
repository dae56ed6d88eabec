// The LV2 plug-in tells its host its values, through the LV2 C API alone (as Ardour, jalv or Carla
// host it): it answers patch:Get on its control port with patch:Set messages on its notify port,
// and it announces every value after instantiation and after a state restore.
#include <gtest/gtest.h>

#include "lv2/atom/atom.h"
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses" // the LV2 headers' own style
#include "lv2/atom/forge.h"
#include "lv2/atom/util.h"
#pragma GCC diagnostic pop
#include "lv2/buf-size/buf-size.h"
#include "lv2/core/lv2.h"
#include "lv2/options/options.h"
#include "lv2/patch/patch.h"
#include "lv2/state/state.h"

#include <dlfcn.h>

#include "support/AllocationGuard.h"
#include "support/Lv2UridMap.h"
#include "support/ModulePaths.h"

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Values = std::map<std::string, float>; // parameter URI -> plain value
using Messages = std::vector<std::pair<std::string, float>>;

const std::string bundle = NIMBREL_MODULE_PATH (NIMBREL_LV2_BUNDLE);

/** Every parameter the bundle declares, with its default. */
Values declaredDefaults()
{
    std::ifstream file (bundle + "/dsp.ttl");
    std::stringstream text;
    text << file.rdbuf();
    const std::string ttl = text.str();
    const std::regex parameter (R"(plug:(\w+)\s+a lv2:Parameter ;[^.]*?lv2:default ([-0-9.e]+) ;)");
    Values values;
    for (std::sregex_iterator it (ttl.begin(), ttl.end(), parameter), end; it != end; ++it)
        values[std::string (NIMBREL_LV2_URI) + ":" + (*it)[1].str()] = std::stof ((*it)[2].str());
    return values;
}

const LV2_Descriptor& descriptor()
{
    static void* module = dlopen ((bundle + "/libNimbrel Saturator.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE (module, nullptr) << dlerror();
    const auto entry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (module, "lv2_descriptor"));
    return *entry (0);
}

/** One instance with its ports connected, run block by block with the messages given for each. */
class Plugin
{
public:
    static constexpr uint32_t block = 256;

    Plugin (nimbrel::test::Lv2UridMap& map, uint32_t notifyCapacity = 16384)
        : urids (map), capacity (notifyCapacity)
    {
        options[0] = { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urids (LV2_ATOM__Int), &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        const LV2_Feature* features[] = { &mapFeature, &bounded, &optionsFeature, nullptr };
        handle = descriptor().instantiate (&descriptor(), 48000.0, bundle.c_str(), features);
        if (handle == nullptr)
            return;
        // Ports as the manifest numbers them: audio in, audio out, control, notify, latency,
        // free-wheeling, enabled.
        for (uint32_t port = 0; port < 4; ++port)
            descriptor().connect_port (handle, port, audio[port].data());
        descriptor().connect_port (handle, 4, control.data());
        descriptor().connect_port (handle, 5, notify.data());
        descriptor().connect_port (handle, 6, &latency);
        descriptor().connect_port (handle, 7, &freeWheeling);
        descriptor().connect_port (handle, 8, &enabled);
        descriptor().activate (handle);
        lv2_atom_forge_init (&forge, &urids.map);
    }

    ~Plugin()
    {
        if (handle != nullptr)
        {
            descriptor().deactivate (handle);
            descriptor().cleanup (handle);
        }
    }

    bool isValid() const { return handle != nullptr; }

    /** Queues a patch:Set of a plain value for the next block. */
    void set (const std::string& uri, float value)
    {
        pending.push_back ([this, uri, value]
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, urids (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, urids (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, urids (uri.c_str()));
            lv2_atom_forge_key (&forge, urids (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, value);
            lv2_atom_forge_pop (&forge, &object);
        });
    }

    /** Queues a patch:Get, of one property or (empty) of all, for the next block. */
    void get (const std::string& uri = {})
    {
        pending.push_back ([this, uri]
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, urids (LV2_PATCH__Get));
            if (! uri.empty())
            {
                lv2_atom_forge_key (&forge, urids (LV2_PATCH__property));
                lv2_atom_forge_urid (&forge, urids (uri.c_str()));
            }
            lv2_atom_forge_pop (&forge, &object);
        });
    }

    /** Runs one block with the queued messages and returns the patch:Set messages it sent. */
    Messages run()
    {
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (control.data()), control.size() * sizeof (uint64_t));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        for (auto& write : pending)
            write();
        lv2_atom_forge_pop (&forge, &sequence);
        pending.clear();

        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (notify.data());
        out->atom = { capacity, urids (LV2_ATOM__Chunk) };
        {
            nimbrel::test::AllocationGuard guard;
            descriptor().run (handle, block);
            if (nimbrel::test::AllocationGuard::isAvailable())
                EXPECT_EQ (guard.getAllocations(), 0) << "the block allocated";
        }
        EXPECT_EQ (out->atom.type, urids (LV2_ATOM__Sequence));
        EXPECT_LE (sizeof (LV2_Atom) + out->atom.size, capacity) << "the notify buffer overflowed";

        Messages messages;
        for (auto* event = lv2_atom_sequence_begin (&out->body); ! lv2_atom_sequence_is_end (&out->body, out->atom.size, event);
             event = lv2_atom_sequence_next (event))
        {
            if (event->body.type != urids (LV2_ATOM__Object))
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (object->body.otype != urids (LV2_PATCH__Set))
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (object, urids (LV2_PATCH__property), &property, urids (LV2_PATCH__value), &value, 0);
            EXPECT_TRUE (property != nullptr && property->type == urids (LV2_ATOM__URID));
            EXPECT_TRUE (value != nullptr && value->type == urids (LV2_ATOM__Float));
            if (property != nullptr && value != nullptr)
                messages.emplace_back (uriOf (reinterpret_cast<const LV2_Atom_URID*> (property)->body),
                                       reinterpret_cast<const LV2_Atom_Float*> (value)->body);
        }
        return messages;
    }

    /** The plug-in's state, as a host saves it. */
    std::map<LV2_URID, std::pair<uint32_t, std::string>> save()
    {
        std::map<LV2_URID, std::pair<uint32_t, std::string>> state;
        const auto* interface = static_cast<const LV2_State_Interface*> (descriptor().extension_data (LV2_STATE__interface));
        const LV2_Feature* features[] = { nullptr };
        EXPECT_EQ (interface->save (handle, [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
                                    {
                                        (*static_cast<std::map<LV2_URID, std::pair<uint32_t, std::string>>*> (h))[key] =
                                            { type, std::string (static_cast<const char*> (value), size) };
                                        return LV2_STATE_SUCCESS;
                                    },
                                    &state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features),
                   LV2_STATE_SUCCESS);
        return state;
    }

    void restore (std::map<LV2_URID, std::pair<uint32_t, std::string>>& state)
    {
        const auto* interface = static_cast<const LV2_State_Interface*> (descriptor().extension_data (LV2_STATE__interface));
        const LV2_Feature* features[] = { nullptr };
        EXPECT_EQ (interface->restore (handle, [] (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
                                       {
                                           auto& saved = *static_cast<std::map<LV2_URID, std::pair<uint32_t, std::string>>*> (h);
                                           const auto it = saved.find (key);
                                           if (it == saved.end())
                                               return nullptr;
                                           *size = it->second.second.size();
                                           *type = it->second.first;
                                           *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                                           return it->second.second.data();
                                       },
                                       &state, 0, features),
                   LV2_STATE_SUCCESS);
    }

private:
    std::string uriOf (LV2_URID urid) const
    {
        for (const auto& [uri, id] : urids.ids)
            if (id == urid)
                return uri;
        return "?";
    }

    nimbrel::test::Lv2UridMap& urids;
    const uint32_t capacity;
    int32_t maxBlock = (int32_t) block;
    LV2_Options_Option options[2] {};
    LV2_Feature mapFeature { LV2_URID__map, &urids.map };
    LV2_Feature bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    LV2_Handle handle = nullptr;
    std::vector<float> audio[4] { std::vector<float> (block), std::vector<float> (block), std::vector<float> (block), std::vector<float> (block) };
    std::vector<uint64_t> control = std::vector<uint64_t> (1024);
    std::vector<uint64_t> notify = std::vector<uint64_t> (4096);
    float latency = 0, freeWheeling = 0, enabled = 1;
    LV2_Atom_Forge forge {};
    std::vector<std::function<void()>> pending;
};

Values valuesIn (const Messages& messages)
{
    Values values;
    for (const auto& [uri, value] : messages)
        values[uri] = value;
    return values;
}

const std::string uri (const char* id) { return std::string (NIMBREL_LV2_URI) + ":" + id; }
} // namespace

// A host that asks gets every value, or the one it asked for; values it set itself come back as set.
TEST (Lv2Patch, AnnouncesItsValuesOnceAndAnswersEveryPatchGet)
{
    const Values defaults = declaredDefaults();
    ASSERT_GE (defaults.size(), 10u) << "the manifest's parameters were not found";

    nimbrel::test::Lv2UridMap urids;
    Plugin plugin (urids);
    ASSERT_TRUE (plugin.isValid());

    // After instantiation: every declared parameter, once, at its default.
    auto first = plugin.run();
    EXPECT_EQ (first.size(), defaults.size());
    EXPECT_EQ (valuesIn (first), defaults);
    EXPECT_TRUE (plugin.run().empty()) << "the values are announced once";

    // patch:Get without a property, after the host's own patch:Set in the same block.
    plugin.set (uri ("saturation"), 77.0f);
    plugin.set (uri ("model"), 3.0f);
    plugin.get();
    Values expected = defaults;
    expected[uri ("saturation")] = 77.0f;
    expected[uri ("model")] = 3.0f;
    const auto all = plugin.run();
    EXPECT_EQ (all.size(), defaults.size());
    EXPECT_EQ (valuesIn (all), expected);

    // patch:Get of one property; of a property the plug-in does not have.
    plugin.get (uri ("saturation"));
    EXPECT_EQ (plugin.run(), (Messages { { uri ("saturation"), 77.0f } }));
    plugin.get (uri ("noSuchParameter"));
    EXPECT_TRUE (plugin.run().empty());
}

// After a host restores a saved state, it is told every restored value.
TEST (Lv2Patch, AnnouncesEveryValueAfterAStateRestore)
{
    nimbrel::test::Lv2UridMap urids;
    Plugin saved (urids), restored (urids);
    ASSERT_TRUE (saved.isValid() && restored.isValid());
    saved.set (uri ("saturation"), 31.0f);
    saved.set (uri ("mix"), 64.0f);
    saved.set (uri ("fluxRaw"), 1.0f);
    saved.run();
    saved.get();
    const Values expected = valuesIn (saved.run());
    ASSERT_EQ (expected.at (uri ("saturation")), 31.0f);

    restored.run();
    EXPECT_TRUE (restored.run().empty());
    auto state = saved.save();
    restored.restore (state);
    // (The values the restore changed may come twice: the framework also reports those.)
    EXPECT_EQ (valuesIn (restored.run()), expected);
}

// A notify buffer with room for only a few messages a block: the rest follow in the next blocks,
// none lost or repeated, and the buffer never overflows.
TEST (Lv2Patch, AnswersThatDoNotFitInABlockFollowInTheNextBlocks)
{
    const Values defaults = declaredDefaults();
    nimbrel::test::Lv2UridMap urids;
    constexpr uint32_t room = 3;
    Plugin plugin (urids, (uint32_t) (sizeof (LV2_Atom_Sequence) + room * 72));
    ASSERT_TRUE (plugin.isValid());

    Messages received;
    for (size_t i = 0; i < defaults.size() / room + 2; ++i)
    {
        const auto messages = plugin.run();
        EXPECT_LE (messages.size(), room);
        received.insert (received.end(), messages.begin(), messages.end());
    }
    EXPECT_EQ (received.size(), defaults.size());
    EXPECT_EQ (valuesIn (received), defaults);
}
